/*
 * Gives the log tests a clock they move by hand, a log folder of their own and helpers that take a
 * log apart and rebuild the text its lines must have. SetUp points the logger at the test's folder
 * and at the hand-moved clock, and TearDown undoes this, because the logger's settings are shared
 * by the whole process. Expected prefixes are built from the same clock value, so tests compare
 * whole lines exactly. A FIFO helper runs work that may block and still gets its thread back.
 */
#include "DiagTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvex::test
{
namespace
{
// Atomic, since tests log from several threads and each of them may read the clock.
std::atomic<juce::int64> fakeNowMs{ 0 };

// Each test starts a day after the previous one, so repeat windows of earlier tests in the same
// process are long over.
juce::int64 nextTestStartMs()
{
    static juce::int64 base = 1700000000000;
    // Added before the return, so the first test starts at 1700086400000. The product, 86400000,
    // still fits an int.
    base += 24 * 3600 * 1000;
    return base;
}

juce::int64 readFakeClock()
{
    return fakeNowMs.load();
}
} // namespace

void DiagTest::SetUp()
{
    Kelvoran::Diag::setLogFolder (folder.get());
    // Set before the clock is installed, so the logger never reads the previous test's time
    // through it.
    setClock (nextTestStartMs());
    Kelvoran::Diag::setLogClock (&readFakeClock);
    Kelvoran::Diag::resetFailedWrites();
    Kelvoran::Diag::resetLogRepeats();
    Kelvoran::Diag::resetStaleSessionScan();
}

void DiagTest::TearDown()
{
    Kelvoran::Diag::setLogClock (nullptr);
    // SetUp does not set this interval, so a value chosen by one test would carry over into the
    // next.
    Kelvoran::Diag::setHealthReportInterval (2500);
    Kelvoran::Diag::setLogFolder ({});
}

void DiagTest::setClock (juce::int64 ms)
{
    fakeNowMs.store (ms);
}

void DiagTest::advanceClock (juce::int64 ms)
{
    fakeNowMs.fetch_add (ms);
}

juce::int64 DiagTest::clock()
{
    return fakeNowMs.load();
}

std::string DiagTest::logBytes() const
{
    return fileBytes (folder.get().getChildFile ("diagnostics.log"));
}

std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    // The result is not checked: a missing file leaves the block empty and the caller gets an
    // empty string.
    file.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

std::string messageOf (const std::string& line)
{
    // "YYYY-MM-DD HH:MM:SS  [tag pid N]  WORD   message": the level word starts after "]  ".
    const auto bracket = line.find ("]  ");
    // Skips the 3 characters of "]  " and 7 more: a level word padded to 5, as in "WARN ", and two
    // spaces. A line too short for that is returned whole.
    return bracket == std::string::npos || line.size() < bracket + 10 ? line : line.substr (bracket + 3 + 7);
}

std::vector<std::string> messagesIn (const std::string& bytes)
{
    std::vector<std::string> messages;

    for (size_t start = 0; start < bytes.size();)
    {
        auto end = bytes.find ("\r\n", start);

        // Unlike logLines, this accepts an unfinished last line and counts it as a message.
        if (end == std::string::npos)
            end = bytes.size();

        messages.push_back (messageOf (bytes.substr (start, end - start)));
        start = end + 2;
    }

    return messages;
}

int countMessagesIn (const juce::File& log, const std::string& message)
{
    const auto messages = messagesIn (fileBytes (log));
    return (int) std::count (messages.begin(), messages.end(), message);
}

std::vector<std::string> DiagTest::logLines() const
{
    const auto bytes = logBytes();
    std::vector<std::string> lines;
    size_t start = 0;

    while (start < bytes.size())
    {
        const auto end = bytes.find ("\r\n", start);

        if (end == std::string::npos)
        {
            ADD_FAILURE() << "log does not end with CR LF: " << bytes.substr (start);
            break;
        }

        lines.push_back (bytes.substr (start, end - start));
        // The split is at CR LF pairs only, so a lone CR or LF stays inside its line and is caught
        // here: "a\nb\r\n" gives the single line "a\nb" and a failure.
        EXPECT_EQ (lines.back().find_first_of ("\r\n"), std::string::npos) << "stray line break in: " << lines.back();
        start = end + 2;
    }

    return lines;
}

std::vector<std::string> DiagTest::logMessages() const
{
    std::vector<std::string> messages;

    for (const auto& line : logLines())
        messages.push_back (messageOf (line));

    return messages;
}

int DiagTest::countMessages (const std::string& message) const
{
    int count = 0;

    for (const auto& m : logMessages())
        count += (m == message) ? 1 : 0;

    return count;
}

std::string expectedPrefix (juce::int64 ms, const std::string& tag)
{
    const std::time_t seconds = (std::time_t) (ms / 1000);
    std::tm local{};
    localtime_r (&seconds, &local);
    char text[64];
    std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &local);
    // Carries this process's own pid, so lines written by child processes do not match it.
    return std::string (text) + "  [" + tag + " pid " + std::to_string (getpid()) + "]  ";
}

std::string timeOfDay (juce::int64 ms)
{
    const std::time_t seconds = (std::time_t) (ms / 1000);
    std::tm local{};
    localtime_r (&seconds, &local);
    char text[16];
    std::strftime (text, sizeof (text), "%H:%M:%S", &local);
    return text;
}

bool matchesDigits (const std::string& text, const std::string& pattern)
{
    if (text.size() != pattern.size())
        return false;

    for (size_t i = 0; i < text.size(); ++i)
    {
        const bool ok = pattern[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];

        if (!ok)
            return false;
    }

    return true;
}

// Returns the length of the time stamp at from, or 0 if there is none: 23 characters plus 1 for
// "Z" or 6 for an offset such as "+01:00", so 24 or 29. Text may follow it.
size_t isoTimeLength (const std::string& text, size_t from)
{
    const std::string local = "####-##-##T##:##:##.###";

    // The size check comes first: substr throws when from is past the end, and text[zone] below
    // needs one more character.
    if (from + local.size() >= text.size() || !matchesDigits (text.substr (from, local.size()), local))
        return 0;

    const auto zone = from + local.size();

    if (text[zone] == 'Z')
        return local.size() + 1;

    if ((text[zone] == '+' || text[zone] == '-') && zone + 6 <= text.size() && matchesDigits (text.substr (zone + 1, 5), "##:##"))
        return local.size() + 6;

    return 0;
}

bool makeFifo (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

bool finishesDespiteFifo (const juce::File& fifo, int timeoutMs, const std::function<void()>& work)
{
    std::atomic<bool> done{ false };
    std::thread worker (
        [&]
        {
            work();
            done = true;
        });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // Taken before the loop below frees the worker, which would make a late finish look timely.
    const bool inTime = done;

    // Opened for reading and writing, a FIFO lets a waiting open of either end go on; closing it
    // again ends a waiting read. Whatever the work writes meanwhile is read and dropped.
    while (!done)
    {
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

        if (fd >= 0)
        {
            char drained[4096];
            // This descriptor is itself a writer, so without O_NONBLOCK a read of the empty FIFO
            // would wait for ever.
            while (::read (fd, drained, sizeof (drained)) > 0)
            {
            }
            ::close (fd);
        }
    }

    // The worker uses this function's locals by reference, so it must end before they do.
    worker.join();
    return inTime;
}

juce::StringArray DiagTest::notes()
{
    auto& state = Kelvoran::Diag::sessionState();
    const juce::ScopedLock lock (state.lock);
    // The copy is made while the lock is held, so callers can index it freely afterwards.
    return state.lastNoted;
}

} // namespace orvex::test
