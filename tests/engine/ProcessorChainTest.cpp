// The processing chain in the process itself, where the host layer cannot reach: recovery from
// non-finite samples without allocating, the bypass after a re-preparation, the sub stage's
// threshold, and SUB and AIR switching off and on without a click.
#include "ProcessorTestSupport.h"

#include "helpers/RealtimeWatch.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace orvex::test
{
namespace
{
using Access = OrvexAudioProcessorTestAccess;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A stereo stream of noise and a low tone, cut into blocks on demand. */
struct Stream
{
    explicit Stream (int totalBlocks, float amplitude = 0.3f)
        : audio (2, totalBlocks * blockSize)
    {
        std::mt19937 random (4);
        std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < audio.getNumSamples(); ++n)
                audio.setSample (c, n, uniform (random) + amplitude * std::sin (0.01f * (float) n));
    }

    juce::AudioBuffer<float> block (int index) const
    {
        juce::AudioBuffer<float> b (2, blockSize);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, audio, c, index * blockSize, blockSize);
        return b;
    }

    juce::AudioBuffer<float> audio;
};

void setUp (OrvexAudioProcessor& p, int oversampling, std::initializer_list<std::pair<const char*, float>> settings)
{
    for (const auto& [id, value] : settings)
        setParameter (p, id, value);
    setParameter (p, "oversampling", (float) oversampling);
    pumpUntil ([&p] { return !p.isUpdatePending(); }, 10000);
    p.prepareToPlay (rate, blockSize);
}

float rmsOf (const juce::AudioBuffer<float>& b)
{
    return std::sqrt (0.5f * (b.getRMSLevel (0, 0, b.getNumSamples()) * b.getRMSLevel (0, 0, b.getNumSamples()) +
                              b.getRMSLevel (1, 0, b.getNumSamples()) * b.getRMSLevel (1, 0, b.getNumSamples())));
}

struct BadBlock
{
    const char* what;
    std::function<void (juce::AudioBuffer<float>&)> spoil;
};

const BadBlock badBlocks[]{
    { "a NaN", [] (juce::AudioBuffer<float>& b) { b.setSample (0, 200, std::numeric_limits<float>::quiet_NaN()); } },
    { "an infinity", [] (juce::AudioBuffer<float>& b) { b.setSample (1, 5, -std::numeric_limits<float>::infinity()); } },
    { "a block so loud that the stages overflow",
      [] (juce::AudioBuffer<float>& b)
      {
          for (int c = 0; c < 2; ++c)
              for (int n = 0; n < b.getNumSamples(); ++n)
                  b.setSample (c, n, n % 2 == 0 ? 3.0e38f : -3.0e38f);
      } },
};

TEST (ChainRecovery, PlaysOnNormallyAfterABadBlockRealtimeSafe)
{
    const Stream stream (40);
    juce::MidiBuffer midi;

    for (const auto& bad : badBlocks)
    {
        for (int oversampling = 0; oversampling < 3; ++oversampling)
        {
            for (const float mix : { 100.0f, 40.0f, 0.0f })
            {
                SCOPED_TRACE (juce::String (bad.what) + ", oversampling " + juce::String (oversampling) + ", mix " + juce::String (mix));
                OrvexAudioProcessor p, reference;
                for (auto* q : { &p, &reference })
                    setUp (*q, oversampling,
                           { { "subBoost", 100.0f },
                             { "warmth", 100.0f },
                             { "punch", 100.0f },
                             { "luster", 100.0f },
                             { "air", 100.0f },
                             { "inputGain", 12.0f },
                             { "mix", mix } });

                for (int i = 0; i < 40; ++i)
                {
                    auto block = stream.block (i);
                    auto referenceBlock = stream.block (i);
                    reference.processBlock (referenceBlock, midi);
                    if (i == 20)
                        bad.spoil (block);

                    RealtimeWatch watch;
                    p.processBlock (block, midi);
                    ASSERT_TRUE (watch.isClean()) << watch.describe() << ", block " << i;
                    ASSERT_TRUE (allFinite (block));

                    // From the second block after the bad one, the level is as if nothing had happened.
                    // From the block after the bad one the plug-in plays at its usual level; once its
                    // detectors have settled again (100 ms) as if nothing had happened.
                    const float ratio = rmsOf (block) / rmsOf (referenceBlock);
                    if (i >= 21)
                    {
                        EXPECT_GT (ratio, 0.7f) << "block " << i;
                        EXPECT_LT (ratio, 1.5f) << "block " << i;
                    }
                    if (i >= 30)
                    {
                        EXPECT_NEAR (ratio, 1.0f, 0.05f) << "block " << i;
                    }
                }
            }
        }
    }
}

