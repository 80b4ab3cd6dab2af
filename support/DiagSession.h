#pragma once

// The per-instance diagnostics session: keeps the process's session file (which reveals host
// processes that ended without a clean shutdown), the recent-notes list, the audio-health counters
// and a low-priority thread that reports them.

#include "support/DiagLog.h"

#include <atomic>
#include <memory>

namespace Kelvoran::Diag
{
class Session
{
public:
    /** Starts a session: writes the process's session file, reports files that earlier processes
        left behind (once per process), logs a start line and starts the diagnostics thread. */
    Session (const juce::String& tag, const juce::String& version);

    /** Stops the thread, reports the health counters a last time, logs "end (clean)" and deletes the
        session file when this was the last session of the process. */
    ~Session();

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    /** Adds a time-stamped entry to the recent-notes list (not to the log). */
    void note (const juce::String& text);

    /** Counts one audio block and, for blocks of 32 samples or more at a valid rate, times it:
        returns its load in percent of the block's real-time length (0 when untimed). Audio thread:
        no locks, no allocation. */
    double measureBlock (int numSamples, double rate, juce::int64 elapsedTicks) noexcept;

    /** Collects and resets the counters and logs what went wrong since the last report. Never throws
        (except the unwinding of a cancelled thread). */
    void reportHealth();

    const juce::String tag;
    const juce::String version;

    // Audio-health counters; "reset" means exchanged with 0 by reportHealth.
    std::atomic<juce::uint32> blockCount{ 0 };           ///< blocks measured, timed or not
    std::atomic<juce::uint32> slowBlockCount{ 0 };       ///< blocks above 90 % load
    std::atomic<juce::uint32> badSampleCount{ 0 };       ///< output samples silenced by the block handling
    std::atomic<juce::uint32> oversizedBlockCount{ 0 };  ///< blocks larger than announced
    std::atomic<juce::int32> largestOversizedBlock{ 0 }; ///< largest such block, in samples
    std::atomic<juce::int32> announcedBlockSize{ 0 };    ///< set by prepareToPlay, never reset
    std::atomic<double> sampleRate{ 0.0 };               ///< set by prepareToPlay, never reset
    std::atomic<juce::int64> worstBlockMicros{ 0 };      ///< longest timed block, whole microseconds
    std::atomic<double> worstBlockPercent{ 0.0 };        ///< highest load in percent

    static_assert (std::atomic<double>::is_always_lock_free && std::atomic<juce::int64>::is_always_lock_free,
                   "the audio thread must be able to update the counters without a lock");

private:
    class Impl;

    void logHealth (juce::uint32 blocks, juce::uint32 slow, juce::uint32 bad, juce::uint32 oversized, juce::int32 largest, double percent,
                    juce::int64 micros);

    std::unique_ptr<Impl> impl;
};

/** What all sessions of one process share. Every field is guarded by lock. */
struct SessionState
{
    juce::CriticalSection lock;
    int sessionCount = 0;
    juce::File runFile;          ///< this process's session file
    juce::StringArray products;  ///< "<tag> <version>" of every session since the count rose from 0
    juce::StringArray lastNoted; ///< the recent-notes list, oldest first, at most ten entries
    juce::String lastWritten;    ///< text of the last session-file write
    juce::String started;        ///< ISO 8601 local time at which the count last rose from 0
    bool staleScanDone = false;
    int runFileLock = -1; ///< open descriptor of the session file that holds its lock; -1: none held

    /** Rewrites the session file while sessions are alive; unless forced, only when its text changed.
        The file is written whole or not at all (the old one stays), and its text counts as written
        only when it was. While the process lives it holds a lock on its file, from the moment the
        file appears: other processes tell a live session from a dead one by that lock, whatever the
        file's process id means in their PID namespace. */
    void writeSessionFile (bool force);

    /** The session file's text built from the current fields. Call with lock held. */
    juce::String sessionFileText() const;

    /** Adds "<HH:MM:SS>  <text>" to the recent-notes list, dropping the oldest beyond ten. Control
        characters of the text are escaped: every entry stays one line of the session file. */
    void addNote (const juce::String& text);

    static constexpr int maxNotes = 10;
};

/** The process's one SessionState, built on first use. */
SessionState& sessionState();

/** Lets the next session constructor look for earlier processes' session files again. */
void resetStaleSessionScan();

/** True while the process runs and (when both are known) started at startTime. */
bool isProcessAlive (juce::int32 pid, juce::int64 startTime);

/** Start time of this process, in the kernel's clock ticks since boot; 0 when unknown. */
juce::int64 processStartTime();

/** Path of the host's executable, UTF-8, valid for the life of the module. */
const char* hostExecutablePath();

} // namespace Kelvoran::Diag
