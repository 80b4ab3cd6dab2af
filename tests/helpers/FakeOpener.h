#pragma once

// A stand-in for the desktop's opener (xdg-open), first on PATH while the object lives: it writes the
// one argument it received, byte for byte, into a file, so a test sees exactly what would be opened.

#include "helpers/TempFolder.h"

namespace orvex::test
{
class FakeOpener
{
public:
    FakeOpener();
    ~FakeOpener();

    FakeOpener (const FakeOpener&) = delete;
    FakeOpener& operator= (const FakeOpener&) = delete;

    /** Where the opener writes its argument. */
    juce::File received() const { return folder / "received.txt"; }

    /** The argument the opener got, once it has run (waits up to five seconds). */
    juce::String waitForArgument() const;

    TempFolder folder{ "orvex-opener" };

private:
    juce::String savedPath;
};
} // namespace orvex::test
