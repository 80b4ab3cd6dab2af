#pragma once

// Replacing a file's content as a whole: a reader, another process or a crash sees the old content
// or the new one, never a part of the new one.

#include <cstddef>

#include <sys/stat.h>

namespace Kelvoran::Platform
{
/** The name prefix of the temporary files that replaceFileWhole makes beside its target. Such a file
    is hidden and ends in ".tmp", so no listing of presets (".orvex") or session files (".run") takes
    it for one of its own. One that a killed process left behind holds nothing of value. */
inline constexpr const char* wholeFileTemporaryPrefix = ".kelvoran-";

/** Gives the new file open at the descriptor the permission bits of the regular file at the path,
    when one stands there: a file that takes another's place keeps its permissions (a private file
    stays private). A new file keeps the mode it was made with. */
inline void keepPermissionsOf (const char* path, int descriptor) noexcept
{
    struct stat existing
    {
    };
    if (::stat (path, &existing) == 0 && S_ISREG (existing.st_mode))
        ::fchmod (descriptor, existing.st_mode & 07777);
}

/** Writes the bytes into a new temporary file in the target's folder (".kelvoran-<random>.tmp": its
    name is as short whatever the target is called), checks that every byte went out, writes the file
    through to the disk, and only then renames it over the target. A file that stood there keeps its
    permissions.

    Returns true when the target now holds exactly these bytes. Otherwise the target is as it was, the
    temporary file is gone, and error holds the errno of the step that failed: a write that stopped
    short gives the reason of the write that was tried next (EFBIG under a file-size limit, ENOSPC on a
    full disk), or EIO when the system gave none. Never throws, and safe to call from any thread. */
bool replaceFileWhole (const char* path, const void* data, std::size_t size, int& error) noexcept;

/** replaceFileWhole for a file whose owner keeps it locked while it lives (a session file): the new
    file is locked (an exclusive advisory lock) before the rename makes it visible, so that it is never
    seen unlocked while its owner lives. On success lockedDescriptor is an open descriptor of the new
    file that holds the lock: close it to release the lock, after the file is deleted or replaced
    again (the lock of the file it replaced is the caller's to release). It is -1 when the file
    system takes no locks; the file is written all the same. On failure it is -1 and, as with
    replaceFileWhole, the target is as it was and no temporary file is left. */
bool replaceFileWholeLocked (const char* path, const void* data, std::size_t size, int& lockedDescriptor, int& error) noexcept;

} // namespace Kelvoran::Platform
