#include "support/UpdateStamp.h"

#include "DiagTestSupport.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Kelvoran::Update;

namespace
{
constexpr juce::int64 day = 24 * 60 * 60 * 1000;
constexpr juce::int64 t0 = 1700000000000; // 2023-11-14 22:13:20 UTC

/** Points HOME at a fresh, empty folder for one test: the update data folder does not exist yet. */
class UpdateStampTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv ("HOME"))
            oldHome = old;

        setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { setenv ("HOME", oldHome.c_str(), 1); }

    juce::File stampFile() const { return home / ".config/Kelvoran Audio/update-check-orvex.dat"; }

    void writeStamp (const std::string& bytes) const
    {
        ASSERT_TRUE (stampFile().getParentDirectory().createDirectory());
        juce::FileOutputStream out (stampFile());
        ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk());
        ASSERT_TRUE (out.write (bytes.data(), bytes.size()));
    }

    juce::String stampText() const { return stampFile().loadFileAsString(); }

    orvex::test::TempFolder home{ "orvex-update-home" };
    std::string oldHome;
};

TEST_F (UpdateStampTest, StampFileLivesInTheMakersFolderUnderApplicationData)
{
    EXPECT_EQ (updateStampFile ("orvex"), stampFile());
    EXPECT_EQ (updateDataFolder(), home / ".config/Kelvoran Audio");
}

TEST_F (UpdateStampTest, MissingFolderIsDueAndStampingCreatesItWithTheTimeAlone)
{
    ASSERT_FALSE (updateDataFolder().exists());
    EXPECT_TRUE (isUpdateCheckDue ("orvex", t0));

    stampUpdateCheck ("orvex", t0);

    ASSERT_TRUE (stampFile().existsAsFile());
    EXPECT_EQ (stampText(), "1700000000000"); // decimal, no line end, nothing else

    EXPECT_FALSE (isUpdateCheckDue ("orvex", t0));
    EXPECT_FALSE (isUpdateCheckDue ("orvex", t0 + day));
    EXPECT_TRUE (isUpdateCheckDue ("orvex", t0 + day + 1));
}

struct StampCase
{
    const char* name;
    std::string content;
    juce::int64 now;
    bool due;
};

void PrintTo (const StampCase& c, std::ostream* os)
{
    *os << c.name;
}

class StampContentTest : public UpdateStampTest, public ::testing::WithParamInterface<StampCase>
{
};

TEST_P (StampContentTest, DueOnlyWhenMoreThanADayHasPassed)
{
    const auto& c = GetParam();
    writeStamp (c.content);

    EXPECT_EQ (isUpdateCheckDue ("orvex", c.now), c.due);
    juce::MemoryBlock after;
    ASSERT_TRUE (stampFile().loadFileAsData (after));
    EXPECT_EQ (std::string (static_cast<const char*> (after.getData()), after.getSize()), c.content) << "reading changed the stamp";
}

