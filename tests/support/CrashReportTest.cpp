#include "DiagChild.h"
#include "DiagTestSupport.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

using namespace orvex::test;

namespace
{
struct CrashOutcome
{
    int status = -1;
    juce::Array<juce::File> reports;
    std::string text;
};

CrashOutcome crashChild (const std::string& mode, const juce::File& folder)
{
    CrashOutcome outcome;
    DiagChild child (mode, folder);

    if (!child.started())
        return outcome;

    outcome.status = child.waitForExit (60000);
    outcome.reports = folder.findChildFiles (juce::File::findFiles, false, "crash-*");

    if (outcome.reports.size() == 1)
    {
        juce::MemoryBlock bytes;
        outcome.reports[0].loadFileAsData (bytes);
        outcome.text = bytes.toString().toStdString();
    }

    return outcome;
}

// Checks the parts every report shares and returns what lies between "Last noted:" and "Stack:".
std::string checkLayout (const CrashOutcome& outcome)
{
    const auto& text = outcome.text;
    const auto name = outcome.reports[0].getFileName().toStdString();

    EXPECT_TRUE (matchesDigits (name, "crash-orvex-########-######.txt")) << name;

    // Line 1 names the same moment as the file name, to the second.
    const std::string start = "orvex 1.0.0 crashed at ";
    EXPECT_EQ (text.compare (0, start.size(), start), 0) << text.substr (0, 80);
    const auto timeLength = isoTimeLength (text, start.size());
    EXPECT_GT (timeLength, 0u) << text.substr (0, 80);

    if (timeLength > 0 && name.size() > 27)
    {
        const auto time = text.substr (start.size(), 19); // YYYY-MM-DDTHH:MM:SS
        const auto compact = time.substr (0, 4) + time.substr (5, 2) + time.substr (8, 2) + "-" + time.substr (11, 2) +
                             time.substr (14, 2) + time.substr (17, 2);
        EXPECT_EQ (name.substr (12, 15), compact);
    }

    const auto lineEnd = start.size() + timeLength;
    EXPECT_EQ (text.compare (lineEnd, 2, "\r\n"), 0);
    const auto afterHead = lineEnd + 2;
    const auto system = juce::SystemStats::getOperatingSystemName().toStdString() + "\r\n\r\nLast noted:\r\n";
    EXPECT_EQ (text.compare (afterHead, system.size(), system), 0) << text.substr (afterHead, 80);

    const auto notesStart = afterHead + system.size();
    const auto stack = text.find ("\r\n\r\nStack:\r\n", notesStart);
    EXPECT_NE (stack, std::string::npos);

    // The back-trace follows, then CR LF; every line end is CR LF.
    EXPECT_GT (text.size(), stack + 20);
    EXPECT_EQ (text.substr (text.size() - 2), "\r\n");

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            EXPECT_TRUE (i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
    }

    return stack == std::string::npos ? std::string() : text.substr (notesStart, stack - notesStart);
}

using CrashReportTest = DiagTest;
} // namespace

TEST_F (CrashReportTest, ASegmentationFaultWritesOneReportWithTheLastNotesMasked)
{
    const auto outcome = crashChild ("segv", folder.get());
    ASSERT_NE (outcome.status, -1);
    EXPECT_TRUE (WIFSIGNALED (outcome.status)); // ended by the handler after the report
    ASSERT_EQ (outcome.reports.size(), 1);

    const auto notes = checkLayout (outcome);
    EXPECT_TRUE (matchesDigits (notes, "##:##:##  [orvex] opened %USERPROFILE%/Music/song.wav")) << notes;

    const auto home = juce::String::fromUTF8 (std::getenv ("HOME"));
    EXPECT_FALSE (juce::String::fromUTF8 (outcome.text.c_str()).containsIgnoreCase (home));
}

TEST_F (CrashReportTest, TerminateWritesOneReportAndEndsWithAbort)
{
    const auto outcome = crashChild ("terminate", folder.get());
    ASSERT_NE (outcome.status, -1);

    // SIGABRT, not the SIGKILL that the fatal-signal handler ends with: the abort after the report
    // did not run the crash handler a second time.
    ASSERT_TRUE (WIFSIGNALED (outcome.status));
    EXPECT_EQ (WTERMSIG (outcome.status), SIGABRT);
    ASSERT_EQ (outcome.reports.size(), 1);

    // An empty list of notes leaves one empty line: "Last noted:", two empty lines, "Stack:".
    EXPECT_EQ (checkLayout (outcome), "");
    EXPECT_NE (outcome.text.find ("Last noted:\r\n\r\n\r\nStack:\r\n"), std::string::npos);
}
