/*
 * Checks how a Session times audio blocks and turns its counters into log lines. measureBlock
 * counts blocks and keeps the worst load and time; reportHealth writes a line for each kind of
 * trouble counted, then sets those counters back to zero. The tests either feed durations through
 * ticksFor or store counter values directly to pin the text. All but the last use a fixture that
 * holds off the periodic report, so the counters change only when the test makes them.
 */
#include "DiagTestSupport.h"
#include "helpers/RealtimeWatch.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace Kelvoran::Diag;
using namespace orvex::test;

namespace
{
juce::int64 ticksFor (double micros)
{
    // Rounded, not truncated: a product that lands a hair below a whole tick would otherwise lose
    // that tick and shift a load that sits exactly on the 90 % limit.
    return (juce::int64) std::llround (micros * (double) juce::Time::getHighResolutionTicksPerSecond() / 1.0e6);
}

// The block's load by the definition: time used over the time the block lasts, in percent.
double loadPercent (int samples, double rate, double micros)
{
    // A block lasts samples / rate seconds, and the factors 1e6 (micros) and 100 (percent) reduce
    // to 1e4. 32 samples at 48000 Hz in 600 us: 28800000 / 320000 = 90 %.
    return micros * rate / (samples * 1.0e4);
}

// The counters are checked directly here, so the diagnostics thread must not report in between.
class AudioHealthTest : public DiagTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the interval is raised for the tests on this
        // fixture; the last test uses DiagTest directly because it needs the periodic report.
        DiagTest::SetUp();
        setHealthReportInterval (3600 * 1000);
    }
};
} // namespace

TEST_F (AudioHealthTest, OnlyBlocksOf32SamplesOrMoreAtAValidRateAreTimed)
{
    struct Case
    {
        int samples;
        double rate, micros;
        bool timed, slow;
    };

    // The untimed cases would be slow if their load were worked out: 31 samples last about 646 us,
    // so 600 us would be 93 %. One microsecond more than the exact limit, 601 us, gives 90.15 %
    // and counts as slow.
    const Case cases[] = {
        { 31, 48000.0, 600.0, false, false },     { 32, 48000.0, 600.0, true, false }, // exactly 90 %: not slow
        { 32, 48000.0, 601.0, true, true },       { 512, 0.0, 50000.0, false, false },
        { 512, -44100.0, 50000.0, false, false }, { 512, std::numeric_limits<double>::quiet_NaN(), 50000.0, false, false },
        { 1024, 44100.0, 22000.0, true, true },   { 4096, 96000.0, 1000.0, true, false },
        { 16, 48000.0, 900000.0, false, false },
    };

    Session session ("orvex", "1.0.0");

    // The expected maxima, built up from the timed cases alone. Both end at the 1024-sample case:
    // 22000 us of about 23220 us, or 94.7 %.
    double worstPercent = 0.0;
    juce::int64 worstMicros = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.samples) + " samples at " + std::to_string (c.rate) + " Hz in " + std::to_string (c.micros) +
                      " us");
        // One session serves all cases and its counts add up, so each case is judged by the
        // difference it makes.
        const auto blocksBefore = session.blockCount.load();
        const auto slowBefore = session.slowBlockCount.load();

        const auto percent = session.measureBlock (c.samples, c.rate, ticksFor (c.micros));

        // An untimed block still counts as a block; it just can't be slow.
        EXPECT_EQ (session.blockCount.load(), blocksBefore + 1);
        EXPECT_EQ (session.slowBlockCount.load(), slowBefore + (c.slow ? 1u : 0u));

        if (c.timed)
        {
            EXPECT_DOUBLE_EQ (percent, loadPercent (c.samples, c.rate, c.micros));
            worstPercent = std::max (worstPercent, loadPercent (c.samples, c.rate, c.micros));
            worstMicros = std::max (worstMicros, (juce::int64) c.micros);
        }
        else
        {
            EXPECT_EQ (percent, 0.0);
        }
    }

    // The untimed 900000 us and 50000 us blocks would show up here if they had reached the worst
    // values.
    EXPECT_DOUBLE_EQ (session.worstBlockPercent.load(), worstPercent);
    EXPECT_EQ (session.worstBlockMicros.load(), worstMicros);
}

