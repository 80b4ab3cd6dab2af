// The processor's meter and analyser taps: meters that follow a known signal, the spectrum's level
// and framing, the lock-free copy under a concurrent writer, the audio thread's real-time rules, and
// the neutral values once the processor is going away.
#include "ProcessorTestSupport.h"

#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"
#include "support/DiagSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace orvex::test
{
namespace
{
using Access = OrvexAudioProcessorTestAccess;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int frameSize = 2048;
constexpr int bins = 1024;
constexpr int ringHolds = 8191; // a ring of 8192 slots keeps one free

double dbOf (double linear)
{
    return 20.0 * std::log10 (linear);
}

/** The spectrum the analyser should show for one frame of mono samples, worked out in double: the
    2048-point symmetric Hann window scaled to an average of 1, a plain DFT, 1/2048, dB floored at -100. */
std::vector<double> expectedSpectrumDb (const std::vector<double>& frame)
{
    const int n = frameSize;
    std::vector<double> windowed ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // The symmetric Hann sums to (N - 1) / 2; scaling by 2N / (N - 1) gives an average of 1.
        const double hann = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
        windowed[(size_t) i] = frame[(size_t) i] * hann * 2.0 * n / (n - 1);
    }

    std::vector<std::complex<double>> twiddle ((size_t) n);
    for (int i = 0; i < n; ++i)
        twiddle[(size_t) i] = std::polar (1.0, -2.0 * pi * i / n);

    std::vector<double> db ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += windowed[(size_t) i] * twiddle[(size_t) ((k * i) % n)];

        const double x = std::abs (sum) / n;
        db[(size_t) k] = x > 0.0 ? std::max (-100.0, dbOf (x)) : -100.0;
    }
    return db;
}

/** Compares spectra in the linear domain, with room for float rounding relative to the loudest bin
    and for the -100 dB floor. */
void expectSpectrumMatches (const std::vector<float>& got, const std::vector<double>& expected)
{
    const double loudest = dbToGain (*std::max_element (expected.begin(), expected.end()));
    for (int k = 0; k < bins; ++k)
    {
        const double gotLinear = got[(size_t) k] <= -100.0f ? 0.0 : dbToGain (got[(size_t) k]);
        const double expectedLinear = expected[(size_t) k] <= -100.0 ? 0.0 : dbToGain (expected[(size_t) k]);
        ASSERT_NEAR (gotLinear, expectedLinear, 1.0e-4 * loudest + 1.0e-5) << "bin " << k;
    }
}

std::vector<float> copyOf (const OrvexAudioProcessor& p)
{
    std::vector<float> spectrum ((size_t) bins, 12345.0f);
    EXPECT_TRUE (p.copySpectrum (spectrum.data(), bins));
    return spectrum;
}

bool allSilent (const std::vector<float>& spectrum)
{
    return std::all_of (spectrum.begin(), spectrum.end(), [] (float db) { return db == -100.0f; });
}

/** A stereo sine, continuous from block to block, the same on both channels. */
struct SineSource
{
    double frequency;
    double amplitude;
    long long position = 0;

    void fill (juce::AudioBuffer<float>& audio)
    {
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            const auto value = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) (position + n) / rate));
            for (int c = 0; c < audio.getNumChannels(); ++c)
                audio.setSample (c, n, value);
        }
        position += audio.getNumSamples();
    }
};

class Taps : public ::testing::Test
{
protected:
    void SetUp() override { p.prepareToPlay (rate, blockSize); }

    void run (SineSource& source, double seconds)
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < (int) (seconds * rate); done += blockSize)
        {
            source.fill (audio);
            p.processBlock (audio, midi);
        }
    }

    OrvexAudioProcessor p;
};

