#include "engine/dsp/TapeSaturator.h"
#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace orvex;
using namespace orvex::test;

namespace
{
using Channels = std::vector<std::vector<float>>;

void run (TapeSaturator& tape, Channels& channels, int blockSize = 512)
{
    std::vector<float*> pointers;
    for (auto& ch : channels)
        pointers.push_back (ch.data());

    const auto numSamples = channels[0].size();
    juce::dsp::AudioBlock<float> whole (pointers.data(), pointers.size(), numSamples);

    for (size_t pos = 0; pos < numSamples; pos += (size_t) blockSize)
        tape.process (whole.getSubBlock (pos, std::min ((size_t) blockSize, numSamples - pos)));
}

/** A saturator prepared and set with no ramp in progress. */
void setUp (TapeSaturator& tape, double rate, int numChannels, float drive, float bias, float rolloffHz)
{
    tape.prepare (rate, numChannels, 512);
    tape.setParameters (drive, bias, rolloffHz);
    tape.reset();
}

/** The saturator worked out on paper. After the memoryless curve everything is linear, so the
    fundamental of the output of a sine of amplitude A at frequency f is
        (1 - d) A + d k^-0.75 M (z) D (z) R (z) b1
    where b1 is the fundamental of tanh (k A sin t + h) - tanh (h), M the memory blend, D the DC
    blocker and R the roll-off low-pass. */
struct TapeModel
{
    double rate, drive, bias, rolloffHz;

    std::complex<double> linearPart (double frequency) const
    {
        const double fs = rate, d = drive;
        const double u = rolloffHz * (1.0 - 0.42 * d);
        const double cutoff = u < 0.5 ? 0.5 : std::min (0.49 * fs, u);
        const double ar = 1.0 - std::exp (-2.0 * pi * cutoff / fs);
        const double am = 1.0 - std::exp (-(700.0 * d + 30.0) / fs); // time constant 1 / (700 d + 30) s
        const double blend = 0.35 * d;
        const double pole = 1.0 - 2.0 * pi * 8.0 / fs;

        const auto z1 = std::polar (1.0, -2.0 * pi * frequency / fs); // z^-1
        const auto memory = am / (1.0 - (1.0 - am) * z1);
        const auto blended = 1.0 - blend * (1.0 - memory);
        const auto dcBlocker = (1.0 - z1) / (1.0 - pole * z1);
        const auto rolloff = ar / (1.0 - (1.0 - ar) * z1);
        return blended * dcBlocker * rolloff;
    }

    double curveFundamental (double amplitude) const
    {
        const double k = 11.0 * drive + 1.0, h = 0.5 * bias;
        const int steps = 8192;
        double sum = 0.0;
        for (int i = 0; i < steps; ++i)
        {
            const double t = 2.0 * pi * i / steps;
            sum += (std::tanh (k * amplitude * std::sin (t) + h) - std::tanh (h)) * std::sin (t);
        }
        return 2.0 * sum / steps;
    }

    double outputAmplitude (double amplitude, double frequency) const
    {
        const double k = 11.0 * drive + 1.0;
        const auto wet = std::pow (k, -0.75) * linearPart (frequency) * curveFundamental (amplitude);
        return std::abs ((1.0 - drive) * amplitude + drive * wet);
    }
};
} // namespace

TEST (TapeSaturator, DriveZeroLeavesTheSignalBitExact)
{
    for (float drive : { 0.0f, -0.5f })
        for (float bias : { 0.0f, 1.0f })
        {
            TapeSaturator tape;
            setUp (tape, 96000.0, 2, drive, bias, 3000.0f);

            const Channels input{ makeNoise (20000, 1.5, 1), makeNoise (20000, 1.5, 2) };
            auto channels = input;
            run (tape, channels, 97);
            EXPECT_EQ (channels, input) << drive << " " << bias;
        }

    // Also once a ramp down from full drive has ended: exactly floor (0.05 x rate) samples later.
    for (double rate : { 44100.0, 96000.0, 4000.0 /* taken as 8000 */ })
    {
        const auto steps = (size_t) std::floor (0.05 * std::max (8000.0, rate));
        TapeSaturator tape;
        setUp (tape, rate, 1, 1.0f, 0.3f, 12000.0f);
        tape.setParameters (0.0f, 0.3f, 12000.0f);

        const Channels input{ makeNoise ((int) steps + 500, 0.5, 3) };
        auto channels = input;
        run (tape, channels, 64);

        EXPECT_NE (channels[0][steps - 2], input[0][steps - 2]) << rate; // drive 1 / steps, still blending
        EXPECT_EQ (std::vector<float> (channels[0].begin() + (long) steps - 1, channels[0].end()),
                   std::vector<float> (input[0].begin() + (long) steps - 1, input[0].end()))
            << rate;
    }
}

