#include "support/platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/uio.h>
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

namespace
{
// A writer holds the lock of the log for the microseconds of one append. One that holds it longer
// was stopped in the middle (a debugger, SIGSTOP): after this long the line goes out without it.
constexpr int sharedLockWaitMs = 100;

// The path is looked at again after each rotation or after another process's; more rounds than this
// mean the log is being replaced faster than it can be written to, and the line counts as failed
// (ESTALE) rather than going into a file that is no longer the log.
constexpr int maxAppendRounds = 8;

enum class LockState
{
    held,
    busy,       // another writer kept it for longer than the wait
    unsupported // the file system takes no locks
};

LockState lockForWriting (int descriptor)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + sharedLockWaitMs;
    long pauseNs = 50 * 1000;

    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            return LockState::held;

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
            return LockState::unsupported;

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return LockState::busy;

        timespec pause{ 0, pauseNs };
        ::nanosleep (&pause, nullptr);
        pauseNs = std::min (pauseNs * 2, 2L * 1000 * 1000);
    }
}

bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** True when the path, or the older generation's path when there is one, names the opened file. */
bool isLogOrOlderGeneration (const char* path, const char* rotatedPath, const struct stat& opened)
{
    struct stat named;

    if (::stat (path, &named) == 0 && isSameFile (named, opened))
        return true;

    return rotatedPath != nullptr && ::stat (rotatedPath, &named) == 0 && isSameFile (named, opened);
}

/** Writes the pieces one after the other, the first call all of them at once (one append, so that a
    writer without the lock cannot come between them), going on after a short count. False with the
    errno of the failed call, or EIO when a call wrote nothing and gave no reason. */
bool writeAllAppending (int descriptor, iovec* pieces, int count, int& error)
{
    for (;;)
    {
        while (count > 0 && pieces->iov_len == 0)
        {
            ++pieces;
            --count;
        }

        if (count == 0)
            return true;

        const auto written = ::writev (descriptor, pieces, count);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            error = written < 0 ? errno : EIO;
            return false;
        }

        auto rest = (size_t) written;

        while (count > 0 && rest >= pieces->iov_len)
        {
            rest -= pieces->iov_len;
            ++pieces;
            --count;
        }

        if (count > 0)
        {
            pieces->iov_base = static_cast<char*> (pieces->iov_base) + rest;
            pieces->iov_len -= rest;
        }
    }
}

FileBytes readDescriptor (int fd, size_t maxBytes, bool fromEnd)
{
    FileBytes result;
    struct stat info;

    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode) || info.st_size < 0)
    {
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
            FileBytes failed;
            failed.error = errno;
            return failed;
        }

        if (got == 0)
            break;

        length += (size_t) got;
    }

    result.data.setSize (length);
    result.ok = true;
    return result;
}
} // namespace

