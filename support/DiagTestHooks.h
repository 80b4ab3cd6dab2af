#pragma once

// Hooks for the tests of the diagnostics: a log clock the test moves by hand, a faster health report,
// resets of the failed-write count and of the repeat suppression, and a file system that cannot place
// a crash report the usual ways. The plug-in never calls them;
// only tests include this header.

#include <JuceHeader.h>

namespace Kelvoran::Diag
{
/** The clock of the log: wall-clock milliseconds since 1970. */
using LogClock = juce::int64 (*)();

/** Replaces the clock that log lines, repeat suppression and recent notes read; nullptr puts back
    juce::Time::currentTimeMillis. */
void setLogClock (LogClock clock) noexcept;

/** How often the diagnostics threads report, in milliseconds; 0 or below puts back 2500. */
void setHealthReportInterval (int milliseconds) noexcept;

/** Sets the failed-write count and the last error back to 0. */
void resetFailedWrites() noexcept;

/** Forgets every repeat-suppression window and dropped count, as if the module had just been loaded,
    so that a test repeated in the same process meets no state of its earlier runs. */
void resetLogRepeats();

/** Makes the crash report's exclusive rename (renameat2 with RENAME_NOREPLACE) fail with renameError
    and its hard link with linkError, as on a file system that has neither; 0 lets that call be made
    as usual. */
void refuseCrashReportPlacing (int renameError, int linkError) noexcept;

} // namespace Kelvoran::Diag
