#include "engine/dsp/AirExciter.h"
#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"
#include "helpers/ReferenceBiquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace orvex;
using namespace orvex::test;

namespace
{
using Channels = std::vector<std::vector<float>>;

/** The effective corner frequencies that the module should derive from a request. */
struct Corners
{
    double air, exciter, bassMono;
};

/** The exciter, shelf and mid/side stage written out in long double, from the frequencies the
    module is expected to use. */
class AirModel
{
public:
    AirModel (double rate, int channels, float amount, Corners corners, bool midSide)
        : a (amount)
        , k (3.5L * a + 1.5L)
        , norm (1.0L / std::tanh (k))
        , useMidSide (midSide)
    {
        for (int c = 0; c < channels; ++c)
        {
            exciter.push_back (referenceHighPass (corners.exciter, rate));
            harmonics.push_back (referenceHighPass (corners.air, rate));
            shelf.push_back (referenceShelf (true, corners.air, rate, 9.5 * amount, 0.75));
        }

        bassMono = referenceHighPass (corners.bassMono, rate);
        sideHighPass = referenceHighPass (corners.air, rate);
    }

    Channels process (const Channels& in)
    {
        const size_t n = in[0].size();
        std::vector<std::vector<long double>> work (in.size(), std::vector<long double> (n));

        for (size_t c = 0; c < in.size(); ++c)
        {
            for (size_t i = 0; i < n; ++i)
            {
                const long double x = in[c][i];
                const long double h = exciter[c].process (x);
                const long double e = harmonics[c].process (0.22L * h * h + norm * std::tanh (k * h) - h);
                work[c][i] = shelf[c].process (x + 0.55L * a * e);
            }
        }

        if (useMidSide)
        {
            for (size_t i = 0; i < n; ++i)
            {
                const long double mid = (work[0][i] + work[1][i]) / 2;
                long double side = bassMono.process ((work[0][i] - work[1][i]) / 2);
                side += 0.65L * a * sideHighPass.process (side);
                work[0][i] = mid + side;
                work[1][i] = mid - side;
            }
        }

        Channels out (in.size(), std::vector<float> (n));
        for (size_t c = 0; c < in.size(); ++c)
            for (size_t i = 0; i < n; ++i)
                out[c][i] = (float) work[c][i];

        return out;
    }

private:
    long double a, k, norm;
    bool useMidSide;
    std::vector<ReferenceBiquad> exciter, harmonics, shelf;
    ReferenceBiquad bassMono, sideHighPass;
};

/** Runs the module over the channels in blocks of random length 0 .. maxBlock. */
void processInRandomBlocks (AirExciter& air, Channels& data, int maxBlock, unsigned seed = 3)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> length (0, maxBlock);
    const int total = (int) data[0].size();

    for (int pos = 0; pos < total;)
    {
        const int n = std::min (length (rng), total - pos);
        std::vector<float*> pointers;
        for (auto& channel : data)
            pointers.push_back (channel.data() + pos);

        air.process (juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), (size_t) n));
        pos += n;
    }
}

void processWhole (AirExciter& air, Channels& data)
{
    processInRandomBlocks (air, data, (int) data[0].size());
}

/** Stereo noise with a strong side component and a loud low end, so that every path is busy. */
Channels stereoNoise (int numSamples, double rate)
{
    const auto common = makeNoise (numSamples, 0.4, 11);
    const auto other = makeNoise (numSamples, 0.3, 12);
    const auto bass = makeSine (55.0, rate, numSamples, 0.3);
    Channels out (2, std::vector<float> ((size_t) numSamples));

    for (size_t i = 0; i < (size_t) numSamples; ++i)
    {
        out[0][i] = common[i] + bass[i];
        out[1][i] = 0.5f * common[i] + other[i] - bass[i];
    }

    return out;
}

std::complex<double> highPassAt (double f0, double f, double rate)
{
    return referenceHighPass (f0, rate).response (f, rate);
}

/** Small-signal response of one channel at full amount: near 0 the exciter curve is linear with
    slope k / tanh (k) - 1, so the exciter path adds that much of the doubly high-passed signal. */
