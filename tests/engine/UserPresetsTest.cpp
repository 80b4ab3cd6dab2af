/*
 * Checks how a typed name becomes a preset file name, how preset files in a folder are listed and
 * looked up, and how one is read as text. Apart from the first test, those that need a folder make
 * their own TempFolder, so they share no files. The listing, the lookup by name and the reading
 * are each shown pipes and folders under preset names, which they must turn down. Rows of a case
 * table stream their name into the message, so a failure points at its row.
 */
#include "engine/UserPresets.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvex;

TEST (UserPresets, FolderLivesUnderTheDocumentsFolderAndIsCreated)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // The test makes no folder itself, so the isDirectory check below relies on this call to
    // create it.
    const auto folder = getUserPresetFolder();

    EXPECT_EQ (folder, documents.getChildFile ("Kelvoran Audio/ORVEX/Presets"));
    EXPECT_TRUE (folder.isDirectory());
}

TEST (UserPresets, SanitisedNamesStayInsideThePresetFolder)
{
    struct Case
    {
        const char* typed;
        const char* expected;
    };

    // Forbidden characters are dropped, not replaced, and leading dots, tildes and spaces go as
    // one mixed run: "../../etc/passwd" loses its slashes, then its four leading dots, leaving
    // "etcpasswd". A \x escape takes in every hex digit that follows it, so a new row must not put
    // a letter from a to f straight after one.
    const Case cases[] = {
        { "  Bright Lead  ", "Bright Lead" },
        { "    ", "" },
        { "", "" },
        { "a/b\\c:d*e?f\"g<h>i|j", "abcdefghij" },
        { "../../etc/passwd", "etcpasswd" },
        { "..", "" },
        { "~root", "root" },
        { "~/x", "x" },
        { " ~ .hidden", "hidden" },
        { "tab\there\nnew\x01line", "tabherenewline" },
        { "Caf\xc3\xa9 Cr\xc3\xa8me", "Caf\xc3\xa9 Cr\xc3\xa8me" },
    };

    // Both sides go through fromUTF8 because String's plain const char* constructor does not
    // decode the accented bytes.
    for (const auto& c : cases)
        EXPECT_EQ (sanitisePresetName (juce::String::fromUTF8 (c.typed)), juce::String::fromUTF8 (c.expected)) << c.typed;

    // Whatever is typed, the preset file is a direct child of the folder.
    orvex::test::TempFolder folder;
    for (const auto& c : cases)
    {
        // getChildFile resolves "../" and takes a path starting with "/" or "~" as absolute, so a
        // name that kept one of these would show up here with another parent.
        const auto name = sanitisePresetName (juce::String::fromUTF8 (c.typed));
        if (name.isNotEmpty())
        {
            EXPECT_EQ (folder.get().getChildFile (name + presetFileExtension).getParentDirectory(), folder.get()) << c.typed;
        }
    }
}

TEST (UserPresets, SanitisedNamesAreCutToSixtyCharactersAfterTheLastTrim)
{
    // Of these 66 characters the first 60 are the 58 letters and two of the five spaces. Nothing
    // trims again after the cut, so the result keeps those two spaces.
    const auto sixtyFive = juce::String::repeatedString ("ab", 29) + "     xyz"; // 58 + 5 + 3 characters
    const auto cut = sanitisePresetName (sixtyFive);
    EXPECT_EQ (cut.length(), 60);
    EXPECT_TRUE (cut.endsWithChar (' ')) << "the cut may end in a space";

    // Trimming has to come before the cut: the other way round, the three leading spaces would use
    // up part of the 60 and only 57 letters would be left.
    const auto exactly = juce::String::repeatedString ("x", 60);
    EXPECT_EQ (sanitisePresetName ("   " + exactly + "   "), exactly);
}