//==================================================================================================
TEST_F (Taps, MetersFollowASineInTheMidBand)
{
    // A 1 kHz sine lies well inside the mid band of the 200 Hz / 3500 Hz split: the fourth-order
    // band filters pass it at 1 / (1 + (200/1000)^4) x 1 / (1 + (1000/3500)^4) and leave the outer
    // bands some 40 dB and more below it.
    constexpr double amplitude = 0.5;
    const double f = 1000.0;
    const double midGain = 1.0 / (1.0 + std::pow (200.0 / f, 4.0)) / (1.0 + std::pow (f / 3500.0, 4.0));
    const double midLevelDb = dbOf (amplitude * midGain);

    SineSource sine{ f, amplitude };
    run (sine, 1.0);

    // PUNCH at 0 passes the band unchanged; the tape stage at drive 0 too.
    EXPECT_NEAR (p.getBandLevel (1), midLevelDb, 0.2);
    EXPECT_LT (p.getBandLevel (0), midLevelDb - 40.0);
    EXPECT_LT (p.getBandLevel (2), midLevelDb - 30.0);
    for (int band = 0; band < 3; ++band)
        EXPECT_EQ (p.getBandGainReduction (band), 0.0f) << band;
    EXPECT_EQ (p.getTapeDrive(), 0.0f);
    EXPECT_EQ (p.getLusterActivity(), 0.0f);

    // The bands sum back to the sine; the ceiling at its default -0.5 dB bends it as c tanh (x / c).
    const double c = dbToGain (-0.5);
    EXPECT_NEAR (p.getCeilingPeak(), dbOf (c * std::tanh (amplitude / c)), 0.1);

    // Full PUNCH: the mid band's threshold is -26 dB and its ratio 4.2, so a level L above the
    // threshold is reduced by (L + 26) (1 - 1 / 4.2). The peak detector sits somewhat below the
    // sine's peak, hence the tolerance. The outer bands stay far below their thresholds.
    setParameter (p, "punch", 100.0f);
    run (sine, 1.0);
    const double expectedReduction = -(midLevelDb + 26.0) * (1.0 - 1.0 / 4.2);
    EXPECT_NEAR (p.getBandGainReduction (1), expectedReduction, 1.0);
    EXPECT_EQ (p.getBandGainReduction (0), 0.0f);
    EXPECT_EQ (p.getBandGainReduction (2), 0.0f);

    // Compressed and made up by 0.6 (1 - 1 / 4.2) x 26 dB: -26 + (L + 26) / 4.2 + make-up.
    const double makeUpDb = 0.6 * (1.0 - 1.0 / 4.2) * 26.0;
    EXPECT_NEAR (p.getBandLevel (1), -26.0 + (midLevelDb + 26.0) / 4.2 + makeUpDb, 1.5);

    // Tape drive is 20 log10 (11 d + 1) for drive d.
    setParameter (p, "warmth", 50.0f);
    run (sine, 0.05);
    EXPECT_NEAR (p.getTapeDrive(), dbOf (11.0 * 0.5 + 1.0), 1.0e-3);
}

TEST_F (Taps, LusterActivityFollowsAQuietSine)
{
    // LUSTER's mid band (88.3 Hz to 2500 Hz) lifts levels below -36 dB by (-36 - L) (1 - 1 / 2.8);
    // the activity weighs the mid band's lift by 0.35. A sine peaking at -50 dB sits in its mid band
    // alone, and its detector lies between the sine's peak and its average magnitude (2 / pi of
    // the peak), which bounds the figure from both sides.
    constexpr double peakDb = -50.0;
    SineSource sine{ 1000.0, dbToGain (peakDb) };
    const auto activityAt = [] (double levelDb) { return 0.35 * (-36.0 - levelDb) * (1.0 - 1.0 / 2.8); };

    setParameter (p, "luster", 100.0f);
    run (sine, 1.0);

    EXPECT_GT (p.getLusterActivity(), activityAt (peakDb) - 0.2);
    EXPECT_LT (p.getLusterActivity(), activityAt (peakDb + dbOf (2.0 / pi)) + 0.2);
}

TEST_F (Taps, BandIndicesOutsideTheRangeAreLimited)
{
    // Distinct figures per band, so that each limit shows which band it reads.
    setParameter (p, "punch", 100.0f);
    SineSource sine{ 1000.0, 0.5 };
    run (sine, 0.5);
    ASSERT_NE (p.getBandLevel (0), p.getBandLevel (2));
    ASSERT_NE (p.getBandGainReduction (1), p.getBandGainReduction (2));

    for (const int band : { -5, -1, std::numeric_limits<int>::min() })
    {
        EXPECT_EQ (p.getBandLevel (band), p.getBandLevel (0)) << band;
        EXPECT_EQ (p.getBandGainReduction (band), p.getBandGainReduction (0)) << band;
    }
    for (const int band : { 3, 7, std::numeric_limits<int>::max() })
    {
        EXPECT_EQ (p.getBandLevel (band), p.getBandLevel (2)) << band;
        EXPECT_EQ (p.getBandGainReduction (band), p.getBandGainReduction (2)) << band;
    }
}

