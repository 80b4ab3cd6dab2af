#include "DiagChild.h"
#include "DiagTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Kelvoran::Diag;
using namespace orvex::test;

namespace
{
constexpr juce::int64 window = 600000;

std::string line (juce::int64 ms, const std::string& word, const std::string& message, const std::string& tag = "orvex")
{
    return expectedPrefix (ms, tag) + word + "  " + message;
}

std::string repeatLine (juce::int64 ms, const std::string& word, int count)
{
    return line (ms, word, "(the previous message was repeated " + std::to_string (count) + " more times)");
}

// A log of the size given, its last line ended by CR LF as every line of a log is.
void writeBytes (const juce::File& file, size_t size)
{
    file.getParentDirectory().createDirectory();
    std::string filler (size, 'x');
    filler.replace (size - 2, 2, "\r\n");
    ASSERT_TRUE (file.replaceWithData (filler.data(), filler.size()));
}

using LogTest = DiagTest;

/** The ways a log can be impossible to write. */
enum class BrokenLog
{
    folderBelowAFile,
    logIsAFolder,
    nameTooLong,
    fileAtTheSizeLimit,
    deviceInPlaceOfTheLog,
    fifoInPlaceOfTheLog
};

/** Points the log at a folder below target that is broken in the given way. The size limit, for the
    way that needs one, holds while the returned object lives. */
std::unique_ptr<FileSizeLimit> breakLog (BrokenLog kind, const juce::File& target)
{
    const auto log = target.getChildFile ("diagnostics.log");

    switch (kind)
    {
        case BrokenLog::folderBelowAFile:
            EXPECT_TRUE (target.replaceWithText ("a file, not a folder"));
            setLogFolder (target.getChildFile ("logs"));
            return {};
        case BrokenLog::logIsAFolder:
            EXPECT_TRUE (log.createDirectory());
            break;
        case BrokenLog::nameTooLong:
            setLogFolder (target.getChildFile (juce::String::repeatedString ("n", 300)));
            return {};
        case BrokenLog::fileAtTheSizeLimit:
            writeBytes (log, 1000);
            setLogFolder (target);
            return std::make_unique<FileSizeLimit> (1000);
        case BrokenLog::deviceInPlaceOfTheLog:
            EXPECT_TRUE (target.createDirectory());
            EXPECT_TRUE (juce::File ("/dev/full").createSymbolicLink (log, true));
            break;
        case BrokenLog::fifoInPlaceOfTheLog:
            EXPECT_TRUE (makeFifo (log));
            break;
    }

    setLogFolder (target);
    return {};
}
/** Waits until this process has a descriptor other than own open on own's file; false when none
    came within the time. */
bool waitForAnotherDescriptorOn (int own, int timeoutMs)
{
    struct stat target;

    if (::fstat (own, &target) != 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (std::chrono::steady_clock::now() < deadline)
    {
        bool found = false;

        if (DIR* descriptors = ::opendir ("/proc/self/fd"))
        {
            while (const dirent* entry = ::readdir (descriptors))
            {
                const int fd = std::atoi (entry->d_name);
                struct stat info;

                if (entry->d_name[0] != '.' && fd != own && fd != ::dirfd (descriptors) && ::fstat (fd, &info) == 0 &&
                    info.st_dev == target.st_dev && info.st_ino == target.st_ino)
                    found = true;
            }

            ::closedir (descriptors);
        }

        if (found)
            return true;

        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    return false;
}
} // namespace

TEST_F (LogTest, LinesCarryTimePidLevelWordAndMessageWithCrLf)
{
    struct Case
    {
        Level level;
        std::string word;
    };

    const Case cases[] = { { Level::note, "NOTE " }, { Level::warn, "WARN " }, { Level::error, "ERROR" }, { (Level) 7, "NOTE " } };

    std::string expected;

    for (const auto& c : cases)
    {
        advanceClock (1500);
        const auto message = "level test " + c.word + " ü";
        log ("orvex", c.level, juce::String::fromUTF8 (message.c_str()));
        expected += line (clock(), c.word, message) + "\r\n";
    }

    EXPECT_EQ (logBytes(), expected);
    EXPECT_EQ (linePrefix ("orvex").toStdString(), expectedPrefix (clock(), "orvex"));
}

TEST_F (LogTest, IdenticalMessagesAreWrittenThreeTimesPerTenMinutes)
{
    const auto t0 = clock();
    const std::string message = "the same thing again";

    for (int i = 0; i < 5; ++i)
        log ("orvex", Level::warn, message);

    setClock (t0 + window); // still inside: the window holds its first 600000 ms
    log ("orvex", Level::warn, message);

    setClock (t0 + window + 1);
    for (int i = 0; i < 4; ++i)
        log ("orvex", Level::warn, message);

    const std::vector<std::string> expected = {
        line (t0, "WARN ", message),
        line (t0, "WARN ", message),
        line (t0, "WARN ", message),
        repeatLine (t0 + window + 1, "WARN ", 3),
        line (t0 + window + 1, "WARN ", message),
        line (t0 + window + 1, "WARN ", message),
        line (t0 + window + 1, "WARN ", message),
    };
    EXPECT_EQ (logLines(), expected);
}

TEST_F (LogTest, NothingDroppedMeansNoRepeatLine)
{
    const auto t0 = clock();
    log ("orvex", Level::note, "once per window");
    setClock (t0 + window + 1);
    log ("orvex", Level::note, "once per window");

    const std::vector<std::string> expected = { line (t0, "NOTE ", "once per window"), line (t0 + window + 1, "NOTE ", "once per window") };
    EXPECT_EQ (logLines(), expected);
}

TEST_F (LogTest, ADroppedCountIsOnlyWrittenWhenTheKeyComesBack)
{
    for (int i = 0; i < 6; ++i)
        log ("orvex", Level::error, "never again");

    advanceClock (10 * window);
    log ("orvex", Level::error, "something else");

    EXPECT_EQ (countMessages ("never again"), 3);
    EXPECT_EQ (logLines().size(), 4u);
}

TEST_F (LogTest, TheKeyIsTagLevelAndFirst160Characters)
{
    const juce::String head = juce::String::repeatedString (juce::String::fromUTF8 ("ä"), 160);

    // Same key: they differ only after 160 characters (characters, not bytes).
    log ("orvex", Level::warn, head + "1");
    log ("orvex", Level::warn, head + "2");
    log ("orvex", Level::warn, head + "3");
    log ("orvex", Level::warn, head + "4");

    // Own keys: another tag, another level.
    log ("other", Level::warn, head + "5");
    log ("orvex", Level::error, head + "6");

    juce::StringArray written;

    for (const auto& m : logMessages())
        written.add (juce::String::fromUTF8 (m.c_str()).getLastCharacters (1));

    EXPECT_EQ (written.joinIntoString (","), "1,2,3,5,6");
}

TEST_F (LogTest, AClockSetBackKeepsTheWindowOpen)
{
    const auto t0 = clock();

    for (int i = 0; i < 3; ++i)
        log ("orvex", Level::note, "clock trouble");

    setClock (t0 - 3600 * 1000);
    log ("orvex", Level::note, "clock trouble");
    setClock (t0 + window);
    log ("orvex", Level::note, "clock trouble");
    setClock (t0 + window + 1);
    log ("orvex", Level::note, "clock trouble");

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_EQ (lines[3], repeatLine (t0 + window + 1, "NOTE ", 2));
    EXPECT_EQ (lines[4], line (t0 + window + 1, "NOTE ", "clock trouble"));
}

TEST_F (LogTest, WarningsAndErrorsReachTheRecentNotesButNotesAndDroppedOnesDoNot)
{
    const std::string longMessage = std::string (150, 'w') + std::string (50, 'z');
    const auto before = notes();

    log ("orvex", Level::note, "a plain note");
    log ("orvex", Level::warn, longMessage);
    advanceClock (1000);
    log ("orvex", Level::error, "broken");
    log ("orvex", Level::error, "broken");
    log ("orvex", Level::error, "broken");
    log ("orvex", Level::error, "broken"); // dropped

    EXPECT_EQ (countMessages (longMessage), 1); // the log keeps all 200 characters

    const auto after = notes();
    ASSERT_GE (after.size(), 4);
    const auto last = after.size() - 1;
    EXPECT_EQ (after[last - 3].toStdString(), timeOfDay (clock() - 1000) + "  WARN: " + std::string (120, 'w'));

    for (int i = last - 2; i <= last; ++i)
        EXPECT_EQ (after[i].toStdString(), timeOfDay (clock()) + "  ERROR: broken");

    EXPECT_EQ (std::min (before.size() + 4, SessionState::maxNotes), after.size());
    EXPECT_FALSE (after.joinIntoString ("\n").contains ("a plain note"));
}

TEST_F (LogTest, RotatesOnlyWhenTheLogIsLargerThan256KiB)
{
    for (const size_t size : { (size_t) 262144, (size_t) 262145 })
    {
        SCOPED_TRACE (size);
        const auto logFile = folder / "diagnostics.log";
        const auto oldFile = folder / "diagnostics.old.log";
        oldFile.deleteFile();
        writeBytes (logFile, size);

        log ("orvex", Level::note, "after " + juce::String ((int) size));
        const auto expectedLine = line (clock(), "NOTE ", "after " + std::to_string (size)) + "\r\n";

        if (size == 262144)
        {
            EXPECT_FALSE (oldFile.exists());
            EXPECT_EQ (logFile.getSize(), (juce::int64) (size + expectedLine.size()));
        }
        else
        {
            EXPECT_EQ (oldFile.getSize(), (juce::int64) size);
            EXPECT_EQ (logBytes(), expectedLine);
        }
    }

    // A later rotation replaces the old generation.
    writeBytes (folder / "diagnostics.log", 300000);
    log ("orvex", Level::note, "third");
    EXPECT_EQ ((folder / "diagnostics.old.log").getSize(), 300000);
}

TEST_F (LogTest, AnUnwritableLogCountsFailedWritesAndThrowsNothing)
{
    struct Case
    {
        const char* name;
        BrokenLog kind;
        juce::uint32 expectedError;
    };

    const Case cases[] = {
        { "folder below a regular file", BrokenLog::folderBelowAFile, ENOTDIR },
        // A write that fails as on a full disk.
        { "log file at the size limit", BrokenLog::fileAtTheSizeLimit, EFBIG },
        // Only a regular file is written: a device where the log should be is not.
        { "log file linked to a device", BrokenLog::deviceInPlaceOfTheLog, EINVAL },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetFailedWrites();
        const auto tag = juce::String ("unwritable ") + c.name;
        auto sizeLimit = breakLog (c.kind, folder / ("broken-" + juce::String ((int) c.kind)));

        const auto lostWarning = juce::String ("first lost line, ") + c.name;
        EXPECT_NO_THROW (log (tag, Level::warn, lostWarning));
        EXPECT_NO_THROW (log (tag, Level::note, "second lost line"));
        sizeLimit.reset();

        EXPECT_EQ (failedWrites(), 2);
        EXPECT_EQ (lastWriteError(), c.expectedError);
        EXPECT_TRUE (notes().joinIntoString ("\n").contains ("WARN: " + lostWarning));

        // Once the folder is usable again, lines go out and the count stays.
        setLogFolder (folder.get());
        log (tag, Level::note, juce::String ("written again, ") + c.name);
        EXPECT_EQ (failedWrites(), 2);
        EXPECT_EQ (countMessages (std::string ("written again, ") + c.name), 1);
    }
}

TEST_F (LogTest, AFifoInPlaceOfTheLogIsAFailedWriteAndStallsNoOne)
{
    // Opening a FIFO for writing waits for a reader, for ever when there is none; a reader that never
    // reads would take the lines. Neither may hold up the threads that log.
    for (const bool withReader : { false, true })
    {
        SCOPED_TRACE (withReader ? "a reader holds the FIFO open" : "nobody reads the FIFO");
        resetFailedWrites();

        const auto target = folder / (withReader ? "fifo-read" : "fifo");
        const auto fifo = target.getChildFile ("diagnostics.log");
        ASSERT_TRUE (makeFifo (fifo));
        setLogFolder (target);

        const int reader = withReader ? ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ (reader >= 0, withReader);

        EXPECT_TRUE (finishesDespiteFifo (fifo, 20000, [] { log ("orvex", Level::warn, "into the pipe"); }));
        EXPECT_EQ (failedWrites(), 1);
        EXPECT_NE (lastWriteError(), 0u);

        if (reader >= 0)
        {
            char byte = 0;
            EXPECT_LE (::read (reader, &byte, 1), 0); // nothing went into the FIFO
            ::close (reader);
        }

        // Lines reach a regular log again once the folder holds one.
        const auto after = std::string ("after the pipe, ") + (withReader ? "read" : "unread");
        setLogFolder (folder.get());
        log ("orvex", Level::warn, after);
        EXPECT_EQ (countMessages (after), 1);
        EXPECT_EQ (failedWrites(), 1);
    }
}

TEST_F (LogTest, ControlCharactersOfAMessageAreEscapedSoOneCallIsOneLine)
{
    struct Case
    {
        const char* message;
        const char* written;
    };

    const Case cases[] = {
        // A preset file name that tries to forge an ERROR line of its own.
        { "loadUserPreset evil\r\n2099-01-01 00:00:00  [orvex pid 1]  ERROR  forged.xml: not a preset",
          "loadUserPreset evil\\r\\n2099-01-01 00:00:00  [orvex pid 1]  ERROR  forged.xml: not a preset" },
        { "bare\nline feed", "bare\\nline feed" },
        { "carriage\rreturn", "carriage\\rreturn" },
        { "tab\tand escape \x1b[31m and delete \x7f", "tab\\tand escape \\x1b[31m and delete \\x7f" },
        { "next line \xc2\x85 and separators \xe2\x80\xa8 \xe2\x80\xa9", "next line \\u0085 and separators \\u2028 \\u2029" },
        { "kept as it is: C:\\path\\n, \xc3\xbc, \xe2\x82\xac", "kept as it is: C:\\path\\n, \xc3\xbc, \xe2\x82\xac" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);
        advanceClock (1000);
        const auto before = logLines().size();

        log ("orvex", Level::warn, juce::String::fromUTF8 (c.message));

        const auto lines = logLines(); // fails on any line end but CR LF and on a stray CR or LF
        ASSERT_EQ (lines.size(), before + 1);
        EXPECT_EQ (lines.back(), line (clock(), "WARN ", c.written));

        // The recent-notes entry is one line too: it becomes a line of the session file.
        EXPECT_EQ (notes()[notes().size() - 1].toStdString(), timeOfDay (clock()) + "  WARN: " + c.written);
    }
}

TEST_F (LogTest, AppendToFileWritesTheBytesAndRefusesUnusablePaths)
{
    const auto file = folder / "plain.txt";
    juce::uint32 code = 12345;

    EXPECT_TRUE (appendToFile (file.getFullPathName().toRawUTF8(), "", &code)); // creates the file
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (appendToFile (file.getFullPathName().toRawUTF8(), "ab\r\n", &code));
    EXPECT_TRUE (appendToFile (file.getFullPathName().toRawUTF8(), "cd", nullptr));
    EXPECT_EQ (file.loadFileAsString(), "ab\r\ncd");
    EXPECT_EQ (code, 12345u);

    const std::string tooLong = "/tmp/" + std::string (5000, 'p');
    EXPECT_FALSE (appendToFile (tooLong.c_str(), "x", &code));
    EXPECT_FALSE (appendToFile ("", "x", &code));
    EXPECT_EQ (code, 12345u); // no attempt, so no error code

    EXPECT_FALSE (appendToFile ((folder / "missing/sub/file.txt").getFullPathName().toRawUTF8(), "x", &code));
    EXPECT_EQ (code, (juce::uint32) ENOENT);
}

TEST_F (LogTest, TheFolderComesFromTheOverrideThenTheEnvironmentThenTheUsersConfigFolder)
{
    const std::string home = std::getenv ("HOME");
    const auto defaultFolder = juce::File (home + "/.config/Kelvoran Audio/Logs");
    setLogFolder ({});

    EXPECT_EQ (logFolder(), defaultFolder);

    setenv ("KELVORAN_LOG_FOLDER", "", 1);
    EXPECT_EQ (logFolder(), defaultFolder);

    const auto fromEnvironment = folder / "from environment";
    setenv ("KELVORAN_LOG_FOLDER", fromEnvironment.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (logFolder(), fromEnvironment);
    EXPECT_EQ (logFile(), fromEnvironment.getChildFile ("diagnostics.log"));
    EXPECT_FALSE (fromEnvironment.exists()); // asking does not create it

    setLogFolder (folder / "override");
    EXPECT_EQ (logFolder(), folder / "override");

    unsetenv ("KELVORAN_LOG_FOLDER");
}

TEST_F (LogTest, LinesOfConcurrentThreadsNeverInterleave)
{
    constexpr int threads = 4, perThread = 150;
    std::vector<std::thread> writers;

    for (int t = 0; t < threads; ++t)
        writers.emplace_back (
            [t]
            {
                for (int i = 0; i < perThread; ++i)
                    log ("orvex", Level::note, "thread " + juce::String (t) + " line " + juce::String (i));
            });

    for (auto& w : writers)
        w.join();

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), (size_t) (threads * perThread));

    auto messages = logMessages();
    std::sort (messages.begin(), messages.end());
    std::vector<std::string> expected;

    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            expected.push_back ("thread " + std::to_string (t) + " line " + std::to_string (i));

    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (messages, expected);

    for (const auto& l : lines)
        EXPECT_EQ (l.rfind (expectedPrefix (clock(), "orvex"), 0), 0u) << l;
}

TEST_F (LogTest, ForgettingOldKeysKeepsDroppedCountsAndOpenWindows)
{
    const auto t0 = clock();

    for (int i = 0; i < 5; ++i)
        log ("orvex", Level::warn, "dropped twice");

    for (int i = 0; i < 4; ++i)
        log ("orvex", Level::warn, "still in its window");

    // Many other keys, some while the windows are open, some after the first has ended.
    for (int i = 0; i < 600; ++i)
        log ("orvex", Level::note, "filler " + juce::String (i));

    setClock (t0 + window / 2);
    for (int i = 0; i < 600; ++i)
        log ("orvex", Level::note, "more filler " + juce::String (i));

    log ("orvex", Level::warn, "still in its window"); // dropped: its window is open

    setClock (t0 + window + 1);
    for (int i = 0; i < 600; ++i)
        log ("orvex", Level::note, "late filler " + juce::String (i));

    log ("orvex", Level::warn, "dropped twice");

    const auto lines = logLines();
    EXPECT_EQ (countMessages ("still in its window"), 3);
    ASSERT_GE (lines.size(), 2u);
    EXPECT_EQ (lines[lines.size() - 2], repeatLine (t0 + window + 1, "WARN ", 2));
    EXPECT_EQ (lines.back(), line (t0 + window + 1, "WARN ", "dropped twice"));
}

TEST_F (LogTest, ProcessesThatRotateTogetherLoseNoLineAndNoGeneration)
{
    // A log just over its limit, and several processes that each find it so at once.
    std::string prefill;
    std::vector<std::string> expected;

    for (int i = 0; prefill.size() <= 262144; ++i)
    {
        auto text = "prefill " + std::to_string (i) + " ";
        text.resize (98, '.');
        prefill += text + "\r\n";
        expected.push_back (text);
    }

    const auto current = folder / "diagnostics.log";
    ASSERT_TRUE (current.replaceWithData (prefill.data(), prefill.size()));

    constexpr int writers = 6;
    auto children = startReadyChildren ("log-at-go", folder.get(), writers);
    ASSERT_EQ (children.size(), (size_t) writers);
    releaseTogether (children);

    const auto padding = std::string (100, '-');

    for (auto& child : children)
    {
        EXPECT_EQ (child->readLine (60000), "done 0"); // no writer saw a failed write
        EXPECT_EQ (child->waitForExit (30000), 0);

        for (int i = 0; i < 40; ++i)
            expected.push_back ("writer " + std::to_string (child->processId()) + " line " + std::to_string (i) + " " + padding);
    }

    // The rotated generation is whole: the log as it was, then what came before the rotation.
    const auto old = fileBytes (folder / "diagnostics.old.log");
    EXPECT_EQ (old.compare (0, prefill.size(), prefill), 0) << "the older generation does not begin with the log as it was";

    // Every line once: none lost, none twice, none torn.
    std::map<std::string, int> found;

    for (const auto& file : { old, fileBytes (current) })
        for (const auto& message : messagesIn (file))
            ++found[message];

    std::vector<std::string> lost, wrong;

    for (const auto& message : expected)
        if (found[message]-- == 0)
            lost.push_back (message);

    for (const auto& [message, extra] : found)
        if (extra > 0)
            wrong.push_back (message);

    EXPECT_TRUE (lost.empty()) << lost.size() << " lines lost, the first: " << lost.front();
    EXPECT_TRUE (wrong.empty()) << wrong.size() << " lines too many, the first: " << wrong.front();
}

TEST_F (LogTest, ALineWhoseWaitForTheLockIsGivenUpGoesIntoTheLogThatIsCurrentThen)
{
    // Another writer keeps the log's lock past the wait (a process stopped in a debugger, or one that
    // a busy machine does not run for a while) and meanwhile the log is rotated away or deleted. The
    // line that gave up waiting goes into the log that the path names then, not into the file it
    // opened before the wait: that file is the older generation, or gone with the line in it.
    enum class Change
    {
        rotatedOnce,
        rotatedTwice,
        deleted
    };

    struct Case
    {
        const char* name;
        Change change;
        std::string current, older; // the log's and the older generation's lines before the new one
    };

    const Case cases[] = {
        { "rotated away once", Change::rotatedOnce, "newer\r\n", "earlier\r\n" },
        { "rotated away twice, the file opened deleted", Change::rotatedTwice, "newest\r\n", "newer\r\n" },
        { "deleted", Change::deleted, "", "" },
    };

    // The wait is given up no sooner than this long after the line was handed over.
    constexpr auto lockWait = std::chrono::milliseconds (100);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetFailedWrites();
        const auto target = folder / juce::String ((int) c.change);
        const auto logFile = target.getChildFile ("diagnostics.log");
        const auto oldFile = target.getChildFile ("diagnostics.old.log");
        setLogFolder (target);
        const auto path = logFile.getFullPathName().toStdString();
        const auto oldPath = oldFile.getFullPathName().toStdString();

        // The change must come within the wait, which a busy machine can make late: a run where it
        // did not is tried again.
        bool changedWithinTheWait = false;

        for (int run = 0; run < 20 && !changedWithinTheWait; ++run)
        {
            ASSERT_TRUE (target.deleteRecursively() && target.createDirectory());
            ASSERT_TRUE (logFile.replaceWithText ("earlier\r\n"));
            const int holder = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE (holder, 0);
            ASSERT_EQ (::flock (holder, LOCK_EX), 0);

            const auto handedOver = std::chrono::steady_clock::now();
            std::thread writer ([run] { log ("orvex", Level::note, "after the wait " + juce::String (run)); });

            // Once the writer has the log open, it is waiting for the lock.
            const bool opened = waitForAnotherDescriptorOn (holder, 10000);

            if (opened)
            {
                switch (c.change)
                {
                    case Change::rotatedOnce:
                        EXPECT_EQ (::rename (path.c_str(), oldPath.c_str()), 0);
                        EXPECT_TRUE (logFile.replaceWithText ("newer\r\n"));
                        break;
                    case Change::rotatedTwice:
                        EXPECT_EQ (::rename (path.c_str(), oldPath.c_str()), 0);
                        EXPECT_TRUE (logFile.replaceWithText ("newer\r\n"));
                        EXPECT_EQ (::rename (path.c_str(), oldPath.c_str()), 0);
                        EXPECT_TRUE (logFile.replaceWithText ("newest\r\n"));
                        break;
                    case Change::deleted:
                        EXPECT_EQ (::unlink (path.c_str()), 0);
                        break;
                }

                changedWithinTheWait = std::chrono::steady_clock::now() - handedOver < lockWait - std::chrono::milliseconds (10);
            }

            writer.join(); // the lock is held until the writer has given up and gone on
            ::close (holder);
            ASSERT_TRUE (opened) << "the writer never opened the log";

            if (!changedWithinTheWait)
                continue;

            EXPECT_EQ (failedWrites(), 0);
            EXPECT_EQ (fileBytes (logFile), c.current + line (clock(), "NOTE ", "after the wait " + std::to_string (run)) + "\r\n");
            EXPECT_EQ (fileBytes (oldFile), c.older);
        }

        EXPECT_TRUE (changedWithinTheWait) << "the machine was too busy to change the log within the wait";
    }
}

