#include "DiagChild.h"
#include "DiagTestSupport.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace Kelvoran::Diag;
using namespace orvex::test;

namespace
{
// Field 22 (start time in clock ticks since boot) and field 3 (state) of /proc/<pid>/stat.
struct ProcStat
{
    bool found = false;
    char state = 0;
    long long startTicks = 0;
};

ProcStat procStat (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;
    std::getline (in, text);
    ProcStat result;
    const auto close = text.rfind (')');

    if (close == std::string::npos)
        return result;

    std::istringstream fields (text.substr (close + 2));
    std::string field;

    for (int index = 3; index <= 22 && fields >> field; ++index)
    {
        if (index == 3)
            result.state = field[0];

        if (index == 22)
        {
            result.startTicks = std::stoll (field);
            result.found = true;
        }
    }

    return result;
}

std::string ownExecutable()
{
    return std::filesystem::read_symlink ("/proc/self/exe").string();
}

juce::File runFileOf (const juce::File& sessions, int pid)
{
    return sessions.getChildFile (juce::String (pid) + "-" + juce::String (procStat (pid).startTicks) + ".run");
}

std::vector<std::string> splitCrLf (const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;

    while (start < text.size())
    {
        auto end = text.find ("\r\n", start);

        if (end == std::string::npos)
            end = text.size();

        lines.push_back (text.substr (start, end - start));
        start = end + 2;
    }

    return lines;
}

bool pollFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

pid_t spawn (std::vector<std::string> args)
{
    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);
    pid_t pid = -1;
    return posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

using SessionTest = DiagTest;
} // namespace

TEST_F (SessionTest, TheFirstSessionWritesTheProcessFileAndTheLastDeletesIt)
{
    const auto runFile = runFileOf (sessionsFolder(), getpid());
    EXPECT_FALSE (runFile.exists());

    auto first = std::make_unique<Session> ("orvex", "1.0.0");
    ASSERT_TRUE (runFile.existsAsFile());
    auto second = std::make_unique<Session> ("orvex", "1.0.0");
    auto third = std::make_unique<Session> ("tool", "2.1");

    EXPECT_EQ (sessionsFolder().findChildFiles (juce::File::findFiles, false, "*").size(), 1);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (runFile.loadFileAsData (bytes));
    const auto text = bytes.toString().toStdString();
    ASSERT_GE (text.size(), 2u);
    EXPECT_EQ (text.substr (text.size() - 2), "\r\n");

    const auto lines = splitCrLf (text);
    ASSERT_EQ (lines.size(), 8u) << text;
    EXPECT_TRUE (lines[0].rfind ("started ", 0) == 0 && isoTimeLength (lines[0], 8) == lines[0].size() - 8) << lines[0];
    EXPECT_EQ (lines[1], "pid " + std::to_string (getpid()));
    EXPECT_EQ (lines[2], "start " + std::to_string (procStat (getpid()).startTicks));
    EXPECT_EQ (lines[3], "host " + ownExecutable());
    EXPECT_EQ (lines[4], "os " + juce::SystemStats::getOperatingSystemName().toStdString());
    EXPECT_EQ (lines[5], "products orvex 1.0.0, tool 2.1");
    EXPECT_EQ (lines[6], "last");
    EXPECT_EQ (lines[7], ""); // an empty list still has its line

    first.reset();
    EXPECT_TRUE (runFile.existsAsFile());
    third.reset();
    EXPECT_TRUE (runFile.existsAsFile());
    second.reset();
    EXPECT_FALSE (runFile.exists());

    const auto start = "start: version 1.0.0, host " + ownExecutable() + ", " + juce::SystemStats::getOperatingSystemName().toStdString() +
                       ", " + std::to_string (juce::SystemStats::getNumCpus()) + " cpu cores";
    EXPECT_EQ (countMessages (start), 2);
    EXPECT_EQ (countMessages ("start: version 2.1, host " + ownExecutable() + ", " +
                              juce::SystemStats::getOperatingSystemName().toStdString() + ", " +
                              std::to_string (juce::SystemStats::getNumCpus()) + " cpu cores"),
               1);
    EXPECT_EQ (countMessages ("end (clean)"), 3);

    const auto lastLine = logLines().back();
    EXPECT_EQ (lastLine, expectedPrefix (clock(), "orvex") + "NOTE   end (clean)");
}