TEST (ChainRecovery, BypassedTheOutputIsTheDryInputAgainFromTheSecondBlock)
{
    const Stream stream (30);
    juce::MidiBuffer midi;

    for (const auto& bad : badBlocks)
    {
        for (int oversampling = 0; oversampling < 3; ++oversampling)
        {
            SCOPED_TRACE (juce::String (bad.what) + ", oversampling " + juce::String (oversampling));
            OrvexAudioProcessor p;
            setUp (p, oversampling, { { "punch", 100.0f }, { "luster", 100.0f }, { "bypass", 1.0f } });
            const int latency = p.getLatencySamples();

            juce::AudioBuffer<float> output (2, stream.audio.getNumSamples());
            for (int i = 0; i < 30; ++i)
            {
                auto block = stream.block (i);
                if (i == 10)
                    bad.spoil (block);
                p.processBlock (block, midi);
                for (int c = 0; c < 2; ++c)
                    output.copyFrom (c, i * blockSize, block, c, 0, blockSize);
            }

            for (int c = 0; c < 2; ++c)
                for (int n = 12 * blockSize; n < output.getNumSamples(); ++n)
                    ASSERT_EQ (output.getSample (c, n), stream.audio.getSample (c, n - latency)) << "channel " << c << ", sample " << n;
        }
    }
}

TEST (ChainBypass, PreparedWhileBypassedTheOutputIsTheDrySignalFromTheFirstSample)
{
    // Wet and dry differ plainly: heavy drive under a low ceiling.
    OrvexAudioProcessor p;
    setUp (p, 0, { { "warmth", 100.0f }, { "outCeiling", -6.0f }, { "punch", 100.0f } });

    const Stream stream (20, 0.4f);
    juce::MidiBuffer midi;
    for (int i = 0; i < 10; ++i)
    {
        auto block = stream.block (i);
        p.processBlock (block, midi);
    }

    // The host stops, the user bypasses, the host prepares again (a new rate or block size, say).
    p.releaseResources();
    setParameter (p, "bypass", 1.0f);
    p.prepareToPlay (rate, blockSize);

    for (int i = 10; i < 20; ++i)
    {
        auto block = stream.block (i);
        p.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                ASSERT_EQ (block.getSample (c, n), stream.audio.getSample (c, i * blockSize + n)) << "block " << i << ", sample " << n;
    }
}

TEST (ChainBypass, EngagingCrossfadesOverTwentyMillisecondsToTheUntouchedInput)
{
    OrvexAudioProcessor p;
    setUp (p, 0, { { "warmth", 100.0f }, { "air", 100.0f }, { "outputGain", -6.0f } });

    const Stream stream (30);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> output (2, stream.audio.getNumSamples());
    for (int i = 0; i < 30; ++i)
    {
        if (i == 10)
            setParameter (p, "bypass", 1.0f);
        auto block = stream.block (i);
        p.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, i * blockSize, block, c, 0, blockSize);
    }

    EXPECT_TRUE (p.isBypassed());
    const int rampEnd = 10 * blockSize + 960; // floor (0.02 x 48000) steps
    EXPECT_NE (output.getSample (0, rampEnd - 100), stream.audio.getSample (0, rampEnd - 100)) << "still fading";
    for (int c = 0; c < 2; ++c)
        for (int n = rampEnd; n < output.getNumSamples(); ++n)
            ASSERT_EQ (output.getSample (c, n), stream.audio.getSample (c, n)) << "sample " << n;
}

