/*
 * Puts a shell script first on PATH, then polls for the file that it writes.
 */
#include "helpers/FakeOpener.h"

#include <cstdlib>

namespace orvex::test
{
FakeOpener::FakeOpener()
{
    const auto target = received().getFullPathName();
    // The script writes a .tmp file and renames it, so received() never exists half-written and
    // waitForArgument can go by its existence.
    const auto script = folder / "xdg-open";
    script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + target + ".tmp\"\nmv \"" + target + ".tmp\" \"" + target + "\"\n", false,
                            false, "\n"); // a CR would end up in the interpreter's name
    script.setExecutePermission (true);

    const char* path = std::getenv ("PATH");
    savedPath = path != nullptr ? path : "";
    setenv ("PATH", (folder.get().getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
}

FakeOpener::~FakeOpener()
{
    setenv ("PATH", savedPath.toRawUTF8(), 1);
}

juce::String FakeOpener::waitForArgument() const
{
    // After the last try a missing file loads as an empty string.
    for (int i = 0; i < 500 && !received().existsAsFile(); ++i)
        juce::Thread::sleep (10);

    return received().loadFileAsString();
}
} // namespace orvex::test