TEST_F (Taps, GettersReportTheLiveStateAndNeutralValuesOnceShuttingDown)
{
    setParameter (p, "xLowFreq", 150.0f);
    setParameter (p, "xHighFreq", 5000.0f);
    setParameter (p, "airFreq", 12000.0f);
    setParameter (p, "warmth", 50.0f);
    setParameter (p, "punch", 100.0f);
    setParameter (p, "luster", 100.0f);
    setParameter (p, "oversampling", 1.0f);
    p.handleUpdateNowIfNeeded();
    setParameter (p, "bypass", 1.0f);

    SineSource sine{ 1000.0, 0.5 };
    run (sine, 0.5);
    Access::enableAnalyser (p, true);
    run (sine, 0.1);

    EXPECT_EQ (p.getLowCrossoverFrequency(), 150.0f);
    EXPECT_EQ (p.getHighCrossoverFrequency(), 5000.0f);
    EXPECT_EQ (p.getAirFrequency(), 12000.0f);
    EXPECT_EQ (p.getOversamplingIndex(), 1);
    EXPECT_TRUE (p.isBypassed());
    EXPECT_GT (p.getBandLevel (1), -100.0f);
    EXPECT_LT (p.getBandGainReduction (1), 0.0f);
    EXPECT_GT (p.getLusterActivity(), 0.0f);
    EXPECT_GT (p.getCeilingPeak(), -100.0f);
    EXPECT_GT (p.getTapeDrive(), 0.0f);

    setParameter (p, "bypass", 0.0f);
    EXPECT_FALSE (p.isBypassed());

    const int sequence = Access::spectrumSequence (p);
    const int ready = Access::analyserReady (p);
    ASSERT_GT (ready, 0);

    Access::beginShutdown (p);

    for (const int band : { 0, 1, 2 })
    {
        EXPECT_EQ (p.getBandLevel (band), -100.0f);
        EXPECT_EQ (p.getBandGainReduction (band), 0.0f);
    }
    EXPECT_EQ (p.getLusterActivity(), 0.0f);
    EXPECT_EQ (p.getCeilingPeak(), -100.0f);
    EXPECT_EQ (p.getTapeDrive(), 0.0f);
    EXPECT_TRUE (p.isBypassed());
    EXPECT_EQ (p.getOversamplingIndex(), 0);
    EXPECT_EQ (p.getLowCrossoverFrequency(), 200.0f);
    EXPECT_EQ (p.getHighCrossoverFrequency(), 3500.0f);
    EXPECT_EQ (p.getAirFrequency(), 8000.0f);

    std::vector<float> spectrum ((size_t) bins, 7.0f);
    EXPECT_FALSE (p.copySpectrum (spectrum.data(), bins));

    // The audio thread's analyser routines do nothing any more: the ring keeps its samples.
    juce::AudioBuffer<float> frame (2, frameSize);
    sine.fill (frame);
    Access::pushAnalyserSamples (p, frame, 2);
    Access::updateSpectrum (p);
    EXPECT_EQ (Access::analyserReady (p), ready);
    EXPECT_EQ (Access::spectrumSequence (p), sequence);
}

