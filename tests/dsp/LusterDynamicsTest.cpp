#include "engine/dsp/BlockMath.h"
#include "engine/dsp/LusterDynamics.h"
#include "engine/dsp/SimdTargets.h"
#include "helpers/EachSimdTarget.h"
#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

using namespace orvex;
using namespace orvex::test;

namespace
{
using Channels = std::vector<std::vector<float>>;
using Complex = std::complex<double>;

constexpr double lowCrossoverHz = 88.3;
constexpr double highCrossoverHz = 2500.0;

struct BandRow
{
    double downThresholdDb, downRatio, upThresholdDb, upRatio, attackMs, releaseMs, trimDb, activityWeight;
};

const BandRow bandRows[3] = {
    { -22, 4, -38, 2, 25, 200, 1.5, 0.25 }, // low
    { -24, 5, -36, 2.8, 6, 90, -1, 0.35 },  // mid
    { -27, 6, -34, 4, 1.2, 30, 3.5, 0.40 }, // high
};

double trimGain (int band)
{
    return dbToGain (bandRows[band].trimDb);
}

/** Responses of the three bands of a Linkwitz-Riley split (fourth order, bilinear with prewarping)
    at 88.3 and 2500 Hz; the low band also passes the all-pass at 2500 Hz. */
struct BandResponses
{
    Complex low, mid, high;
};

BandResponses bandResponses (double f, double rate)
{
    const double root2 = std::sqrt (2.0);
    const double warped = std::tan (pi * f / rate);
    const Complex s1 (0.0, warped / std::tan (pi * lowCrossoverHz / rate));
    const Complex s2 (0.0, warped / std::tan (pi * highCrossoverHz / rate));
    const Complex d1 = s1 * s1 + root2 * s1 + 1.0;
    const Complex d2 = s2 * s2 + root2 * s2 + 1.0;
    const Complex lp1 = 1.0 / d1, hp1 = s1 * s1 / d1, lp2 = 1.0 / d2, hp2 = s2 * s2 / d2;
    const Complex ap2 = (s2 * s2 - root2 * s2 + 1.0) / d2;
    return { lp1 * lp1 * ap2, hp1 * hp1 * lp2 * lp2, hp1 * hp1 * hp2 * hp2 };
}

/** The whole transfer function when each band is scaled by a fixed gain. */
Complex splitResponse (double f, double rate, double lowGain, double midGain, double highGain)
{
    const auto b = bandResponses (f, rate);
    return b.low * lowGain + b.mid * midGain + b.high * highGain;
}

Complex transferAt (const std::vector<float>& impulse, double f, double rate)
{
    Complex h{};
    for (size_t n = 0; n < impulse.size(); ++n)
        h += (double) impulse[n] * std::polar (1.0, -2.0 * pi * f / rate * (double) n);
    return h;
}

/** The module's dynamics written out in double from the band table: the same split (framework
    Linkwitz-Riley filters in double), a linked peak detector, the static gain curve, the gain
    smoother and the amount ramp. */
class LusterModel
{
public:
    LusterModel (double rate, int channels)
        : numChannels (channels)
        , rampSteps ((int) std::floor (0.02 * rate))
    {
        using Type = juce::dsp::LinkwitzRileyFilterType;
        const juce::dsp::ProcessSpec spec{ rate, 512, (juce::uint32) channels };
        const std::pair<Filter*, Type> setup[] = {
            { &lp1, Type::lowpass }, { &hp1, Type::highpass }, { &lp2, Type::lowpass }, { &hp2, Type::highpass }, { &ap2, Type::allpass }
        };

        for (auto [filter, type] : setup)
        {
            filter->setType (type);
            filter->prepare (spec);
        }

        for (auto* f : { &lp1, &hp1 })
            f->setCutoffFrequency (lowCrossoverHz);
        for (auto* f : { &lp2, &hp2, &ap2 })
            f->setCutoffFrequency (highCrossoverHz);

        for (int b = 0; b < 3; ++b)
        {
            attack[b] = coefficient (bandRows[b].attackMs, rate);
            release[b] = coefficient (bandRows[b].releaseMs, rate);
            gainAttack[b] = coefficient (std::clamp (bandRows[b].attackMs / 4.0, 0.2, 3.0), rate);
        }
    }