TEST_F (SessionTest, TheDiagnosticsThreadCopiesTheLastTenNotesIntoTheFile)
{
    Session session ("orvex", "1.0.0");
    const auto runFile = runFileOf (sessionsFolder(), getpid());
    std::vector<std::string> expected;

    for (int i = 0; i <= 10; ++i)
    {
        advanceClock (1000);
        session.note ("note " + juce::String (i));

        if (i > 0)
            expected.push_back (timeOfDay (clock()) + "  [orvex] note " + std::to_string (i));
    }

    ASSERT_TRUE (pollFor ([&] { return runFile.loadFileAsString().contains ("note 10"); }, 20000));

    auto lines = splitCrLf (runFile.loadFileAsString().toStdString());
    ASSERT_EQ (lines.size(), 17u);
    EXPECT_EQ (lines[6], "last");
    EXPECT_EQ (std::vector<std::string> (lines.begin() + 7, lines.end()), expected);
}

TEST_F (SessionTest, AFirstSessionAfterTheLastEndedStartsAFreshFile)
{
    const auto runFile = runFileOf (sessionsFolder(), getpid());

    {
        Session session ("tool", "2.1");
        session.note ("from the earlier run");
        sessionState().writeSessionFile (false);
        EXPECT_TRUE (runFile.loadFileAsString().contains ("from the earlier run"));
    }

    EXPECT_FALSE (runFile.exists());
    {
        auto& state = sessionState();
        const juce::ScopedLock lock (state.lock);
        EXPECT_TRUE (state.lastWritten.isEmpty());
        EXPECT_EQ (state.sessionCount, 0);
    }

    Session session ("orvex", "1.0.0");
    const auto lines = splitCrLf (runFile.loadFileAsString().toStdString());
    ASSERT_EQ (lines.size(), 8u);
    EXPECT_EQ (lines[5], "products orvex 1.0.0");
    EXPECT_EQ (lines[7], "");
}

TEST_F (SessionTest, AKilledProcessIsReportedOnceWithItsLastNotesAndALiveOneIsLeftAlone)
{
    DiagChild child ("session", folder.get());
    ASSERT_TRUE (child.started());
    ASSERT_EQ (child.readLine (60000), "ready");

    const auto childFile = runFileOf (sessionsFolder(), child.processId());
    ASSERT_TRUE (childFile.existsAsFile());

    {
        Session session ("orvex", "1.0.0"); // the child still runs: its file stays
    }

    EXPECT_TRUE (childFile.existsAsFile());
    const auto saved = splitCrLf (childFile.loadFileAsString().toStdString());

    child.signal (SIGKILL);
    const auto status = child.waitForExit (30000);
    ASSERT_TRUE (WIFSIGNALED (status));
    EXPECT_EQ (WTERMSIG (status), SIGKILL);

    // What the warning must say, read from the file the child left.
    ASSERT_EQ (saved.size(), 9u);
    ASSERT_EQ (saved[0].rfind ("started ", 0), 0u);
    EXPECT_TRUE (matchesDigits (saved[7], "##:##:##  [orvex] preset LO-FI TAPE")) << saved[7];
    EXPECT_TRUE (matchesDigits (saved[8], "##:##:##  [orvex] editor open")) << saved[8];
    const auto expected = "previous session did not end cleanly: orvex 1.0.0 in " +
                          std::filesystem::canonical (ORVEX_DIAG_CHILD_PATH).string() + " (started " + saved[0].substr (8) + ", pid " +
                          std::to_string (child.processId()) + "). Last noted: " + saved[7] + " | " + saved[8];

    EXPECT_EQ (countMessages (expected), 0);
    resetStaleSessionScan();
    {
        Session session ("orvex", "1.0.0");
    }

    EXPECT_EQ (countMessages (expected), 1);
    EXPECT_FALSE (childFile.exists());

    const auto lines = logLines();
    const auto warning =
        std::find_if (lines.begin(), lines.end(), [&] (const std::string& l) { return l.find (expected) != std::string::npos; });
    ASSERT_NE (warning, lines.end());
    EXPECT_EQ (*warning, expectedPrefix (clock(), "orvex") + "WARN   " + expected);

    resetStaleSessionScan();
    {
        Session session ("orvex", "1.0.0");
    }

    EXPECT_EQ (countMessages (expected), 1);
}