//==================================================================================================
TEST_F (Taps, SpectrumOfABinCentredSineShowsHalfItsAmplitude)
{
    // A sine of amplitude A centred on bin k: the Hann window with an average of 1 keeps A / 2 of
    // each of its two complex halves, and 1/2048 undoes the transform's gain, so bin k reads about
    // 20 log10 (A / 2). The exact figure comes from a DFT in double.
    constexpr int k = 100;
    constexpr double amplitude = 0.5;
    std::vector<double> sine ((size_t) frameSize);
    for (int n = 0; n < frameSize; ++n)
        sine[(size_t) n] = amplitude * std::sin (2.0 * pi * k * n / frameSize + 0.3);

    // The analyser hears the channel average: 1.5 x and 0.5 x the sine average to the sine.
    juce::AudioBuffer<float> frame (2, frameSize);
    for (int n = 0; n < frameSize; ++n)
    {
        frame.setSample (0, n, (float) (1.5 * sine[(size_t) n]));
        frame.setSample (1, n, (float) (0.5 * sine[(size_t) n]));
    }

    Access::enableAnalyser (p, true);
    const int sequence = Access::spectrumSequence (p);
    Access::pushAnalyserSamples (p, frame, 2);
    Access::updateSpectrum (p);
    EXPECT_EQ (Access::spectrumSequence (p), sequence + 2);
    EXPECT_EQ (Access::analyserReady (p), 0);

    const auto spectrum = copyOf (p);
    const auto expected = expectedSpectrumDb (sine);

    EXPECT_EQ (std::max_element (spectrum.begin(), spectrum.end()) - spectrum.begin(), k);
    EXPECT_NEAR (spectrum[(size_t) k], expected[(size_t) k], 0.01);
    EXPECT_NEAR (spectrum[(size_t) k], dbOf (amplitude / 2.0), 0.05);
    expectSpectrumMatches (spectrum, expected);
}

TEST_F (Taps, FramesDoNotOverlapAndSurviveTheRingWrappingAround)
{
    // Pushes of 3000 samples against frames of 2048 move both ends of the ring across its end; every
    // frame must still be the next 2048 samples of the stream, in order. A drained spell first moves
    // the read position off the multiples of 2048, so that frames, too, straddle the end.
    Access::enableAnalyser (p, true);
    juce::AudioBuffer<float> offset (1, 1000);
    offset.clear();
    Access::pushAnalyserSamples (p, offset, 1);
    Access::enableAnalyser (p, false);
    Access::pushAnalyserSamples (p, offset, 1);
    ASSERT_EQ (Access::analyserReady (p), 0);
    Access::enableAnalyser (p, true);

    std::vector<double> stream;
    long long pushed = 0, consumed = 0;
    const auto sampleAt = [] (long long n)
    { return 0.4 * std::sin (0.0731 * (double) n) + 0.2 * std::sin (0.9 * (double) n) + 1.0e-3 * (double) (n % 97); };

    for (int round = 0; round < 12; ++round)
    {
        juce::AudioBuffer<float> block (1, 3000);
        for (int n = 0; n < 3000; ++n)
            block.setSample (0, n, (float) sampleAt (pushed + n));
        for (int n = 0; n < 3000; ++n)
            stream.push_back ((double) block.getSample (0, n));
        Access::pushAnalyserSamples (p, block, 1);
        pushed += 3000;

        // Every complete frame waiting becomes one spectrum per call, in order.
        while (Access::analyserReady (p) >= frameSize)
        {
            const int sequence = Access::spectrumSequence (p);
            const int ready = Access::analyserReady (p);
            ASSERT_EQ (ready, pushed - consumed);
            Access::updateSpectrum (p);

            ASSERT_EQ (Access::spectrumSequence (p), sequence + 2) << "round " << round;
            ASSERT_EQ (Access::analyserReady (p), ready - frameSize);

            const std::vector<double> frame (stream.begin() + consumed, stream.begin() + consumed + frameSize);
            consumed += frameSize;
            SCOPED_TRACE (round);
            expectSpectrumMatches (copyOf (p), expectedSpectrumDb (frame));
        }

        // Fewer than 2048 samples waiting: no new spectrum.
        const int sequence = Access::spectrumSequence (p);
        Access::updateSpectrum (p);
        EXPECT_EQ (Access::spectrumSequence (p), sequence);
        EXPECT_EQ (Access::analyserReady (p), pushed - consumed);
    }
}