    /** A linear ramp over 20 ms from where the amount is now. */
    void setAmount (double value)
    {
        value = std::clamp (value, 0.0, 1.0);
        if (value == target)
            return;

        target = value;
        countdown = rampSteps;
        step = (target - current) / countdown;
    }

    void reset()
    {
        for (auto* f : { &lp1, &hp1, &lp2, &hp2, &ap2 })
            f->reset();

        envelope[0] = envelope[1] = envelope[2] = 0.0;
        gainDb[0] = gainDb[1] = gainDb[2] = 0.0;
        upDb[0] = upDb[1] = upDb[2] = 0.0;
        activity = 0.0;
    }

    /** Processes samples [start, start + n) of the first numChannels channels in place. */
    void process (Channels& data, size_t start, size_t n)
    {
        std::vector<double> band[3];
        for (auto& b : band)
            b.resize ((size_t) numChannels);

        for (size_t i = start; i < start + n; ++i)
        {
            const double a = nextAmount();
            double sum[8]{};

            for (int c = 0; c < numChannels; ++c)
            {
                const double x = data[(size_t) c][i];
                band[0][(size_t) c] = ap2.processSample (c, lp1.processSample (c, x));
                const double t = hp1.processSample (c, x);
                band[1][(size_t) c] = lp2.processSample (c, t);
                band[2][(size_t) c] = hp2.processSample (c, t);
            }

            for (int b = 0; b < 3; ++b)
            {
                const auto& row = bandRows[b];
                double peak = 0.0;
                for (double v : band[b])
                    peak = std::max (peak, std::abs (v));

                envelope[b] += (peak - envelope[b]) * (peak > envelope[b] ? attack[b] : release[b]);
                const double level = envelope[b] > 0.0 ? std::max (-100.0, 20.0 * std::log10 (envelope[b])) : -100.0;

                const double down = level > row.downThresholdDb ? (1.0 / row.downRatio - 1.0) * (level - row.downThresholdDb) : 0.0;
                double up = 0.0;
                if (level < row.upThresholdDb)
                    up = std::clamp ((level + 70.0) / 15.0, 0.0, 1.0) *
                         std::min (24.0, (row.upThresholdDb - level) * (1.0 - 1.0 / row.upRatio));
                upDb[b] = up;

                const double targetGainDb = down + up + row.trimDb;
                gainDb[b] += (targetGainDb - gainDb[b]) * (gainDb[b] > targetGainDb ? gainAttack[b] : release[b]);
                const double g = gainDb[b] > -100.0 ? std::pow (10.0, gainDb[b] / 20.0) : 0.0;
                const double m = (1.0 - a) + g * a;

                for (int c = 0; c < numChannels; ++c)
                    sum[c] += band[b][(size_t) c] * m;
            }

            for (int c = 0; c < numChannels; ++c)
                data[(size_t) c][i] = (float) sum[c];
        }

        activity = (0.25 * upDb[0] + 0.35 * upDb[1] + 0.40 * upDb[2]) * current;
    }

    double activity = 0.0;

private:
    using Filter = juce::dsp::LinkwitzRileyFilter<double>;

    /** 1 - exp (-1 / samples), with the exponential taken in single precision as the module does. */
    static double coefficient (double ms, double rate)
    {
        return 1.0 - (double) std::exp ((float) (-1.0 / std::max (1.0e-6, ms * 0.001 * rate)));
    }

    double nextAmount()
    {
        if (countdown <= 0)
            return current = target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    int numChannels;
    int rampSteps;
    double current = 0.0, target = 0.0, step = 0.0;
    int countdown = 0;
    Filter lp1, hp1, lp2, hp2, ap2;
    double attack[3]{}, release[3]{}, gainAttack[3]{};
    double envelope[3]{}, gainDb[3]{}, upDb[3]{};
};

/** The module's processing written the plain way, as it first was: the bands one after the other,
    each with its detector and its gain smoother sample by sample over passes of 256 samples. The
    module must give its output and activity to the bit. */
class SerialLuster
{
public:
    void prepare (double rate, int channels)
    {
        sampleRate = rate;
        numChannels = channels;
        crossover.prepare ({ rate, 512, (juce::uint32) channels });
        crossover.setFrequencies (88.3f, 2500.0f);

        for (int b = 0; b < 3; ++b)
        {
            const auto& row = table[b];
            attackCoeff[b] = coefficient (row.attackMs, rate);
            releaseCoeff[b] = coefficient (row.releaseMs, rate);
            gainReleaseCoeff[b] = releaseCoeff[b];
            gainAttackCoeff[b] = coefficient (juce::jlimit (0.2, 3.0, row.attackMs / 4.0), rate);
        }

        amountSmoothed.reset ((int) std::floor (0.02 * rate));
        amountSmoothed.setTargetValue (amount);
        reset();
    }