TEST_F (SessionTest, LeftOverFilesAreReportedUnlessTheirProcessStillRuns)
{
    const int pid = getpid();
    const auto start = procStat (pid).startTicks;

    struct Case
    {
        const char* name;
        std::string content;
        bool reported;
        std::string message;
    };

    const std::string stale = "started H\r\npid -1\r\nproducts orvex 1.0.0\r\nlast\r\n";
    const Case cases[] = {
        // A pid that no process has.
        { "11-5.run", "started A\r\npid -1\r\nstart 5\r\nhost /usr/bin/fakehost\r\nos Linux\r\nproducts orvex 1.0.0\r\nlast\r\n\r\n", true,
          "previous session did not end cleanly: orvex 1.0.0 in /usr/bin/fakehost (started A, pid -1)" },
        // No pid line; "last" only as a whole line; what follows it are entries.
        { "12-1.run",
          "started B\r\nhost /opt/daw\r\nproducts orvex 1.0.0, tool 2.1\r\nlastly\r\nlast \r\nlast\r\n10:00:00  a\r\n\r\n   \r\n10:00:01  "
          "b\r\npid 1\r\n",
          true,
          "previous session did not end cleanly: orvex 1.0.0, tool 2.1 in /opt/daw (started B, pid 0). Last noted: 10:00:00  a |     | "
          "10:00:01  b | pid 1" },
        // This process's pid, taken over by another process after the crash.
        { "13-1.run",
          "started C\r\npid " + std::to_string (pid) + "\r\nstart " + std::to_string (start + 1) +
              "\r\nhost /x\r\nproducts p\r\nlast\r\nn\r\n",
          true, "previous session did not end cleanly: p in /x (started C, pid " + std::to_string (pid) + "). Last noted: n" },
        { "14-1.run", "", true, "previous session did not end cleanly:  in  (started , pid 0)" },
        // The very process that wrote it, by id and start time: left alone even unlocked (a live
        // session locks its file; an earlier version did not).
        { "15-1.run", "started D\r\npid " + std::to_string (pid) + "\r\nstart " + std::to_string (start) + "\r\nlast\r\n", false,
          "(started D" },
        // A pid that runs, with no start time to tell it for the writer, and no live session's lock:
        // the writer has ended. (A file cut short names some process, a kernel thread or the first
        // process of another PID namespace, and was kept for ever.)
        { "16-1.run", "started E\r\npid " + std::to_string (pid) + "\r\nlast\r\n", true,
          "previous session did not end cleanly:  in  (started E, pid " + std::to_string (pid) + ")" },
        // Not session files, whatever they hold: above all the hidden file through which a session
        // file is being replaced, which another process is writing at this moment.
        { "not-a-session.txt", "started F\r\npid -1\r\n", false, "(started F" },
        { ".17-1_temp3f9a2c1d.run", stale, false, "(started H" },
        { "17-1.run.bak", stale, false, "(started H" },
        { "-1.run", stale, false, "(started H" },
        { "17-.run", stale, false, "(started H" },
        { "abc-1.run", stale, false, "(started H" },
        { "17_1.run", stale, false, "(started H" },
        { "17-1-2.run", stale, false, "(started H" },
        { "17-1.RUN", stale, false, "(started H" },
    };

    ASSERT_TRUE (sessionsFolder().createDirectory());

    for (const auto& c : cases)
        ASSERT_TRUE (
            sessionsFolder().getChildFile (c.name).replaceWithText (juce::String::fromUTF8 (c.content.c_str()), false, false, nullptr));

    {
        Session session ("orvex", "1.0.0");
        EXPECT_TRUE (runFileOf (sessionsFolder(), pid).existsAsFile()); // its own file is never reported
    }

    const auto messages = logMessages();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (sessionsFolder().getChildFile (c.name).exists(), !c.reported);

        if (c.reported)
            EXPECT_EQ (std::count (messages.begin(), messages.end(), c.message), 1);
        else
            EXPECT_TRUE (std::none_of (messages.begin(), messages.end(),
                                       [&] (const std::string& m) { return m.find (c.message) != std::string::npos; }));
    }

    EXPECT_EQ (std::count_if (messages.begin(), messages.end(), [] (const std::string& m) { return m.rfind ("previous session", 0) == 0; }),
               5);
}