TEST (ChainSubStage, AtOneHundredthOfAPercentTheStageStaysOut)
{
    const Stream stream (20);
    juce::MidiBuffer midi;
    std::vector<float> outputs[3];
    const float amounts[]{ 0.0f, 0.01f, 0.02f };

    for (int k = 0; k < 3; ++k)
    {
        OrvexAudioProcessor p;
        setUp (p, 1, { { "subBoost", amounts[k] } });
        for (int i = 0; i < 20; ++i)
        {
            auto block = stream.block (i);
            p.processBlock (block, midi);
            outputs[k].insert (outputs[k].end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        }
    }

    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_NE (outputs[0], outputs[2]);
}

/** Renders the signal (channel, sample index) through a processor at the oversampling index, with
    the parameter set to the given amounts from the given blocks on; every block is checked for
    real-time safety. */
juce::AudioBuffer<float> renderWithAmounts (int oversampling, const char* id, const std::function<float (int, int)>& signal,
                                            int totalBlocks, const std::vector<std::pair<int, float>>& amounts)
{
    OrvexAudioProcessor p;
    setUp (p, oversampling, { { id, amounts.front().second } });

    juce::AudioBuffer<float> output (2, totalBlocks * blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < totalBlocks; ++i)
    {
        for (const auto& [block, amount] : amounts)
            if (block == i && i > 0)
                setParameter (p, id, amount);

        juce::AudioBuffer<float> audio (2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                audio.setSample (c, n, signal (c, i * blockSize + n));

        RealtimeWatch watch;
        p.processBlock (audio, midi);
        EXPECT_TRUE (watch.isClean()) << watch.describe() << ", block " << i;

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, i * blockSize, audio, c, 0, blockSize);
    }
    return output;
}

/** The largest |x[n] - x[n - 1]| on either channel from the sample on. */
float largestStep (const juce::AudioBuffer<float>& audio, int from)
{
    float largest = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int n = std::max (1, from); n < audio.getNumSamples(); ++n)
            largest = std::max (largest, std::abs (audio.getSample (c, n) - audio.getSample (c, n - 1)));
    return largest;
}

TEST (ChainSkippedStages, SubAndAirGoToZeroAndBackWithoutAClickAtEveryFactor)
{
    // Below 0.0001 the sub stage and AIR are skipped; their high-passes (26 Hz in the sub stage, bass
    // mono on AIR's side signal) must not vanish or come back within one sample.
    const double pi = juce::MathConstants<double>::pi;
    struct Case
    {
        const char* id;
        std::function<float (int, int)> signal;
    };
    const Case cases[]{
        { "subBoost", [pi] (int, int n) { return (float) (0.5 * std::sin (2.0 * pi * 50.0 * n / rate)); } },
        { "air", [pi] (int c, int n) { return (float) (0.5 * std::sin (2.0 * pi * 60.0 * n / rate + 0.5 * pi * c)); } },
    };

    // 0.02 % and 0, with one switch back while the fade of the previous one still runs.
    const std::vector<std::pair<int, float>> amounts{ { 0, 0.02f }, { 12, 0.0f }, { 13, 0.02f }, { 30, 0.0f }, { 50, 0.02f } };
    const int totalBlocks = 70;

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> input (2, totalBlocks * blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < input.getNumSamples(); ++n)
                input.setSample (ch, n, c.signal (ch, n));
        const float inputStep = largestStep (input, 1);

        for (int oversampling = 0; oversampling < 3; ++oversampling)
        {
            SCOPED_TRACE (juce::String (c.id) + ", oversampling " + juce::String (oversampling));
            const auto output = renderWithAmounts (oversampling, c.id, c.signal, totalBlocks, amounts);
            const auto neverOn = renderWithAmounts (oversampling, c.id, c.signal, totalBlocks, { { 0, 0.0f } });

            // Past the fade-in of the gains at the start.
            const int from = 10 * blockSize;
            EXPECT_LT (largestStep (output, from), 2.0f * inputStep);

            // The stage changes the signal so much that switching it within one sample would click.
            float difference = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int n = from; n < 12 * blockSize; ++n)
                    difference = std::max (difference, std::abs (output.getSample (ch, n) - neverOn.getSample (ch, n)));
            ASSERT_GT (difference, 10.0f * inputStep);

            // Off and past the fade, the output is that of a stage that never ran, but for what the
            // states of the rest of the chain still remember.
            float offDifference = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 45 * blockSize; n < 50 * blockSize; ++n)
                    offDifference = std::max (offDifference, std::abs (output.getSample (ch, n) - neverOn.getSample (ch, n)));
            EXPECT_LT (offDifference, 1.0e-3f);
        }
    }
}

