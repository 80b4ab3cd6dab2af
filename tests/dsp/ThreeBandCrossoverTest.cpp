#include "engine/dsp/SimdTargets.h"
#include "engine/dsp/ThreeBandCrossover.h"
#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"
#include "helpers/EachSimdTarget.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace orvex;
using namespace orvex::test;

namespace
{
using Channels = std::vector<std::vector<float>>;

/** Plain channel storage with AudioBlock views. */
struct Buffer
{
    Channels data;
    std::vector<float*> pointers;

    Buffer (int numChannels, int numSamples)
        : data ((size_t) numChannels, std::vector<float> ((size_t) numSamples, 0.0f))
    {
        for (auto& ch : data)
            pointers.push_back (ch.data());
    }

    explicit Buffer (const Channels& channels)
        : data (channels)
    {
        for (auto& ch : data)
            pointers.push_back (ch.data());
    }

    juce::dsp::AudioBlock<float> block (size_t start, size_t length)
    {
        return juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), length + start).getSubBlock (start, length);
    }

    juce::dsp::AudioBlock<float> block() { return block (0, data[0].size()); }
};

struct Bands
{
    Buffer low, mid, high;
};

/** Splits the channels in blocks whose lengths cycle through the given sizes. */
Bands splitInBlocks (ThreeBandCrossover& crossover, const Channels& input, std::initializer_list<int> blockSizes = { 512 })
{
    const auto numChannels = (int) input.size();
    const auto numSamples = (int) input[0].size();
    Buffer in (input);
    Bands bands{ Buffer (numChannels, numSamples), Buffer (numChannels, numSamples), Buffer (numChannels, numSamples) };

    auto size = blockSizes.begin();
    for (int pos = 0; pos < numSamples;)
    {
        const auto n = std::min (*size, numSamples - pos);
        const auto start = (size_t) pos, length = (size_t) n;
        crossover.split (in.block (start, length), bands.low.block (start, length), bands.mid.block (start, length),
                         bands.high.block (start, length));
        pos += n;
        if (++size == blockSizes.end())
            size = blockSizes.begin();
    }

    return bands;
}

/** processAllpasses over the channels in blocks whose lengths cycle through the given sizes. */
Channels allpassed (ThreeBandCrossover& crossover, const Channels& input, std::initializer_list<int> blockSizes = { 512 })
{
    Buffer buffer (input);
    const auto numSamples = (int) input[0].size();

    auto size = blockSizes.begin();
    for (int pos = 0; pos < numSamples;)
    {
        const auto n = std::min (*size, numSamples - pos);
        crossover.processAllpasses (buffer.block ((size_t) pos, (size_t) n));
        pos += n;
        if (++size == blockSizes.end())
            size = blockSizes.begin();
    }

    return buffer.data;
}

Channels sum (Bands& bands)
{
    Buffer out ((int) bands.low.data.size(), (int) bands.low.data[0].size());
    sumBands (bands.low.block(), bands.mid.block(), bands.high.block(), out.block());
    return out.data;
}

juce::dsp::ProcessSpec specFor (double rate, int numChannels = 2)
{
    return { rate, 4096, (juce::uint32) numChannels };
}

Channels stereoNoise (int numSamples)
{
    return { makeNoise (numSamples, 0.5, 1), makeNoise (numSamples, 0.5, 2) };
}

struct SumCase
{
    double rate;
    float lowHz, highHz;
};
} // namespace

TEST (ThreeBandCrossover, CutOffsAreLimited)
{
    struct Case
    {
        double rate;
        float requestedLow, requestedHigh, expectedLow, expectedHigh;
    };

    // 0.45 x 48000 = 21600, 0.45 x 44100 = 19845, 0.45 x 8000 = 3600.
    const Case cases[] = {
        { 48000.0, 10.0f, 1000.0f, 20.0f, 1000.0f },     // low floor
        { 48000.0, 10.0f, 15.0f, 20.0f, 24.0f },         // low floor raises the high floor to 24 Hz
        { 48000.0, 500.0f, 550.0f, 500.0f, 600.0f },     // f2 at least 1.2 x f1
        { 48000.0, 200.0f, 40000.0f, 200.0f, 21600.0f }, // f2 at most 0.45 x rate
        { 44100.0, 88.3f, 2500.0f, 88.3f, 2500.0f },     // untouched
        { 44100.0, 30000.0f, 30000.0f, 19845.0f, 19845.0f },
        { 8000.0, 3500.0f, 3550.0f, 3500.0f, 3600.0f }, // 1.2 x f1 = 4200 is past the limit: f2 stays at 0.45 x rate
    };

    for (const auto& c : cases)
    {
        ThreeBandCrossover crossover;
        crossover.prepare (specFor (c.rate));
        crossover.setFrequencies (c.requestedLow, c.requestedHigh);
        EXPECT_FLOAT_EQ (crossover.getLowFrequency(), c.expectedLow) << c.rate << " " << c.requestedLow << " " << c.requestedHigh;
        EXPECT_FLOAT_EQ (crossover.getHighFrequency(), c.expectedHigh) << c.rate << " " << c.requestedLow << " " << c.requestedHigh;
    }
}

