#include "support/DiagLog.h"

#include "support/DiagSession.h"
#include "support/DiagTestHooks.h"
#include "support/SwallowExceptions.h"
#include "support/platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

namespace Kelvoran::Diag
{
namespace
{
constexpr juce::int64 repeatWindowMs = 600000;
constexpr int linesPerWindow = 3;
constexpr int repeatKeyChars = 160;
constexpr int noteMessageChars = 120;
constexpr juce::int64 rotateAboveBytes = 262144;
constexpr int appendAttempts = 6;
constexpr int firstRetryPauseMs = 10;
constexpr size_t minPruneSize = 256;

struct RepeatEntry
{
    juce::int32 written = 0;    // lines written in the current window
    juce::int32 suppressed = 0; // messages dropped in the current window
    juce::int64 windowStartMs = 0;
};

struct LogState
{
    juce::CriticalSection logLock;
    juce::File logFolderOverride;
    std::map<juce::String, RepeatEntry> repeatTable;
    size_t pruneAtSize = minPruneSize;
    std::map<juce::String, juce::File> relativeFolders; // each relative KELVORAN_LOG_FOLDER, resolved once
};

LogState& logState()
{
    static LogState state;
    return state;
}

std::atomic<juce::int32> failedWriteCount{ 0 };
std::atomic<juce::uint32> lastWriteErrorCode{ 0 };
std::atomic<LogClock> logClock{ nullptr };

// Whether a failed open or write may succeed when tried again a moment later. The retries pause with
// the log lock held, so every thread that logs (the host's message thread among them) waits for them:
// only a failure that can clear within them is worth it. A full disk or quota, or a file at the
// size limit, does not clear in a fifth of a second; a missing or misplaced folder, a missing
// permission, a read-only file system or something other than a file at the log's path never does.
bool mayClearSoon (juce::uint32 error)
{
    switch ((int) error)
    {
        case EINTR:
        case EAGAIN: // a lease of another program is being broken
        case EBUSY:
        case ETXTBSY:
        case EMFILE: // out of descriptors, in this process or in the system
        case ENFILE:
        case ENOMEM:
        case ENOBUFS:
        case ESTALE: // a network file system's handle, renewed by the next open
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

bool appendWithRetries (const char* pathUtf8, const char* rotatedPathUtf8, const char* textUtf8, juce::uint32* errorCode)
{
    // A path the system cannot take is a failure before any attempt, with no error code.
    if (pathUtf8 == nullptr || *pathUtf8 == 0 || std::strlen (pathUtf8) >= PATH_MAX)
        return false;

    const size_t size = textUtf8 != nullptr ? std::strlen (textUtf8) : 0;
    juce::uint32 code = 0;

    for (int attempt = 1; attempt <= appendAttempts; ++attempt)
    {
        if (Platform::appendToSharedFile (pathUtf8, rotatedPathUtf8, rotateAboveBytes, textUtf8 != nullptr ? textUtf8 : "", size, code))
            return true;

        if (!mayClearSoon (code))
            break;

        juce::Thread::sleep (firstRetryPauseMs * attempt);
    }

    if (errorCode != nullptr)
        *errorCode = code;

    return false;
}

// Health messages carry changing numbers, so without pruning the table would grow for as long as the
// module stays loaded. An entry whose window is over and which dropped nothing behaves exactly like
// a missing one, so dropping it changes no output.
void pruneRepeatTable (LogState& state, juce::int64 now)
{
    if (state.repeatTable.size() < state.pruneAtSize)
        return;

    for (auto it = state.repeatTable.begin(); it != state.repeatTable.end();)
    {
        const auto& entry = it->second;

        if (entry.suppressed == 0 && now - entry.windowStartMs > repeatWindowMs)
            it = state.repeatTable.erase (it);
        else
            ++it;
    }

    state.pruneAtSize = std::max (minPruneSize, state.repeatTable.size() * 2);
}
} // namespace

juce::String levelWord (Level level)
{
    switch (level)
    {
        case Level::warn:
            return "WARN ";
        case Level::error:
            return "ERROR";
        case Level::note:
        default:
            return "NOTE ";
    }
}

juce::File logFolder()
{
    auto& state = logState();
    const juce::ScopedLock lock (state.logLock);

    if (state.logFolderOverride != juce::File())
        return state.logFolderOverride;

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("KELVORAN_LOG_FOLDER", {});

    if (fromEnvironment.isNotEmpty())
    {
        if (juce::File::isAbsolutePath (fromEnvironment))
            return juce::File (fromEnvironment);

        // A relative value is taken from the working folder rather than rejected: the one of the
        // moment it is first seen, not whatever folder the host has changed to since.
        auto [position, isNew] = state.relativeFolders.try_emplace (fromEnvironment);

        if (isNew)
            position->second = juce::File::getCurrentWorkingDirectory().getChildFile (fromEnvironment);

        return position->second;
    }

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelvoran Audio").getChildFile ("Logs");
}

void setLogFolder (const juce::File& folder)
{
    auto& state = logState();
    const juce::ScopedLock lock (state.logLock);
    state.logFolderOverride = folder;
}

juce::File logFile()
{
    return logFolder().getChildFile ("diagnostics.log");
}

juce::String linePrefix (const juce::String& tag)
{
    return juce::Time (logClockMillis()).formatted ("%Y-%m-%d %H:%M:%S") + "  [" + tag + " pid " +
           juce::String (Platform::currentProcessId()) + "]  ";
}

void log (const juce::String& tag, Level level, const juce::String& message)
{
    logAndConfirm (tag, level, message);
}

bool logAndConfirm (const juce::String& tag, Level level, const juce::String& message)
{
    // Diagnostics must never take the caller down. An exception is dropped after the lock is released.
    return swallowExceptions (
        [&]
        {
            const auto word = levelWord (level);
            bool written = false;

            {
                auto& state = logState();
                const juce::ScopedLock lock (state.logLock);

                const auto key = tag + "|" + juce::String ((int) level) + "|" + message.substring (0, repeatKeyChars);
                const auto now = logClockMillis();

                pruneRepeatTable (state, now);
                auto [position, isNewKey] = state.repeatTable.try_emplace (key);
                auto& entry = position->second;

                // A negative difference (the clock was set back) counts as inside the window.
                if (!isNewKey && now - entry.windowStartMs <= repeatWindowMs)
                {
                    if (entry.written >= linesPerWindow)
                    {
                        ++entry.suppressed;
                        return false;
                    }

                    ++entry.written;
                }
                else
                {
                    if (entry.suppressed > 0)
                        appendLine (linePrefix (tag) + word + "  (the previous message was repeated " + juce::String (entry.suppressed) +
                                    " more times)");

                    entry.suppressed = 0;
                    entry.written = 1;
                    entry.windowStartMs = now;
                }

                written = appendLine (linePrefix (tag) + word + "  " + escapeControlCharacters (message));
            }

            if (level != Level::note)
                sessionState().addNote (word.trim() + ": " + message.substring (0, noteMessageChars));

            return written;
        },
        [] { return false; });
}

bool appendLine (const juce::String& line)
{
    const auto file = logFile();
    file.getParentDirectory().createDirectory();

    juce::uint32 code = 0;
    const auto text = line + "\r\n";
    const auto old = file.getSiblingFile ("diagnostics.old.log");

    if (!appendWithRetries (file.getFullPathName().toRawUTF8(), old.getFullPathName().toRawUTF8(), text.toRawUTF8(), &code))
    {
        lastWriteErrorCode.exchange (code);
        failedWriteCount.fetch_add (1);
        return false;
    }

    return true;
}

bool appendToFile (const char* pathUtf8, const char* textUtf8, juce::uint32* errorCode)
{
    return appendWithRetries (pathUtf8, nullptr, textUtf8, errorCode);
}

int failedWrites() noexcept
{
    return failedWriteCount.load();
}

juce::uint32 lastWriteError() noexcept
{
    return lastWriteErrorCode.load();
}

void resetFailedWrites() noexcept
{
    failedWriteCount.store (0);
    lastWriteErrorCode.store (0);
}

void resetLogRepeats()
{
    auto& state = logState();
    const juce::ScopedLock lock (state.logLock);
    state.repeatTable.clear();
    state.pruneAtSize = minPruneSize;
}

void setLogClock (LogClock clock) noexcept
{
    logClock.store (clock);
}

juce::int64 logClockMillis()
{
    if (const auto clock = logClock.load())
        return clock();

    return juce::Time::currentTimeMillis();
}

juce::String escapeControlCharacters (const juce::String& text)
{
    const auto needsEscape = [] (juce::juce_wchar c)
    { return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029; };

    auto p = text.getCharPointer();

    while (!p.isEmpty() && !needsEscape (*p))
        ++p;

    if (p.isEmpty())
        return text;

    juce::String escaped;
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto c = text.getCharPointer(); !c.isEmpty(); ++c)
    {
        const auto character = *c;

        if (!needsEscape (character))
            escaped += character;
        else if (character == '\r')
            escaped << "\\r";
        else if (character == '\n')
            escaped << "\\n";
        else if (character == '\t')
            escaped << "\\t";
        else if (character < 0x80)
            escaped << "\\x" << juce::String::toHexString ((int) character).paddedLeft ('0', 2);
        else
            escaped << "\\u" << juce::String::toHexString ((int) character).paddedLeft ('0', 4);
    }

    return escaped;
}

} // namespace Kelvoran::Diag