TEST_F (AudioHealthTest, HealthLinesHaveTheirExactTextAndOrder)
{
    Session session ("orvex", "1.0.0");

    // Values are stored straight into the session, so the text is checked apart from the
    // measuring.
    session.announcedBlockSize = 256;
    session.sampleRate = 48000.0;
    session.badSampleCount = 4000000000u; // beyond a signed 32-bit count
    session.oversizedBlockCount = 2;
    session.largestOversizedBlock = 1000;
    session.blockCount = 40;
    session.slowBlockCount = 3;
    session.worstBlockPercent = 97.3125;
    session.worstBlockMicros = 10666;
    session.reportHealth();

    const std::vector<std::string> expected = {
        expectedPrefix (clock(), "orvex") +
            "ERROR  the output contained 4000000000 samples that were NaN, infinite or absurdly large; they were silenced",
        expectedPrefix (clock(), "orvex") + "WARN   the host sent 2 blocks larger than announced (up to 1000 samples, announced 256)",
        expectedPrefix (clock(), "orvex") +
            "WARN   3 of 40 audio blocks used more than 90% of the time they had (worst 97.3125%, 10.67 ms) at 48000 Hz, block 256 - "
            "the computer may be too busy, or the buffer too small",
    };

    const auto lines = logLines();
    // Guards the iterator arithmetic below. Only the last three lines are compared, so earlier log
    // lines don't matter.
    ASSERT_GE (lines.size(), 3u);
    EXPECT_EQ (std::vector<std::string> (lines.end() - 3, lines.end()), expected);

    // A report takes the counts and worst values with it; the announced size and the rate describe
    // the set-up and must survive.
    EXPECT_EQ (session.blockCount.load(), 0u);
    EXPECT_EQ (session.slowBlockCount.load(), 0u);
    EXPECT_EQ (session.badSampleCount.load(), 0u);
    EXPECT_EQ (session.oversizedBlockCount.load(), 0u);
    EXPECT_EQ (session.largestOversizedBlock.load(), 0);
    EXPECT_EQ (session.worstBlockPercent.load(), 0.0);
    EXPECT_EQ (session.worstBlockMicros.load(), 0);
    EXPECT_EQ (session.announcedBlockSize.load(), 256); // what the host announced stays
    EXPECT_EQ (session.sampleRate.load(), 48000.0);
}

TEST_F (AudioHealthTest, NumbersInTheSlowBlockLineUseTheirOwnForms)
{
    struct Case
    {
        double percent;
        juce::int64 micros;
        double rate;
        std::string expected;
    };

    // Percentages show six significant digits at most, without trailing zeros, so 90.0000001
    // becomes 90. Times have two decimals in ms, so 999 us rounds to 1.00. A fractional rate keeps
    // its fraction.
    const Case cases[] = {
        { 123.456789, 1500, 44100.0, "(worst 123.457%, 1.50 ms) at 44100 Hz" },
        { 95.0, 999, 88200.5, "(worst 95%, 1.00 ms) at 88200.5 Hz" },
        { 90.0000001, 21333, 192000.0, "(worst 90%, 21.33 ms) at 192000 Hz" },
    };

    Session session ("orvex", "1.0.0");
    session.announcedBlockSize = 64;

    for (const auto& c : cases)
    {
        advanceClock (1000);
        session.sampleRate = c.rate;
        // Set again for every case, because the report at the end of the previous round zeroed
        // them.
        session.blockCount = 5;
        session.slowBlockCount = 1;
        session.worstBlockPercent = c.percent;
        session.worstBlockMicros = c.micros;
        session.reportHealth();

        EXPECT_EQ (logMessages().back(), "1 of 5 audio blocks used more than 90% of the time they had " + c.expected +
                                             ", block 64 - the computer may be too busy, or the buffer too small");
    }
}

TEST_F (AudioHealthTest, NothingIsLoggedWhenAllIsWell)
{
    Session session ("orvex", "1.0.0");
    const auto before = logLines().size();

    for (int i = 0; i < 100; ++i)
        session.measureBlock (512, 48000.0, ticksFor (2000.0)); // 19 % load

    session.reportHealth();
    session.reportHealth(); // and with every counter at 0

    EXPECT_EQ (logLines().size(), before);
    // The report clears the block count even when it has nothing to log.
    EXPECT_EQ (session.blockCount.load(), 0u);
}

TEST_F (AudioHealthTest, WorstValuesStartAgainAfterEachReport)
{
    Session session ("orvex", "1.0.0");
    session.sampleRate = 48000.0;
    session.announcedBlockSize = 512;

    // 10600 us is 99.375 %, worse than the second block. Were it kept past the first report, the
    // last line would show it instead of 92.8125 %.
    session.measureBlock (512, 48000.0, ticksFor (10600.0));
    session.reportHealth();
    advanceClock (1000);
    session.measureBlock (512, 48000.0, ticksFor (9900.0));
    session.reportHealth();

    // 9900 us of a 10666.67 us block: 92.8125 %.
    EXPECT_EQ (logMessages().back(), "1 of 1 audio blocks used more than 90% of the time they had (worst 92.8125%, 9.90 ms) at 48000 Hz, "
                                     "block 512 - the computer may be too busy, or the buffer too small");
}