TEST_F (SessionTest, ProcessIdentityComesFromTheKernel)
{
    const int pid = getpid();
    const auto start = procStat (pid).startTicks;
    ASSERT_GT (start, 0);

    EXPECT_EQ (processStartTime(), start);
    EXPECT_EQ (std::string (hostExecutablePath()), ownExecutable());
    EXPECT_EQ (hostExecutablePath(), hostExecutablePath()); // kept, not recomputed

    EXPECT_TRUE (isProcessAlive (pid, start));
    EXPECT_TRUE (isProcessAlive (pid, 0));
    EXPECT_FALSE (isProcessAlive (pid, start + 1)); // the id was reused by another process

    for (const int bad : { 0, -1, std::numeric_limits<int>::min() })
        EXPECT_FALSE (isProcessAlive (bad, 0)) << bad;

    // A zombie has ended, and so has a child that was reaped.
    const auto child = spawn ({ "/bin/sh", "-c", "exit 0" });
    ASSERT_GT (child, 0);
    ASSERT_TRUE (pollFor ([&] { return procStat (child).state == 'Z'; }, 20000));
    const auto childStart = procStat (child).startTicks;
    EXPECT_FALSE (isProcessAlive (child, childStart));
    EXPECT_FALSE (isProcessAlive (child, 0));
    ASSERT_EQ (waitpid (child, nullptr, 0), child);
    EXPECT_FALSE (isProcessAlive (child, childStart));

    const auto sleeper = spawn ({ "/bin/sleep", "60" });
    ASSERT_GT (sleeper, 0);
    ASSERT_TRUE (pollFor ([&] { return procStat (sleeper).found; }, 20000));
    EXPECT_TRUE (isProcessAlive (sleeper, procStat (sleeper).startTicks));
    kill (sleeper, SIGKILL);
    waitpid (sleeper, nullptr, 0);
}

TEST_F (SessionTest, SessionsStartedAtOnceScanOnlyOnce)
{
    ASSERT_TRUE (sessionsFolder().createDirectory());
    ASSERT_TRUE (sessionsFolder().getChildFile ("1-1.run").replaceWithText ("started G\r\npid -1\r\nproducts orvex 1.0.0\r\nlast\r\n"));

    constexpr int count = 6;
    std::atomic<int> ready{ 0 };
    std::vector<std::unique_ptr<Session>> sessions (count);
    std::vector<std::thread> threads;

    for (int i = 0; i < count; ++i)
        threads.emplace_back (
            [&, i]
            {
                ++ready;
                while (ready.load() < count)
                    std::this_thread::yield();
                sessions[(size_t) i] = std::make_unique<Session> ("orvex", "1.0.0");
            });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (sessionState().sessionCount, count);
    sessions.clear();

    EXPECT_EQ (countMessages ("previous session did not end cleanly: orvex 1.0.0 in  (started G, pid -1)"), 1);
    EXPECT_EQ (sessionsFolder().findChildFiles (juce::File::findFiles, false, "*").size(), 0);
    EXPECT_EQ (sessionState().sessionCount, 0);
}