    void reset()
    {
        crossover.reset();
        for (auto& state : bandState)
            state = {};
        activity = 0.0f;
    }

    void setAmount (float newAmount)
    {
        amount = juce::jlimit (0.0f, 1.0f, newAmount);
        amountSmoothed.setTargetValue (amount);
    }

    /** The first numChannels channels of data, samples [start, start + numSamples), in place. */
    void process (Channels& data, size_t start, int numSamples)
    {
        if (numSamples <= 0)
            return;

        Channels bandData[3];
        float* bands[3][8]{};
        float* in[8]{};
        for (int c = 0; c < numChannels; ++c)
            in[c] = data[(size_t) c].data() + start;
        for (int b = 0; b < 3; ++b)
        {
            bandData[b].assign ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
            for (int c = 0; c < numChannels; ++c)
                bands[b][c] = bandData[b][(size_t) c].data();
        }

        const juce::dsp::AudioBlock<float> input (in, (size_t) numChannels, (size_t) numSamples);
        const juce::dsp::AudioBlock<float> low (bands[0], (size_t) numChannels, (size_t) numSamples);
        const juce::dsp::AudioBlock<float> mid (bands[1], (size_t) numChannels, (size_t) numSamples);
        const juce::dsp::AudioBlock<float> high (bands[2], (size_t) numChannels, (size_t) numSamples);
        crossover.split (input, low, mid, high);

        constexpr int chunkSize = 256;
        float amounts[chunkSize], levels[chunkSize], values[chunkSize];

        for (int pos = 0; pos < numSamples; pos += chunkSize)
        {
            const int n = std::min (chunkSize, numSamples - pos);

            for (int i = 0; i < n; ++i)
                amounts[i] = amountSmoothed.getNextValue();

            for (int b = 0; b < 3; ++b)
            {
                const auto& row = table[b];
                auto& state = bandState[b];
                float* channels[8];
                for (int c = 0; c < numChannels; ++c)
                    channels[c] = bands[b][c] + pos;

                float envelope = state.envelope;
                const float attack = attackCoeff[b], release = releaseCoeff[b];
                for (int i = 0; i < n; ++i)
                {
                    float peakLevel = 0.0f;
                    for (int c = 0; c < numChannels; ++c)
                        peakLevel = std::max (peakLevel, std::abs (channels[c][i]));

                    envelope += (peakLevel - envelope) * (peakLevel > envelope ? attack : release);
                    levels[i] = envelope;
                }
                state.envelope = envelope;

                blockmath::log10 (levels, values, n);
                for (int i = 0; i < n; ++i)
                    levels[i] = levels[i] > 0.0f ? std::max (-100.0f, values[i] * 20.0f) : -100.0f;

                float upDb = state.upwardDb;
                for (int i = 0; i < n; ++i)
                {
                    const float levelDb = levels[i];
                    const float downDb =
                        levelDb > row.downThresholdDb ? (1.0f / row.downRatio - 1.0f) * (levelDb - row.downThresholdDb) : 0.0f;

                    upDb = 0.0f;
                    if (levelDb < row.upThresholdDb)
                    {
                        const float fade = juce::jlimit (0.0f, 1.0f, (levelDb + 70.0f) / 15.0f);
                        upDb = fade * std::min (24.0f, (row.upThresholdDb - levelDb) * (1.0f - 1.0f / row.upRatio));
                    }

                    values[i] = downDb + upDb + row.trimDb;
                }
                state.upwardDb = upDb;

                float gainDb = state.gainDb;
                const float fall = gainAttackCoeff[b], rise = gainReleaseCoeff[b];
                for (int i = 0; i < n; ++i)
                {
                    const float targetDb = values[i];
                    gainDb += (targetDb - gainDb) * (gainDb > targetDb ? fall : rise);
                    levels[i] = gainDb;
                }
                state.gainDb = gainDb;

                for (int i = 0; i < n; ++i)
                    values[i] = levels[i] * 0.05f;
                blockmath::exp10 (values, values, n);

                for (int i = 0; i < n; ++i)
                {
                    const float g = levels[i] > -100.0f ? values[i] : 0.0f;
                    values[i] = (1.0f - amounts[i]) + g * amounts[i];
                }

                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < n; ++i)
                        channels[c][i] *= values[i];
            }
        }

