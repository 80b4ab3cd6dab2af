#include "engine/dsp/OutputCeiling.h"
#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace orvex;
using namespace orvex::test;

namespace
{
/** Runs the channels through the ceiling in blocks of blockSize, in place. */
void run (OutputCeiling& ceiling, std::vector<std::vector<float>>& channels, int blockSize = 512)
{
    std::vector<float*> pointers;
    for (auto& ch : channels)
        pointers.push_back (ch.data());

    const auto numSamples = channels[0].size();
    juce::dsp::AudioBlock<float> whole (pointers.data(), pointers.size(), numSamples);

    for (size_t pos = 0; pos < numSamples; pos += (size_t) blockSize)
        ceiling.process (whole.getSubBlock (pos, std::min ((size_t) blockSize, numSamples - pos)));
}

/** The ceiling as a gain: the dB value limited to -12..0. */
double ceilingGain (double db)
{
    return std::pow (10.0, std::clamp (db, -12.0, 0.0) / 20.0);
}
} // namespace

TEST (OutputCeiling, FollowsTheSoftClipCurveAndNeverExceedsTheCeiling)
{
    // Random input from silence to 60 dB over full scale: every sample is c tanh (x / c).
    for (float ceilingDb : { 0.0f, -0.5f, -6.0f, -12.0f, -30.0f, 4.0f })
    {
        OutputCeiling ceiling;
        ceiling.prepare (48000.0, 2, 512);
        ceiling.setCeiling (ceilingDb);
        ceiling.reset(); // no ramp from the initial ceiling

        std::vector<std::vector<float>> channels{ makeNoise (20000, 1.0, 1), makeNoise (20000, 1.0, 2) };
        for (auto& ch : channels)
            for (size_t n = 0; n < ch.size(); ++n)
                ch[n] *= (float) std::pow (10.0, -3.0 + 6.0 * (double) n / (double) ch.size()); // -60 .. +60 dB
        channels[0][100] = 1.0e30f;
        channels[1][100] = -std::numeric_limits<float>::infinity();

        const auto input = channels;
        run (ceiling, channels, 333);

        const double c = ceilingGain (ceilingDb);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t n = 0; n < input[ch].size(); ++n)
            {
                const double x = input[ch][n];
                const double expected = std::isinf (x) ? std::copysign (c, x) : c * std::tanh (x / c);
                ASSERT_NEAR (channels[ch][n], expected, 1.0e-6 * std::abs (expected) + 1.0e-30) << ceilingDb << " " << x;
                ASSERT_LE (std::abs (channels[ch][n]), (float) c) << ceilingDb << " " << x;
            }
    }
}

TEST (OutputCeiling, SteadyStatePeaksAndMeter)
{
    struct Case
    {
        float ceilingDb;
        double amplitude, expectedPeak;
    };

    // Worked out by hand from c tanh (A / c), c = 10^(dB / 20):
    const Case cases[] = {
        { 0.0f, 1.0, 0.761594 },   // tanh (1)
        { -0.5f, 1.0, 0.741445 },  // c = 0.944061, tanh (1.059254) = 0.785378
        { -6.0f, 10.0, 0.501187 }, // saturated: the ceiling itself
        { -12.0f, 0.1, 0.095032 }, // c = 0.251189: 0.251189 tanh (0.398107)
        { -20.0f, 1.0, 0.251014 }, // limited to -12 dB: 0.251189 tanh (3.981072)
        { 3.0f, 1.0, 0.761594 },   // limited to 0 dB
    };

    for (const auto& c : cases)
    {
        OutputCeiling ceiling;
        ceiling.setCeiling (c.ceilingDb); // before prepare: taken at once
        ceiling.prepare (48000.0, 2, 480);

        // 1 kHz at 48 kHz puts a sample on every crest.
        std::vector<std::vector<float>> channels{ makeSine (1000.0, 48000.0, 4800, c.amplitude),
                                                  makeSine (1000.0, 48000.0, 4800, -c.amplitude) };
        run (ceiling, channels, 480);

        EXPECT_NEAR (peak (channels[0]), c.expectedPeak, 2.0e-6) << c.ceilingDb;
        EXPECT_NEAR (peak (channels[1]), c.expectedPeak, 2.0e-6) << c.ceilingDb;
        EXPECT_NEAR (ceiling.getPeakDb(), 20.0 * std::log10 (c.expectedPeak), 1.0e-4) << c.ceilingDb;
    }
}