TEST (UserPresets, FilesAreFoundByExtensionAndNameIgnoringCase)
{
    orvex::test::TempFolder folder;
    // Three names match in different case; "notes.txt" has another extension and "orvex" has no
    // dot. The folder "sub.orvex" matches by name only and must not be counted.
    for (auto name : { "My Sound.orvex", "LOUD.ORVEX", "b.Orvex", "notes.txt", "orvex" })
        ASSERT_TRUE ((folder / name).replaceWithText ("<PARAMETERS/>"));
    (folder / "sub.orvex").createDirectory();

    const auto files = findUserPresetFiles (folder.get());
    ASSERT_EQ (files.size(), 3);
    // The order ignores case. Sorting by character code would put the lower-case "b.Orvex" last.
    EXPECT_EQ (files[0].getFileName(), "b.Orvex");
    EXPECT_EQ (files[1].getFileName(), "LOUD.ORVEX");
    EXPECT_EQ (files[2].getFileName(), "My Sound.orvex");

    // The lookup returns the file as it is spelled on disk, not as it was asked for.
    EXPECT_EQ (findUserPresetNamed (folder.get(), "my sound"), folder / "My Sound.orvex");
    EXPECT_EQ (findUserPresetNamed (folder.get(), "loud"), folder / "LOUD.ORVEX");
    // "notes" exists only as a .txt file, and a lookup without a match gives an empty File.
    EXPECT_EQ (findUserPresetNamed (folder.get(), "notes"), juce::File());
    EXPECT_EQ (presetNameOf (folder / "My Sound.orvex"), "MY SOUND");
}

TEST (UserPresets, AMissingFolderListsNothing)
{
    orvex::test::TempFolder folder;
    EXPECT_TRUE (findUserPresetFiles (folder / "missing").isEmpty());
    EXPECT_EQ (findUserPresetNamed (folder / "missing", "x"), juce::File());
}

