#include "engine/UserPresets.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

using namespace orvex;

TEST (UserPresets, FolderLivesUnderTheDocumentsFolderAndIsCreated)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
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

    for (const auto& c : cases)
        EXPECT_EQ (sanitisePresetName (juce::String::fromUTF8 (c.typed)), juce::String::fromUTF8 (c.expected)) << c.typed;

    // Whatever is typed, the preset file is a direct child of the folder.
    orvex::test::TempFolder folder;
    for (const auto& c : cases)
    {
        const auto name = sanitisePresetName (juce::String::fromUTF8 (c.typed));
        if (name.isNotEmpty())
        {
            EXPECT_EQ (folder.get().getChildFile (name + presetFileExtension).getParentDirectory(), folder.get()) << c.typed;
        }
    }
}

TEST (UserPresets, SanitisedNamesAreCutToSixtyCharactersAfterTheLastTrim)
{
    const auto sixtyFive = juce::String::repeatedString ("ab", 29) + "     xyz"; // 58 + 5 + 3 characters
    const auto cut = sanitisePresetName (sixtyFive);
    EXPECT_EQ (cut.length(), 60);
    EXPECT_TRUE (cut.endsWithChar (' ')) << "the cut may end in a space";

    const auto exactly = juce::String::repeatedString ("x", 60);
    EXPECT_EQ (sanitisePresetName ("   " + exactly + "   "), exactly);
}

TEST (UserPresets, FilesAreFoundByExtensionAndNameIgnoringCase)
{
    orvex::test::TempFolder folder;
    for (auto name : { "My Sound.orvex", "LOUD.ORVEX", "b.Orvex", "notes.txt", "orvex" })
        ASSERT_TRUE ((folder / name).replaceWithText ("<PARAMETERS/>"));
    (folder / "sub.orvex").createDirectory();

    const auto files = findUserPresetFiles (folder.get());
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (files[0].getFileName(), "b.Orvex");
    EXPECT_EQ (files[1].getFileName(), "LOUD.ORVEX");
    EXPECT_EQ (files[2].getFileName(), "My Sound.orvex");

    EXPECT_EQ (findUserPresetNamed (folder.get(), "my sound"), folder / "My Sound.orvex");
    EXPECT_EQ (findUserPresetNamed (folder.get(), "loud"), folder / "LOUD.ORVEX");
    EXPECT_EQ (findUserPresetNamed (folder.get(), "notes"), juce::File());
    EXPECT_EQ (presetNameOf (folder / "My Sound.orvex"), "MY SOUND");
}

TEST (UserPresets, AMissingFolderListsNothing)
{
    orvex::test::TempFolder folder;
    EXPECT_TRUE (findUserPresetFiles (folder / "missing").isEmpty());
    EXPECT_EQ (findUserPresetNamed (folder / "missing", "x"), juce::File());
}