        sumBands (low, mid, high, input);

        float weighted = 0.0f;
        for (int b = 0; b < 3; ++b)
            weighted += table[b].activityWeight * bandState[b].upwardDb;
        activity = weighted * amountSmoothed.getCurrentValue();
    }

    float activity = 0.0f;

private:
    struct Band
    {
        float downThresholdDb, downRatio, upThresholdDb, upRatio;
        double attackMs, releaseMs;
        float trimDb;
        float activityWeight;
    };

    static constexpr Band table[3] = {
        { -22.0f, 4.0f, -38.0f, 2.0f, 25.0, 200.0, 1.5f, 0.25f },
        { -24.0f, 5.0f, -36.0f, 2.8f, 6.0, 90.0, -1.0f, 0.35f },
        { -27.0f, 6.0f, -34.0f, 4.0f, 1.2, 30.0, 3.5f, 0.40f },
    };

    static float coefficient (double milliseconds, double rate)
    {
        const double samples = std::max (1.0e-6, milliseconds * 0.001 * rate);
        return (float) (1.0 - (double) std::exp ((float) (-1.0 / samples)));
    }

    struct BandState
    {
        float envelope = 0.0f, gainDb = 0.0f, upwardDb = 0.0f;
    };

    double sampleRate = 48000.0;
    int numChannels = 2;
    float amount = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoothed;
    ThreeBandCrossover crossover;
    BandState bandState[3];
    float attackCoeff[3]{}, releaseCoeff[3]{}, gainAttackCoeff[3]{}, gainReleaseCoeff[3]{};
};

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

/** Stereo programme material whose level steps through the regions of the gain curve, with
    tones in all three bands, noise, and a right channel that differs from the left. */
Channels steppedProgramme (double rate, int numSamples)
{
    const double levelsDb[] = { -6, -20, -45, -62, -80, -30, -52, -12 };
    const int section = (int) (0.15 * rate);
    const auto noiseL = makeNoise (numSamples, 0.3, 31);
    const auto noiseR = makeNoise (numSamples, 0.3, 32);
    Channels out (2, std::vector<float> ((size_t) numSamples));

    for (int n = 0; n < numSamples; ++n)
    {
        const double level = dbToGain (levelsDb[(n / section) % 8]);
        const double t = n / rate;
        const double tones = 0.5 * std::sin (2 * pi * 50 * t) + 0.3 * std::sin (2 * pi * 700 * t) + 0.2 * std::sin (2 * pi * 6000 * t);
        out[0][(size_t) n] = (float) (level * (tones + noiseL[(size_t) n]));
        out[1][(size_t) n] = (float) (level * (0.5 * tones + noiseR[(size_t) n]));
    }

    return out;
}

/** Level of the alternating (Nyquist) component: mean of y[n] (-1)^n over the samples from start. */
double nyquistLevel (const std::vector<float>& y, size_t start)
{
    double sum = 0.0;
    for (size_t n = start; n < y.size(); ++n)
        sum += (n % 2 == 0 ? 1.0 : -1.0) * y[n];
    return sum / (double) (y.size() - start);
}

void processBlock (LusterDynamics& luster, Channels& data, size_t start, size_t n)
{
    std::vector<float*> pointers;
    for (auto& channel : data)
        pointers.push_back (channel.data() + start);

    luster.process (juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), n));
}

void processInBlocks (LusterDynamics& luster, Channels& data, size_t blockSize)
{
    for (size_t pos = 0; pos < data[0].size(); pos += blockSize)
        processBlock (luster, data, pos, std::min (blockSize, data[0].size() - pos));
}
} // namespace