TEST_F (Taps, AFullRingKeepsItsOldestSamplesAndDropsTheRest)
{
    // 10000 samples into a ring that holds 8191: the first 8191 stay, the rest are dropped.
    Access::enableAnalyser (p, true);

    juce::AudioBuffer<float> block (1, 10000);
    for (int n = 0; n < 10000; ++n)
        block.setSample (0, n, (float) (n < frameSize ? 0.5 * std::sin (2.0 * pi * 100 * n / frameSize) : 0.0));

    Access::pushAnalyserSamples (p, block, 1);
    EXPECT_EQ (Access::analyserReady (p), ringHolds);

    Access::pushAnalyserSamples (p, block, 1);
    EXPECT_EQ (Access::analyserReady (p), ringHolds);

    Access::updateSpectrum (p);
    EXPECT_EQ (Access::analyserReady (p), ringHolds - frameSize);
    const auto spectrum = copyOf (p);
    EXPECT_EQ (std::max_element (spectrum.begin(), spectrum.end()) - spectrum.begin(), 100);

    // With room for some of a block, the part that fits goes in.
    Access::pushAnalyserSamples (p, block, 1);
    EXPECT_EQ (Access::analyserReady (p), ringHolds);
}

TEST_F (Taps, ChannelCountsOutsideTheBufferAreHarmless)
{
    Access::enableAnalyser (p, true);
    juce::AudioBuffer<float> block (2, 100);
    block.clear();

    Access::pushAnalyserSamples (p, block, 0);
    Access::pushAnalyserSamples (p, block, -3);
    EXPECT_EQ (Access::analyserReady (p), 0);

    // More channels than the buffer has: only the buffer's own are read.
    block.setSample (0, 0, 0.5f);
    block.setSample (1, 0, 0.25f);
    Access::pushAnalyserSamples (p, block, 8);
    EXPECT_EQ (Access::analyserReady (p), 100);
}

//==================================================================================================
TEST_F (Taps, DisabledAnalyserKeepsTheRingEmptyAndTheSpectrumSilent)
{
    std::vector<float> spectrum ((size_t) bins, 7.0f);
    ASSERT_TRUE (p.copySpectrum (spectrum.data(), bins));
    EXPECT_TRUE (allSilent (spectrum));

    // Samples left in the ring from an enabled spell are drained by the first block after it ends.
    Access::enableAnalyser (p, true);
    SineSource sine{ 1000.0, 0.5 };
    run (sine, 0.02);
    ASSERT_GT (Access::analyserReady (p), 0);
    Access::enableAnalyser (p, false);

    const int sequence = Access::spectrumSequence (p);
    juce::MidiBuffer midi;
    for (const int size : { 512, 1, 100, 5000, 2048, 333 })
    {
        juce::AudioBuffer<float> audio (2, size);
        sine.fill (audio);
        p.processBlock (audio, midi);
        EXPECT_EQ (Access::analyserReady (p), 0) << size;
    }

    EXPECT_EQ (Access::spectrumSequence (p), sequence);
    ASSERT_TRUE (p.copySpectrum (spectrum.data(), bins));
    EXPECT_TRUE (allSilent (spectrum));
}

TEST_F (Taps, EveryFourthBlockOf512GivesTheSpectrumOfTheLastOutput)
{
    // Different signals on the two channels: the spectrum must show their average.
    const auto fill = [] (juce::AudioBuffer<float>& audio, long long start)
    {
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            const double t = (double) (start + n) / rate;
            audio.setSample (0, n, (float) (0.3 * std::sin (2.0 * pi * 1000.0 * t)));
            audio.setSample (1, n, (float) (0.2 * std::sin (2.0 * pi * 5000.0 * t)));
        }
    };

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> audio (2, blockSize);
    long long position = 0;
    for (int block = 0; block < 20; ++block, position += blockSize)
    {
        fill (audio, position);
        p.processBlock (audio, midi);
    }

    Access::enableAnalyser (p, true);
    const int sequence = Access::spectrumSequence (p);
    std::vector<double> outputAverage;

    for (int block = 1; block <= 8; ++block, position += blockSize)
    {
        fill (audio, position);
        p.processBlock (audio, midi);
        for (int n = 0; n < blockSize; ++n)
            outputAverage.push_back (0.5 * ((double) audio.getSample (0, n) + (double) audio.getSample (1, n)));

        EXPECT_EQ (Access::spectrumSequence (p), sequence + 2 * (block / 4)) << "after block " << block;

        if (block % 4 == 0)
        {
            SCOPED_TRACE (block);
            const std::vector<double> frame (outputAverage.end() - frameSize, outputAverage.end());
            const auto spectrum = copyOf (p);
            expectSpectrumMatches (spectrum, expectedSpectrumDb (frame));

            // Both tones are there, at their bins: each at a quarter of its amplitude (half from the
            // channel average, half from the window), less up to 1.4 dB as neither is bin-centred.
            EXPECT_NEAR (spectrum[(size_t) std::lround (1000.0 * frameSize / rate)], dbOf (0.3 / 4.0), 2.0);
            EXPECT_NEAR (spectrum[(size_t) std::lround (5000.0 * frameSize / rate)], dbOf (0.2 / 4.0), 2.0);
        }
    }
}