TEST (ThreeBandCrossover, PrepareLimitsTheStoredCutOffsAgainstTheNewRate)
{
    ThreeBandCrossover crossover;
    crossover.setFrequencies (200.0f, 40000.0f); // before any prepare: limited against 48 kHz
    EXPECT_FLOAT_EQ (crossover.getHighFrequency(), 21600.0f);

    crossover.prepare (specFor (44100.0));
    EXPECT_FLOAT_EQ (crossover.getHighFrequency(), 19845.0f);

    // The stored value is the limited one, not the one requested: a higher rate does not bring back 40 kHz.
    crossover.prepare (specFor (96000.0));
    EXPECT_FLOAT_EQ (crossover.getHighFrequency(), 19845.0f);
    EXPECT_FLOAT_EQ (crossover.getLowFrequency(), 200.0f);
}

TEST (ThreeBandCrossover, BandsAreFourthOrderLinkwitzRiley)
{
    struct Case
    {
        double rate;
        float lowHz, highHz;
    };

    // The last case asks for 10 Hz: the low band must then cross over at 20 Hz.
    const Case cases[] = { { 48000.0, 100.0f, 5000.0f }, { 192000.0, 88.3f, 2500.0f }, { 44100.0, 10.0f, 1000.0f } };

    for (const auto& c : cases)
    {
        ThreeBandCrossover crossover;
        crossover.prepare (specFor (c.rate, 1));
        crossover.setFrequencies (c.lowHz, c.highHz);

        const int length = 1 << 18;
        Channels impulse{ std::vector<float> ((size_t) length, 0.0f) };
        impulse[0][0] = 1.0f;
        auto bands = splitInBlocks (crossover, impulse);

        // |LR4 low-pass| = 1 / (1 + (f / fc)^4), |high-pass| = 1 / (1 + (fc / f)^4), at frequencies
        // pre-warped by the bilinear transform.
        const auto warp = [&] (double f) { return c.rate / pi * std::tan (pi * f / c.rate); };
        const double f1 = warp (std::max (20.0, (double) c.lowHz)), f2 = warp (c.highHz);
        const auto lp = [] (double f, double fc) { return gainToDb (1.0 / (1.0 + std::pow (f / fc, 4.0))); };
        const auto hp = [] (double f, double fc) { return gainToDb (1.0 / (1.0 + std::pow (fc / f, 4.0))); };

        for (double f : { 10.0, 20.0, 40.0, 88.3, 100.0, 400.0, 1000.0, 2500.0, 5000.0, 15000.0 })
        {
            const double fw = warp (f);
            const double expected[] = { lp (fw, f1), hp (fw, f1) + lp (fw, f2), hp (fw, f1) + hp (fw, f2) };
            const std::vector<float>* measured[] = { &bands.low.data[0], &bands.mid.data[0], &bands.high.data[0] };

            for (int band = 0; band < 3; ++band)
            {
                if (expected[band] > -90.0) // deeper than that is float noise
                {
                    EXPECT_NEAR (magnitudeDbAt (*measured[band], f, c.rate), expected[band], 0.05)
                        << c.rate << " band " << band << " " << f;
                }
            }
        }
    }
}