TEST (LusterDynamics, AmountZeroIsTheBandSplitAllPass)
{
    for (double rate : { 48000.0, 192000.0 })
    {
        LusterDynamics luster;
        luster.prepare (rate, 2, 512);
        luster.setAmount (0.0f);

        Channels data (2, std::vector<float> (1 << 16, 0.0f));
        data[0][0] = 1.0f;
        data[1][0] = -0.5f;
        processInBlocks (luster, data, 512);

        for (double f : { 20.0, 50.0, 88.3, 150.0, 470.0, 1000.0, 2500.0, 6000.0, 15000.0 })
        {
            // The sum of the bands is the all-pass at 88.3 Hz followed by the all-pass at 2500 Hz.
            const Complex expected = splitResponse (f, rate, 1.0, 1.0, 1.0);
            ASSERT_NEAR (std::abs (expected), 1.0, 1.0e-12);

            const Complex left = transferAt (data[0], f, rate);
            const Complex right = transferAt (data[1], f, rate) / -0.5;
            EXPECT_NEAR (gainToDb (std::abs (left)), 0.0, 0.01) << rate << " Hz rate, " << f << " Hz";
            EXPECT_NEAR (std::arg (left / expected), 0.0, 1.0e-3) << rate << " Hz rate, " << f << " Hz";
            EXPECT_NEAR (std::abs (right / expected - 1.0), 0.0, 1.0e-3) << rate << " Hz rate, " << f << " Hz";
        }

        EXPECT_EQ (luster.getActivity(), 0.0f);
    }
}

TEST (LusterDynamics, SteadyBandGainsAndActivityFollowTheGainCurve)
{
    // DC lands entirely in the low band and a signal at Nyquist entirely in the high band; both
    // have a constant |x|, so the detector settles exactly on the level. Expected gains are the
    // static curve worked out by hand: down (1/ratio - 1)(L - down threshold), up faded between
    // -55 and -70 dB and at most 24 dB, plus the trim.
    struct Case
    {
        int band; // 0: DC into the low band, 2: Nyquist into the high band
        double levelDb;
        float amount;
        double targetDb;         // band gain at full amount
        double expectedActivity; // weight x upward gain x amount
    };

    const Case cases[] = {
        { 0, -50.0, 1.0f, 7.5, 1.5 },         // up 12 x 0.5 = 6, trim +1.5
        { 0, -62.5, 1.0f, 7.625, 1.53125 },   // half faded: 0.5 x 12.25
        { 0, -30.0, 1.0f, 1.5, 0.0 },         // between the thresholds: trim only
        { 0, -10.0, 1.0f, -7.5, 0.0 },        // down (1/4 - 1) x 12 = -9
        { 0, -90.0, 1.0f, 1.5, 0.0 },         // below -70 dB: trim only
        { 0, -50.0, 0.5f, 7.5, 0.75 },        // half amount: halfway to the gain
        { 0, -50.0, 0.0f, 7.5, 0.0 },         // no amount: unity
        { 2, -10.0, 1.0f, -10.6666667, 0.0 }, // down (1/6 - 1) x 17, trim +3.5
        { 2, -45.0, 1.0f, 11.75, 3.3 },       // up 11 x 0.75 = 8.25
        { 2, -65.0, 1.0f, 11.25, 3.1 },       // one third of min (24, 23.25)
        { 2, -90.0, 1.0f, 3.5, 0.0 },
    };

    const double rate = 48000.0;
    const int length = (int) (2.0 * rate);

    for (const auto& c : cases)
    {
        LusterDynamics luster;
        luster.prepare (rate, 1, 480);
        luster.setAmount (c.amount);

        const auto level = (float) dbToGain (c.levelDb);
        Channels data (1, std::vector<float> ((size_t) length));
        for (size_t n = 0; n < data[0].size(); ++n)
            data[0][n] = c.band == 0 || n % 2 == 0 ? level : -level;

        processInBlocks (luster, data, 480);

        const size_t start = data[0].size() - 12000;
        const double measured = c.band == 0 ? mean (data[0], (int) start) : nyquistLevel (data[0], start);
        const double expected = (1.0 - c.amount) + c.amount * dbToGain (c.targetDb);
        EXPECT_NEAR (gainToDb (measured / level), gainToDb (expected), 0.01) << "band " << c.band << " at " << c.levelDb << " dB";
        EXPECT_NEAR (luster.getActivity(), c.expectedActivity, 1.0e-3) << "band " << c.band << " at " << c.levelDb << " dB";
    }
}