TEST_F (Taps, SilentOutputReadsMinus100InEveryBin)
{
    // First a tone, so that the silent spectrum has something to replace.
    SineSource sine{ 1000.0, 0.5 };
    Access::enableAnalyser (p, true);
    run (sine, 0.2);
    ASSERT_FALSE (allSilent (copyOf (p)));

    SineSource silence{ 1000.0, 0.0 };
    run (silence, 0.5);
    const int sequence = Access::spectrumSequence (p);
    run (silence, 4.0 * blockSize / rate);
    EXPECT_EQ (Access::spectrumSequence (p), sequence + 2);
    EXPECT_TRUE (allSilent (copyOf (p)));
}

TEST_F (Taps, CopySpectrumCopiesAtMost1024BinsAndRefusesEmptyRequests)
{
    Access::enableAnalyser (p, true);
    juce::AudioBuffer<float> frame (1, frameSize);
    for (int n = 0; n < frameSize; ++n)
        frame.setSample (0, n, (float) (0.5 * std::sin (2.0 * pi * 40 * n / frameSize)));
    Access::pushAnalyserSamples (p, frame, 1);
    Access::updateSpectrum (p);
    const auto reference = copyOf (p);

    constexpr float untouched = 7.0f;
    for (const int count : { 1, 10, 1023, 1024, 1025, 5000 })
    {
        std::vector<float> destination ((size_t) count + 16, untouched);
        ASSERT_TRUE (p.copySpectrum (destination.data(), count)) << count;

        const int copied = std::min (count, bins);
        for (int i = 0; i < copied; ++i)
            ASSERT_EQ (destination[(size_t) i], reference[(size_t) i]) << count << ", bin " << i;
        for (size_t i = (size_t) copied; i < destination.size(); ++i)
            ASSERT_EQ (destination[i], untouched) << count << ", index " << i;
    }

    std::vector<float> destination (16, untouched);
    EXPECT_FALSE (p.copySpectrum (destination.data(), 0));
    EXPECT_FALSE (p.copySpectrum (destination.data(), -1));
    EXPECT_FALSE (p.copySpectrum (nullptr, bins));
    EXPECT_TRUE (std::all_of (destination.begin(), destination.end(), [] (float v) { return v == untouched; }));
}

