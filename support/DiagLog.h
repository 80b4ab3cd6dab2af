#pragma once

// The diagnostics log: the per-user log folder and the shared, rotating "diagnostics.log" that every
// plug-in instance of every host process appends to, with repeat suppression.

#include <JuceHeader.h>

namespace Kelvoran::Diag
{
/** Severity of a log line. */
enum class Level
{
    note = 0,
    warn = 1,
    error = 2
};

/** The five-character word of a level: "NOTE ", "WARN " or "ERROR". */
juce::String levelWord (Level level);

/** The folder of every diagnostics file: the folder set by setLogFolder, else KELVORAN_LOG_FOLDER,
    else the user's application-data folder / "Kelvoran Audio" / "Logs". A relative KELVORAN_LOG_FOLDER
    is taken from the working folder of the moment this process first reads that value, so that a host
    that changes its working folder later does not split the diagnostics in two. Does not create it. */
juce::File logFolder();

/** Moves the log folder for this process; an empty File goes back to the usual choice. */
void setLogFolder (const juce::File& folder);

/** logFolder() / "diagnostics.log". */
juce::File logFile();

/** "<local time>  [<tag> pid <process id>]  ", read from the log clock. */
juce::String linePrefix (const juce::String& tag);

/** Writes one line to the log unless the same message was already written three times in the last
    ten minutes. WARN and ERROR messages also go to the recent-notes list. Line breaks and other
    control characters of the message are written as escapes, so one call is always one line.
    Never throws; never call it on the audio thread. */
void log (const juce::String& tag, Level level, const juce::String& message);

/** log, telling whether the line reached the log file: false when it was dropped as a repeat or its
    write failed. For a caller that may only let go of something once its record is written. */
bool logAndConfirm (const juce::String& tag, Level level, const juce::String& message);

/** Rotates the log when it has grown past 256 KiB, then appends the line and CR LF, counting a
    failed write; true when the line was written. The size check, the rotation and the append are
    made under a lock that every process writing the log takes, so that no process rotates a log
    another has just rotated; a line that stops waiting for that lock still goes only into the log
    that is current then. Called by log with the log lock held. */
bool appendLine (const juce::String& line);

/** Appends the text's bytes to the file (see Platform::appendToSharedFile), trying up to six times
    with growing pauses while the failure is one that can clear within moments (another program
    holding the file for a moment, the process out of descriptors). A failure that will not clear so
    soon (no such folder, no permission, a read-only or full file system, a folder or a FIFO in place
    of the file) ends the attempts at once. True only when one attempt wrote every byte; otherwise the
    last error code goes to errorCode (when given). */
bool appendToFile (const char* pathUtf8, const char* textUtf8, juce::uint32* errorCode);

/** Log lines whose write failed since the module was loaded. */
int failedWrites() noexcept;

/** errno of the last failed line (0 after an unusable path). */
juce::uint32 lastWriteError() noexcept;

/** The current time of the log clock in milliseconds since 1970. */
juce::int64 logClockMillis();

/** The text with CR, LF, tab and every other control character written as a visible escape: "\r",
    "\n", "\t", "\x" and two hex digits for the other ASCII controls, "\u" and four hex digits
    for the C1 controls and the Unicode line and paragraph separators. Text from outside (a preset's
    file name, an exception's text, another process's session file) can then never start a line of
    its own in the log, a session file or a crash report. */
juce::String escapeControlCharacters (const juce::String& text);

} // namespace Kelvoran::Diag
