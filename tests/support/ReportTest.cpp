/*
 * Checks the text of the diagnostics report and the two functions that shape it: lastLines, which
 * takes the tail of a log, and maskUserProfile, which hides the home folder. The tests put logs
 * and crash files into a private folder, or move the logger to another one with setLogFolder, and
 * compare the result with strings built here. The inputs include blank lines, NUL bytes, an
 * endless device, FIFOs, file names with control characters and writes that fail. Tests that
 * change HOME do so through ScopedHome, which puts the former value back.
 */
#include "DiagTestSupport.h"
#include "support/DiagReport.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

using namespace Kelvoran::Diag;
using namespace orvex::test;

namespace
{
// Sets HOME for the life of the object.
class ScopedHome
{
public:
    explicit ScopedHome (const char* home)
        : saved (std::getenv ("HOME"))
    {
        // The last argument, 1, lets setenv replace a value that is already there; with 0 HOME
        // would stay as it was.
        setenv ("HOME", home, 1);
    }

    ~ScopedHome() { setenv ("HOME", saved.c_str(), 1); }

private:
    // A copy of the text, since the string getenv points to may change once setenv runs.
    std::string saved;
};

// Joins "line <first>" to "line <last>", both included, with the separator between lines but not
// after the last: 31 to 33 give three lines and two separators.
std::string numberedLines (int first, int last, const char* separator)
{
    std::string text;

    for (int i = first; i <= last; ++i)
        text += (i > first ? separator : "") + std::string ("line ") + std::to_string (i);

    return text;
}

// Asks JUCE for the values of the machine the test runs on, so the expected line holds on any
// machine.
std::string systemLine()
{
    return "system: " + juce::SystemStats::getOperatingSystemName().toStdString() + ", " + juce::SystemStats::getCpuModel().toStdString() +
           ", " + std::to_string (juce::SystemStats::getNumCpus()) + " cores, " +
           std::to_string (juce::SystemStats::getMemorySizeInMegabytes()) + " MB";
}

using ReportTest = DiagTest;
} // namespace

TEST_F (ReportTest, LastLinesKeepsTheTailOfTheNonBlankLines)
{
    const auto file = folder / "tail.log";
    // A missing file gives "(none)", while a file that exists without a usable line gives an empty
    // text, as checked further down.
    EXPECT_EQ (lastLines (file, 5), "(none)");
    EXPECT_EQ (lastLines (folder.get(), 5), "(none)"); // a folder is not a file

    std::string text;
    // Each turn adds a numbered line, an empty line and a line of spaces and a tab that ends in LF
    // alone. Of the 450 lines only 150 may count towards the limit.
    for (int i = 1; i <= 150; ++i)
        text += "line " + std::to_string (i) + "\r\n\r\n  \t \n";
    // The null line ending makes JUCE write the text as it is; its default would turn the lone LF
    // into CR LF.
    ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));

    // The last 120 of 150 lines start at 150 - 120 + 1 = 31.
    EXPECT_EQ (lastLines (file, 120).toStdString(), numberedLines (31, 150, "\r\n"));
    EXPECT_EQ (lastLines (file, 200).toStdString(), numberedLines (1, 150, "\r\n"));

    ASSERT_TRUE (file.replaceWithText ("\r\n   \r\n\n"));
    EXPECT_EQ (lastLines (file, 10), "");

    // A log that grew far past its rotation size, and one that never ends: only the tail is read.
    std::string big;
    // About 2.5 MB of text; its last 120 lines start at 200000 - 120 + 1 = 199881.
    for (int i = 1; i <= 200000; ++i)
        big += "line " + std::to_string (i) + "\r\n";
    ASSERT_TRUE (file.replaceWithData (big.data(), big.size()));
    EXPECT_EQ (lastLines (file, 120).toStdString(), numberedLines (199881, 200000, "\r\n"));
    // The device never reports an end of file, so the call returns only if the amount read is
    // bounded. NUL bytes alone make no line.
    EXPECT_EQ (lastLines (juce::File ("/dev/zero"), 5), "");

    // The zeros that an unclean shutdown can leave where text was lost: the newest lines follow them.
    const std::string zeros = "line 1\r\nline 2 cut" + std::string (8192, '\0') + "line 3\r\nline 4\r\n";
    ASSERT_TRUE (file.replaceWithData (zeros.data(), zeros.size()));
    EXPECT_EQ (lastLines (file, 3).toStdString(), "line 2 cut\r\nline 3\r\nline 4");
}

