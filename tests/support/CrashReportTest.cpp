#include "DiagChild.h"
#include "DiagTestSupport.h"
#include "helpers/ScopedEnvironment.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <thread>

using namespace orvex::test;

namespace
{
// A crash handler that waits on a lock the crashed code holds never ends the process; the handler
// ends it within a few seconds in any case. This bound only tells a hang from a slow machine.
constexpr int crashEndLimitMs = 15000;

struct CrashOutcome
{
    int status = -1;
    juce::Array<juce::File> reports;
    juce::Array<juce::File> leftOvers; // anything else the handler left in the folder
    std::string text;
};

CrashOutcome crashChild (const std::string& mode, const juce::File& folder)
{
    CrashOutcome outcome;
    DiagChild child (mode, folder);

    if (!child.started())
        return outcome;

    outcome.status = child.waitForExit (crashEndLimitMs);
    outcome.reports = folder.findChildFiles (juce::File::findFiles, false, "crash-*");
    outcome.leftOvers = folder.findChildFiles (juce::File::findFiles, false, "*.part");

    if (outcome.reports.size() == 1)
    {
        juce::MemoryBlock bytes;
        outcome.reports[0].loadFileAsData (bytes);
        outcome.text = bytes.toString().toStdString();
    }

    return outcome;
}

// Checks the parts every report shares and returns what lies between "Last noted:" and "Stack:". A
// report of a process that crashed in the same second as another may carry a number after the time.
std::string checkLayout (const std::string& name, const std::string& text, bool numbered = false)
{
    const bool usualName = matchesDigits (name, "crash-orvex-########-######.txt");
    EXPECT_TRUE (usualName ||
                 (numbered && name.size() > 31 && matchesDigits (name.substr (0, 27), "crash-orvex-########-######") && name[27] == '-' &&
                  name.substr (name.size() - 4) == ".txt" && juce::String (name.substr (28, name.size() - 32)).containsOnly ("0123456789")))
        << name;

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

std::string checkLayout (const CrashOutcome& outcome)
{
    return checkLayout (outcome.reports[0].getFileName().toStdString(), outcome.text);
}

using CrashReportTest = DiagTest;
} // namespace

TEST_F (CrashReportTest, ASegmentationFaultWritesOneReportWithTheLastNotesMasked)
{
    const auto outcome = crashChild ("segv", folder.get());
    ASSERT_NE (outcome.status, -1);

    // Ended by the fault's own signal after the report, not by a kill of the handler's choosing.
    ASSERT_TRUE (WIFSIGNALED (outcome.status));
    EXPECT_EQ (WTERMSIG (outcome.status), SIGSEGV);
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

    // SIGABRT: the abort after the report ended the process and did not run the crash handler a
    // second time.
    ASSERT_TRUE (WIFSIGNALED (outcome.status));
    EXPECT_EQ (WTERMSIG (outcome.status), SIGABRT);
    ASSERT_EQ (outcome.reports.size(), 1);

    // An empty list of notes leaves one empty line: "Last noted:", two empty lines, "Stack:".
    EXPECT_EQ (checkLayout (outcome), "");
    EXPECT_NE (outcome.text.find ("Last noted:\r\n\r\n\r\nStack:\r\n"), std::string::npos);
}

TEST_F (CrashReportTest, EveryCrashEndsPromptlyWithItsOwnSignalAndOneReport)
{
    struct Case
    {
        const char* mode;
        int signal;
        const char* notes; // what lies between "Last noted:" and "Stack:", '#' for a digit
    };

    const Case cases[] = {
        { "segv", SIGSEGV, "##:##:##  [orvex] opened %USERPROFILE%/Music/song.wav" },
        // The allocator aborts with its own lock held: a handler that allocated would wait for ever.
        { "double-free", SIGABRT, "##:##:##  [orvex] preset WARM MASTER" },
        { "terminate", SIGABRT, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);

#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer reports a double free itself and exits without a signal.
        if (std::string (c.mode) == "double-free")
            continue;
#endif

        const auto caseFolder = folder.get().getChildFile (c.mode);
        const auto outcome = crashChild (c.mode, caseFolder);

        ASSERT_NE (outcome.status, -1) << "the crashed process did not end within " << crashEndLimitMs << " ms";
        ASSERT_TRUE (WIFSIGNALED (outcome.status)) << outcome.status;
        EXPECT_EQ (WTERMSIG (outcome.status), c.signal);
        ASSERT_EQ (outcome.reports.size(), 1);
        EXPECT_TRUE (outcome.leftOvers.isEmpty());

        const auto notes = checkLayout (outcome);
        EXPECT_TRUE (matchesDigits (notes, c.notes)) << notes;
    }
}

TEST_F (CrashReportTest, AReportThatCannotBeWrittenLeavesTheEndAsItWas)
{
    // A file where the log folder should be: no folder, no report.
    const auto blocker = folder.get().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    struct Case
    {
        const char* mode;
        int signal;
    };

    for (const auto& c : { Case{ "segv", SIGSEGV }, Case{ "double-free", SIGABRT }, Case{ "terminate", SIGABRT } })
    {
        SCOPED_TRACE (c.mode);

#if defined(__SANITIZE_ADDRESS__)
        if (std::string (c.mode) == "double-free")
            continue;
#endif

        const auto outcome = crashChild (c.mode, blocker);
        ASSERT_NE (outcome.status, -1) << "the crashed process did not end within " << crashEndLimitMs << " ms";
        ASSERT_TRUE (WIFSIGNALED (outcome.status)) << outcome.status;
        EXPECT_EQ (WTERMSIG (outcome.status), c.signal);
        EXPECT_EQ (folder.get().findChildFiles (juce::File::findFiles, true, "*").size(), 1); // the blocker alone
        EXPECT_EQ (blocker.loadFileAsString(), "x");
    }
}

TEST_F (CrashReportTest, ACrashWhileTheLoaderIsBusyStillWritesTheWholeReport)
{
    // The back-trace's symbol names need the dynamic loader's lock, which another thread holds for
    // ever while it loads a library. The report is written all the same, its frames as modules and
    // offsets, and the process ends by the fault's own signal once the report's time is up.
    const auto outcome = crashChild ("segv-while-loading", folder.get());
    ASSERT_NE (outcome.status, -1) << "the crashed process did not end within " << crashEndLimitMs << " ms";
    ASSERT_TRUE (WIFSIGNALED (outcome.status)) << outcome.status;
    EXPECT_EQ (WTERMSIG (outcome.status), SIGSEGV);
    ASSERT_EQ (outcome.reports.size(), 1);
    EXPECT_TRUE (outcome.leftOvers.isEmpty());
    EXPECT_EQ (checkLayout (outcome), "");

    // Every frame: "module(+0xoffset) [0xaddress]"; the helper's own code among them.
    const auto stack = outcome.text.substr (outcome.text.find ("\r\nStack:\r\n") + 10);
    const auto frames = juce::StringArray::fromTokens (juce::String (stack).trimEnd(), "\r\n", {});
    ASSERT_GT (frames.size(), 2);

    for (const auto& frame : frames)
    {
        if (frame.isNotEmpty())
        {
            EXPECT_TRUE (frame.matchesWildcard ("*(+0x*) [0x*]", false) || frame.matchesWildcard (" [0x*]", false)) << frame;
        }
    }

    const auto helper = juce::File (ORVEX_DIAG_CHILD_PATH).getFileName();
    EXPECT_TRUE (frames.joinIntoString ("\n").contains (helper + "(+0x")) << stack;
}

TEST_F (CrashReportTest, AStackOverflowWritesOneReport)
{
    // The handler runs on a stack of its own: on the overflowed one it would fault again at once. The
    // last case overflows an audio thread that came after more audio threads than there are such stacks.
    for (const char* mode : { "stack-overflow", "stack-overflow-audio", "stack-overflow-after-restarts" })
    {
        SCOPED_TRACE (mode);
        const auto outcome = crashChild (mode, folder.get().getChildFile (mode));
        ASSERT_NE (outcome.status, -1) << "the crashed process did not end within " << crashEndLimitMs << " ms";
        ASSERT_TRUE (WIFSIGNALED (outcome.status)) << outcome.status;
        EXPECT_EQ (WTERMSIG (outcome.status), SIGSEGV);
        ASSERT_EQ (outcome.reports.size(), 1);
        EXPECT_TRUE (outcome.leftOvers.isEmpty());

        const auto notes = checkLayout (outcome);
        EXPECT_TRUE (matchesDigits (notes, "##:##:##  [orvex] preset DEEP")) << notes;
    }
}

TEST_F (CrashReportTest, ProcessesThatCrashInTheSameSecondEachKeepTheirReport)
{
    // Each report takes the first free name without replacing another's, however the file system
    // lets a name be taken: network and FUSE file systems may have no exclusive rename or no hard
    // links, or neither.
    struct Case
    {
        const char* fileSystem;
        int renameError, linkError; // what those calls answer; 0: they work
    };

    const Case cases[] = {
        { "a local file system", 0, 0 },
        { "no exclusive rename", EINVAL, 0 },
        { "neither an exclusive rename nor hard links, as on NFS", EINVAL, EPERM },
        { "neither, as on a FUSE file system", ENOSYS, EOPNOTSUPP },
    };

    constexpr int crashes = 3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileSystem);
        const auto caseFolder = folder.get().getChildFile (juce::String (c.renameError) + "-" + juce::String (c.linkError));
        const ScopedEnvironmentVariable refused ("ORVEX_REFUSE_REPORT_PLACING",
                                                 std::to_string (c.renameError) + " " + std::to_string (c.linkError));
        auto children = startReadyChildren ("segv-at-go", caseFolder, crashes);
        ASSERT_EQ (children.size(), (size_t) crashes);

