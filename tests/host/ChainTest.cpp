// The processing chain as a DAW hears it: bypass (the plug-in's own and the host's), the dry path's
// flatness and alignment, what each macro does at full amount, the ceiling at every factor, a switch
// back to an earlier factor, and recovery from a block of non-finite input.
#include "HostFixture.h"

#include <complex>
#include <limits>
#include <random>

namespace orvex::hosttest
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double pi = 3.141592653589793;

const char* const choices[]{ "1x", "2x", "4x" };

/** Stereo white noise with a fixed seed, both channels different. */
juce::AudioBuffer<float> makeNoise (int numSamples, float amplitude, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    juce::AudioBuffer<float> audio (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < numSamples; ++n)
            audio.setSample (c, n, uniform (random));
    return audio;
}

/** The same sine on both channels, silent for the first silentSamples. */
juce::AudioBuffer<float> makeTone (int numSamples, double frequency, float amplitude, int silentSamples = 0, double phase = 0.0)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();
    for (int n = silentSamples; n < numSamples; ++n)
    {
        const auto value = amplitude * (float) std::sin (2.0 * pi * frequency * (n - silentSamples) / rate + phase);
        audio.setSample (0, n, value);
        audio.setSample (1, n, value);
    }
    return audio;
}

/** Kick, bass, a chord and hi-hats at full level, as a loud master would bring them: hot program
    material whose peaks the ceiling has to catch. */
juce::AudioBuffer<float> makeProgram (int numSamples)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    juce::AudioBuffer<float> audio (2, numSamples);
    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / rate;
        const double beat = std::fmod (t, 0.5), tick = std::fmod (t, 0.125);
        const double kick = 0.8 * std::sin (2.0 * pi * (50.0 + 100.0 * std::exp (-30.0 * beat)) * beat) * std::exp (-8.0 * beat);
        const double bass = 0.25 * std::sin (2.0 * pi * 55.0 * t);
        for (int c = 0; c < 2; ++c)
        {
            const double hats = 0.3 * noise (random) * std::exp (-60.0 * tick);
            const double chord =
                0.1 * (std::sin (2.0 * pi * 220.0 * t + c) + std::sin (2.0 * pi * 261.63 * t) + std::sin (2.0 * pi * 329.63 * t - c));
            audio.setSample (c, n, (float) (kick + bass + hats + chord));
        }
    }
    return audio;
}

/** rms (out[n] - in[n - delay]) / rms (in) in dB over the samples n from start to end (or to the end). */
double delayedNullDb (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int delay, int start, int end = -1)
{
    double error = 0.0, reference = 0.0;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int n = start; n < (end < 0 ? out.getNumSamples() : end); ++n)
        {
            const double expected = in.getSample (c, n - delay);
            error += std::pow (out.getSample (c, n) - expected, 2.0);
            reference += expected * expected;
        }
    return error == 0.0 ? -400.0 : 10.0 * std::log10 (error / reference);
}

/** Magnitude in dB of an impulse response (the impulse had the given height) at the frequencies. */
std::vector<double> responseDb (const juce::AudioBuffer<float>& out, int channel, int impulseAt, float height,
                                const std::vector<double>& frequencies)
{
    std::vector<double> db;
    const int length = out.getNumSamples() - impulseAt;
    for (const double f : frequencies)
        db.push_back (toDb (dftMagnitude (out.getReadPointer (channel, impulseAt), length, f, rate) / height));
    return db;
}

std::vector<double> logFrequencies (double from, double to, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back (from * std::pow (to / from, i / (count - 1.0)));
    return f;
}

class HostChain : public HostedOrvex
{
protected:
    /** A unit-height impulse response of the prepared plug-in: 0.2 s of silence (the gains settle),
        the impulse, then long enough for the all-passes to ring out. */
    juce::AudioBuffer<float> impulseResponse (juce::AudioPluginInstance& plugin, float height)
    {
        juce::AudioBuffer<float> audio (2, impulseAt + 32768);
        audio.clear();
        audio.setSample (0, impulseAt, height);
        audio.setSample (1, impulseAt, height);
        orvex::hostkit::processInBlocks (plugin, audio, blockSize);
        return audio;
    }

