#include "support/platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Kelvoran::Platform
{
namespace
{
enum class StatStatus
{
    found,
    missing,
    denied,
    unreadable
};

struct ProcessStat
{
    StatStatus status = StatStatus::unreadable;
    char state = 0;
    juce::int64 startTicks = 0;
};

// Reads /proc/<pid>/stat. The command name (field 2) is in parentheses and may itself hold blanks
// and parentheses, so the fields are counted from the last ')'.
ProcessStat readProcessStat (int pid)
{
    ProcessStat result;

    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/stat", pid);

    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
    {
        const int error = errno;
        result.status = (error == ENOENT || error == ESRCH)   ? StatStatus::missing
                        : (error == EACCES || error == EPERM) ? StatStatus::denied
                                                              : StatStatus::unreadable;
        return result;
    }

    char buffer[4096];
    size_t length = 0;

    for (;;)
    {
        const auto got = ::read (fd, buffer + length, sizeof (buffer) - 1 - length);

        if (got > 0)
        {
            length += (size_t) got;

            if (length < sizeof (buffer) - 1)
                continue;
        }
        else if (got < 0 && errno == EINTR)
        {
            continue;
        }
        else if (got < 0)
        {
            // The process went away between open and read.
            const int error = errno;
            ::close (fd);
            result.status = (error == ESRCH) ? StatStatus::missing : StatStatus::unreadable;
            return result;
        }

        break;
    }

    ::close (fd);
    buffer[length] = 0;

    const char* closing = std::strrchr (buffer, ')');

    if (closing == nullptr || closing[1] != ' ')
        return result;

    // After ") " come field 3 (state), 4, 5, ...; the start time is field 22.
    const char* field = closing + 2;
    result.state = *field;

    for (int index = 3; index < 22; ++index)
    {
        field = std::strchr (field, ' ');

        if (field == nullptr)
            return result;

        ++field;
    }

    char* end = nullptr;
    errno = 0;
    const auto ticks = std::strtoull (field, &end, 10);

    if (end == field || errno != 0)
        return result;

    result.status = StatStatus::found;
    result.startTicks = (juce::int64) ticks;
    return result;
}
} // namespace

int currentProcessId() noexcept
{
    return (int) ::getpid();
}

juce::int64 processStartTicks (int pid)
{
    if (pid <= 0)
        return 0;

    const auto stat = readProcessStat (pid);
    return stat.status == StatStatus::found ? stat.startTicks : 0;
}

bool isProcessRunning (int pid, juce::int64 startTicks)
{
    // kill (-1, ...) and kill (0, ...) address groups of processes, never the one a file names.
    if (pid <= 0)
        return false;

    const auto stat = readProcessStat (pid);

    switch (stat.status)
    {
        case StatStatus::missing:
            return false;

        case StatStatus::denied:
            return true;

        case StatStatus::unreadable:
            // No usable /proc entry; ask the kernel directly whether the id is taken.
            return ::kill ((pid_t) pid, 0) == 0 || errno == EPERM;

        case StatStatus::found:
            break;
    }

    // A zombie has ended; only its exit status waits to be collected.
    if (stat.state == 'Z' || stat.state == 'X' || stat.state == 'x')
        return false;

    return startTicks == 0 || stat.startTicks == 0 || stat.startTicks == startTicks;
}

const char* executablePath()
{
    static std::atomic<const char*> stored{ nullptr };

    if (const auto* known = stored.load (std::memory_order_acquire))
        return known;

    char buffer[PATH_MAX];
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer));

    if (length <= 0 || (size_t) length >= sizeof (buffer))
        return "";

    buffer[length] = 0;

    // Kept for the life of the module on purpose: callers hold on to the pointer.
    char* copy = ::strdup (buffer);

    if (copy == nullptr)
        return "";

    const char* expected = nullptr;

    if (!stored.compare_exchange_strong (expected, copy, std::memory_order_acq_rel))
    {
        std::free (copy);
        return expected;
    }

    return copy;
}

bool appendBytes (const char* path, const char* data, size_t size, juce::uint32& errorCode)
{
    // Without O_NONBLOCK, opening a FIFO that nobody reads waits for a reader for ever.
    const int fd = ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);

    if (fd < 0)
    {
        errorCode = (juce::uint32) errno;
        return false;
    }

    struct stat info;

    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode))
    {
        ::close (fd);
        errorCode = (juce::uint32) EINVAL;
        return false;
    }

    const auto written = ::write (fd, data, size);
    const int writeError = errno;
    ::close (fd);

    if (written < 0)
    {
        errorCode = (juce::uint32) writeError;
        return false;
    }

    if ((size_t) written != size)
    {
        errorCode = 0;
        return false;
    }

    return true;
}

FileBytes readRegularFile (const char* path, size_t maxBytes, bool fromEnd)
{
    FileBytes result;
    // Without O_NONBLOCK, opening a FIFO that nobody writes waits for a writer for ever.
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);

    if (fd < 0)
    {
        result.error = errno;
        return result;
    }

    struct stat info;

    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode) || info.st_size < 0)
    {
        ::close (fd);
        result.error = EINVAL;
        return result;
    }

    const auto fileSize = (size_t) info.st_size;
    off_t position = 0;

    if (fromEnd && fileSize > maxBytes)
    {
        position = (off_t) (fileSize - maxBytes);
        result.cutAtStart = true;
    }

    const auto wanted = std::min (maxBytes, fileSize);
    result.data.setSize (wanted);
    size_t length = 0;

    // A file that grows meanwhile is read up to the size seen at the start; one that shrinks, up to
    // its new end.
    while (length < wanted)
    {
        const auto got = ::pread (fd, static_cast<char*> (result.data.getData()) + length, wanted - length, position + (off_t) length);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            const int error = errno;
            ::close (fd);
            FileBytes failed;
            failed.error = error;
            return failed;
        }

        if (got == 0)
            break;

        length += (size_t) got;
    }

    ::close (fd);
    result.data.setSize (length);
    result.ok = true;
    return result;
}

} // namespace Kelvoran::Platform