TEST_F (ReportTest, MaskingReplacesTheHomeFolderInAnyLetterCase)
{
    struct Case
    {
        const char* home;
        std::string text, expected;
    };

    // The home folder is matched as a plain run of text, so "/home/alice2" is masked up to the 2.
    // A slash at the end of HOME is ignored. An empty HOME or "/" masks nothing, as otherwise
    // every slash would be replaced.
    const Case cases[] = {
        { "/home/Alice", "host: /HOME/alice/bin/daw, log /home/alice/x", "host: %USERPROFILE%/bin/daw, log %USERPROFILE%/x" },
        { "/home/Alice", "/home/alice2/notes", "%USERPROFILE%2/notes" },
        { "/home/Alice/", "at /home/alice/a", "at %USERPROFILE%/a" },
        { "/home/Alice", "/srv/other/place", "/srv/other/place" },
        { "/", "/usr/bin/daw and /tmp/x", "/usr/bin/daw and /tmp/x" },
        { "", "/usr/bin/daw", "/usr/bin/daw" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("home ") + c.home + ": " + c.text);
        // Set anew for each row, so the masking has to read HOME at the time of the call.
        const ScopedHome home (c.home);
        EXPECT_EQ (maskUserProfile (c.text).toStdString(), c.expected);
    }
}

TEST_F (ReportTest, TheReportHasItsLayoutWithTailsAndCrashReports)
{
    std::string log;
    for (int i = 1; i <= 150; ++i)
        log += "line " + std::to_string (i) + "\r\n\r\n";
    ASSERT_TRUE ((folder / "diagnostics.log").replaceWithText (log, false, false, nullptr));

    const std::string crashNames[] = { "crash-orvex-20240101-101010.txt", "crash-orvex-20240202-202020.txt" };
    for (const auto& name : crashNames)
        ASSERT_TRUE ((folder / name).replaceWithText ("report"));
    // Starts like a crash report but ends in .log; if it were listed, the comparison of the whole
    // report would fail.
    ASSERT_TRUE ((folder / "crash-orvex.log").replaceWithText ("not a report"));

    const auto report = buildReport ("orvex", "1.0.0").toStdString();

    const auto exe = std::filesystem::read_symlink ("/proc/self/exe").string();
    const std::string head = "KELVORAN DIAGNOSTICS\r\nproduct: orvex 1.0.0\r\ntime: ";
    ASSERT_EQ (report.compare (0, head.size(), head), 0) << report.substr (0, 100);

    // The time cannot be known beforehand, so only its form is checked here; its text is then
    // copied from the report into the expected one.
    const auto timeLength = isoTimeLength (report, head.size());
    ASSERT_GT (timeLength, 0u) << report.substr (0, 100);
    const auto time = report.substr (head.size(), timeLength) + "\r\n";

    // Builds the complete report for one order of the two crash files, so that any extra or
    // missing byte shows.
    const auto tailOfTwoCrashes = [&] (const std::string& first, const std::string& second)
    {
        return head + time + systemLine() + "\r\nhost: " + exe + "\r\nlog folder: " + folder.get().getFullPathName().toStdString() +
               ", log writes that failed in this program: 0\r\n\r\n--- diagnostics.log (last 120 lines) ---\r\n" +
               numberedLines (31, 150, "\r\n") + "\r\n\r\n--- diagnostics.old.log (last 40 lines) ---\r\n(none)\r\n\r\n" +
               "\r\n--- crash reports ---\r\n" + first + "\r\n" + second + "\r\n";
    };

    // The folder listing decides the order of the crash reports.
    EXPECT_TRUE (report == tailOfTwoCrashes (crashNames[0], crashNames[1]) || report == tailOfTwoCrashes (crashNames[1], crashNames[0]))
        << report;
}

TEST_F (ReportTest, CrashReportNamesWithLineBreaksStayOneLineEach)
{
    // A file name may hold any byte but '/' and NUL; a name with CR LF must not forge lines of the
    // report that the user mails to support.
    const std::string name = "crash-orvex\r\nproduct: forged\r\n\x1b[2J.txt";
    ASSERT_TRUE ((folder / name).replaceWithText ("report"));

    const auto report = buildReport ("orvex", "1.0.0").toStdString();
    const std::string section = "\r\n\r\n\r\n--- crash reports ---\r\n";
    const auto start = report.find (section);
    ASSERT_NE (start, std::string::npos) << report;

    // CR, LF and the escape character appear as visible backslash sequences, and the comparison
    // runs to the end of the report, so the name takes exactly one line.
    EXPECT_EQ (report.substr (start + section.size()), "crash-orvex\\r\\nproduct: forged\\r\\n\\x1b[2J.txt\r\n");
    // The words themselves remain in the report; what must not happen is that they begin a line.
    EXPECT_EQ (report.find ("\nproduct: forged"), std::string::npos);
    EXPECT_EQ (report.find ('\x1b'), std::string::npos);
}