std::complex<double> channelResponse (double amount, Corners corners, double f, double rate)
{
    const double k = 3.5 * amount + 1.5;
    const double slope = k / std::tanh (k) - 1.0;
    const auto exciter = highPassAt (corners.exciter, f, rate) * highPassAt (corners.air, f, rate);
    return referenceShelf (true, corners.air, rate, 9.5 * amount, 0.75).response (f, rate) * (1.0 + 0.55 * amount * slope * exciter);
}
} // namespace

TEST (AirExciter, AtOrBelowOneHundredthOfAPercentTheBlockStaysUntouched)
{
    const double rate = 48000.0;
    const auto input = stereoNoise (8192, rate);

    // 0.01 % reaches the module as 0.01f * 0.01f from the processing chain.
    for (float amount : { 0.0f, 1.0e-4f, 0.01f * 0.01f, -0.5f })
    {
        AirExciter air;
        air.prepare (rate, 2, 512);
        air.setParameters (amount, 120.0f, 8000.0f);

        auto data = input;
        processWhole (air, data);
        EXPECT_EQ (data, input) << amount; // bass mono is off as well: the low side signal stays
    }
}

TEST (AirExciter, SwitchingOffAndOnFadesOver20MillisecondsAndRestartsFromSilence)
{
    // On, off, on: each switch crossfades between the module's output and its input over 20 ms
    // (960 samples at 48 kHz). Off, past the fade, the input passes exactly; on again, the module
    // starts from silent filters, as if just prepared.
    const double rate = 48000.0;
    const int fadeSamples = 960;
    const Corners corners{ 8000.0, 4400.0, 120.0 };

    AirExciter air;
    air.prepare (rate, 2, 512);
    AirModel model (rate, 2, 0.8f, corners, true);

    auto first = stereoNoise (4096, rate);
    const auto expectedFirst = model.process (first);
    air.setParameters (0.8f, 120.0f, 8000.0f);
    processInRandomBlocks (air, first, 700);

    const auto pauseIn = makeNoise (3000, 0.5, 21);
    Channels pause{ pauseIn, pauseIn };
    for (size_t i = 0; i < pauseIn.size(); ++i)
        pause[1][i] = -0.3f * pauseIn[i] + 0.2f;
    const auto pauseOriginal = pause;
    air.setParameters (0.0f, 120.0f, 8000.0f);
    processInRandomBlocks (air, pause, 700);

    auto second = stereoNoise (4096, rate);
    const auto secondIn = second;
    AirModel fresh (rate, 2, 0.8f, corners, true);
    const auto expectedSecond = fresh.process (second);
    air.setParameters (0.8f, 120.0f, 8000.0f);
    processInRandomBlocks (air, second, 700);

    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_LT (nullResidualDb (first[c], expectedFirst[c], expectedFirst[c]), -120.0) << c;

        // Fading out: still moving towards the input; then the input itself.
        EXPECT_NE (pause[c][fadeSamples / 2], pauseOriginal[c][fadeSamples / 2]) << c;
        for (size_t n = fadeSamples; n < pause[c].size(); ++n)
            ASSERT_EQ (pause[c][n], pauseOriginal[c][n]) << "channel " << c << ", sample " << n;

        // Fading in: input times (1 - g) plus the fresh module times g, with g = (n + 1) / 960.
        for (size_t n = 0; n < (size_t) fadeSamples; ++n)
        {
            const double g = (double) (n + 1) / fadeSamples;
            const double expected = secondIn[c][n] + g * ((double) expectedSecond[c][n] - secondIn[c][n]);
            ASSERT_NEAR (second[c][n], expected, 1.0e-5) << "channel " << c << ", sample " << n;
        }
        EXPECT_LT (nullResidualDb (second[c], expectedSecond[c], expectedSecond[c], fadeSamples), -120.0) << c;
    }
}

