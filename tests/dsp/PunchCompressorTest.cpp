#include "engine/dsp/PunchCompressor.h"
#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvex;
using namespace orvex::test;

namespace
{
using Channels = std::vector<std::vector<float>>;

struct View
{
    std::vector<float*> pointers;

    explicit View (Channels& channels)
    {
        for (auto& ch : channels)
            pointers.push_back (ch.data());
    }

    juce::dsp::AudioBlock<float> block (size_t start, size_t length)
    {
        return juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), start + length).getSubBlock (start, length);
    }
};

/** Runs three bands through process in blocks of blockSize, in place. */
void run (PunchCompressor& punch, Channels& low, Channels& mid, Channels& high, int blockSize = 512)
{
    View l (low), m (mid), h (high);
    const auto numSamples = low[0].size();

    for (size_t pos = 0; pos < numSamples; pos += (size_t) blockSize)
    {
        const auto n = std::min ((size_t) blockSize, numSamples - pos);
        punch.process (l.block (pos, n), m.block (pos, n), h.block (pos, n));
    }
}

/** Runs one band through processBand, in place. */
void runBand (PunchCompressor& punch, int band, Channels& channels, int blockSize = 512)
{
    View v (channels);
    const auto numSamples = channels[0].size();

    for (size_t pos = 0; pos < numSamples; pos += (size_t) blockSize)
        punch.processBand (band, v.block (pos, std::min ((size_t) blockSize, numSamples - pos)));
}

juce::dsp::ProcessSpec specFor (double rate, int numChannels)
{
    return { rate, 512, (juce::uint32) numChannels };
}

/** Each band's settings at amounts 0, 0.5 and 1, worked out by hand from the band table. */
struct Settings
{
    double thresholdDb, ratio, attackMs, makeupDb;
};

constexpr double releaseMs[3] = { 220.0, 110.0, 55.0 };

// clang-format off
const Settings settingsAt[3][3] = {
    // low                          mid                             high
    { { -2.0, 1.0, 8.0, 0.0 },      { -4.0, 1.0, 4.0, 0.0 },        { -7.0, 1.0, 0.8, 0.0 } },       // amount 0
    { { -11.0, 2.2, 5.0, 3.6 },     { -15.0, 2.6, 2.5, 5.5385 },    { -19.5, 3.0, 0.5, 7.8 } },      // amount 0.5
    { { -20.0, 3.4, 2.0, 8.4706 },  { -26.0, 4.2, 1.0, 11.8857 },   { -32.0, 5.0, 0.2, 15.36 } },    // amount 1
};
// clang-format on

/** A feed-forward peak compressor as the framework documents it: envelope e = |x| + c (e - |x|) with
    c = exp (-2 pi 1000 / (time in ms x rate)), the attack time while |x| exceeds e and the release
    time otherwise, gain (e / T)^(1 / R - 1) from the threshold T up, then the make-up gain. */
std::vector<double> referenceCompressor (const std::vector<float>& input, double rate, const Settings& s, double release)
{
    const double attackC = std::exp (-2.0 * pi * 1000.0 / (s.attackMs * rate));
    const double releaseC = std::exp (-2.0 * pi * 1000.0 / (release * rate));
    const double threshold = dbToGain (s.thresholdDb);
    double e = 0.0;

    std::vector<double> out (input.size());
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double level = std::abs ((double) input[n]);
        e = level + (level > e ? attackC : releaseC) * (e - level);
        const double gain = e < threshold ? 1.0 : std::pow (e / threshold, 1.0 / s.ratio - 1.0);
        out[n] = input[n] * gain * dbToGain (s.makeupDb);
    }
    return out;
}

/** Constant levels in dB relative to the threshold, each held for the given seconds. */
std::vector<float> steps (double rate, double thresholdDb, std::initializer_list<std::pair<double, double>> levels, float sign = 1.0f)
{
    std::vector<float> out;
    for (const auto& [relativeDb, seconds] : levels)
        out.insert (out.end(), (size_t) (seconds * rate), sign * (float) dbToGain (thresholdDb + relativeDb));
    return out;
}
} // namespace

