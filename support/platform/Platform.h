#pragma once

// The few operating-system services the diagnostics need, on Linux: process identity and liveness,
// the executable's path and a raw append to a file.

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
    the errno of the failed call, or 0 after a short write. */
bool appendBytes (const char* path, const char* data, size_t size, juce::uint32& errorCode);

} // namespace Kelvoran::Platform