bool appendToSharedFile (const char* path, const char* rotatedPath, juce::int64 rotateAboveBytes, const char* data, size_t size,
                         juce::uint32& errorCode)
{
    for (int round = 1;; ++round)
    {
        // Without O_NONBLOCK, opening a FIFO that nobody reads waits for a reader for ever. Read access
        // tells how the file ends; a file that may only be written is still appended to.
        constexpr int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        int fd = ::open (path, O_RDWR | flags, 0666);

        if (fd < 0 && errno == EACCES)
            fd = ::open (path, O_WRONLY | flags, 0666);

        if (fd < 0)
        {
            errorCode = (juce::uint32) errno;
            return false;
        }

        struct stat opened;

        if (::fstat (fd, &opened) != 0 || !S_ISREG (opened.st_mode))
        {
            ::close (fd);
            errorCode = (juce::uint32) EINVAL;
            return false;
        }

        const auto lock = lockForWriting (fd);

        // Between the open and the lock, or while the wait for it went on until it was given up,
        // another process may have rotated this file away (twice over, and it is gone) or someone
        // deleted it: the line belongs in the file that the path names now.
        struct stat named;

        if (::stat (path, &named) != 0 || !isSameFile (named, opened))
        {
            ::close (fd);

            if (round < maxAppendRounds)
                continue;

            errorCode = (juce::uint32) ESTALE;
            return false;
        }

        // Only the holder of the lock rotates. The size now, after the wait for the lock, decides;
        // renamed, the file lives on as the older generation, and no other writer can still be adding
        // to it under the lock. Where the file system takes no locks, nothing can be coordinated, and
        // a writer rotates as soon as it finds the file too large.
        if (lock != LockState::busy && round < maxAppendRounds && rotatedPath != nullptr && named.st_size > rotateAboveBytes &&
            ::rename (path, rotatedPath) == 0)
        {
            ::close (fd);
            continue;
        }

        struct stat current;
        const off_t sizeBefore = ::fstat (fd, &current) == 0 ? current.st_size : 0;

        char lastByte = '\n';

        if (rotatedPath != nullptr && sizeBefore > 0 && ::pread (fd, &lastByte, 1, sizeBefore - 1) != 1)
            lastByte = '\n';

        char lineBreak[] = "\r\n";
        iovec pieces[2] = { { lineBreak, 2 }, { const_cast<char*> (data), size } };
        const bool onANewLine = rotatedPath != nullptr && size > 0 && lastByte != '\n';
        int error = 0;
        const bool written = writeAllAppending (fd, onANewLine ? pieces : pieces + 1, onANewLine ? 2 : 1, error);

        // Only under the lock is the end of the file known to be this writer's own.
        if (!written && lock == LockState::held)
            while (::ftruncate (fd, sizeBefore) != 0 && errno == EINTR)
            {
            }

        // Without the lock, another process may have rotated the file between the look at the path
        // and the write. The line is kept when the file is still the log or its older generation;
        // one that went into a generation deleted meanwhile is written again.
        if (written && lock != LockState::held && !isLogOrOlderGeneration (path, rotatedPath, opened))
        {
            ::close (fd);

            if (round < maxAppendRounds)
                continue;

            errorCode = (juce::uint32) ESTALE;
            return false;
        }

        ::close (fd);

        if (!written)
            errorCode = (juce::uint32) error;

        return written;
    }
}

FileBytes readRegularFile (const char* path, size_t maxBytes, bool fromEnd)
{
    // Without O_NONBLOCK, opening a FIFO that nobody writes waits for a writer for ever.
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);

    if (fd < 0)
    {
        FileBytes failed;
        failed.error = errno;
        return failed;
    }

    auto result = readDescriptor (fd, maxBytes, fromEnd);
    ::close (fd);
    return result;
}

//==============================================================================
FileClaim::FileClaim (const char* pathToClaim)
    : path (pathToClaim)
{
    // Read-only and without blocking: a FIFO where a file should be is opened at once, and claimed
    // like any other file.
    descriptor = ::open (pathToClaim, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);

    if (descriptor < 0)
    {
        error = errno;
        result = (error == ENOENT) ? Outcome::gone : Outcome::unlocked;
        return;
    }

    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            break;

        if (errno == EINTR)
            continue;

        result = (errno == EWOULDBLOCK) ? Outcome::heldElsewhere : Outcome::unlocked;
        return;
    }

    // A claimer that was here first may have deleted the file after its own claim, or its owner
    // replaced it with a new one (locked from the start) after this one was opened.
    struct stat opened, named;

    if (::fstat (descriptor, &opened) != 0 || ::stat (pathToClaim, &named) != 0 || !isSameFile (opened, named))
    {
        ::close (descriptor);
        descriptor = -1;
        result = Outcome::gone;
        return;
    }

    result = Outcome::claimed;
}

FileClaim::~FileClaim()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

FileBytes FileClaim::read (size_t maxBytes) const
{
    if (descriptor < 0)
    {
        FileBytes failed;
        failed.error = error != 0 ? error : EBADF;
        return failed;
    }

    return readDescriptor (descriptor, maxBytes, false);
}

bool FileClaim::remove()
{
    if (descriptor >= 0)
    {
        struct stat opened, named;

        if (::fstat (descriptor, &opened) != 0 || ::stat (path.c_str(), &named) != 0 || !isSameFile (opened, named))
            return false;
    }

    return ::unlink (path.c_str()) == 0;
}

bool isSameProcessRunning (int pid, juce::int64 startTicks)
{
    return pid > 0 && startTicks > 0 && processStartTicks (pid) == startTicks && isProcessRunning (pid, startTicks);
}

} // namespace Kelvoran::Platform