std::string caseName (const ::testing::TestParamInfo<StampCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P (Boundaries, StampContentTest,
                          ::testing::Values (StampCase{ "ExactlyOneDay", "1700000000000", t0 + day, false },
                                             StampCase{ "OneDayAndOneMs", "1700000000000", t0 + day + 1, true },
                                             StampCase{ "JustStamped", "1700000000000", t0, false },
                                             StampCase{ "OneMsAgo", "1700000000000", t0 + 1, false },
                                             StampCase{ "FutureStampHoldsOff", "1700003600000", t0 + day, false }, // clock set back an hour
                                             StampCase{ "FutureStampExactlyADayOn", "1700003600000", t0 + 3600000 + day, false },
                                             StampCase{ "FutureStampADayAndOneMsOn", "1700003600000", t0 + 3600000 + day + 1, true }),
                          caseName);

INSTANTIATE_TEST_SUITE_P (Damaged, StampContentTest,
                          ::testing::Values (StampCase{ "Empty", "", t0, true }, StampCase{ "Letters", "abc", t0, true },
                                             StampCase{ "LettersBeforeNumber", "x1700000000000", t0, true },
                                             StampCase{ "Zero", "0", t0, true }, StampCase{ "Negative", "-5", t0, true },
                                             StampCase{ "Binary", std::string ("\xff\xfe\x00\x01", 4), t0, true },
                                             StampCase{ "WhiteSpaceAround", " \t1700000000000\r\n ", t0 + day, false },
                                             StampCase{ "TextAfterNumber", "1700000000000 checked", t0 + day, false },
                                             StampCase{ "TextAfterNumberLater", "1700000000000 checked", t0 + day + 1, true },
                                             // Too long for 64 bits: read as the far future (no overflow), so held off.
                                             StampCase{ "OverlongNumber", "99999999999999999999999999", t0, false }),
                          caseName);

TEST_F (UpdateStampTest, StampReplacesTheWholeContent)
{
    writeStamp ("99999999999999999999 left from an older build\r\nsecond line\r\n");

    stampUpdateCheck ("orvex", t0);

    EXPECT_EQ (stampText(), "1700000000000");
    EXPECT_TRUE (isUpdateCheckDue ("orvex", t0 + day + 1));
}

TEST_F (UpdateStampTest, StampWithTheClockIsTheCurrentTimeAndHoldsTheCheckOff)
{
    const auto before = juce::Time::currentTimeMillis();
    stampUpdateCheck ("orvex");
    const auto after = juce::Time::currentTimeMillis();

    const auto stamped = stampText().getLargeIntValue();
    EXPECT_GE (stamped, before);
    EXPECT_LE (stamped, after);
    EXPECT_FALSE (isUpdateCheckDue ("orvex"));
}

TEST_F (UpdateStampTest, ProductsHaveTheirOwnStamps)
{
    stampUpdateCheck ("orvex", t0);

    EXPECT_FALSE (isUpdateCheckDue ("orvex", t0 + 1));
    EXPECT_TRUE (isUpdateCheckDue ("other-product", t0 + 1));
    EXPECT_TRUE ((home / ".config/Kelvoran Audio/update-check-orvex.dat").existsAsFile());
    EXPECT_FALSE ((home / ".config/Kelvoran Audio/update-check-other-product.dat").exists());
}

TEST_F (UpdateStampTest, UnwritableFolderIsIgnoredAndLeavesTheCheckDue)
{
    // A file where the maker's folder should be: the folder cannot be made, the stamp not written.
    const auto blocker = home / ".config/Kelvoran Audio";
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    EXPECT_TRUE (isUpdateCheckDue ("orvex", t0));
    stampUpdateCheck ("orvex", t0);

    EXPECT_TRUE (isUpdateCheckDue ("orvex", t0 + 1));
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
}

TEST_F (UpdateStampTest, FolderInPlaceOfTheStampCountsAsNoStamp)
{
    ASSERT_TRUE ((stampFile().getChildFile ("keep.txt")).create());

    EXPECT_TRUE (isUpdateCheckDue ("orvex", t0));
    stampUpdateCheck ("orvex", t0);

    EXPECT_TRUE (isUpdateCheckDue ("orvex", t0 + 1));
    EXPECT_TRUE (stampFile().getChildFile ("keep.txt").existsAsFile());
}

TEST_F (UpdateStampTest, FifoInPlaceOfTheStampCountsAsNoStampAndIsReplaced)
{
    // A FIFO with no writer would hold a blocking open for ever, on the message thread that opens
    // an editor. It counts as a stamp that cannot be read; the next stamp replaces it with a file.
    const auto stamp = stampFile();
    ASSERT_TRUE (orvex::test::makeFifo (stamp));

    bool due = false;
    EXPECT_TRUE (orvex::test::finishesDespiteFifo (stamp, 20000, [&] { due = isUpdateCheckDue ("orvex", t0); }));
    EXPECT_TRUE (due);

    EXPECT_TRUE (orvex::test::finishesDespiteFifo (stamp, 20000, [] { stampUpdateCheck ("orvex", t0); }));
    EXPECT_TRUE (stamp.existsAsFile());
    EXPECT_EQ (stampText(), juce::String (t0));
    EXPECT_FALSE (isUpdateCheckDue ("orvex", t0 + 1));
}

TEST_F (UpdateStampTest, ProductIdsThatWouldChangeThePathAreRefused)
{
    for (const char* id : { "", "../orvex", "a/b", "orvex.json", "or vex", "\xc3\xb6rvex" })
    {
        const auto productId = juce::String::fromUTF8 (id);
        EXPECT_EQ (updateStampFile (productId), juce::File()) << id;
        EXPECT_FALSE (isUpdateCheckDue (productId, t0)) << id;
        stampUpdateCheck (productId, t0);
    }

    // Nothing was written anywhere in the home folder.
    EXPECT_EQ (home.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_FALSE ((home / ".config").exists());
}
} // namespace