TEST_F (ReportTest, WithoutCrashReportsTheReportEndsAfterTheOldLog)
{
    ASSERT_TRUE ((folder / "diagnostics.old.log").replaceWithText ("old 1\r\nold 2\r\n"));
    const auto report = buildReport ("orvex", "1.0.0").toStdString();

    const std::string ending = "--- diagnostics.log (last 120 lines) ---\r\n(none)\r\n\r\n"
                               "--- diagnostics.old.log (last 40 lines) ---\r\nold 1\r\nold 2\r\n\r\n";
    // Sizes are unsigned, so for a report shorter than the ending the subtraction below would wrap
    // around.
    ASSERT_GE (report.size(), ending.size());
    EXPECT_EQ (report.substr (report.size() - ending.size()), ending);

    // A missing log folder: "(none)" twice and no crash section.
    setLogFolder (folder / "missing");
    const auto missing = buildReport ("orvex", "1.0.0").toStdString();
    const std::string none = "--- diagnostics.log (last 120 lines) ---\r\n(none)\r\n\r\n"
                             "--- diagnostics.old.log (last 40 lines) ---\r\n(none)\r\n\r\n";
    EXPECT_EQ (missing.substr (missing.size() - none.size()), none);
}

TEST_F (ReportTest, TheFolderLineCountsFailedWritesAndNamesTheLastError)
{
    const auto folderLine = [] (const std::string& report)
    {
        // Cuts out the one line from its label up to, but without, its CR LF.
        const auto start = report.find ("log folder: ");
        return report.substr (start, report.find ("\r\n", start) - start);
    };

    const auto path = folder.get().getFullPathName().toStdString();
    EXPECT_EQ (folderLine (buildReport ("orvex", "1.0.0").toStdString()),
               "log folder: " + path + ", log writes that failed in this program: 0");

    // Three lines lost as on a full disk: a write beyond the file size limit fails the same way.
    const auto full = folder / "full";
    ASSERT_TRUE (full.createDirectory());
    // As long as the limit set below: the log is already full at 1000 bytes, so not one byte of a
    // new line fits.
    const std::string filler (1000, 'x');
    ASSERT_TRUE (full.getChildFile ("diagnostics.log").replaceWithData (filler.data(), filler.size()));
    setLogFolder (full);

    {
        // Lives only for the three writes, so that the report is built without the limit.
        const FileSizeLimit limit (1000);

        for (int i = 0; i < 3; ++i)
            log ("orvex", Level::note, "lost " + juce::String (i));
    }

    // Three lost lines give the count 3. The number after "last Windows error" is an errno value
    // here, EFBIG for a write past the size limit.
    EXPECT_EQ (folderLine (buildReport ("orvex", "1.0.0").toStdString()),
               "log folder: " + full.getFullPathName().toStdString() + ", log writes that failed in this program: 3 (last Windows error " +
                   std::to_string (EFBIG) + ")");
}

TEST_F (ReportTest, TheHomeFolderIsMaskedInTheWholeReport)
{
    const auto home = folder / "Home";
    ASSERT_TRUE (home.createDirectory());
    const ScopedHome scopedHome (home.getFullPathName().toRawUTF8());

    // Inside the home folder, so that the report's own folder line also contains the path to be
    // masked.
    setLogFolder (home.getChildFile ("logs"));
    // The path in capitals reaches the report through the log's tail, where masking has to ignore
    // the letter case too.
    log ("orvex", Level::note, "opened " + home.getFullPathName().toUpperCase() + "/song.wav");

    const auto report = juce::String (buildReport ("orvex", "1.0.0"));
    EXPECT_FALSE (report.containsIgnoreCase (home.getFullPathName()));
    EXPECT_TRUE (report.contains ("log folder: %USERPROFILE%/logs, "));
    EXPECT_TRUE (report.contains ("NOTE   opened %USERPROFILE%/song.wav"));
}

TEST_F (ReportTest, FifosInPlaceOfTheLogsGiveEmptyTailsWithoutStalling)
{
    // Opening a FIFO for reading waits for a writer, for ever when there is none; the report is
    // built on the message thread when the user asks for it.
    const auto current = folder / "diagnostics.log";
    const auto old = folder / "diagnostics.old.log";
    ASSERT_TRUE (makeFifo (current));
    ASSERT_TRUE (makeFifo (old));

    // The FIFO exists, so its tail is empty and not "(none)".
    EXPECT_TRUE (finishesDespiteFifo (current, 20000, [&] { EXPECT_EQ (lastLines (current, 120), ""); }));

    std::string report;
    EXPECT_TRUE (finishesDespiteFifo (old, 20000, [&] { report = buildReport ("orvex", "1.0.0").toStdString(); }));

    // Both headings are followed by an empty tail, and the report ends there because the folder
    // holds no crash report.
    const std::string tails =
        "\r\n\r\n--- diagnostics.log (last 120 lines) ---\r\n\r\n\r\n--- diagnostics.old.log (last 40 lines) ---\r\n\r\n\r\n";
    ASSERT_GE (report.size(), tails.size());
    EXPECT_EQ (report.substr (report.size() - tails.size()), tails);
}
