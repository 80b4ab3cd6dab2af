#include "support/platform/WholeFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelvoran::Platform
{
namespace
{
unsigned long long randomNumber() noexcept
{
    unsigned long long value = 0;
    if (::getrandom (&value, sizeof (value), GRND_NONBLOCK) == (ssize_t) sizeof (value))
        return value;

    // No entropy yet (early boot): the process, the clock and a counter still make names that the
    // O_EXCL of the caller keeps apart.
    static std::atomic<unsigned long long> counter{ 0 };
    timespec now{};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    return ((unsigned long long) ::getpid() << 40) ^ ((unsigned long long) now.tv_nsec << 8) ^ (unsigned long long) now.tv_sec ^
           counter.fetch_add (1);
}

/** Writes all of the bytes, going on after a short count; false with the errno of the failed call, or
    EIO when a call wrote nothing and gave no reason. */
bool writeAll (int descriptor, const char* data, std::size_t size, int& error) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);
        if (written > 0)
        {
            data += written;
            size -= (std::size_t) written;
        }
        else if (written < 0 && errno == EINTR)
        {
            continue;
        }
        else
        {
            error = written < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

/** The two replacements in one: with keepLocked, the temporary file is locked before anything is
    written to it and stays open (a close would release the lock) instead of being closed. */
bool replaceWhole (const char* path, const void* data, std::size_t size, int& error, int* keepLocked) noexcept
{
    error = 0;
    const auto pathLength = std::strlen (path);
    if (pathLength == 0)
    {
        error = ENOENT;
        return false;
    }

    // The temporary file goes into the target's folder, so that the rename that puts it in place
    // stays on one file system and is atomic.
    const char* slash = std::strrchr (path, '/');
    const auto folderLength = slash != nullptr ? (std::size_t) (slash - path) + 1 : 0;

    char temporary[PATH_MAX];
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        const auto written = std::snprintf (temporary, sizeof (temporary), "%.*s%s%016llx.tmp", (int) folderLength, path,
                                            wholeFileTemporaryPrefix, randomNumber());
        if (written < 0 || (std::size_t) written >= sizeof (temporary))
        {
            error = ENAMETOOLONG;
            return false;
        }

        // O_EXCL makes a new file or fails, and never follows a symbolic link.
        descriptor = ::open (temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
        {
            error = errno;
            return false;
        }
    }
    if (descriptor < 0)
    {
        error = EEXIST;
        return false;
    }

    bool locked = false;
    if (keepLocked != nullptr)
    {
        // The file is new and its name unknown to anyone else, so the lock is free; a file system
        // without locks refuses it, and the file is written without.
        int result = 0;
        do
            result = ::flock (descriptor, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        locked = result == 0;
    }

    keepPermissionsOf (path, descriptor);

    bool ok = writeAll (descriptor, static_cast<const char*> (data), size, error);
    if (ok && ::fsync (descriptor) != 0)
    {
        error = errno;
        ok = false;
    }
    // A network file system may report a failed write only when the file is closed. A file that is
    // to stay locked stays open: its write was checked by the fsync above.
    if (keepLocked == nullptr && ::close (descriptor) != 0 && ok)
    {
        error = errno;
        ok = false;
    }
    if (ok && ::rename (temporary, path) != 0)
    {
        error = errno;
        ok = false;
    }

    if (!ok)
        ::unlink (temporary);

    if (keepLocked != nullptr)
    {
        *keepLocked = ok && locked ? descriptor : -1;
        if (*keepLocked < 0)
            ::close (descriptor);
    }
    return ok;
}
} // namespace

bool replaceFileWhole (const char* path, const void* data, std::size_t size, int& error) noexcept
{
    return replaceWhole (path, data, size, error, nullptr);
}

bool replaceFileWholeLocked (const char* path, const void* data, std::size_t size, int& lockedDescriptor, int& error) noexcept
{
    lockedDescriptor = -1;
    return replaceWhole (path, data, size, error, &lockedDescriptor);
}

} // namespace Kelvoran::Platform