TEST_F (SessionTest, AScanNeverTakesAFileThatAnotherProcessIsReplacing)
{
    // Another live process (a sleeper stands in for it) rewrites its session file as fast as it can,
    // through a hidden temporary file and a rename, while this process scans again and again. The
    // scan must neither report the half-written temporary file nor delete it under its writer.
    const auto sleeper = spawn ({ "/bin/sleep", "120" });
    ASSERT_GT (sleeper, 0);
    ASSERT_TRUE (pollFor ([&] { return procStat (sleeper).found; }, 20000));

    ASSERT_TRUE (sessionsFolder().createDirectory());
    const auto otherFile = runFileOf (sessionsFolder(), sleeper);
    const auto text = "started 2024-05-01T10:00:00.000+02:00\r\npid " + juce::String (sleeper) + "\r\nstart " +
                      juce::String (procStat (sleeper).startTicks) +
                      "\r\nhost /usr/bin/otherhost\r\nos Linux\r\nproducts orvex 1.0.0\r\nlast\r\n\r\n";
    ASSERT_TRUE (otherFile.replaceWithText (text, false, false, nullptr));

    std::atomic<bool> stop{ false };
    std::atomic<int> writes{ 0 }, failedWrites{ 0 };
    std::thread writer (
        [&]
        {
            while (!stop)
            {
                failedWrites += otherFile.replaceWithText (text, false, false, nullptr) ? 0 : 1;
                ++writes;
            }
        });

    constexpr int scans = 400;

    for (int i = 0; i < scans; ++i)
    {
        resetStaleSessionScan();
        Session session ("orvex", "1.0.0");
    }

    stop = true;
    writer.join();
    kill (sleeper, SIGKILL);
    waitpid (sleeper, nullptr, 0);

    EXPECT_GT (writes.load(), scans); // the two really overlapped
    EXPECT_EQ (failedWrites.load(), 0);
    EXPECT_TRUE (otherFile.existsAsFile());
    EXPECT_EQ (otherFile.loadFileAsString(), text);

    const auto messages = logMessages();
    EXPECT_EQ (std::count_if (messages.begin(), messages.end(), [] (const std::string& m) { return m.rfind ("previous session", 0) == 0; }),
               0);
}

TEST_F (SessionTest, AFifoNamedLikeASessionFileIsReadAsEmptyWithoutStalling)
{
    // A FIFO with no writer would hold a blocking open for ever, and the session is constructed on
    // the host's message thread. It reads as an unreadable file does: empty, reported, deleted.
    const auto fifo = sessionsFolder().getChildFile ("21-1.run");
    ASSERT_TRUE (makeFifo (fifo));

    EXPECT_TRUE (finishesDespiteFifo (fifo, 20000, [] { Session session ("orvex", "1.0.0"); }));
    EXPECT_FALSE (fifo.exists());
    EXPECT_EQ (countMessages ("previous session did not end cleanly:  in  (started , pid 0)"), 1);
}

TEST_F (SessionTest, ANoteWithLineBreaksStaysOneLineOfTheSessionFile)
{
    Session session ("orvex", "1.0.0");
    const auto runFile = runFileOf (sessionsFolder(), getpid());

    // A user preset's name, as the preset browser passes it on.
    session.note ("preset evil\r\npid 1\r\nlast\nforged");
    sessionState().writeSessionFile (false);

    const auto lines = splitCrLf (runFile.loadFileAsString().toStdString());
    ASSERT_EQ (lines.size(), 8u);
    EXPECT_EQ (lines[6], "last");
    EXPECT_TRUE (matchesDigits (lines[7], "##:##:##  [orvex] preset evil\\r\\npid 1\\r\\nlast\\nforged")) << lines[7];

    for (const auto& l : lines)
        EXPECT_EQ (l.find_first_of ("\r\n"), std::string::npos) << l;
}