TEST (UserPresets, OnlyRegularFilesAndLinksToThemAreListed)
{
    orvex::test::TempFolder folder;
    // Gives the POSIX calls a std::string; used inside a call, the temporary lives until that call
    // has returned.
    const auto path = [&folder] (const char* name) { return (folder / name).getFullPathName().toStdString(); };

    ASSERT_TRUE ((folder / "Plain.orvex").replaceWithText ("<PARAMETERS/>"));
    ASSERT_TRUE ((folder / "target.txt").replaceWithText ("<PARAMETERS/>"));
    ASSERT_TRUE ((folder / "Folder.orvex").createDirectory());
    ASSERT_EQ (::mkfifo (path ("Pipe.orvex").c_str(), 0600), 0);
    // The link carries the preset extension and its target does not, so the name is judged on the
    // link and the file type on what it points to.
    ASSERT_EQ (::symlink (path ("target.txt").c_str(), path ("Link.orvex").c_str()), 0);
    ASSERT_EQ (::symlink (path ("Folder.orvex").c_str(), path ("FolderLink.orvex").c_str()), 0);
    ASSERT_EQ (::symlink (path ("gone.txt").c_str(), path ("Dangling.orvex").c_str()), 0);

    const auto socketFd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (socketFd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const auto socketPath = path ("Socket.orvex");
    // The framework takes a socket for a folder, so the folder's own removal would stop at it: the
    // test closes and removes it itself, however it ends.
    const struct BoundSocket
    {
        // Locals are destroyed in reverse order, so this runs before the TempFolder above removes
        // its folder. If the test ended before bind, there is no socket file and unlink merely
        // fails.
        ~BoundSocket()
        {
            ::close (fd);
            ::unlink (file.c_str());
        }
        // The braces below fill the members in this order, descriptor first.
        int fd;
        std::string file;
    } boundSocket{ socketFd, socketPath };
    // Strictly less, so that at least one zero byte from the initialisation of address still ends
    // the path.
    ASSERT_LT (socketPath.size(), sizeof (address.sun_path));
    std::copy (socketPath.begin(), socketPath.end(), address.sun_path);
    // bind is what creates the socket file in the folder.
    ASSERT_EQ (::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    struct Case
    {
        const char* name;
        bool regular;
    };
    const Case cases[] = {
        { "Plain.orvex", true },       { "Link.orvex", true },      { "Folder.orvex", false }, { "Pipe.orvex", false },
        { "FolderLink.orvex", false }, { "Dangling.orvex", false }, { "Socket.orvex", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isRegularFile (folder / c.name), c.regular) << c.name;

    const auto files = findUserPresetFiles (folder.get());
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (files[0].getFileName(), "Link.orvex");
    EXPECT_EQ (files[1].getFileName(), "Plain.orvex");

    // The lookup applies the same filter as the listing: Pipe.orvex and Folder.orvex exist, yet
    // are not found.
    EXPECT_EQ (findUserPresetNamed (folder.get(), "pipe"), juce::File());
    EXPECT_EQ (findUserPresetNamed (folder.get(), "folder"), juce::File());
    EXPECT_EQ (findUserPresetNamed (folder.get(), "link"), folder / "Link.orvex");
}

TEST (UserPresets, ReadingRefusesEverythingButARegularFileWithoutWaiting)
{
    orvex::test::TempFolder folder;
    const auto path = [&folder] (const char* name) { return (folder / name).getFullPathName().toStdString(); };

    ASSERT_TRUE ((folder / "Plain.orvex").replaceWithText ("<PARAMETERS/>"));
    // One byte more than the limit of 100 that is passed to readPresetText below.
    ASSERT_TRUE ((folder / "Big.orvex").replaceWithText (juce::String::repeatedString ("x", 101)));
    ASSERT_TRUE ((folder / "Folder.orvex").createDirectory());
    // Opening a pipe for reading normally blocks until a writer comes, and here there is none: a
    // reader that simply opened it would hang the test.
    ASSERT_EQ (::mkfifo (path ("Pipe.orvex").c_str(), 0600), 0);
    ASSERT_EQ (::symlink (path ("Plain.orvex").c_str(), path ("Link.orvex").c_str()), 0);

    // A row expects either a text or a failure; the other one stays empty.
    struct Case
    {
        const char* name;
        const char* text;
        const char* failure;
    };
    const Case cases[] = {
        { "Plain.orvex", "<PARAMETERS/>", "" },     { "Link.orvex", "<PARAMETERS/>", "" },
        { "Missing.orvex", "", "no such file" },    { "Folder.orvex", "", "not a regular file" },
        { "Pipe.orvex", "", "not a regular file" }, { "Big.orvex", "", "too large for a preset" },
    };

    for (const auto& c : cases)
    {
        const auto read = readPresetText (folder / c.name, 100);
        EXPECT_EQ (read.text, c.text) << c.name;
        EXPECT_EQ (read.failure, c.failure) << c.name;
    }

    // A pipe that a writer fills: still refused, nothing is read from it.
    const auto writer = ::open (path ("Pipe.orvex").c_str(), O_RDWR | O_NONBLOCK);
    // With O_RDWR the test holds both ends of the pipe, so on Linux the open needs no other reader
    // and the write below has somewhere to go.
    ASSERT_GE (writer, 0);
    // 13 is the length of the text without its terminating zero.
    ASSERT_EQ (::write (writer, "<PARAMETERS/>", 13), 13);
    EXPECT_EQ (readPresetText (folder / "Pipe.orvex", 100).failure, "not a regular file");
    ::close (writer);
}

TEST (UserPresets, HiddenFilesAndWhatInterruptedSavesLeftAreNotListed)
{
    orvex::test::TempFolder folder;
    const juce::String preset =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS>\n  <PARAM id=\"air\" value=\"5\"/>\n</PARAMETERS>\n";
    // The first 50 characters end inside the root tag, just before its ">", so the text is not
    // well-formed XML.
    const auto cutShort = preset.substring (0, 50);

    struct Case
    {
        const char* name;
        juce::String content;
        bool listed;
    };
    // A leftover is left out only if its name and its content both fit: "_temp" in lower case with
    // a short run of lower-case hex digits at the end, and no whole preset inside. Drum_temp1 fits
    // by name but holds a preset; the nine digits of Drum_temp123456789 are too many.
    const Case cases[] = {
        { "Keep.orvex", preset, true },
        // An earlier version's temporary file, left by a save that did not finish.
        { "Keep_temp5bdc1a04.orvex", cutShort, false },
        { "Keep_temp7.orvex", "", false },
        // Names of that shape that hold a preset, or that earlier versions never wrote, are the user's own.
        { "Drum_temp1.orvex", preset, true },
        { "Drum_TEMP5BDC1A04.orvex", cutShort, true },
        { "Drum_temp5bdc1a04x.orvex", cutShort, true },
        { "Drum_temp123456789.orvex", cutShort, true },
        // Hidden files: a save's own temporary file, a desktop's metadata, a file hidden on purpose.
        { ".kelvoran-0123456789abcdef.tmp", cutShort, false },
        { "._Keep.orvex", "\x05\x16\x07", false },
        { ".Hidden.orvex", preset, false },
    };

    for (const auto& c : cases)
        ASSERT_TRUE ((folder / c.name).replaceWithText (c.content)) << c.name;

    // Membership is checked row by row, so the order of the list does not matter here.
    const auto files = findUserPresetFiles (folder.get());
    for (const auto& c : cases)
        EXPECT_EQ (files.contains (folder / c.name), c.listed) << c.name;
}
