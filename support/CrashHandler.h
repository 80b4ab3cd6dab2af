#pragma once

// The crash handler of the standalone application: on a fatal signal or std::terminate it writes a
// crash report with the recent notes and a back-trace into the log folder. Never installed inside a
// plug-in host.

#include <JuceHeader.h>

namespace Kelvoran::Diag
{
/** Installs writeCrashReport for the fatal signals and terminateHandler for std::terminate; the tag
    and version name the report. A later call replaces tag and version. */
void installCrashHandler (const juce::String& tag, const juce::String& version);

/** Writes "crash-<tag>-<YYYYmmdd-HHMMSS>.txt" into the log folder. The argument (what the framework
    passes: the signal number on Linux) is not used. Only the first call of a process writes: one
    crash gives one report. */
void writeCrashReport (void* exceptionInformation);

/** Writes the crash report, then ends the process with abort. */
[[noreturn]] void terminateHandler();

} // namespace Kelvoran::Diag