TEST_F (SessionTest, AHostPathWithLineBreaksCannotForgeLinesOfTheSessionFile)
{
    // A host whose path holds CR LF and a line of the file's own: written raw, the "pid 1" line would
    // make every scan take the file for one of a live process (pid 1 always runs) and keep it for ever.
    const auto binFolder = folder.get().getChildFile ("bin\r\npid 1\r\n");
    ASSERT_TRUE (binFolder.createDirectory());
    const auto program = binFolder.getChildFile ("OrvexDiagChild");
    ASSERT_TRUE (juce::File (ORVEX_DIAG_CHILD_PATH).copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));

    DiagChild child (program.getFullPathName().toStdString(), "session", folder.get());
    ASSERT_TRUE (child.started());
    ASSERT_EQ (child.readLine (60000), "ready");

    const auto childFile = runFileOf (sessionsFolder(), child.processId());
    const auto lines = splitCrLf (childFile.loadFileAsString().toStdString());
    ASSERT_EQ (lines.size(), 9u);
    EXPECT_EQ (lines[1], "pid " + std::to_string (child.processId()));
    EXPECT_EQ (lines[3], "host " + folder.get().getFullPathName().toStdString() + "/bin\\r\\npid 1\\r\\n/OrvexDiagChild");
    EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.rfind ("pid ", 0) == 0; }), 1);

    child.signal (SIGKILL);
    ASSERT_NE (child.waitForExit (30000), -1);

    // The file of the killed process is reported and removed, not taken for one of pid 1.
    resetStaleSessionScan();
    {
        Session session ("orvex", "1.0.0");
    }

    EXPECT_FALSE (childFile.exists());
    EXPECT_EQ (countMessages ("previous session did not end cleanly: orvex 1.0.0 in " + folder.get().getFullPathName().toStdString() +
                              "/bin\\r\\npid 1\\r\\n/OrvexDiagChild (started " + lines[0].substr (8) + ", pid " +
                              std::to_string (child.processId()) + "). Last noted: " + lines[7] + " | " + lines[8]),
               1);
}

namespace
{
/** Writes session files of processes that ended long ago ("<n>-1.run", pid -1), each with its own
    "started" text; returns the warnings their reports must be. */
std::vector<std::string> writeStaleFiles (const juce::File& sessions, int count, const std::string& startedPrefix = "S")
{
    std::vector<std::string> warnings;
    sessions.createDirectory();

    for (int i = 0; i < count; ++i)
    {
        const auto started = startedPrefix + std::to_string (i);
        sessions.getChildFile (juce::String (100 + i) + "-1.run")
            .replaceWithText ("started " + started + "\r\npid -1\r\nproducts orvex 1.0.0\r\nlast\r\n", false, false, nullptr);
        warnings.push_back ("previous session did not end cleanly: orvex 1.0.0 in  (started " + started + ", pid -1)");
    }

    return warnings;
}

int sessionFileCount (const juce::File& sessions)
{
    return sessions.findChildFiles (juce::File::findFiles, false, "*.run").size();
}
} // namespace

TEST_F (SessionTest, ProcessesThatStartTogetherReportEachUncleanEndOnce)
{
    const auto warnings = writeStaleFiles (sessionsFolder(), 30);

    constexpr int starts = 6;
    auto children = startReadyChildren ("scan-at-go", folder.get(), starts);
    ASSERT_EQ (children.size(), (size_t) starts);
    releaseTogether (children);

    for (auto& child : children)
    {
        EXPECT_EQ (child->readLine (60000), "done 0");
        EXPECT_EQ (child->waitForExit (30000), 0);
    }

    for (const auto& warning : warnings)
        EXPECT_EQ (countMessages (warning), 1) << warning;

    EXPECT_EQ (sessionFileCount (sessionsFolder()), 0);
}

TEST_F (SessionTest, AnUncleanEndWhoseReportCannotBeWrittenIsKeptForALaterStart)
{
    struct Case
    {
        const char* name;
        bool fullDisk; // else the log's path is taken by a folder
    };

    for (const auto& c : { Case{ "a folder in place of the log", false }, Case{ "a full disk", true } })
    {
        SCOPED_TRACE (c.name);
        const auto target = folder / (c.fullDisk ? "full" : "folder");
        setLogFolder (target);
        const auto sessions = target.getChildFile ("sessions");
        const auto warnings = writeStaleFiles (sessions, 20, c.fullDisk ? "full disk " : "folder ");
        const auto logFile = target.getChildFile ("diagnostics.log");
        std::unique_ptr<FileSizeLimit> sizeLimit;

        if (c.fullDisk)
        {
            const std::string filler (999, 'x');
            ASSERT_TRUE (logFile.replaceWithText (filler + "\n", false, false, nullptr));
            sizeLimit = std::make_unique<FileSizeLimit> (1000);
        }
        else
        {
            ASSERT_TRUE (logFile.createDirectory());
        }

        // Twenty lost warnings used to hold up the host's start by four seconds.
        resetStaleSessionScan();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        {
            Session session ("orvex", "1.0.0");
        }
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
        sizeLimit.reset();

        EXPECT_EQ (sessionFileCount (sessions), 20);

        if (!c.fullDisk)
        {
            ASSERT_TRUE (logFile.deleteRecursively());
        }

        resetStaleSessionScan();
        {
            Session session ("orvex", "1.0.0");
        }

        for (const auto& warning : warnings)
            EXPECT_EQ (countMessagesIn (logFile, warning), 1) << warning;

        EXPECT_EQ (sessionFileCount (sessions), 0);
    }
}

