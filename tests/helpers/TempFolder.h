#pragma once

// A fresh, empty folder below the system's temporary folder that is deleted with the object.

#include <JuceHeader.h>

namespace orvex::test
{
class TempFolder
{
public:
    explicit TempFolder (const juce::String& prefix = "orvex-test");
    ~TempFolder();

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& child) const { return folder.getChildFile (child); }

private:
    juce::File folder;
};

/** Runs the JUCE message loop on this (the message) thread for about the given time. */
void pumpMessages (int milliseconds);

/** Runs the message loop until the predicate holds or the time-out passes; returns the predicate. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs);

} // namespace orvex::test