    static constexpr int impulseAt = 9600;
};

//==================================================================================================
TEST_F (HostChain, BypassOutputsTheInputDelayedByTheReportedLatency)
{
    for (const char* choice : choices)
    {
        SCOPED_TRACE (choice);
        auto plugin = loadPrepared (rate, blockSize, choice,
                                    { { "subBoost", "100" },
                                      { "warmth", "100" },
                                      { "punch", "100" },
                                      { "luster", "100" },
                                      { "air", "100" },
                                      { "inputGain", "6" },
                                      { "outputGain", "-4" },
                                      { "mix", "70" },
                                      { "bypass", "on" } });
        ASSERT_NE (plugin, nullptr);

        const auto input = makeNoise (24000, 0.5f);
        auto output = input;
        orvex::hostkit::processInBlocks (*plugin, output, blockSize);

        // After the 20 ms crossfade: the input itself, only later, at unity gain and without the
        // dry path's all-passes.
        EXPECT_LT (delayedNullDb (output, input, plugin->getLatencySamples(), 4800), -100.0);
    }
}

TEST_F (HostChain, HostBypassKeepsTheLatencyAndCrossfadesWithoutAClick)
{
    for (const char* choice : choices)
    {
        SCOPED_TRACE (choice);
        // Wet and dry differ a lot: the wet path is 12 dB down.
        const std::initializer_list<std::pair<const char*, const char*>> settings{ { "warmth", "60" }, { "outputGain", "-12" } };
        auto plugin = loadPrepared (rate, blockSize, choice, settings);
        auto reference = loadPrepared (rate, blockSize, choice, settings);
        ASSERT_NE (plugin, nullptr);
        ASSERT_NE (reference, nullptr);
        const int latency = plugin->getLatencySamples();

        // The switches fall on a block start near a peak of the tone, where a hard switch would jump.
        const int onAt = 40 * blockSize, offAt = 80 * blockSize, total = 120 * blockSize;
        const double frequency = 110.0;
        const auto input = makeTone (total, frequency, 0.5f, 0, pi / 2.0 - 2.0 * pi * frequency * (onAt - latency) / rate);

        auto output = input;
        auto wetOnly = input;
        orvex::hostkit::processInBlocks (*reference, wetOnly, blockSize);
        orvex::hostkit::processInBlocks (*plugin, output, blockSize,
                                         [&] (int start, int)
                                         {
                                             if (start == onAt)
                                                 plugin->getBypassParameter()->setValue (1.0f);
                                             if (start == offAt)
                                                 plugin->getBypassParameter()->setValue (0.0f);
                                         });

        // Bypassed and settled: the input, delayed by the latency the host compensates.
        EXPECT_LT (delayedNullDb (output, input, latency, onAt + 2400, offAt), -100.0) << "crossfaded to the delayed input";

        // A crossfade y = w + g (d - w) with g rising by 1/960 per sample moves by at most the larger
        // step of its two signals plus |d - w| / 960; a hard switch would jump by |d - w|.
        double allowedStep = 0.0, largestGap = 0.0;
        for (int n = onAt - blockSize; n < total; ++n)
        {
            const double d = input.getSample (0, n - latency), dPrev = input.getSample (0, n - 1 - latency);
            const double w = wetOnly.getSample (0, n), wPrev = wetOnly.getSample (0, n - 1);
            allowedStep = std::max (allowedStep, std::max (std::abs (d - dPrev), std::abs (w - wPrev)));
            largestGap = std::max (largestGap, std::abs (d - w));
        }
        allowedStep += largestGap / 960.0 + 1.0e-5;
        ASSERT_GT (std::abs (input.getSample (0, onAt - latency) - wetOnly.getSample (0, onAt)), 10.0 * allowedStep)
            << "the test signal must make a hard switch audible";

        double largestStep = 0.0;
        for (int n = onAt - blockSize; n < total; ++n)
            largestStep = std::max (largestStep, (double) std::abs (output.getSample (0, n) - output.getSample (0, n - 1)));
        EXPECT_LT (largestStep, allowedStep);

        // Back from the host's bypass, the plug-in sounds as if it had never been bypassed.
        double wetDifference = 0.0;
        for (int n = offAt + 2400; n < total; ++n)
            wetDifference = std::max (wetDifference, (double) std::abs (output.getSample (0, n) - wetOnly.getSample (0, n)));
        EXPECT_LT (wetDifference, 1.0e-6);
    }
}