TEST (LusterDynamics, QuietMaterialGetsEachBandsTrim)
{
    // Below -70 dB no band is compressed or expanded: every band settles on its trim (+1.5, -1,
    // +3.5 dB), so a quiet tone comes out with the split's response weighted by the trims.
    const double rate = 96000.0;
    const int length = (int) (3.0 * rate);

    for (double f : { 30.0, 88.3, 470.0, 1500.0, 2500.0, 9000.0, 20000.0 })
    {
        LusterDynamics luster;
        luster.prepare (rate, 1, 1024);
        luster.setAmount (1.0f);

        const auto input = makeSine (f, rate, length, dbToGain (-105.0));
        Channels data{ input };
        processInBlocks (luster, data, 1024);

        const double expected = gainToDb (std::abs (splitResponse (f, rate, trimGain (0), trimGain (1), trimGain (2))));
        EXPECT_NEAR (sineGainDb (input, data[0], f, rate, length / 2), expected, 0.01) << f;
    }

    // Silence stays silence.
    LusterDynamics luster;
    luster.prepare (rate, 2, 1024);
    luster.setAmount (1.0f);
    Channels silence (2, std::vector<float> (5000, 0.0f));
    processInBlocks (luster, silence, 1024);
    EXPECT_EQ (peak (silence[0]), 0.0);
    EXPECT_EQ (peak (silence[1]), 0.0);
}

TEST (LusterDynamics, FollowsTheDynamicsSampleBySample)
{
    // Level steps through every region of the gain curve, so the detector's attack and release,
    // the fast falling and slow rising gain, the amount ramp, the linked stereo detection and the
    // activity figure are all exercised against the model.
    struct Case
    {
        double rate;
        int channels;
        int preparedBlock;
        int longestBlock; // longer than prepared: the band buffers must grow
    };

    const Case cases[] = { { 48000.0, 2, 512, 512 }, { 44100.0, 1, 256, 256 }, { 192000.0, 2, 2048, 2048 }, { 48000.0, 2, 128, 700 } };

    for (const auto& c : cases)
    {
        const int length = (int) (2.4 * c.rate);
        auto data = steppedProgramme (c.rate, length);
        data.resize ((size_t) c.channels);
        auto expected = data;

        LusterDynamics luster;
        luster.prepare (c.rate, c.channels, c.preparedBlock);
        LusterModel model (c.rate, c.channels);

        std::mt19937 rng (9);
        std::uniform_int_distribution<int> blockLength (0, c.longestBlock);
        const float amounts[] = { 1.0f, 0.4f, 0.85f, 0.0f, 1.0f };
        bool wasReset = false;

        for (size_t pos = 0; pos < (size_t) length;)
        {
            const size_t n = std::min ((size_t) blockLength (rng), (size_t) length - pos);
            const float amount = amounts[pos * 5 / (size_t) length];

            // Once, part-way through: reset clears the state but keeps the amount.
            if (!wasReset && pos > (size_t) length * 3 / 5)
            {
                luster.reset();
                model.reset();
                wasReset = true;
            }

            luster.setAmount (amount);
            model.setAmount (amount);
            processBlock (luster, data, pos, n);
            model.process (expected, pos, n);

            if (n > 0)
            {
                ASSERT_NEAR (luster.getActivity(), model.activity, 2.0e-3) << c.rate << " Hz, sample " << pos;
            }

            pos += n;
        }

        for (size_t ch = 0; ch < data.size(); ++ch)
            EXPECT_LT (nullResidualDb (data[ch], expected[ch], expected[ch]), -105.0) << c.rate << " Hz, channel " << ch;
    }
}