TEST (AirExciter, MatchesTheExciterShelfAndMidSideFormulasWithLimitedFrequencies)
{
    struct Case
    {
        double rate;
        float amount, bassMonoHz, airHz;
        Corners expected; // worked out by hand from the limits
    };

    const Case cases[] = {
        { 48000.0, 1.0f, 120.0f, 8000.0f, { 8000.0, 4400.0, 120.0 } },
        { 48000.0, 0.35f, 10.0f, 1000.0f, { 2500.0, 1800.0, 20.0 } },       // air below 2500: both lower bounds
        { 44100.0, 0.8f, 500.0f, 16000.0f, { 16000.0, 8800.0, 400.0 } },    // bass mono at most 400 Hz
        { 8000.0, 0.5f, 120.0f, 16000.0f, { 3600.0, 1980.0, 120.0 } },      // air at most 0.45 fs
        { 96000.0, 2.0f, 250.0f, 20000.0f, { 20000.0, 11000.0, 250.0 } },   // amount limited to 1
        { 192000.0 * 4, 0.6f, 20.0f, 12000.0f, { 12000.0, 6600.0, 20.0 } }, // oversampled, lowest bass mono
    };

    for (const auto& c : cases)
    {
        AirExciter air;
        air.prepare (c.rate, 2, 1024);
        air.setParameters (c.amount, c.bassMonoHz, c.airHz);

        auto data = stereoNoise ((int) std::min (c.rate, 96000.0), c.rate);
        AirModel model (c.rate, 2, std::min (c.amount, 1.0f), c.expected, true);
        const auto expected = model.process (data);
        processInRandomBlocks (air, data, 1024);

        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT (nullResidualDb (data[ch], expected[ch], expected[ch]), -120.0)
                << c.rate << " Hz, air " << c.airHz << ", channel " << ch;
    }
}

TEST (AirExciter, ShelfAndExciterGainsAtFullAmount)
{
    const double rate = 96000.0;
    const Corners corners{ 8000.0, 4400.0, 120.0 };
    const int length = 48000;

    for (double f : { 200.0, 3000.0, 6000.0, 8000.0, 12000.0, 20000.0, 30000.0 })
    {
        AirExciter air;
        air.prepare (rate, 1, 512);
        air.setParameters (1.0f, 120.0f, 8000.0f);

        // Quiet enough that the exciter curve is linear to well below 0.01 dB.
        const auto input = makeSine (f, rate, length, 1.0e-3);
        Channels data{ input };
        processWhole (air, data);

        const double expectedDb = gainToDb (std::abs (channelResponse (1.0, corners, f, rate)));
        EXPECT_NEAR (sineGainDb (input, data[0], f, rate, length / 2), expectedDb, 0.01) << f;
    }
}

TEST (AirExciter, BassMonoRemovesTheLowSideSignalAndKeepsTheMid)
{
    const double rate = 48000.0 * 4;
    const int length = (int) rate; // one second: many periods of 30 Hz

    struct Case
    {
        float requestedHz;
        double cornerHz;
    };

    for (const Case c : { Case{ 120.0f, 120.0 }, Case{ 10.0f, 20.0 }, Case{ 500.0f, 400.0 } })
    {
        for (double f : { 30.0, 80.0, 1000.0 })
        {
            const auto tone = makeSine (f, rate, length, 1.0e-3);
            const double amount = 1.0;
            const Corners corners{ 8000.0, 4400.0, c.cornerHz };
            const auto channel = channelResponse (amount, corners, f, rate);

            // Pure side: L = s, R = -s. The side path adds the bass-mono and side high-passes.
            {
                AirExciter air;
                air.prepare (rate, 2, 4096);
                air.setParameters ((float) amount, c.requestedHz, 8000.0f);

                Channels data{ tone, tone };
                for (auto& s : data[1])
                    s = -s;
                processInRandomBlocks (air, data, 4096);

                std::vector<float> side (data[0].size());
                for (size_t i = 0; i < side.size(); ++i)
                    side[i] = 0.5f * (data[0][i] - data[1][i]);

                const auto sidePath = highPassAt (c.cornerHz, f, rate) * (1.0 + 0.65 * amount * highPassAt (8000.0, f, rate));
                EXPECT_NEAR (sineGainDb (tone, side, f, rate, length / 2), gainToDb (std::abs (channel * sidePath)), 0.02)
                    << c.cornerHz << " Hz corner, " << f << " Hz side";

                // The figure to remember: at 120 Hz, a 30 Hz side signal is about 24 dB down
                // (1 / sqrt (1 + 4^4) for the Butterworth section).
                if (c.cornerHz == 120.0 && f == 30.0)
                {
                    EXPECT_NEAR (sineGainDb (tone, side, f, rate, length / 2), -24.1, 0.1);
                }
            }

            // Pure mid: L = R. No side signal ever appears, and the mid has the channel response.
            {
                AirExciter air;
                air.prepare (rate, 2, 4096);
                air.setParameters ((float) amount, c.requestedHz, 8000.0f);

                Channels data{ tone, tone };
                processInRandomBlocks (air, data, 4096);

                EXPECT_EQ (data[0], data[1]);
                EXPECT_NEAR (sineGainDb (tone, data[0], f, rate, length / 2), gainToDb (std::abs (channel)), 0.01)
                    << c.cornerHz << " Hz corner, " << f << " Hz mid";
            }
        }
    }
}