//==================================================================================================
TEST_F (HostChain, MixAtZeroIsFlatWhateverTheMacros)
{
    const auto frequencies = logFrequencies (20.0, 20000.0, 60);

    for (const char* choice : choices)
    {
        SCOPED_TRACE (choice);
        auto plugin = loadPrepared (
            rate, blockSize, choice,
            { { "subBoost", "100" }, { "warmth", "100" }, { "punch", "100" }, { "luster", "100" }, { "air", "100" }, { "mix", "0" } });
        ASSERT_NE (plugin, nullptr);

        const auto ir = impulseResponse (*plugin, 0.5f);
        for (int c = 0; c < 2; ++c)
        {
            const auto db = responseDb (ir, c, impulseAt, 0.5f, frequencies);
            for (size_t i = 0; i < db.size(); ++i)
                EXPECT_NEAR (db[i], 0.0, 0.1) << frequencies[i] << " Hz, channel " << c;
        }
    }
}

TEST_F (HostChain, WetWithEveryMacroAtZeroIsFlatBelowTheCeiling)
{
    // 1x: nothing but all-passes and a ceiling far above this tiny impulse.
    auto plugin = loadPrepared (rate, blockSize, "1x", {});
    ASSERT_NE (plugin, nullptr);

    const auto frequencies = logFrequencies (20.0, 20000.0, 60);
    const auto ir = impulseResponse (*plugin, 1.0e-3f);
    const auto db = responseDb (ir, 0, impulseAt, 1.0e-3f, frequencies);
    for (size_t i = 0; i < db.size(); ++i)
        EXPECT_NEAR (db[i], 0.0, 0.01) << frequencies[i] << " Hz";
}

TEST_F (HostChain, DryAndWetStayAlignedAtEveryFactor)
{
    // At a 50 % mix a dry path that was a sample off, or without the wet path's phase, would comb
    // or cancel; aligned, the two add up to the same flat response, here 6 dB down.
    // (Above 10 kHz the oversampling filters' own passband droop shows at 2x and 4x, a tenth of a dB
    // at 14 kHz; one sample of misalignment would already cost 2 dB at 10 kHz.)
    const auto frequencies = logFrequencies (20.0, 10000.0, 60);

    for (const char* choice : choices)
    {
        SCOPED_TRACE (choice);
        auto plugin = loadPrepared (rate, blockSize, choice, { { "mix", "50" }, { "outputGain", "-6" }, { "xLowFreq", "150" } });
        ASSERT_NE (plugin, nullptr);

        const auto ir = impulseResponse (*plugin, 1.0e-3f);
        const auto db = responseDb (ir, 1, impulseAt, 1.0e-3f, frequencies);
        for (size_t i = 0; i < db.size(); ++i)
            EXPECT_NEAR (db[i], -6.0, 0.1) << frequencies[i] << " Hz";
    }
}

//==================================================================================================
/** Gain in dB of a steady sine through the plug-in (1x, fully wet), one macro at 100 %. */
class MacroAtFull : public HostChain
{
protected:
    double toneGainDb (const char* macro, double frequency, float amplitude)
    {
        auto plugin = loadPrepared (rate, blockSize, "1x", { { macro, "100" } });
        if (plugin == nullptr)
            return 0.0;

        const int total = 96000;
        auto audio = makeTone (total, frequency, amplitude);
        orvex::hostkit::processInBlocks (*plugin, audio, blockSize);
        return toDb (toneAmplitude (audio.getReadPointer (0, total / 2), total / 2, frequency, rate) / amplitude);
    }
};

/** The sub stage by the cookbook, in double: Butterworth high-pass at 26 Hz, low shelf at 95 Hz with
    slope 0.75 and gain 9 dB at full amount. */