TEST (ThreeBandCrossover, BandSumEqualsTheCompensationAllpass)
{
    struct Case
    {
        double rate;
        float lowHz, highHz;
        double maxResidualDb;
    };

    // The identity is exact (in double the residual is below -280 dB); what is left is float rounding.
    // With f2 at 0.45 x rate the framework's filter runs with g = tan (0.45 pi) = 6.3, which scales
    // its state well above the signal: each float path alone is then only about -120 dB from the exact
    // all-pass, and the two paths' independent errors add to about -117 dB.
    const Case cases[] = {
        { 44100.0, 88.3f, 2500.0f, -120.0 },   { 48000.0, 200.0f, 3500.0f, -120.0 },         { 96000.0, 500.0f, 8000.0f, -120.0 },
        { 192000.0, 88.3f, 2500.0f, -120.0 },  { 768000.0, 88.3f, 2500.0f, -120.0 },         { 48000.0, 10.0f, 15.0f, -120.0 }, // 20, 24 Hz
        { 48000.0, 500.0f, 550.0f, -120.0 },   { 96000.0, 250.0f, 0.4f * 96000.0f, -120.0 }, // 1.2 x f1; 0.4 x rate
        { 44100.0, 300.0f, 30000.0f, -115.0 }, { 176400.0, 10.0f, 100000.0f, -115.0 },       // 0.45 x rate
    };

    for (const auto& c : cases)
    {
        ThreeBandCrossover splitter, compensation;
        for (auto* x : { &splitter, &compensation })
        {
            x->prepare (specFor (c.rate));
            x->setFrequencies (c.lowHz, c.highHz);
        }

        const int length = (int) (0.5 * c.rate);
        const auto input = stereoNoise (length);
        auto bands = splitInBlocks (splitter, input, { 512, 1, 77, 0, 333 });
        const auto summed = sum (bands);
        const auto reference = allpassed (compensation, input, { 480 });

        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT (nullResidualDb (summed[ch], reference[ch], input[ch]), c.maxResidualDb)
                << c.rate << " " << c.lowHz << " " << c.highHz;
    }
}

TEST (ThreeBandCrossover, SplitsOnlyTheChannelsThatAllBlocksAndThePreparationShare)
{
    const int length = 4800;
    const auto input = Channels{ makeNoise (length, 0.5, 1), makeNoise (length, 0.5, 2), makeNoise (length, 0.5, 3) };
    const float untouched = 0.25f;

    ThreeBandCrossover stereo, mono;
    stereo.prepare (specFor (48000.0, 2));
    mono.prepare (specFor (48000.0, 1));

    // Three input channels, bands of one channel: only channel 0 is split, and the input stays as it was.
    Buffer in (input);
    Buffer low (1, length), mid (1, length), high (1, length);
    stereo.split (in.block(), low.block(), mid.block(), high.block());
    EXPECT_EQ (in.data, input);

    auto reference = splitInBlocks (mono, { input[0] }, { length });
    EXPECT_EQ (low.data[0], reference.low.data[0]);
    EXPECT_EQ (mid.data[0], reference.mid.data[0]);
    EXPECT_EQ (high.data[0], reference.high.data[0]);

    // Three channels everywhere after a stereo preparation: the third band channel is not written, and
    // processAllpasses leaves the third channel as it is.
    Buffer low3 (3, length), mid3 (3, length), high3 (3, length);
    for (auto* b : { &low3, &mid3, &high3 })
        std::fill (b->data[2].begin(), b->data[2].end(), untouched);

    stereo.reset();
    stereo.split (in.block(), low3.block(), mid3.block(), high3.block());
    for (auto* b : { &low3, &mid3, &high3 })
        EXPECT_EQ (b->data[2], std::vector<float> ((size_t) length, untouched));
    EXPECT_EQ (low3.data[0], reference.low.data[0]);

    Buffer allpass (input);
    stereo.processAllpasses (allpass.block());
    EXPECT_EQ (allpass.data[2], input[2]);
    EXPECT_NE (allpass.data[1], input[1]);
}