TEST (AirExciter, ChannelCountsDecideTheMidSideStage)
{
    const double rate = 48000.0;
    const Corners corners{ 8000.0, 4400.0, 120.0 };
    const auto stereo = stereoNoise (20000, rate);
    const auto extra = makeNoise (20000, 0.5, 21);

    struct Case
    {
        int prepared, inBlock;
    };

    // A mono block after a stereo prepare; a stereo block after a mono prepare; three channels
    // after a stereo prepare.
    for (const Case c : { Case{ 2, 1 }, Case{ 1, 2 }, Case{ 2, 3 } })
    {
        AirExciter air;
        air.prepare (rate, c.prepared, 512);
        air.setParameters (0.9f, 120.0f, 8000.0f);

        Channels data{ stereo[0], stereo[1], extra };
        data.resize ((size_t) c.inBlock);
        const auto input = data;

        const int used = std::min (c.prepared, c.inBlock);
        AirModel model (rate, used, 0.9f, corners, used == 2);
        const auto expected = model.process (Channels (input.begin(), input.begin() + used));
        processInRandomBlocks (air, data, 512);

        for (int ch = 0; ch < c.inBlock; ++ch)
        {
            if (ch < used)
                EXPECT_LT (nullResidualDb (data[(size_t) ch], expected[(size_t) ch], expected[(size_t) ch]), -120.0)
                    << c.prepared << " prepared, " << c.inBlock << " in block, channel " << ch;
            else
                EXPECT_EQ (data[(size_t) ch], input[(size_t) ch])
                    << c.prepared << " prepared, " << c.inBlock << " in block, channel " << ch;
        }
    }
}

TEST (AirExciter, IdenticalChannelsStayIdenticalAfterResetAndSilenceStaysSilent)
{
    const double rate = 48000.0;
    AirExciter air;
    air.prepare (rate, 2, 512);
    air.setParameters (1.0f, 200.0f, 6000.0f);

    // Different channels first, so that the side filters hold state until the reset.
    auto different = stereoNoise (10000, rate);
    processInRandomBlocks (air, different, 512);
    air.reset();

    const auto mono = makeNoise (10000, 0.9, 5);
    Channels same{ mono, mono };
    processInRandomBlocks (air, same, 512);
    EXPECT_EQ (same[0], same[1]);
    EXPECT_GT (rms (same[0]), rms (mono)); // it did process: the shelf and exciter add level

    air.reset();
    Channels silence (2, std::vector<float> (4096, 0.0f));
    const auto zeros = silence;
    processInRandomBlocks (air, silence, 512);
    EXPECT_EQ (silence, zeros);
}

TEST (AirExciter, SettingAndProcessingAreRealtimeSafe)
{
    const double rate = 192000.0;
    AirExciter air;
    air.prepare (rate, 2, 512);
    auto data = stereoNoise (512 * 40, rate);
    float* channels[2] = { data[0].data(), data[1].data() };

    std::string seen;
    {
        RealtimeWatch watch;
        int pos = 0;

        for (int n : { 0, 1, 512, 37, 511, 256, 0, 512, 3 })
        {
            air.setParameters (0.7f, 150.0f, 9000.0f);
            float* offset[2] = { channels[0] + pos, channels[1] + pos };
            air.process (juce::dsp::AudioBlock<float> (offset, 2, (size_t) n));
            pos += n;
        }

        seen = watch.describe();
    }

    ASSERT_EQ (seen, "clean");
}
