#pragma once

// The few operating-system services the diagnostics need, on Linux: process identity and liveness,
// the executable's path, an append to a log that several processes share, a claim on a file that
// another process may own, and a bounded read of a file.

#include <JuceHeader.h>

#include <cstddef>
#include <string>

namespace Kelvoran::Platform
{
/** The id of the calling process. */
int currentProcessId() noexcept;

/** When the process started, in clock ticks since the machine booted (the kernel's own record, which
    stays the same for the life of a process even when the wall clock is stepped); 0 when unknown. */
juce::int64 processStartTicks (int pid);

/** True while a process with this id runs and, when both start times are known, started at the
    given time. A pid of 0 or below, a missing process, a zombie and a reused pid are not running;
    a process that exists but may not be queried counts as running. */
bool isProcessRunning (int pid, juce::int64 startTicks);

/** Path of the running executable as UTF-8, or an empty string when it cannot be read. The first
    successful answer is kept for the life of the module; until then every call tries again. */
const char* executablePath();

/** One attempt to append the bytes to a file (created when missing) that other processes append to
    as well. The file is opened, locked against the other writers (an advisory lock that every
    process of this code takes, waiting a bounded time for it), written and closed again. Under the
    lock, and only once the path is seen to still name the file that was locked:
    - a write that stops short is cut back, so that no part of it stays in the file;
    - for a log of lines, whose older generation's path is given as rotatedPath (null for plain
      bytes): when the file holds more than rotateAboveBytes, it is first renamed to rotatedPath
      (which it replaces) and the bytes go into a new file; and when the file does not end in a line
      feed (a line cut short by an earlier crash, the zeros an unclean shutdown can leave), the bytes
      go on a line of their own, after a CR LF.
    Returns true when every byte went out; otherwise errorCode holds the errno of the failed call (of
    the write tried after a short one: EFBIG, ENOSPC). The file is opened without blocking and only a
    regular file is written: a FIFO or a device in its place fails with EINVAL instead of stalling the
    caller. Where the file system has no locks, or a writer keeps the lock too long, the
    bytes are appended without it (and without rotation when the lock is busy), but still only to the
    file that the path names once the wait is over; and when that file was rotated away twice or
    deleted between that look and the write, the bytes are written again to the one that the path
    names then. ESTALE when the file at the path changed on every one of several tries. */
bool appendToSharedFile (const char* path, const char* rotatedPath, juce::int64 rotateAboveBytes, const char* data, size_t size,
                         juce::uint32& errorCode);

/** What readRegularFile read. */
struct FileBytes
{
    bool ok = false;         ///< a regular file was opened and read
    int error = 0;           ///< otherwise the errno of the failure; EINVAL for a file that is not a regular one
    juce::MemoryBlock data;  ///< at most the bytes asked for
    bool cutAtStart = false; ///< the file is longer and its start was left out
};

/** Reads at most maxBytes of a regular file: its first bytes, or its last ones when fromEnd is true.
    The file is opened without blocking, and anything but a regular file (a FIFO, a device, a
    folder) is refused, so a special file where a file is expected can never stall the caller. */
FileBytes readRegularFile (const char* path, size_t maxBytes, bool fromEnd);

/** An exclusive claim on a file that another process may hold: a file that a running process keeps
    locked (see replaceFileWholeLocked) cannot be claimed, and of several processes that try at once
    only one gets it. The claim is an advisory lock, taken without waiting, which the kernel holds
    across PID namespaces on one file system and drops when its holder ends. */
class FileClaim
{
public:
    enum class Outcome
    {
        claimed,       ///< this object holds the lock, and the path still names the locked file
        heldElsewhere, ///< another process (or another claim of this one) holds the lock
        gone,          ///< nothing at the path, or another claimer removed it meanwhile
        unlocked       ///< opened, but the file system takes no locks; or it could not be opened
    };

    /** Opens the file without blocking and tries to lock it. */
    explicit FileClaim (const char* path);

    /** Releases the lock. */
    ~FileClaim();

    FileClaim (const FileClaim&) = delete;
    FileClaim& operator= (const FileClaim&) = delete;

    Outcome outcome() const noexcept { return result; }

    /** The errno of the failed open when the file could not be opened (outcome unlocked), else 0. */
    int openError() const noexcept { return error; }

    /** Reads at most maxBytes from the start of the opened file, as readRegularFile does. */
    FileBytes read (size_t maxBytes) const;

    /** Deletes the file, as long as the path still names the file that was opened. */
    bool remove();

private:
    std::string path;
    int descriptor = -1;
    int error = 0;
    Outcome result = Outcome::gone;
};

/** True while a process with this id runs and started at exactly this time (both known, not 0): the
    very process that wrote the time, not one that took over its id, nor one of another PID namespace
    whose id happens to be the same. */
bool isSameProcessRunning (int pid, juce::int64 startTicks);

} // namespace Kelvoran::Platform
