/*
 * Gives a test a scratch folder that lasts as long as its owner, and waits for asynchronous work
 * by running the message loop in short slices.
 */
#include "helpers/TempFolder.h"

namespace orvex::test
{
TempFolder::TempFolder (const juce::String& prefix)
{
    // The random suffix keeps test processes running at once from picking the same name before
    // either creates its folder.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile (prefix + "-" + juce::String (juce::Random::getSystemRandom().nextInt64()), {}, false);
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // A test may have made parts of the tree read-only; make them writable so that they go too.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        entry.getFile().setReadOnly (false);

    folder.deleteRecursively();
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // A predicate that already holds returns without dispatching any messages.
    while (!predicate())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return predicate();

        // Checked between slices, a 12 ms time-out ends after about 15 ms.
        pumpMessages (5);
    }

    return true;
}
} // namespace orvex::test