TEST (OutputCeiling, CeilingChangesRampLinearlyOver50Milliseconds)
{
    struct Case
    {
        double rate;
        int expectedSteps; // floor (0.05 x rate), with rates below 8 kHz taken as 8 kHz
    };

    const Case cases[] = { { 44100.0, 2205 }, { 96000.0, 4800 }, { 192000.0 * 4, 38400 }, { 4000.0, 400 } };

    for (const auto& c : cases)
    {
        OutputCeiling ceiling;
        ceiling.prepare (c.rate, 2, 512);
        ceiling.setCeiling (0.0f);
        ceiling.reset();
        ceiling.setCeiling (-12.0f);

        // A huge input saturates the curve, so the output is the ceiling itself, sample by sample.
        const int length = c.expectedSteps + 1000;
        std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) length, 1.0e6f));
        run (ceiling, channels, 100);

        // The ramp adds a constant float step once per sample, so it may drift by up to half an ulp
        // of values below 1 (2^-25) per step; its last step lands on the target exactly.
        const double end = ceilingGain (-12.0);
        for (int n = 0; n < length; ++n)
        {
            const double expected = n < c.expectedSteps ? 1.0 + (end - 1.0) * (n + 1) / c.expectedSteps : end;
            const double drift = 1.0e-6 + std::ldexp (1.0, -25) * std::min (n + 1, c.expectedSteps);
            ASSERT_NEAR (channels[0][(size_t) n], expected, n < c.expectedSteps - 1 ? drift : 1.0e-7) << c.rate << " " << n;
            ASSERT_EQ (channels[1][(size_t) n], channels[0][(size_t) n]) << "both channels share one ramp";
        }
        EXPECT_GT (channels[0][(size_t) c.expectedSteps - 2] - channels[0][(size_t) c.expectedSteps - 1],
                   0.5 * (1.0 - end) / c.expectedSteps);
    }
}

TEST (OutputCeiling, ResetEndsARampAtItsTarget)
{
    OutputCeiling ceiling;
    ceiling.prepare (48000.0, 1, 512);
    ceiling.setCeiling (0.0f);
    ceiling.reset();
    ceiling.setCeiling (-6.0f);
    ceiling.reset();

    std::vector<std::vector<float>> channels{ std::vector<float> (16, 100.0f) };
    run (ceiling, channels);
    EXPECT_NEAR (channels[0][0], ceilingGain (-6.0), 1.0e-6);
}

TEST (OutputCeiling, SilenceEmptyBlocksAndExtraChannels)
{
    OutputCeiling ceiling;
    ceiling.prepare (48000.0, 1, 512);
    ceiling.setCeiling (-0.5f);
    ceiling.reset();

    std::vector<std::vector<float>> loud{ std::vector<float> (64, 1.0f) };
    run (ceiling, loud);
    const float loudDb = ceiling.getPeakDb();
    EXPECT_NEAR (loudDb, 20.0 * std::log10 (0.741445), 1.0e-3);

    // A block without samples leaves the meter alone.
    float* none[] = { loud[0].data() };
    ceiling.process (juce::dsp::AudioBlock<float> (none, 1, 0));
    EXPECT_EQ (ceiling.getPeakDb(), loudDb);

    // Silence stays silence and reads -100 dB; a channel beyond the prepared one is not touched.
    std::vector<std::vector<float>> channels{ std::vector<float> (64, 0.0f), std::vector<float> (64, 5.0f) };
    run (ceiling, channels);
    EXPECT_EQ (channels[0], std::vector<float> (64, 0.0f));
    EXPECT_EQ (channels[1], std::vector<float> (64, 5.0f));
    EXPECT_EQ (ceiling.getPeakDb(), -100.0f);

    // A count of 0 channels at prepare means one.
    OutputCeiling zeroChannels;
    zeroChannels.prepare (48000.0, 0, 512);
    zeroChannels.setCeiling (0.0f);
    zeroChannels.reset();
    std::vector<std::vector<float>> one{ std::vector<float> (8, 2.0f) };
    run (zeroChannels, one);
    EXPECT_NEAR (one[0][0], std::tanh (2.0), 1.0e-6);
}

TEST (OutputCeiling, ProcessIsRealtimeSafe)
{
    OutputCeiling ceiling;
    ceiling.prepare (96000.0, 2, 1024);
    ceiling.setCeiling (-3.0f);

    std::vector<std::vector<float>> channels{ makeNoise (1024, 2.0, 1), makeNoise (1024, 2.0, 2) };
    float* pointers[] = { channels[0].data(), channels[1].data() };
    juce::dsp::AudioBlock<float> block (pointers, 2, 1024);

    RealtimeWatch watch;
    for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 17, (size_t) 1024 })
    {
        ceiling.setCeiling (n % 2 == 0 ? -12.0f : 0.0f);
        ceiling.process (block.getSubBlock (0, n));
    }
    ASSERT_TRUE (watch.isClean()) << watch.describe();
}