TEST_F (SessionTest, ASessionFileIsWrittenWholeOrNotAtAllAndTriedAgain)
{
    Session session ("orvex", "1.0.0");
    const auto runFile = runFileOf (sessionsFolder(), getpid());
    session.note ("first");
    sessionState().writeSessionFile (false);
    const auto before = fileBytes (runFile);
    ASSERT_NE (before.find ("first"), std::string::npos);

    {
        // As on a full disk: the new text does not fit.
        const FileSizeLimit limit (100);
        session.note ("second");
        sessionState().writeSessionFile (false);
        EXPECT_EQ (fileBytes (runFile), before);
    }

    EXPECT_EQ (sessionsFolder().findChildFiles (juce::File::findFiles, false, "*").size(), 1); // no temporary file

    // The text that failed was not taken for written: the next pass writes it.
    sessionState().writeSessionFile (false);
    const auto after = fileBytes (runFile);
    EXPECT_NE (after.find ("second"), std::string::npos);

    const juce::ScopedLock lock (sessionState().lock);
    EXPECT_EQ (after, sessionState().sessionFileText().toStdString());
}

TEST_F (SessionTest, ASessionInAPidNamespaceOfItsOwnIsLeftAloneWhileItRunsAndReportedOnceItEnds)
{
    // A sandboxed host runs in a PID namespace of its own: its file names pid 1, which out here is
    // another process that runs for ever, with another start time.
    DiagChild child ("session-in-pid-namespace", folder.get());
    ASSERT_TRUE (child.started());
    const auto ready = child.readLine (60000);

    if (ready.rfind ("no namespaces", 0) == 0)
        GTEST_SKIP() << "needs root to make a PID namespace: " << ready;

    ASSERT_EQ (ready.rfind ("ready ", 0), 0u) << ready;
    const int outside = std::stoi (ready.substr (6));

    const auto files = sessionsFolder().findChildFiles (juce::File::findFiles, false, "1-*.run");
    ASSERT_EQ (files.size(), 1);
    const auto childFile = files[0];
    const auto lines = splitCrLf (fileBytes (childFile));
    ASSERT_GE (lines.size(), 2u);
    EXPECT_EQ (lines[1], "pid 1");

    // Scans while the child replaces its file again and again.
    for (int i = 0; i < 50; ++i)
    {
        resetStaleSessionScan();
        Session session ("orvex", "1.0.0");
    }

    EXPECT_TRUE (childFile.existsAsFile());
    const auto warning = "previous session did not end cleanly: orvex 1.0.0 in " +
                         std::filesystem::canonical (ORVEX_DIAG_CHILD_PATH).string() + " (started " + lines[0].substr (8) +
                         ", pid 1). Last noted: ";
    const auto reports = [&]
    {
        const auto messages = logMessages();
        return std::count_if (messages.begin(), messages.end(), [&] (const std::string& m) { return m.rfind (warning, 0) == 0; });
    };
    EXPECT_EQ (reports(), 0);

    // Once it has ended, the next start reports it. (Its first thread can show as ended while its
    // others still close its files: the end is complete once its lock is free.)
    child.signal (SIGKILL);
    ASSERT_NE (child.waitForExit (30000), -1);
    ASSERT_TRUE (pollFor (
        [&]
        {
            const auto stat = procStat (outside);
            const int fd = ::open (childFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            const bool lockFree = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0)
                ::close (fd);
            return (!stat.found || stat.state == 'Z') && lockFree;
        },
        20000));

    resetStaleSessionScan();
    {
        Session session ("orvex", "1.0.0");
    }

    EXPECT_EQ (reports(), 1);
    EXPECT_FALSE (childFile.exists());
}