TEST_F (LogTest, AWriteCutShortLeavesNoPartOfItAndNoLineIsGluedToAnother)
{
    struct Case
    {
        const char* name;
        std::string before;  // the log as the case finds it
        juce::int64 limit;   // a file-size limit for the first line (0: none)
        std::string between; // what comes between the old content and the next whole line
    };

    const Case cases[] = {
        { "a line cut short at a file-size limit, as on a full disk", "earlier line\r\n", 40, "" },
        { "a log whose last line a crash cut short", "earlier line\r\ncut in the mid", 0, "\r\n" },
        { "a log that ends in the zeros of an unclean shutdown", "earlier line\r\n" + std::string (4096, '\0'), 0, "\r\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetFailedWrites();
        const auto target = folder / juce::String (c.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz");
        const auto logFile = target.getChildFile ("diagnostics.log");
        ASSERT_TRUE (target.createDirectory());
        ASSERT_TRUE (logFile.replaceWithData (c.before.data(), c.before.size()));
        setLogFolder (target);

        if (c.limit > 0)
        {
            const FileSizeLimit limit ((juce::int64) c.before.size() + c.limit);
            log ("orvex", Level::warn, juce::String::repeatedString ("lost ", 40));
            EXPECT_EQ (failedWrites(), 1);
            EXPECT_EQ (lastWriteError(), (juce::uint32) EFBIG);
        }

        advanceClock (1000);
        log ("orvex", Level::note, "the next line");
        EXPECT_EQ (fileBytes (logFile), c.before + c.between + line (clock(), "NOTE ", "the next line") + "\r\n");
    }
}

TEST_F (LogTest, AnUnwritableLogFailsAtOnceInsteadOfHoldingUpItsCallers)
{
    // Each lost line used to wait 210 ms, with the log lock held, for an error that cannot clear.
    struct Case
    {
        const char* name;
        BrokenLog kind;
        juce::uint32 expectedError;
    };

    const Case cases[] = {
        { "folder below a regular file", BrokenLog::folderBelowAFile, ENOTDIR },
        { "a folder in place of the log", BrokenLog::logIsAFolder, EISDIR },
        { "a folder name too long for the file system", BrokenLog::nameTooLong, ENAMETOOLONG },
        // A full disk does not clear within a fifth of a second either.
        { "log file at the size limit", BrokenLog::fileAtTheSizeLimit, EFBIG },
        { "a FIFO in place of the log", BrokenLog::fifoInPlaceOfTheLog, EINVAL },
    };

    constexpr int lines = 20;
    constexpr double limitMs = 2000; // far above what failing at once costs, far below 20 times 210 ms

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetFailedWrites();
        auto sizeLimit = breakLog (c.kind, folder / juce::String ((int) c.kind));

        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (int i = 0; i < lines; ++i)
            log ("orvex", Level::warn, "lost line " + juce::String (i) + ", " + c.name);

        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
        sizeLimit.reset();

        EXPECT_LT (elapsedMs, limitMs);
        EXPECT_EQ (failedWrites(), lines);
        EXPECT_EQ (lastWriteError(), c.expectedError) << std::strerror ((int) lastWriteError());
    }
}

TEST_F (LogTest, ALogThatAnotherProgramHoldsForAMomentIsWrittenOnALaterAttempt)
{
    // A lease (as a file server or an indexer takes one) makes an open for writing fail with EAGAIN
    // until its holder lets go: that clears, and the line waits for it.
    const auto logFile = folder / "diagnostics.log";
    ASSERT_TRUE (logFile.replaceWithText ("earlier\r\n"));

    const auto savedHandler = std::signal (SIGIO, SIG_IGN); // the lease's holder is told with SIGIO
    const int holder = ::open (logFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (holder, 0);
    ASSERT_EQ (::fcntl (holder, F_SETLEASE, F_RDLCK), 0) << std::strerror (errno);

    std::thread release (
        [holder]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (25));
            ::fcntl (holder, F_SETLEASE, F_UNLCK);
            ::close (holder);
        });

    log ("orvex", Level::note, "after the lease");
    release.join();
    std::signal (SIGIO, savedHandler);

    EXPECT_EQ (failedWrites(), 0);
    EXPECT_EQ (countMessages ("after the lease"), 1);
}