TEST (PunchCompressor, AmountZeroLeavesEveryBandUnchanged)
{
    // Noise peaking 6 dB over full scale, far above every threshold at amount 0: ratio 1 and make-up
    // 0 dB give exactly the input.
    for (float amount : { 0.0f, -1.0f })
        for (bool setAfterPrepare : { true, false })
        {
            PunchCompressor punch;
            punch.prepare (specFor (96000.0, 2));
            if (setAfterPrepare)
                punch.setAmount (amount);

            Channels low{ makeNoise (9600, 2.0, 1), makeNoise (9600, 2.0, 2) };
            Channels mid{ makeNoise (9600, 2.0, 3), makeNoise (9600, 2.0, 4) };
            Channels high{ makeNoise (9600, 2.0, 5), makeNoise (9600, 2.0, 6) };
            const auto inLow = low, inMid = mid, inHigh = high;
            run (punch, low, mid, high, 100);

            EXPECT_EQ (low, inLow) << amount;
            EXPECT_EQ (mid, inMid) << amount;
            EXPECT_EQ (high, inHigh) << amount;
        }

    // prepare takes the module back to amount 0.
    PunchCompressor punch;
    punch.prepare (specFor (48000.0, 1));
    punch.setAmount (1.0f);
    punch.prepare (specFor (48000.0, 1));
    Channels low{ makeNoise (4800, 1.0, 7) }, mid = low, high = low;
    const auto input = low;
    run (punch, low, mid, high);
    EXPECT_EQ (low, input);
    EXPECT_EQ (high, input);
}

