#include "tools/render/OutputFile.h"

#include <sys/stat.h>

namespace orvex::render
{
juce::String OutputFile::obstacle (const juce::File& path)
{
    struct stat status
    {
    };
    if (::lstat (path.getFullPathName().toRawUTF8(), &status) != 0)
        return {}; // nothing there, or a path that cannot be looked at: creating the file will say why

    switch (status.st_mode & S_IFMT)
    {
        case S_IFREG:
            return {};
        case S_IFLNK:
            return "a symbolic link";
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "neither a file nor a folder";
    }
}
} // namespace orvex::render
