/*
 * Generates test signals and measures levels, distortion and frequency responses in double
 * precision. Tone measurements all go through windowedDft, which correlates the data with a single
 * frequency; sineGainDb and thd are ratios of such amplitudes. A start or settle argument skips
 * the first samples, so that a processor's onset stays out of the result, and it must not exceed
 * the length of the data.
 */
#include "helpers/Measure.h"

#include <JuceHeader.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>

namespace orvex::test
{
// A gain of zero, as from silence, gives minus infinity instead of a logarithm error.
double gainToDb (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

std::vector<float> makeSine (double frequency, double sampleRate, int numSamples, double amplitude, double phase)
{
    std::vector<float> out ((size_t) numSamples);
    const double w = 2.0 * pi * frequency / sampleRate;

    for (int n = 0; n < numSamples; ++n)
        out[(size_t) n] = (float) (amplitude * std::sin (w * n + phase));

    return out;
}

// The same seed gives the same noise on each run, so a failure can be repeated.
std::vector<float> makeNoise (int numSamples, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);

    for (auto& s : out)
        s = (float) dist (rng);

    return out;
}

static std::complex<double> windowedDft (const float* data, int numSamples, double frequency, double sampleRate, double& windowSum)
{
    const double w = 2.0 * pi * frequency / sampleRate;
    std::complex<double> acc{};
    windowSum = 0.0;

    for (int n = 0; n < numSamples; ++n)
    {
        // The half-sample offset makes the window symmetric. It fades both ends out, which limits
        // leakage from tones that do not fit a whole number of periods.
        const double hann = 0.5 - 0.5 * std::cos (2.0 * pi * (n + 0.5) / numSamples);
        acc += hann * (double) data[n] * std::polar (1.0, -w * n);
        windowSum += hann;
    }

    return acc;
}

double toneAmplitude (const float* data, int numSamples, double frequency, double sampleRate, int start)
{
    double windowSum = 0.0;
    const auto bin = windowedDft (data + start, numSamples - start, frequency, sampleRate, windowSum);
    // A real sine splits evenly between positive and negative frequency, hence the 2: at amplitude
    // 0.5 the bin is about 0.25 times windowSum, which gives 0.5 back.
    return windowSum > 0.0 ? 2.0 * std::abs (bin) / windowSum : 0.0;
}

double toneAmplitude (const std::vector<float>& data, double frequency, double sampleRate, int start)
{
    return toneAmplitude (data.data(), (int) data.size(), frequency, sampleRate, start);
}

double sineGainDb (const std::vector<float>& input, const std::vector<float>& output, double frequency, double sampleRate, int settle)
{
    return gainToDb (toneAmplitude (output, frequency, sampleRate, settle) / toneAmplitude (input, frequency, sampleRate, settle));
}

double thd (const std::vector<float>& data, double fundamental, double sampleRate, int start, int maxHarmonic)
{
    const double a1 = toneAmplitude (data, fundamental, sampleRate, start);
    double harmonics = 0.0;

    // Harmonics at or above half the sample rate are left out: for 5 kHz at 48 kHz the loop ends
    // after k = 4, since 25 kHz is beyond 24 kHz.
    for (int k = 2; k <= maxHarmonic && k * fundamental < 0.5 * sampleRate; ++k)
    {
        const double ak = toneAmplitude (data, k * fundamental, sampleRate, start);
        harmonics += ak * ak;
    }

    return a1 > 0.0 ? std::sqrt (harmonics) / a1 : 0.0;
}

double rms (const float* data, int numSamples)
{
    if (numSamples <= 0)
        return 0.0;

    double sum = 0.0;
    for (int n = 0; n < numSamples; ++n)
        sum += (double) data[n] * (double) data[n];

    return std::sqrt (sum / numSamples);
}

double rms (const std::vector<float>& data, int start)
{
    return rms (data.data() + start, (int) data.size() - start);
}

double peak (const std::vector<float>& data, int start)
{
    double p = 0.0;
    for (size_t n = (size_t) start; n < data.size(); ++n)
        p = std::max (p, (double) std::abs (data[n]));

    return p;
}

double mean (const std::vector<float>& data, int start)
{
    double sum = 0.0;
    for (size_t n = (size_t) start; n < data.size(); ++n)
        sum += data[n];

    return data.size() > (size_t) start ? sum / (double) (data.size() - (size_t) start) : 0.0;
}

double nullResidualDb (const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& reference, int start)
{
    // Only the length that all three signals share is compared.
    const auto end = std::min ({ a.size(), b.size(), reference.size() });
    double diff = 0.0, ref = 0.0;

    for (size_t n = (size_t) start; n < end; ++n)
    {
        const double d = (double) a[n] - (double) b[n];
        diff += d * d;
        ref += (double) reference[n] * (double) reference[n];
    }

    // Identical signals give minus infinity, and so does an empty range. Otherwise a difference
    // with a millionth of the reference's energy reads -60 dB.
    if (diff == 0.0)
        return -std::numeric_limits<double>::infinity();

    return 10.0 * std::log10 (diff / ref);
}

// Length and blockSize must be at least 1, and process works in place on the buffer that holds the
// impulse.
std::vector<float> impulseResponse (const std::function<void (float*, int)>& process, int length, int blockSize)
{
    std::vector<float> out ((size_t) length, 0.0f);
    out[0] = 1.0f;

    // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
    for (int pos = 0; pos < length; pos += blockSize)
        process (out.data() + pos, std::min (blockSize, length - pos));

    return out;
}

// Sums the transform directly, so the frequency need not fall on an FFT bin.
double magnitudeDbAt (const std::vector<float>& impulse, double frequency, double sampleRate)
{
    const double w = 2.0 * pi * frequency / sampleRate;
    std::complex<double> h{};

    for (size_t n = 0; n < impulse.size(); ++n)
        h += (double) impulse[n] * std::polar (1.0, -w * (double) n);

    return gainToDb (std::abs (h));
}

std::vector<double> magnitudeResponseDb (const std::vector<float>& impulse, int fftOrder)
{
    juce::dsp::FFT fft (fftOrder);
    const auto size = (size_t) fft.getSize();
    // JUCE's transform needs room for twice its size. The zeros pad a short impulse, while one
    // longer than the FFT is cut off.
    std::vector<float> work (2 * size, 0.0f);
    std::copy_n (impulse.begin(), std::min (impulse.size(), size), work.begin());

    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    // Bins run from 0 Hz up to half the sample rate, both included: order 10 gives 513 values,
    // spaced sampleRate / 1024 apart.
    std::vector<double> db (size / 2 + 1);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = gainToDb ((double) work[k]);

    return db;
}
} // namespace orvex::test