TEST_F (AudioHealthTest, ConcurrentMeasurementsLoseNoCounts)
{
    Session session ("orvex", "1.0.0");

    constexpr int rounds = 50000;
    // The threads finish with different maxima, so the smaller 10000 us must not replace 10600 us,
    // whichever thread ends last.
    const double finalMicros[] = { 10000.0, 10600.0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 2; ++t)
        threads.emplace_back (
            [&session, t, &finalMicros]
            {
                for (int i = 0; i < rounds; ++i)
                {
                    // At 512 samples and 48000 Hz the 90 % limit is 9600 us: the first call stays
                    // below 2000 us, the second runs from 9700 to 9899 us. The untimed 20000 us
                    // would beat the expected worst time if it were recorded.
                    session.measureBlock (512, 48000.0, ticksFor (1000.0 + i % 1000)); // fast
                    session.measureBlock (512, 48000.0, ticksFor (9700.0 + i % 200));  // slow
                    session.measureBlock (16, 48000.0, ticksFor (20000.0));            // untimed
                }

                session.measureBlock (512, 48000.0, ticksFor (finalMicros[t]));
            });

    for (auto& t : threads)
        t.join();

    // Three blocks a round plus the final one, for two threads: 300002 blocks, of which 100002 are
    // slow.
    EXPECT_EQ (session.blockCount.load(), 2u * (3u * rounds + 1u));
    EXPECT_EQ (session.slowBlockCount.load(), 2u * (rounds + 1u));
    EXPECT_EQ (session.worstBlockMicros.load(), 10600);
    EXPECT_DOUBLE_EQ (session.worstBlockPercent.load(), loadPercent (512, 48000.0, 10600.0));
}

TEST_F (AudioHealthTest, MeasuringABlockIsRealtimeSafeEvenWhileTheDiagnosticsLocksAreHeld)
{
    Session session ("orvex", "1.0.0");

    // Keeps the last check from passing if the thread never stores its result.
    std::string seen = "not measured";
    std::atomic<bool> done{ false };

    // Hold the session lock on this thread while another thread measures: measureBlock must still
    // finish, and allocate nothing.
    {
        const juce::ScopedLock sessionLock (sessionState().lock);
        std::thread audio (
            [&]
            {
                // Created on the measuring thread, ahead of the calls it watches; the four calls
                // cover both untimed reasons, a fast block and a new maximum.
                RealtimeWatch watch;
                session.measureBlock (16, 48000.0, ticksFor (100.0));
                session.measureBlock (512, 48000.0, ticksFor (2000.0));
                session.measureBlock (512, 48000.0, ticksFor (10600.0)); // slow and a new maximum
                session.measureBlock (512, 0.0, ticksFor (10600.0));
                seen = watch.describe();
                done = true;
            });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        // The lock stays held throughout the wait, so done can only turn true if measureBlock gets
        // by without it.
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_TRUE (done.load());
        audio.join();
    }

    EXPECT_EQ (seen, "clean");
    EXPECT_EQ (session.blockCount.load(), 4u);
}

TEST_F (AudioHealthTest, TheSessionsEndReportsTheLastCounts)
{
    auto session = std::make_unique<Session> ("orvex", "1.0.0");
    session->oversizedBlockCount += 1;
    session->largestOversizedBlock = 2048;
    session->announcedBlockSize = 1024;
    // Destroying the session makes it report what is still counted, ahead of its closing line;
    // hence the heap object, which can end before the log is read.
    session.reset();

    const auto messages = logMessages();
    ASSERT_GE (messages.size(), 2u);
    EXPECT_EQ (messages[messages.size() - 2], "the host sent 1 blocks larger than announced (up to 2048 samples, announced 1024)");
    EXPECT_EQ (messages.back(), "end (clean)");
}

TEST_F (DiagTest, TheDiagnosticsThreadReportsWithoutBeingAsked)
{
    Session session ("orvex", "1.0.0");
    session.badSampleCount += 3;

    const auto message = std::string ("the output contained 3 samples that were NaN, infinite or absurdly large; they were silenced");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    // Polls because the report comes from another thread at a time the test doesn't control.
    while (countMessages (message) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // Exactly one: the report took the count of 3 with it, so a later round has nothing to repeat.
    EXPECT_EQ (countMessages (message), 1);
    EXPECT_EQ (session.badSampleCount.load(), 0u);
}