TEST (ThreeBandCrossover, ChannelsInVectorLanesMatchOneChannelAloneToTheBitOnEveryTarget)
{
    // Pairs of channels run in the lanes of one vector on every target but the one-lane fallback; a
    // crossover of one channel always takes the scalar path. Odd block lengths, an empty block and a
    // silent tail (where the state is flushed to zero) carry the state through many blocks; a third
    // channel runs beside the pair.
    const double rate = 96000.0;
    const int length = 16000, loudLength = 6000;
    Channels input{ makeNoise (length, 0.5, 1), makeNoise (length, 1.0, 2), makeNoise (length, 0.25, 3) };
    for (auto& channel : input)
        std::fill (channel.begin() + loudLength, channel.end(), 0.0f);
    const std::initializer_list<int> splitBlocks{ 333, 1, 77, 0, 512, 7 }, allpassBlocks{ 129, 0, 3, 1000 };

    // The one-channel reference, channel by channel.
    Channels low, mid, high, compensated;
    for (const auto& channel : input)
    {
        ThreeBandCrossover mono;
        mono.prepare (specFor (rate, 1));
        mono.setFrequencies (88.3f, 2500.0f);
        auto bands = splitInBlocks (mono, { channel }, splitBlocks);
        low.push_back (bands.low.data[0]);
        mid.push_back (bands.mid.data[0]);
        high.push_back (bands.high.data[0]);
        compensated.push_back (allpassed (mono, { channel }, allpassBlocks)[0]);
    }

    const auto sameBits = [] (const std::vector<float>& a, const std::vector<float>& b)
    { return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0; };

    for (const auto& target : simd::availableTargets())
    {
        ScopedSimdTarget scoped (target);
        ASSERT_TRUE (scoped.wasChosen()) << target;
        ASSERT_EQ (simd::activeTarget(), target);

        for (const size_t numChannels : { (size_t) 2, (size_t) 3 })
        {
            const Channels channels (input.begin(), input.begin() + (long) numChannels);
            ThreeBandCrossover crossover;
            crossover.prepare (specFor (rate, (int) numChannels));
            crossover.setFrequencies (88.3f, 2500.0f);

            auto bands = splitInBlocks (crossover, channels, splitBlocks);
            const auto allpassedChannels = allpassed (crossover, channels, allpassBlocks);

            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                const auto where = target + ", " + std::to_string (numChannels) + " channels, channel " + std::to_string (ch);
                EXPECT_TRUE (sameBits (bands.low.data[ch], low[ch])) << where;
                EXPECT_TRUE (sameBits (bands.mid.data[ch], mid[ch])) << where;
                EXPECT_TRUE (sameBits (bands.high.data[ch], high[ch])) << where;
                EXPECT_TRUE (sameBits (allpassedChannels[ch], compensated[ch])) << where;
            }
        }
    }
}

TEST (ThreeBandCrossover, SilenceAfterALoudPassageEndsInExactZeros)
{
    // The filter state must not linger as a denormal tail: after 50 ms of silence (about 45 time
    // constants of the slowest pole at 200 Hz, so the state has fallen far below 1e-8 but not yet
    // into the denormal range on its own) every output is an exact zero.
    const double rate = 48000.0;
    const int blockSize = 480;
    ThreeBandCrossover crossover;
    crossover.prepare (specFor (rate));
    crossover.setFrequencies (200.0f, 3500.0f);

    const auto loud = stereoNoise (4800);
    splitInBlocks (crossover, loud, { blockSize });
    allpassed (crossover, loud, { blockSize });

    const Channels silence (2, std::vector<float> ((size_t) 2400, 0.0f));
    auto bands = splitInBlocks (crossover, silence, { blockSize });
    const auto compensated = allpassed (crossover, silence, { blockSize });

    const std::vector<float> zeros ((size_t) blockSize, 0.0f);
    const auto lastBlock = [&] (const std::vector<float>& ch) { return std::vector<float> (ch.end() - blockSize, ch.end()); };

    for (size_t ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (lastBlock (bands.low.data[ch]), zeros);
        EXPECT_EQ (lastBlock (bands.mid.data[ch]), zeros);
        EXPECT_EQ (lastBlock (bands.high.data[ch]), zeros);
        EXPECT_EQ (lastBlock (compensated[ch]), zeros);
    }
}

TEST (ThreeBandCrossover, ProcessingIsRealtimeSafe)
{
    ThreeBandCrossover crossover;
    crossover.prepare (specFor (192000.0));

    Buffer in (stereoNoise (4096)), low (2, 4096), mid (2, 4096), high (2, 4096), out (2, 4096);

    RealtimeWatch watch;
    for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 100, (size_t) 4096 })
    {
        crossover.setFrequencies (n % 2 == 0 ? 120.0f : 300.0f, 4000.0f);
        crossover.split (in.block (0, n), low.block (0, n), mid.block (0, n), high.block (0, n));
        sumBands (low.block (0, n), mid.block (0, n), high.block (0, n), out.block (0, n));
        crossover.processAllpasses (in.block (0, n));
    }
    ASSERT_TRUE (watch.isClean()) << watch.describe();
}
