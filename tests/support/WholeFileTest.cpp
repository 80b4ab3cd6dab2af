// Replacing a file as a whole: the new content entirely, or the old one untouched and no temporary
// file left, whatever stops the write.
#include "helpers/FileSizeLimit.h"
#include "helpers/TempFolder.h"
#include "support/platform/WholeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvex::test
{
namespace
{
bool write (const juce::File& file, const std::string& bytes, int& error)
{
    return Kelvoran::Platform::replaceFileWhole (file.getFullPathName().toRawUTF8(), bytes.data(), bytes.size(), error);
}

/** replaceFileWholeLocked; the descriptor it hands back is -1 or holds the lock. */
bool writeLocked (const juce::File& file, const std::string& bytes, int& descriptor, int& error)
{
    return Kelvoran::Platform::replaceFileWholeLocked (file.getFullPathName().toRawUTF8(), bytes.data(), bytes.size(), descriptor, error);
}

/** Whether another open of the file could take its lock now. */
bool isLockFree (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    ::close (fd);
    return free;
}

std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString().toStdString();
}

/** Names in the folder, hidden ones included. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (WholeFile, WritesANewFileOrReplacesAnOldOneKeepingItsPermissions)
{
    TempFolder folder;
    const auto file = folder / "preset.orvex";
    int error = -1;

    ASSERT_TRUE (write (file, "first", error));
    EXPECT_EQ (error, 0);
    EXPECT_EQ (contentOf (file), "first");

    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);
    const std::string longer (100000, 'x');
    ASSERT_TRUE (write (file, longer, error));
    EXPECT_EQ (contentOf (file), longer);
    struct stat info
    {
    };
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);

    ASSERT_TRUE (write (file, "", error));
    EXPECT_EQ (file.getSize(), 0);

    // The temporary name does not grow with the target's, so the longest name a folder takes still works.
    const auto longest = folder / juce::String::repeatedString ("n", 255);
    ASSERT_TRUE (write (longest, "long", error)) << std::strerror (error);
    EXPECT_EQ (contentOf (longest), "long");

    juce::StringArray expected{ longest.getFileName(), "preset.orvex" };
    expected.sort (false);
    EXPECT_EQ (namesIn (folder.get()), expected);
}

TEST (WholeFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    struct Case
    {
        const char* what;
        int expectedError;
    };
    const Case cases[] = { { "a write that stops short at a file-size limit", EFBIG },
                           { "a folder that does not exist", ENOENT },
                           { "a folder where the file should be", EISDIR } };

    // Each case with both replacements: the one that closes its file and the one that keeps it locked.
    std::vector<std::pair<Case, bool>> variants;
    for (const auto& c : cases)
        for (const bool locked : { false, true })
            variants.emplace_back (c, locked);

    for (const auto& variant : variants)
    {
        const auto& c = variant.first;
        const bool locked = variant.second;
        SCOPED_TRACE (c.what);
        SCOPED_TRACE (locked ? "kept locked" : "closed");
        TempFolder folder;
        auto target = folder / "session.run";
        ASSERT_TRUE (target.replaceWithText ("old content"));
        int error = 0;
        int descriptor = -2;
        bool written = true;
        const auto replace = [&] (const juce::File& file, const std::string& bytes)
        { return locked ? writeLocked (file, bytes, descriptor, error) : write (file, bytes, error); };

        if (c.expectedError == EFBIG)
        {
            const FileSizeLimit limit (400);
            written = replace (target, std::string (1000, 'x'));
        }
        else if (c.expectedError == ENOENT)
        {
            written = replace ((folder / "missing").getChildFile ("session.run"), "new");
        }
        else
        {
            target = folder / "taken";
            ASSERT_TRUE (target.createDirectory());
            written = replace (target, "new");
        }

        EXPECT_FALSE (written);
        EXPECT_EQ (descriptor, locked ? -1 : -2);
        EXPECT_EQ (error, c.expectedError) << std::strerror (error);
        if (target.existsAsFile())
            EXPECT_EQ (contentOf (target), "old content");
        else
            EXPECT_TRUE (target.isDirectory());
        juce::StringArray expected{ "session.run" };
        if (target.getFileName() != "session.run")
            expected.add ("taken");
        EXPECT_EQ (namesIn (folder.get()), expected);
    }
}

TEST (WholeFile, TheLockedReplacementIsLockedFromTheMomentItAppearsUntilItsOwnerLetsGo)
{
    TempFolder folder;
    const auto file = folder / "1234-5.run";
    int first = -1, second = -1, error = 0;

    ASSERT_TRUE (writeLocked (file, "first", first, error)) << std::strerror (error);
    ASSERT_GE (first, 0);
    EXPECT_EQ (contentOf (file), "first");
    EXPECT_FALSE (isLockFree (file));

    // Replaced again: the new file is locked before the old one's lock goes.
    ASSERT_TRUE (writeLocked (file, "second", second, error)) << std::strerror (error);
    ASSERT_GE (second, 0);
    ::close (first);
    EXPECT_EQ (contentOf (file), "second");
    EXPECT_FALSE (isLockFree (file));

    ::close (second); // as the kernel does when the owner ends
    EXPECT_TRUE (isLockFree (file));
    EXPECT_EQ (namesIn (folder.get()), juce::StringArray{ "1234-5.run" });
}

} // namespace orvex::test