TEST (TapeSaturator, SineGainsFollowTheCurveAndFilters)
{
    struct Case
    {
        double rate;
        float drive, bias, rolloffHz;
        double amplitude, frequency;
        double handDb; // worked out separately for the plain cases, NaN where only the model is used
    };

    const double none = std::nan ("");

    // Small signals (1e-3: the curve's slope k sech^2 (h)) and large ones (well into saturation).
    // At 1 kHz, 96 kHz, bias 0, roll-off 12 kHz the gains are +1.253 dB and -2.553 dB (amplitude 0.5)
    // at drive 0.5, +1.664 dB and -11.903 dB at drive 1.
    const Case cases[] = {
        { 96000.0, 0.5f, 0.0f, 12000.0f, 1.0e-3, 1000.0, 1.253 },
        { 96000.0, 0.5f, 0.0f, 12000.0f, 0.5, 1000.0, -2.553 },
        { 96000.0, 1.0f, 0.0f, 12000.0f, 1.0e-3, 1000.0, 1.664 },
        { 96000.0, 1.0f, 0.0f, 12000.0f, 0.5, 1000.0, -11.903 },
        { 96000.0, 1.0f, 0.6f, 12000.0f, 1.0e-3, 100.0, none },
        { 96000.0, 1.0f, 0.6f, 12000.0f, 0.8, 100.0, none },
        { 48000.0, 0.5f, 1.0f, 6000.0f, 0.3, 5000.0, none },
        { 44100.0, 1.0f, 0.0f, 2000.0f, 0.2, 1160.0, none }, // roll-off cut-off 1160 Hz
        { 8000.0, 0.5f, 0.2f, 20000.0f, 0.1, 3000.0, none }, // roll-off cut-off limited to 0.49 x rate
    };

    for (const auto& c : cases)
    {
        TapeSaturator tape;
        setUp (tape, c.rate, 1, c.drive, c.bias, c.rolloffHz);

        const int length = (int) c.rate;
        Channels channels{ makeSine (c.frequency, c.rate, length, c.amplitude) };
        run (tape, channels, 256);

        const TapeModel model{ c.rate, c.drive, c.bias, c.rolloffHz };
        const double expectedDb = gainToDb (model.outputAmplitude (c.amplitude, c.frequency) / c.amplitude);
        const double measuredDb = gainToDb (toneAmplitude (channels[0], c.frequency, c.rate, length / 2) / c.amplitude);
        EXPECT_NEAR (measuredDb, expectedDb, 0.01)
            << c.rate << " drive " << c.drive << " bias " << c.bias << " amplitude " << c.amplitude << " at " << c.frequency;
        if (!std::isnan (c.handDb))
        {
            EXPECT_NEAR (measuredDb, c.handDb, 0.01) << "drive " << c.drive << " amplitude " << c.amplitude;
        }
    }
}

TEST (TapeSaturator, BiasAddsNoDcAndSilenceStaysSilent)
{
    for (float bias : { 0.0f, 0.5f, 1.0f })
    {
        TapeSaturator tape;
        setUp (tape, 48000.0, 2, 1.0f, bias, 12000.0f);

        // The biased curve is asymmetric: a loud sine would carry a DC offset without the blocker.
        const int period = 240; // 200 Hz at 48 kHz
        Channels channels{ makeSine (200.0, 48000.0, 48000, 0.8), makeSine (200.0, 48000.0, 48000, 0.05) };
        run (tape, channels);
        for (const auto& ch : channels)
            EXPECT_NEAR (mean (ch, 48000 - 40 * period), 0.0, 1.0e-4) << bias;

        // Silence through a fresh saturator, with the bias ramping too: exact zeros.
        TapeSaturator fresh;
        setUp (fresh, 48000.0, 2, 1.0f, 0.0f, 12000.0f);
        fresh.setParameters (1.0f, bias, 12000.0f);
        Channels silence (2, std::vector<float> (10000, 0.0f));
        run (fresh, silence);
        EXPECT_EQ (silence, Channels (2, std::vector<float> (10000, 0.0f))) << bias;
    }
}