//==================================================================================================
TEST_F (Taps, AReaderNeverAcceptsATornSpectrum)
{
    // The writer turns frames holding one impulse at the window's centre into spectra that are flat:
    // every bin of one frame has the same level, and each frame's level differs from the others' by
    // 6 dB. An accepted copy that mixes two spectra would show two levels.
    constexpr int levels = 6;
    std::vector<juce::AudioBuffer<float>> frames;
    for (int i = 0; i < levels; ++i)
    {
        frames.emplace_back (1, frameSize);
        frames.back().clear();
        frames.back().setSample (0, frameSize / 2, std::ldexp (1.0f, -i));
    }

    Access::enableAnalyser (p, true);

    std::atomic<bool> readerStarted{ false };
    std::atomic<bool> stop{ false };
    std::atomic<long long> spectraWritten{ 0 };

    auto writer = std::async (std::launch::async,
                              [&]
                              {
                                  while (!readerStarted.load())
                                      std::this_thread::yield();

                                  for (long long i = 0; !stop.load() && i < 2000000; ++i)
                                  {
                                      Access::pushAnalyserSamples (p, frames[(size_t) (i % levels)], 1);
                                      Access::updateSpectrum (p);
                                      spectraWritten.store (i + 1);
                                  }
                              });

    long long attempts = 0, accepted = 0, torn = 0;
    float worstSpread = 0.0f;
    std::array<float, bins> copy{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    readerStarted.store (true);

    // Reads until plenty of copies were accepted while the writer had written enough spectra to
    // overlap them, or until the deadline on a very slow machine.
    while (std::chrono::steady_clock::now() < deadline && (accepted < 5000 || spectraWritten.load() < 2000))
    {
        ++attempts;
        if (!p.copySpectrum (copy.data(), bins))
            continue;

        ++accepted;
        const auto [low, high] = std::minmax_element (copy.begin(), copy.end());
        const float spread = *high - *low;
        worstSpread = std::max (worstSpread, spread);
        if (spread > 0.01f)
            ++torn;
    }

    stop.store (true);
    writer.wait();

    EXPECT_EQ (torn, 0) << "worst spread " << worstSpread << " dB in " << accepted << " accepted copies of " << attempts;
    EXPECT_GT (accepted, 0);
    EXPECT_GT (spectraWritten.load(), 0);

    // Once the writer has stopped, the copy succeeds at once and holds the last frame's level.
    ASSERT_TRUE (p.copySpectrum (copy.data(), bins));
    const auto last = (spectraWritten.load() - 1) % levels;
    for (const float db : copy)
        ASSERT_NEAR (db, copy[0], 0.01f);
    EXPECT_NEAR (copy[0], dbOf (std::ldexp (1.0, -(int) last) * 2.0 * frameSize / (frameSize - 1) / frameSize), 0.01);
}

//==================================================================================================
TEST_F (Taps, AudioThreadStaysRealtimeSafeWithTheAnalyserOn)
{
    Access::enableAnalyser (p, true);
    setParameter (p, "punch", 60.0f);
    setParameter (p, "luster", 60.0f);

    SineSource sine{ 700.0, 0.4 };
    juce::MidiBuffer midi;
    const int sequence = Access::spectrumSequence (p);

    for (int block = 0; block < 60; ++block)
    {
        const int size = block % 7 == 6 ? 2000 : 1 + (block * 97) % blockSize;
        juce::AudioBuffer<float> audio (2, size);
        sine.fill (audio);

        RealtimeWatch watch;
        p.processBlock (audio, midi);
        ASSERT_TRUE (watch.isClean()) << watch.describe() << ", block " << block << " of " << size;
    }
    EXPECT_GT (Access::spectrumSequence (p), sequence); // spectra were computed on the way

    RealtimeWatch watch;
    std::array<float, bins> spectrum{};
    EXPECT_TRUE (p.copySpectrum (spectrum.data(), bins));
    float sum = 0.0f;
    for (int band = 0; band < 3; ++band)
        sum += p.getBandLevel (band) + p.getBandGainReduction (band);
    sum += p.getLusterActivity() + p.getCeilingPeak() + p.getTapeDrive() + p.getLowCrossoverFrequency() + p.getHighCrossoverFrequency() +
           p.getAirFrequency();
    EXPECT_TRUE (std::isfinite (sum));
    EXPECT_TRUE (watch.isClean()) << watch.describe();
}

TEST_F (Taps, ReadersRunWhileTheProcessorsLocksAreHeld)
{
    // A reader on an editor or host thread must not wait for the audio callback, nor for the
    // diagnostics: it runs while another thread holds both.
    std::future<bool> reader;
    bool finishedWhileHeld = false;
    {
        const juce::ScopedLock callback (p.getCallbackLock());
        const juce::ScopedLock notes (Kelvoran::Diag::sessionState().lock);

        reader = std::async (std::launch::async,
                             [this]
                             {
                                 std::array<float, bins> spectrum{};
                                 bool ok = true;
                                 for (int i = 0; i < 100; ++i)
                                 {
                                     ok = p.copySpectrum (spectrum.data(), bins) && ok;
                                     ok = p.getBandLevel (i % 3) == -100.0f && ok;
                                     ok = p.getCeilingPeak() == -100.0f && ok;
                                     ok = !p.isBypassed() && p.getOversamplingIndex() == 0 && ok;
                                     ok = p.getLowCrossoverFrequency() == 200.0f && ok;
                                 }
                                 return ok;
                             });

        finishedWhileHeld = reader.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    }

    EXPECT_TRUE (finishedWhileHeld);
    EXPECT_TRUE (reader.get());
}
} // namespace
} // namespace orvex::test