double subResponseDb (double frequency, double amount)
{
    const auto section = [frequency] (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * pi * frequency / rate);
        return (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
    };

    const double wHp = 2.0 * pi * 26.0 / rate, alphaHp = std::sin (wHp) / 1.4142;
    const auto highPass =
        section ((1 + std::cos (wHp)) / 2, -(1 + std::cos (wHp)), (1 + std::cos (wHp)) / 2, 1 + alphaHp, -2 * std::cos (wHp), 1 - alphaHp);

    const double A = std::pow (10.0, 9.0 * amount / 40.0), w = 2.0 * pi * 95.0 / rate, c = std::cos (w);
    const double alpha = std::sin (w) / 2 * std::sqrt ((A + 1 / A) * (1 / 0.75 - 1) + 2), r = 2 * std::sqrt (A) * alpha;
    const auto shelf = section (A * ((A + 1) - (A - 1) * c + r), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - r),
                                (A + 1) + (A - 1) * c + r, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - r);

    return toDb (std::abs (highPass * shelf));
}

TEST_F (MacroAtFull, SubWeightRaisesTheLowsByTheShelfAndCutsTheRumble)
{
    for (const double f : { 20.0, 40.0, 60.0, 95.0, 150.0, 1000.0 })
        EXPECT_NEAR (toneGainDb ("subBoost", f, 0.02f), subResponseDb (f, 1.0), 0.05) << f << " Hz";

    EXPECT_GT (subResponseDb (60.0, 1.0), 6.0);
    EXPECT_LT (subResponseDb (20.0, 1.0), subResponseDb (40.0, 1.0) - 3.0);
}

TEST_F (MacroAtFull, TapeDriveSaturatesLoudSignals)
{
    // Small signals gain a little (the curve's slope), loud ones are held back.
    EXPECT_GT (toneGainDb ("warmth", 1000.0, 1.0e-3f), 0.5);
    EXPECT_LT (toneGainDb ("warmth", 1000.0, 0.5f), -6.0);
}

TEST_F (MacroAtFull, PunchLiftsQuietHighsByTheHighBandsMakeUp)
{
    // Well below the high band's threshold (-32 dB) only its make-up gain of 15.36 dB acts.
    EXPECT_NEAR (toneGainDb ("punch", 8000.0, 0.01f), 15.36, 0.3);
    // Loud highs are compressed: far less than the make-up comes through.
    EXPECT_LT (toneGainDb ("punch", 8000.0, 0.5f), 6.0);
}

TEST_F (MacroAtFull, LusterRaisesQuietPassagesAndHoldsBackLoudOnes)
{
    EXPECT_GT (toneGainDb ("luster", 10000.0, 0.005f), 6.0);
    EXPECT_LT (toneGainDb ("luster", 10000.0, 0.3f), 0.0);
}

TEST_F (MacroAtFull, AirLiftsTheTopAndLeavesTheMidsAlone)
{
    EXPECT_GT (toneGainDb ("air", 12000.0, 0.01f), 4.0);
    EXPECT_NEAR (toneGainDb ("air", 200.0, 0.01f), 0.0, 0.5);
}

//==================================================================================================
TEST_F (HostChain, OutputNeverExceedsTheCeiling)
{
    for (const char* ceiling : { "-0.5", "-3", "-6" })
    {
        SCOPED_TRACE (ceiling);
        auto plugin = loadPrepared (rate, blockSize, "1x",
                                    { { "outCeiling", ceiling },
                                      { "inputGain", "12" },
                                      { "subBoost", "100" },
                                      { "punch", "100" },
                                      { "luster", "100" },
                                      { "air", "100" },
                                      { "warmth", "30" } });
        ASSERT_NE (plugin, nullptr);

        // A moment of silence first, so that the ceiling has reached its setting when the noise comes.
        auto audio = makeNoise (96000, 1.0f, 3);
        audio.clear (0, 9600);
        orvex::hostkit::processInBlocks (*plugin, audio, blockSize);

        const float limit = juce::Decibels::decibelsToGain (juce::String (ceiling).getFloatValue());
        EXPECT_LE (audio.getMagnitude (0, audio.getNumSamples()), limit);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.8f * limit) << "the test drives the ceiling";
    }
}