TEST (TapeSaturator, DriveMeterAndLimits)
{
    struct Case
    {
        float drive;
        double expectedDb; // 20 log10 (11 d + 1)
    };

    const Case cases[] = { { 0.0f, 0.0 }, { 0.5f, 16.2583 }, { 1.0f, 21.5836 }, { 1.7f, 21.5836 }, { -0.5f, 0.0 } };

    for (const auto& c : cases)
    {
        TapeSaturator tape;
        setUp (tape, 48000.0, 2, c.drive, 0.0f, 12000.0f);
        EXPECT_NEAR (tape.getDriveDb(), c.expectedDb, 1.0e-4) << c.drive;
    }

    // A bias of 1.7 shapes like a bias of 1; a drive of 1.7 like 1.
    TapeSaturator over, full;
    setUp (over, 48000.0, 1, 1.7f, 1.7f, 9000.0f);
    setUp (full, 48000.0, 1, 1.0f, 1.0f, 9000.0f);
    Channels a{ makeNoise (5000, 0.7, 4) }, b = a;
    run (over, a);
    run (full, b);
    EXPECT_EQ (a, b);
}

TEST (TapeSaturator, ChannelsBeyondThePreparedOnesAndEmptyBlocks)
{
    TapeSaturator tape;
    setUp (tape, 48000.0, 2, 1.0f, 0.5f, 12000.0f);

    const Channels input{ makeNoise (1000, 0.5, 1), makeNoise (1000, 0.5, 2), makeNoise (1000, 0.5, 3) };
    auto channels = input;
    run (tape, channels);
    EXPECT_NE (channels[0], input[0]);
    EXPECT_NE (channels[1], input[1]);
    EXPECT_EQ (channels[2], input[2]);

    // An empty block changes nothing, not even the ramps: the next block continues as before.
    TapeSaturator a, b;
    setUp (a, 48000.0, 1, 0.0f, 0.0f, 12000.0f);
    setUp (b, 48000.0, 1, 0.0f, 0.0f, 12000.0f);
    a.setParameters (1.0f, 0.0f, 12000.0f);
    b.setParameters (1.0f, 0.0f, 12000.0f);
    Channels x{ makeNoise (512, 0.5, 5) }, y = x;
    float* none[] = { x[0].data() };
    for (int i = 0; i < 3; ++i)
        a.process (juce::dsp::AudioBlock<float> (none, 1, 0));
    run (a, x);
    run (b, y);
    EXPECT_EQ (x, y);

    // A channel count of 0 at prepare means one channel.
    TapeSaturator one;
    setUp (one, 48000.0, 0, 1.0f, 0.0f, 12000.0f);
    Channels two{ makeNoise (100, 0.5, 6), makeNoise (100, 0.5, 7) };
    const auto before = two;
    run (one, two);
    EXPECT_NE (two[0], before[0]);
    EXPECT_EQ (two[1], before[1]);
}

TEST (TapeSaturator, ProcessAndSetParametersAreRealtimeSafe)
{
    TapeSaturator tape;
    tape.prepare (192000.0, 2, 2048);

    Channels channels{ makeNoise (2048, 1.0, 1), makeNoise (2048, 1.0, 2) };
    float* pointers[] = { channels[0].data(), channels[1].data() };
    juce::dsp::AudioBlock<float> block (pointers, 2, 2048);

    RealtimeWatch watch;
    for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 31, (size_t) 2048 })
    {
        tape.setParameters (n % 2 == 0 ? 1.0f : 0.3f, 0.5f, 8000.0f);
        tape.process (block.getSubBlock (0, n));
    }
    ASSERT_TRUE (watch.isClean()) << watch.describe();
}