//==================================================================================================
/** A host-rate block after down-sampling: its samples that lie beyond the ceiling the clipper used at
    their place are set to it, every other sample stays exactly as it was. */
class CeilingHold : public ::testing::Test
{
protected:
    /** Clips factor x numSamples huge samples (so the clipper's output is its ceiling, sample by
        sample) and returns that output; rampOfBlock is the ramp that the block started from. */
    std::vector<float> clipHugeBlock (int factor, int numSamples)
    {
        rampOfBlock = ceiling.getRampForNextBlock();
        std::vector<float> oversampled ((size_t) (factor * numSamples), 1.0e6f);
        float* pointer[] = { oversampled.data() };
        ceiling.process (juce::dsp::AudioBlock<float> (pointer, 1, oversampled.size()));
        return oversampled;
    }

    OutputCeiling ceiling;
    OutputCeiling::CeilingRamp rampOfBlock;
};

TEST_F (CeilingHold, TouchesOnlySamplesBeyondTheCeiling)
{
    ceiling.prepare (192000.0, 2, 2048);
    ceiling.setCeiling (-3.0f);
    ceiling.reset();
    const float c = clipHugeBlock (4, 8)[0];
    ASSERT_FLOAT_EQ (c, (float) ceilingGain (-3.0));

    const std::vector<float> left{ 0.0f, 0.1f, -0.5f, c, -c, std::nextafter (c, 2.0f), 1.3f, -7.0f };
    const std::vector<float> right{ 2.0f, -c * 1.0001f, 0.7f, -0.7f, 1.0e-30f, c * 0.999f, -1.0f, 0.3f };
    auto l = left, r = right;
    float* pointers[] = { l.data(), r.data() };
    ceiling.holdDownsampled (juce::dsp::AudioBlock<float> (pointers, 2, 8), 4, rampOfBlock);

    for (size_t n = 0; n < 8; ++n)
    {
        EXPECT_EQ (l[n], std::abs (left[n]) > c ? std::copysign (c, left[n]) : left[n]) << n;
        EXPECT_EQ (r[n], std::abs (right[n]) > c ? std::copysign (c, right[n]) : right[n]) << n;
    }
}

TEST_F (CeilingHold, FollowsARampOfTheCeilingAtEveryFactor)
{
    for (const int factor : { 1, 2, 4 })
    {
        for (const float target : { -12.0f, 0.0f })
        {
            SCOPED_TRACE (juce::String (factor) + "x, to " + juce::String (target) + " dB");
            ceiling.prepare (48000.0 * factor, 1, 512 * factor);
            ceiling.setCeiling (-6.0f);
            ceiling.reset();
            ceiling.setCeiling (target);

            // Blocks that start before, within and at the end of the 50 ms ramp.
            for (int block = 0; block < 6; ++block)
            {
                const int numSamples = 500;
                const auto used = clipHugeBlock (factor, numSamples);

                std::vector<float> hot ((size_t) numSamples, 3.0f), quiet ((size_t) numSamples, 0.2f);
                float* pointers[] = { hot.data(), quiet.data() };
                ceiling.holdDownsampled (juce::dsp::AudioBlock<float> (pointers, 2, (size_t) numSamples), factor, rampOfBlock);

                for (int n = 0; n < numSamples; ++n)
                {
                    // The smallest ceiling among the sample's oversampled samples.
                    const auto group = used.begin() + n * factor;
                    ASSERT_EQ (hot[(size_t) n], *std::min_element (group, group + factor)) << "block " << block << ", sample " << n;
                    ASSERT_EQ (quiet[(size_t) n], 0.2f);
                }
            }
        }
    }
}

TEST_F (CeilingHold, IsRealtimeSafe)
{
    ceiling.prepare (96000.0, 2, 1024);
    std::vector<std::vector<float>> channels{ makeNoise (1024, 2.0, 1), makeNoise (1024, 2.0, 2) };
    float* pointers[] = { channels[0].data(), channels[1].data() };
    juce::dsp::AudioBlock<float> block (pointers, 2, 1024);

    RealtimeWatch watch;
    for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 17, (size_t) 512 })
    {
        ceiling.setCeiling (n % 2 == 0 ? -12.0f : 0.0f);
        const auto ramp = ceiling.getRampForNextBlock();
        ceiling.process (block.getSubBlock (0, 2 * n));
        ceiling.holdDownsampled (block.getSubBlock (0, n), 2, ramp);
    }
    ASSERT_TRUE (watch.isClean()) << watch.describe();
}
