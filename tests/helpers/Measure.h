#pragma once

// Measurements for DSP tests: test signals, the level of one frequency in a signal, harmonic
// distortion, impulse and magnitude responses, and null residuals. Everything is computed in double
// precision so that the measurement itself adds no error worth mentioning next to float DSP.

#include <cmath>
#include <functional>
#include <vector>

namespace orvex::test
{
constexpr double pi = 3.14159265358979323846;

inline double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}
double gainToDb (double gain);

/** amplitude * sin (2 pi f n / rate + phase), n = 0 .. numSamples - 1. */
std::vector<float> makeSine (double frequency, double sampleRate, int numSamples, double amplitude = 1.0, double phase = 0.0);

/** Uniform white noise in [-amplitude, amplitude] from a fixed seed. */
std::vector<float> makeNoise (int numSamples, double amplitude = 1.0, unsigned seed = 1);

/** Peak amplitude of the sinusoid at the frequency, measured with a Hann window over the samples
    from start on. Accurate when the range holds many periods. */
double toneAmplitude (const float* data, int numSamples, double frequency, double sampleRate, int start = 0);
double toneAmplitude (const std::vector<float>& data, double frequency, double sampleRate, int start = 0);

/** Level of a sine after processing relative to before, in dB, measured after the settle samples. */
double sineGainDb (const std::vector<float>& input, const std::vector<float>& output, double frequency, double sampleRate, int settle);

/** Total harmonic distortion: rms of harmonics 2 .. maxHarmonic (below Nyquist) over the fundamental. */
double thd (const std::vector<float>& data, double fundamental, double sampleRate, int start = 0, int maxHarmonic = 9);

double rms (const float* data, int numSamples);
double rms (const std::vector<float>& data, int start = 0);
double peak (const std::vector<float>& data, int start = 0);
double mean (const std::vector<float>& data, int start = 0);

/** rms (a - b) / rms (reference) in dB over [start, end). -infinity for identical signals. */
double nullResidualDb (const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& reference, int start = 0);

/** Feeds a unit impulse followed by zeros through process (called with blocks of blockSize). */
std::vector<float> impulseResponse (const std::function<void (float*, int)>& process, int length, int blockSize = 512);

/** Magnitude of the transfer function of an impulse response at one frequency (exact DFT), in dB. */
double magnitudeDbAt (const std::vector<float>& impulse, double frequency, double sampleRate);

/** Magnitude response in dB of an impulse response by FFT, bins 0 .. size / 2 of a 2^order transform. */
std::vector<double> magnitudeResponseDb (const std::vector<float>& impulse, int fftOrder);

} // namespace orvex::test
