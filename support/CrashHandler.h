#pragma once

// The crash handler of the standalone application: on a fatal signal or std::terminate it writes a
// crash report with the recent notes and a back-trace into the log folder, then lets the process end
// as it would have. Never installed inside a plug-in host.

#include <JuceHeader.h>

namespace Kelvoran::Diag
{
/** Installs writeCrashReport for the fatal signals and terminateHandler for std::terminate; the tag
    and version name the report. A later call replaces tag and version. */
void installCrashHandler (const juce::String& tag, const juce::String& version);

/** Writes "crash-<tag>-<YYYYmmdd-HHMMSS>.txt" into the log folder; when another process's report has
    that name already (both crashed within the same second), the first free one of
    "crash-<tag>-<YYYYmmdd-HHMMSS>-2.txt", "-3.txt" ... The report appears under its name whole, by an
    exclusive rename or a hard link; on a file system that has neither, the name is created
    exclusively and the report written into it. Only the first call of a process writes: one
    crash gives one report. The report is built from texts prepared before the crash and
    written with plain system calls, without allocating or locking, since a crash can come from inside
    the memory allocator. Called by the framework with the signal number, it ends the process with that
    signal and its default action once the report is written; an alarm ends it the same way if writing
    takes longer than a few seconds. Called with nullptr, it returns after the report. */
void writeCrashReport (void* exceptionInformation);

/** Gives the calling thread an alternate signal stack for the crash handler, so that a crash by stack
    overflow still writes its report; the stacks are made when the handler is installed, and a thread
    that ends gives its stack back. Does nothing before installCrashHandler has run, on a thread that
    has a big enough alternate stack already, and while every stack serves a running thread. Takes no
    lock and allocates nothing: safe on the audio thread, where it costs one system call once the
    thread has its stack. */
void useCrashStackOnThisThread() noexcept;

/** Writes the crash report, then ends the process with abort. */
[[noreturn]] void terminateHandler();

/** Brings the texts the crash report is built from up to date: the recent notes, the log folder and
    the local time offset. Called whenever the recent notes change and by the diagnostics threads;
    does nothing until installCrashHandler has run. Takes the SessionState lock. */
void refreshCrashReportData();

} // namespace Kelvoran::Diag