TEST_F (HostChain, OutputStaysWithinTheCeilingAtEveryFactor)
{
    // At 2x and 4x the soft clipper runs before the down-sampling filter, whose ringing would carry
    // peaks past the ceiling again.
    struct Signal
    {
        const char* what;
        juce::AudioBuffer<float> audio;
    };
    const Signal signals[]{ { "program", makeProgram (48000) }, { "noise", makeNoise (48000, 1.0f, 7) } };

    for (const char* choice : choices)
        for (const auto& signal : signals)
            for (const char* ceiling : { "-0.5", "-3", "-6" })
            {
                SCOPED_TRACE (juce::String (choice) + ", " + signal.what + ", ceiling " + ceiling);
                auto plugin = loadPrepared (
                    rate, blockSize, choice,
                    { { "outCeiling", ceiling }, { "inputGain", "12" }, { "air", "60" }, { "outputGain", "0" }, { "mix", "100" } });
                ASSERT_NE (plugin, nullptr);

                // A moment of silence first, so that the ceiling has reached its setting when the signal comes.
                auto audio = signal.audio;
                audio.clear (0, 9600);
                orvex::hostkit::processInBlocks (*plugin, audio, blockSize);

                // The host's normalised value may round the ceiling by a unit in the last place.
                const float limit = juce::Decibels::decibelsToGain (juce::String (ceiling).getFloatValue()) * (1.0f + 1.0e-6f);
                const float peak = audio.getMagnitude (0, audio.getNumSamples());
                EXPECT_LE (peak, limit);
                EXPECT_GT (peak, 0.9f * limit) << "the test drives the ceiling";
            }
}

TEST_F (HostChain, OutputFollowsTheCeilingWhileItIsAutomated)
{
    // The ceiling ramps linearly over 50 ms of the oversampled rate from each change on; every output
    // sample stays within the ramp's value where it lies.
    struct Change
    {
        int block;
        float db;
    };
    // The third change comes while the second one's ramp still runs.
    const Change changes[]{ { 20, -6.0f }, { 40, -1.0f }, { 43, -5.0f }, { 70, -0.5f }, { 90, -4.0f } };
    const int totalBlocks = 110;

    for (int index = 0; index < 3; ++index)
    {
        const char* choice = choices[index];
        SCOPED_TRACE (choice);
        const int factor = 1 << index;
        const double steps = std::floor (0.05 * rate * factor);

        auto plugin =
            loadPrepared (rate, blockSize, choice,
                          { { "outCeiling", "-0.5" }, { "inputGain", "12" }, { "air", "60" }, { "outputGain", "0" }, { "mix", "100" } });
        ASSERT_NE (plugin, nullptr);

        auto audio = makeNoise (totalBlocks * blockSize, 1.0f, 11);

        // The ramp in effect: from its start value to its target, from a host sample on; a change
        // during a ramp starts the next one from where the clipper is.
        double from = juce::Decibels::decibelsToGain (-0.5), to = from;
        int rampStart = 0;
        const auto rampValue = [&] (double oversampledSteps) { return from + (to - from) * std::min (oversampledSteps, steps) / steps; };

        std::vector<float> limit ((size_t) audio.getNumSamples(), (float) from);
        size_t next = 0;
        orvex::hostkit::processInBlocks (*plugin, audio, blockSize,
                                         [&] (int start, int)
                                         {
                                             if (next == std::size (changes) || changes[next].block != start / blockSize)
                                                 return;

                                             setValue (*plugin, "outCeiling", juce::String (changes[next].db));
                                             from = rampValue ((double) (start - rampStart) * factor);
                                             to = juce::Decibels::decibelsToGain ((double) changes[next].db);
                                             rampStart = start;
                                             ++next;

                                             // The largest of the ramp's values at this sample's oversampled samples.
                                             for (int n = start; n < (int) limit.size(); ++n)
                                                 limit[(size_t) n] = (float) std::max (rampValue ((double) (n - start) * factor + 1.0),
                                                                                       rampValue ((double) (n - start + 1) * factor));
                                         });
        ASSERT_EQ (next, std::size (changes));

        // A margin for the drift of the ramp's float steps (up to 2^-25 per step); the down-sampling
        // filter's overshoot is a tenth of the ceiling and more.
        int above = 0, first = -1;
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < audio.getNumSamples(); ++n)
                if (std::abs (audio.getSample (c, n)) > limit[(size_t) n] + 1.0e-3f)
                {
                    ++above;
                    if (first < 0)
                        first = n;
                }
        EXPECT_EQ (above, 0) << "first at sample " << first;
    }
}

