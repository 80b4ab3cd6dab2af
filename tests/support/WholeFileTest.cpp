// Replacing a file as a whole: the new content entirely, or the old one untouched and no temporary
// file left, whatever stops the write.
#include "helpers/FileSizeLimit.h"
#include "helpers/TempFolder.h"
#include "support/platform/WholeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace orvex::test
{
namespace
{
bool write (const juce::File& file, const std::string& bytes, int& error)
{
    return Kelvoran::Platform::replaceFileWhole (file.getFullPathName().toRawUTF8(), bytes.data(), bytes.size(), error);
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

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        auto target = folder / "session.run";
        ASSERT_TRUE (target.replaceWithText ("old content"));
        int error = 0;
        bool written = true;

        if (c.expectedError == EFBIG)
        {
            const FileSizeLimit limit (400);
            written = write (target, std::string (1000, 'x'), error);
        }
        else if (c.expectedError == ENOENT)
        {
            written = write ((folder / "missing").getChildFile ("session.run"), "new", error);
        }
        else
        {
            target = folder / "taken";
            ASSERT_TRUE (target.createDirectory());
            written = write (target, "new", error);
        }

        EXPECT_FALSE (written);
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

} // namespace orvex::test