TEST (LusterDynamics, DetectionIsLinkedAcrossChannels)
{
    const double rate = 48000.0;
    const int length = (int) rate;
    const double probeHz = 10000.0;

    // Left: a loud signal at Nyquist (high band at -10 dB). Right: a quiet high tone at -60 dB,
    // which on its own would be raised by 16.5 dB. Linked, it gets the left's reduction.
    LusterDynamics luster;
    luster.prepare (rate, 2, 512);
    luster.setAmount (1.0f);

    const auto loud = (float) dbToGain (-10.0);
    const auto probe = makeSine (probeHz, rate, length, dbToGain (-60.0));
    Channels data (2);
    for (int n = 0; n < length; ++n)
        data[0].push_back (n % 2 == 0 ? loud : -loud);
    data[1] = probe;

    processInBlocks (luster, data, 512);

    const double highGain = dbToGain ((1.0 / 6.0 - 1.0) * 17.0 + 3.5);
    EXPECT_NEAR (gainToDb (nyquistLevel (data[0], (size_t) length / 2) / loud), gainToDb (highGain), 0.01);
    EXPECT_NEAR (sineGainDb (probe, data[1], probeHz, rate, length / 2),
                 gainToDb (std::abs (splitResponse (probeHz, rate, trimGain (0), trimGain (1), highGain))), 0.02);

    // Identical channels stay identical.
    LusterDynamics same;
    same.prepare (rate, 2, 512);
    same.setAmount (1.0f);
    auto programme = steppedProgramme (rate, length);
    programme[1] = programme[0];
    processInBlocks (same, programme, 512);
    EXPECT_EQ (programme[0], programme[1]);
}

TEST (LusterDynamics, ChannelsBeyondThePreparedOnesAreLeftAlone)
{
    const double rate = 48000.0;
    const int length = 24000;

    struct Case
    {
        int prepared, inBlock;
    };

    // A third channel after a stereo prepare; ten channels, of which one call handles eight.
    for (const Case c : { Case{ 2, 3 }, Case{ 10, 10 } })
    {
        Channels data;
        for (int ch = 0; ch < c.inBlock; ++ch)
            data.push_back (makeNoise (length, 0.2 + 0.05 * ch, (unsigned) (40 + ch)));
        const auto input = data;

        const int used = std::min ({ c.prepared, c.inBlock, LusterDynamics::maxChannels });
        auto expected = Channels (input.begin(), input.begin() + used);
        LusterModel model (rate, used);
        model.setAmount (1.0);
        model.process (expected, 0, (size_t) length);

        LusterDynamics luster;
        luster.prepare (rate, c.prepared, 512);
        luster.setAmount (1.0f);
        processInBlocks (luster, data, 512);

        for (int ch = 0; ch < c.inBlock; ++ch)
        {
            if (ch < used)
                EXPECT_LT (nullResidualDb (data[(size_t) ch], expected[(size_t) ch], expected[(size_t) ch]), -105.0)
                    << c.inBlock << ": " << ch;
            else
                EXPECT_EQ (data[(size_t) ch], input[(size_t) ch]) << c.inBlock << ": " << ch;
        }
    }
}

TEST (LusterDynamics, SettingAndProcessingAreRealtimeSafe)
{
    const double rate = 192000.0;
    LusterDynamics luster;
    luster.prepare (rate, 2, 512);
    auto data = steppedProgramme (rate, 512 * 40);
    float* channels[2] = { data[0].data(), data[1].data() };

    std::string seen;
    {
        RealtimeWatch watch;
        int pos = 0;

        for (int n : { 0, 1, 512, 37, 511, 256, 0, 512, 3 })
        {
            luster.setAmount (n % 2 == 0 ? 0.3f : 0.9f);
            float* offset[2] = { channels[0] + pos, channels[1] + pos };
            luster.process (juce::dsp::AudioBlock<float> (offset, 2, (size_t) n));
            pos += n;
        }

        luster.reset();
        seen = watch.describe();
    }

    ASSERT_EQ (seen, "clean");
}