TEST_F (HostChain, SwitchingBackToAFactorDoesNotReplayOldAudio)
{
    // Noise at 2x, a switch to 4x, two seconds of silence, a switch back to 2x: the 2x oversampler
    // and the dry path last ran with the noise, and none of it may come out again.
    for (const char* mix : { "100", "50" })
    {
        SCOPED_TRACE (juce::String ("mix ") + mix);
        auto plugin = loadPrepared (rate, blockSize, "2x", { { "mix", mix }, { "warmth", "40" }, { "air", "40" } });
        ASSERT_NE (plugin, nullptr);

        auto noise = makeNoise (48000, 0.9f, 13);
        orvex::hostkit::processInBlocks (*plugin, noise, blockSize);
        ASSERT_GT (noise.getMagnitude (0, noise.getNumSamples()), 0.3f) << "the noise came through";

        setValue (*plugin, "oversampling", "4x");
        ASSERT_TRUE (waitForLatency (*plugin, 38, blockSize));
        juce::AudioBuffer<float> silence (2, 96000);
        silence.clear();
        orvex::hostkit::processInBlocks (*plugin, silence, blockSize);

        // From the block that carries the change on, every block of silence in gives silence out:
        // the blocks before the switch at 4x, and those after it at 2x.
        setValue (*plugin, "oversampling", "2x");
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        float loudest = 0.0f;
        int blocksAfterSwitch = 0;
        for (int round = 0; round < 2000 && blocksAfterSwitch < 20; ++round)
        {
            block.clear();
            plugin->processBlock (block, midi);
            loudest = std::max (loudest, block.getMagnitude (0, blockSize));
            if (plugin->getLatencySamples() == 31)
                ++blocksAfterSwitch;
            else
                pumpMessages (5);
        }
        ASSERT_EQ (blocksAfterSwitch, 20) << "the switch back to 2x did not happen";
        EXPECT_LT (toDb (loudest), -120.0);
    }
}

TEST_F (HostChain, RecoversFromABlockOfNonFiniteInput)
{
    for (const bool bypassed : { false, true })
    {
        for (const char* choice : { "1x", "4x" })
        {
            SCOPED_TRACE (juce::String (choice) + (bypassed ? " bypassed" : ""));
            auto plugin = loadPrepared (
                rate, blockSize, choice,
                { { "punch", "60" }, { "luster", "60" }, { "air", "60" }, { "subBoost", "60" }, { "bypass", bypassed ? "on" : "off" } });
            ASSERT_NE (plugin, nullptr);
            const int latency = plugin->getLatencySamples();

            const int badBlock = 20, total = 40 * blockSize;
            const auto input = makeNoise (total, 0.3f, 9);
            auto audio = input;
            for (int c = 0; c < 2; ++c)
            {
                audio.setSample (c, badBlock * blockSize + 100, std::numeric_limits<float>::quiet_NaN());
                audio.setSample (c, badBlock * blockSize + 300, std::numeric_limits<float>::infinity());
            }

            orvex::hostkit::processInBlocks (*plugin, audio, blockSize);
            ASSERT_TRUE (allFiniteAndBelow (audio, 10.0f));

            // Two blocks on, the plug-in plays normally again.
            const int from = (badBlock + 2) * blockSize;
            const float after = audio.getRMSLevel (0, from, total - from);
            const float before = audio.getRMSLevel (0, 10 * blockSize, 10 * blockSize);
            EXPECT_GT (after, 0.5f * before);
            EXPECT_LT (after, 2.0f * before);

            if (bypassed)
            {
                EXPECT_LT (delayedNullDb (audio, input, latency, from), -100.0) << "bypassed: the dry signal itself";
            }
        }
    }
}
} // namespace
} // namespace orvex::hosttest