TEST (ChainHostBypass, ThePluginsOwnPathGivesTheDelayedInputWhileTheHostBypasses)
{
    for (int oversampling = 0; oversampling < 3; ++oversampling)
    {
        SCOPED_TRACE (oversampling);
        OrvexAudioProcessor p;
        setUp (p, oversampling, { { "warmth", 100.0f }, { "punch", 100.0f } });
        const int latency = p.getLatencySamples();

        const Stream stream (30);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> output (2, stream.audio.getNumSamples());
        for (int i = 0; i < 30; ++i)
        {
            auto block = stream.block (i);
            if (i < 10)
                p.processBlock (block, midi);
            else
                p.processBlockBypassed (block, midi);
            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, i * blockSize, block, c, 0, blockSize);
        }

        for (int c = 0; c < 2; ++c)
            for (int n = 10 * blockSize + 960; n < output.getNumSamples(); ++n)
                ASSERT_EQ (output.getSample (c, n), stream.audio.getSample (c, n - latency)) << "sample " << n;

        // Host-bypassed blocks are scrubbed like any other.
        juce::AudioBuffer<float> bad (2, blockSize);
        bad.clear();
        bad.setSample (0, 0, 2.0e6f);
        p.processBlockBypassed (bad, midi);
        EXPECT_TRUE (allFinite (bad));
        EXPECT_LT (bad.getMagnitude (0, blockSize), 1.0e6f);
    }
}

TEST (ChainHostBypass, AFactorSwitchWhileTheHostBypassesMovesTheDelayedInputToTheNewLatencyAtOnce)
{
    // The host bypass's delay keeps the input across a switch of the factor: from the first sample
    // after it, the output is the input from the new latency back (samples are skipped or repeated,
    // with no gap of silence), while the wet chain and the plug-in's dry path start afresh.
    OrvexAudioProcessor p;
    setUp (p, 0, { { "warmth", 100.0f }, { "luster", 100.0f } });

    struct Stage
    {
        int oversampling, latency;
    };
    const Stage stages[] = { { 0, 0 }, { 2, 38 }, { 1, 31 }, { 2, 38 }, { 0, 0 } };
    constexpr int blocksPerStage = 6;

    const Stream stream (5 * blocksPerStage);
    juce::MidiBuffer midi;
    int blockIndex = 0;
    for (const auto& stage : stages)
    {
        SCOPED_TRACE (stage.oversampling);
        setParameter (p, "oversampling", (float) stage.oversampling);
        ASSERT_TRUE (pumpUntil ([&p] { return !p.isUpdatePending(); }, 10000));
        ASSERT_EQ (p.getLatencySamples(), stage.latency);

        for (int i = 0; i < blocksPerStage; ++i, ++blockIndex)
        {
            auto block = stream.block (blockIndex);
            p.processBlockBypassed (block, midi);

            const int first = blockIndex * blockSize;
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < blockSize; ++n)
                    if (first + n >= 960) // the 20 ms crossfade into the host's bypass is over
                    {
                        ASSERT_EQ (block.getSample (c, n),
                                   first + n >= stage.latency ? stream.audio.getSample (c, first + n - stage.latency) : 0.0f)
                            << "sample " << first + n;
                    }
        }
    }
}
} // namespace
} // namespace orvex::test