TEST (PunchCompressor, StaticCurveFollowsThresholdRatioAndMakeUp)
{
    // Held levels 6 dB under, 6 dB over and 12 dB over the threshold: once settled the output is
    // L + M under the threshold and T + (L - T) / R + M over it.
    struct Case
    {
        float amount;
        int row;
    };

    const Case cases[] = { { 0.0f, 0 }, { 0.5f, 1 }, { 1.0f, 2 }, { 2.0f, 2 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
        for (int band = 0; band < 3; ++band)
        {
            const auto& s = settingsAt[c.row][band];

            for (double relativeDb : { -6.0, 6.0, 12.0 })
            {
                PunchCompressor punch;
                punch.prepare (specFor (rate, 2));
                punch.setAmount (c.amount);

                Channels channels{ steps (rate, s.thresholdDb, { { relativeDb, 1.0 } }),
                                   steps (rate, s.thresholdDb, { { relativeDb, 1.0 } }, -1.0f) };
                runBand (punch, band, channels, 480);

                const double levelDb = s.thresholdDb + relativeDb;
                const double expectedDb = (relativeDb < 0.0 ? levelDb : s.thresholdDb + relativeDb / s.ratio) + s.makeupDb;
                EXPECT_NEAR (gainToDb (channels[0].back()), expectedDb, 2.0e-3) << c.amount << " band " << band << " at " << relativeDb;
                EXPECT_NEAR (gainToDb (-channels[1].back()), expectedDb, 2.0e-3) << c.amount << " band " << band << " at " << relativeDb;
                EXPECT_NEAR (punch.getBandLevelDb (band), expectedDb, 2.0e-3) << c.amount << " band " << band;
            }
        }
}

TEST (PunchCompressor, AttackAndReleaseFollowTheAmount)
{
    // A step up from silence, a step down that stays above the threshold and one below it, compared
    // sample by sample with a reference compressor that has the band's settings.
    const double rate = 96000.0;

    for (int row : { 0, 1, 2 })
    {
        const float amount = 0.5f * (float) row;
        PunchCompressor punch;
        punch.prepare (specFor (rate, 1));
        punch.setAmount (amount);

        Channels bands[3];
        for (int band = 0; band < 3; ++band)
            bands[band] = { steps (rate, settingsAt[row][band].thresholdDb,
                                   { { -40.0, 0.01 }, { 15.0, 0.05 }, { 4.0, 0.3 }, { -8.0, 0.4 } }) };

        const Channels input[3] = { bands[0], bands[1], bands[2] };
        run (punch, bands[0], bands[1], bands[2], 256);

        for (int band = 0; band < 3; ++band)
        {
            const auto expected = referenceCompressor (input[band][0], rate, settingsAt[row][band], releaseMs[band]);
            double worst = 0.0;
            for (size_t n = 0; n < expected.size(); ++n)
                worst = std::max (worst, std::abs (bands[band][0][n] - expected[n]) / std::abs (expected[n]));
            EXPECT_LT (worst, 1.0e-4) << "amount " << amount << " band " << band;
        }
    }
}

TEST (PunchCompressor, GainReductionMeterTracksTheDetector)
{
    const double rate = 48000.0;

    // Amount 1, low band held at 1.0: the detector reaches 1 (0 dB), 20 dB over the threshold, so the
    // estimate is -20 (1 - 1 / 3.4) = -14.118 dB; the output reads -20 + 20 / 3.4 + 8.4706 = -5.647 dB.
    {
        PunchCompressor punch;
        punch.prepare (specFor (rate, 1));
        punch.setAmount (1.0f);
        Channels held{ std::vector<float> (48000, 1.0f) };
        runBand (punch, 0, held);
        EXPECT_NEAR (punch.getGainReductionDb (0), -14.118, 1.0e-3);
        EXPECT_NEAR (punch.getBandLevelDb (0), -5.647, 1.0e-3);
    }

    // Mid band at amount 0.5 (attack 2.5 ms, release 110 ms, threshold -15 dB, ratio 2.6), stereo at
    // 0.5. The meter's detector is a one-pole with time constant attack x rate samples that runs
    // through channel 0's samples and then channel 1's: 48 samples per channel are 96 steps.
    const double thresholdDb = -15.0, ratio = 2.6;
    const auto estimate = [&] (double envelope) { return -std::max (0.0, gainToDb (envelope) - thresholdDb) * (1.0 - 1.0 / ratio); };

    PunchCompressor punch;
    punch.prepare (specFor (rate, 2));
    punch.setAmount (0.5f);

    Channels burst (2, std::vector<float> (48, 0.5f));
    runBand (punch, 1, burst, 48);
    const double attackEnvelope = 0.5 * (1.0 - std::exp (-96.0 / (2.5e-3 * rate)));
    EXPECT_NEAR (punch.getGainReductionDb (1), estimate (attackEnvelope), 1.0e-3);

    Channels quiet (2, std::vector<float> (240, 0.0f));
    runBand (punch, 1, quiet, 240);
    const double releasedEnvelope = attackEnvelope * std::exp (-480.0 / (110.0e-3 * rate));
    EXPECT_NEAR (punch.getGainReductionDb (1), estimate (releasedEnvelope), 1.0e-3);
    EXPECT_EQ (punch.getBandLevelDb (1), -100.0f);

    // Once the detector has fallen under the threshold the estimate is 0.
    Channels silence (2, std::vector<float> (48000, 0.0f));
    runBand (punch, 1, silence);
    EXPECT_EQ (punch.getGainReductionDb (1), 0.0f);
    EXPECT_EQ (punch.getBandLevelDb (1), -100.0f);

    // Bands keep their own detectors: the low and high bands never saw a signal.
    EXPECT_EQ (punch.getGainReductionDb (0), 0.0f);
    EXPECT_EQ (punch.getGainReductionDb (2), 0.0f);
}

TEST (PunchCompressor, EmptyBlocksExtraChannelsAndReset)
{
    const double rate = 48000.0;
    PunchCompressor punch;
    punch.prepare (specFor (rate, 2));
    punch.setAmount (1.0f);

    Channels loud (2, std::vector<float> (4800, 0.9f));
    runBand (punch, 2, loud);
    const float reduction = punch.getGainReductionDb (2);
    ASSERT_LT (reduction, -10.0f);

    // No channels: the level reads -100, the samples and the detector stay as they are.
    float* none[] = { nullptr };
    punch.processBand (2, juce::dsp::AudioBlock<float> (none, 0, 64));
    EXPECT_EQ (punch.getBandLevelDb (2), -100.0f);
    EXPECT_EQ (punch.getGainReductionDb (2), reduction);

    // No samples: the estimate comes from the detector as it stands.
    float* some[] = { loud[0].data(), loud[1].data() };
    punch.processBand (2, juce::dsp::AudioBlock<float> (some, 2, 0));
    EXPECT_EQ (punch.getBandLevelDb (2), -100.0f);
    EXPECT_EQ (punch.getGainReductionDb (2), reduction);

    // A third channel after a stereo prepare is left alone.
    Channels three{ std::vector<float> (480, 0.9f), std::vector<float> (480, 0.9f), std::vector<float> (480, 0.9f) };
    runBand (punch, 2, three);
    EXPECT_NE (three[0], three[2]);
    EXPECT_EQ (three[2], std::vector<float> (480, 0.9f));

    // reset: silent meters, fresh envelopes (the first sample after it is compressed from zero).
    punch.reset();
    for (int band = 0; band < 3; ++band)
    {
        EXPECT_EQ (punch.getBandLevelDb (band), -100.0f);
        EXPECT_EQ (punch.getGainReductionDb (band), 0.0f);
    }

    Channels afterReset{ steps (rate, -32.0, { { 20.0, 0.02 } }) };
    const auto input = afterReset;
    runBand (punch, 2, afterReset);
    const auto expected = referenceCompressor (input[0], rate, settingsAt[2][2], releaseMs[2]);
    EXPECT_NEAR (afterReset[0][0], expected[0], 1.0e-4 * expected[0]);
    EXPECT_NEAR (afterReset[0].back(), expected.back(), 1.0e-4 * expected.back());
}

TEST (PunchCompressor, ProcessAndSetAmountAreRealtimeSafe)
{
    PunchCompressor punch;
    punch.prepare (specFor (192000.0, 2));

    Channels low{ makeNoise (2048, 1.0, 1), makeNoise (2048, 1.0, 2) }, mid = low, high = low;
    View l (low), m (mid), h (high);

    RealtimeWatch watch;
    for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 100, (size_t) 2048 })
    {
        punch.setAmount (n % 2 == 0 ? 1.0f : 0.4f);
        punch.process (l.block (0, n), m.block (0, n), h.block (0, n));
    }
    ASSERT_TRUE (watch.isClean()) << watch.describe();
}
