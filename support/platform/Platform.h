#pragma once

// The few operating-system services the diagnostics need, on Linux: process identity and liveness,
// the executable's path, a raw append to a file and a bounded read of one.

#include <JuceHeader.h>

#include <cstddef>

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

/** One attempt to append the bytes to the file (created when missing): opened for appending, written
    in one call and closed again. Returns true when every byte went out; otherwise errorCode holds
    the errno of the failed call, or 0 after a short write. The file is opened without blocking and
    only a regular file is written: a FIFO or a device in its place fails with ENXIO or EINVAL
    instead of stalling the caller. */
bool appendBytes (const char* path, const char* data, size_t size, juce::uint32& errorCode);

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

} // namespace Kelvoran::Platform
