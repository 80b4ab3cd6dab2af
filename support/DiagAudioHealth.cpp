// The audio-health counters of Session: fed on the audio thread, reported on the diagnostics thread.
#include "support/DiagSession.h"

#include "support/CrashHandler.h"

#include "support/SwallowExceptions.h"

namespace Kelvoran::Diag
{
namespace
{
constexpr int minTimedBlock = 32;
constexpr double slowPercent = 90.0;

// Raises the stored value to candidate if it is smaller; lock-free, safe against concurrent raisers.
template <typename Value>
void raiseTo (std::atomic<Value>& stored, Value candidate) noexcept
{
    auto current = stored.load (std::memory_order_relaxed);

    while (current < candidate && !stored.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
    {
    }
}
} // namespace

double Session::measureBlock (int numSamples, double rate, juce::int64 elapsedTicks) noexcept
{
    // Once per audio thread, with a stack prepared beforehand: a stack overflow there still leaves
    // a crash report in the standalone application.
    useCrashStackOnThisThread();

    blockCount.fetch_add (1, std::memory_order_relaxed);

    // Tiny blocks are dominated by fixed costs and say nothing about the load. A rate that is not a
    // positive number (NaN included) cannot give a block length.
    if (!(rate > 0.0) || numSamples < minTimedBlock)
        return 0.0;

    const double micros = (double) elapsedTicks * 1000000.0 / (double) juce::Time::getHighResolutionTicksPerSecond();
    const double percent = 100.0 * micros / ((double) numSamples / rate * 1000000.0);

    if (percent > slowPercent)
        slowBlockCount.fetch_add (1, std::memory_order_relaxed);

    raiseTo (worstBlockPercent, percent);
    raiseTo (worstBlockMicros, (juce::int64) micros);
    return percent;
}

void Session::reportHealth()
{
    const auto blocks = blockCount.exchange (0);
    const auto slow = slowBlockCount.exchange (0);
    const auto bad = badSampleCount.exchange (0);
    const auto oversized = oversizedBlockCount.exchange (0);
    const auto largest = largestOversizedBlock.exchange (0);
    const auto percent = worstBlockPercent.exchange (0.0);
    const auto micros = worstBlockMicros.exchange (0);

    // Out of memory while building a message: these counts are lost, the next report goes on.
    swallowExceptions ([&] { logHealth (blocks, slow, bad, oversized, largest, percent, micros); });
}

void Session::logHealth (juce::uint32 blocks, juce::uint32 slow, juce::uint32 bad, juce::uint32 oversized, juce::int32 largest,
                         double percent, juce::int64 micros)
{
    if (bad != 0)
        log (tag, Level::error,
             "the output contained " + juce::String (bad) + " samples that were NaN, infinite or absurdly large; they were silenced");

    if (oversized != 0)
        log (tag, Level::warn,
             "the host sent " + juce::String (oversized) + " blocks larger than announced (up to " + juce::String (largest) +
                 " samples, announced " + juce::String (announcedBlockSize.load (std::memory_order_relaxed)) + ")");

    if (slow != 0)
        log (tag, Level::warn,
             juce::String (slow) + " of " + juce::String (blocks) + " audio blocks used more than 90% of the time they had (worst " +
                 juce::String (percent, 0) + "%, " + juce::String ((double) micros / 1000.0, 2) + " ms) at " +
                 juce::String (sampleRate.load (std::memory_order_relaxed), 0) + " Hz, block " +
                 juce::String (announcedBlockSize.load (std::memory_order_relaxed)) +
                 " - the computer may be too busy, or the buffer too small");
}

} // namespace Kelvoran::Diag