        std::set<std::string> expectedNotes;
        for (const auto& child : children)
            expectedNotes.insert ("crash of pid " + std::to_string (child->processId()));

        // Released just after a second begins, so that all of them crash within it.
        const auto intoSecond = [] { return std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds (1); };
        while (intoSecond() > std::chrono::milliseconds (20))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        releaseTogether (children);

        for (auto& child : children)
        {
            const auto status = child->waitForExit (crashEndLimitMs);
            ASSERT_TRUE (status != -1 && WIFSIGNALED (status)) << status;
            EXPECT_EQ (WTERMSIG (status), SIGSEGV);
        }

        const auto reports = caseFolder.findChildFiles (juce::File::findFiles, false, "crash-*");
        ASSERT_EQ (reports.size(), crashes);
        EXPECT_TRUE (caseFolder.findChildFiles (juce::File::findFiles, false, "*.part").isEmpty());
        std::set<std::string> notes;

        for (const auto& report : reports)
        {
            const auto name = report.getFileName().toStdString();
            SCOPED_TRACE (name);
            const auto noted = checkLayout (name, fileBytes (report), true);
            EXPECT_TRUE (matchesDigits (noted.substr (0, 10), "##:##:##  ")) << noted;
            notes.insert (noted.substr (std::min<size_t> (noted.size(), 18))); // after "HH:MM:SS  [orvex] "
        }

        EXPECT_EQ (notes, expectedNotes); // each crash's own report
    }
}