TEST_F (LogTest, ARelativeLogFolderStaysWhereItWasFirstResolved)
{
    // A host that changes its working folder after the first line must not split the log in two.
    static int run = 0;
    const auto relative = "relative-logs-" + juce::String (++run);
    const auto saved = juce::File::getCurrentWorkingDirectory();
    const auto first = folder / "first", second = folder / "second";
    ASSERT_TRUE (first.createDirectory());
    ASSERT_TRUE (second.createDirectory());

    setLogFolder ({});
    setenv ("KELVORAN_LOG_FOLDER", relative.toRawUTF8(), 1);
    ASSERT_TRUE (first.setAsCurrentWorkingDirectory());
    log ("orvex", Level::note, "before the host moved");
    ASSERT_TRUE (second.setAsCurrentWorkingDirectory());
    log ("orvex", Level::note, "after the host moved");
    const auto resolved = logFolder();

    saved.setAsCurrentWorkingDirectory();
    unsetenv ("KELVORAN_LOG_FOLDER");

    EXPECT_EQ (resolved, first.getChildFile (relative));
    EXPECT_EQ (messagesIn (fileBytes (first.getChildFile (relative).getChildFile ("diagnostics.log"))),
               (std::vector<std::string>{ "before the host moved", "after the host moved" }));
    EXPECT_FALSE (second.getChildFile (relative).exists());
}