TEST (LusterDynamics, EveryTargetGivesThePlainProcessingToTheBit)
{
    // The bands side by side, on every instruction set the vector code is built for and this
    // machine runs, against the plain processing: output and activity bit for bit, over blocks of
    // every length (empty, shorter and longer than a pass, longer than prepared), amount ramps and
    // a reset, for programme material, a hot signal, silence with signed zeros, levels in the
    // denormal range (also flushed to zero, as in the chain) and a signal that turns non-finite.
    const auto targets = simd::availableTargets();
    ASSERT_FALSE (targets.empty());

    enum class Signal
    {
        programme,
        hot,
        silence,
        tiny,
        nonFinite
    };

    struct Case
    {
        double rate;
        int channels;
        Signal signal;
        double seconds;
        bool flushDenormals = false; // as the processor runs the chain
    };

    const Case cases[] = {
        { 48000.0, 2, Signal::programme, 1.3 },
        { 48000.0, 1, Signal::programme, 1.3 },
        { 48000.0, 3, Signal::programme, 1.3 },
        { 192000.0, 2, Signal::programme, 0.7 },
        { 96000.0, 2, Signal::hot, 0.5 },
        { 44100.0, 3, Signal::hot, 0.5 },
        { 48000.0, 2, Signal::silence, 0.2 },
        { 48000.0, 1, Signal::tiny, 0.4 },
        { 48000.0, 2, Signal::nonFinite, 0.4 },
        { 48000.0, 2, Signal::tiny, 0.4, true },
        { 96000.0, 2, Signal::programme, 0.7, true },
    };

    for (const auto& target : targets)
    {
        const orvex::test::ScopedSimdTarget choice (target);
        ASSERT_TRUE (choice.wasChosen()) << target;

        for (const auto& c : cases)
        {
            const int length = (int) (c.seconds * c.rate);
            Channels data;
            if (c.signal == Signal::programme || c.signal == Signal::hot)
            {
                data = steppedProgramme (c.rate, length);
                data.push_back (makeNoise (length, 0.05, 77)); // a third channel, when asked for
            }
            else
            {
                data.assign (3, std::vector<float> ((size_t) length, 0.0f));
            }
            data.resize ((size_t) c.channels);

            for (size_t ch = 0; ch < data.size(); ++ch)
            {
                for (size_t n = 0; n < data[ch].size(); ++n)
                {
                    auto& x = data[ch][n];
                    if (c.signal == Signal::hot)
                        x *= 40.0f; // peaks around +30 dB
                    else if (c.signal == Signal::silence)
                        x = (n / 100 + ch) % 2 == 0 ? 0.0f : -0.0f;
                    else if (c.signal == Signal::tiny)
                        x = (float) ((double) ((n * 7919 + ch * 31) % 200) - 100.0) * 1.0e-40f;
                }
            }

            if (c.signal == Signal::nonFinite)
            {
                auto noise = steppedProgramme (c.rate, length);
                for (size_t ch = 0; ch < data.size(); ++ch)
                    data[ch] = noise[ch];
                data[0][(size_t) length / 3] = std::numeric_limits<float>::infinity();
                data[1][(size_t) length / 2] = std::numeric_limits<float>::quiet_NaN();
            }

            auto expected = data;
            std::optional<juce::ScopedNoDenormals> noDenormals;
            if (c.flushDenormals)
                noDenormals.emplace();

            LusterDynamics luster;
            luster.prepare (c.rate, c.channels, 512);
            SerialLuster reference;
            reference.prepare (c.rate, c.channels);

            std::mt19937 rng (21);
            std::uniform_int_distribution<int> blockLength (0, 700);
            const float amounts[] = { 1.0f, 0.35f, 0.0f, 0.85f, 1.0f, 0.6f };
            bool wasReset = false;
            int blocks = 0;

            for (size_t pos = 0; pos < (size_t) length; ++blocks)
            {
                const int n = std::min (blockLength (rng), length - (int) pos);
                const float amount = amounts[pos * 6 / (size_t) length];
                if (!wasReset && pos > (size_t) length * 3 / 4)
                {
                    luster.reset();
                    reference.reset();
                    wasReset = true;
                }

                luster.setAmount (amount);
                reference.setAmount (amount);
                processBlock (luster, data, pos, (size_t) n);
                reference.process (expected, pos, n);

                ASSERT_EQ (bitsOf (luster.getActivity()), bitsOf (reference.activity))
                    << target << ", " << c.rate << " Hz, block " << blocks;
                pos += (size_t) n;
            }

            for (size_t ch = 0; ch < data.size(); ++ch)
                for (size_t n = 0; n < data[ch].size(); ++n)
                    ASSERT_EQ (bitsOf (data[ch][n]), bitsOf (expected[ch][n]))
                        << target << ", " << c.rate << " Hz, " << c.channels << " channels, signal " << (int) c.signal << ", channel " << ch
                        << ", sample " << n;
        }
    }
}
