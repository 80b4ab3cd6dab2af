#pragma once

// A program-like test signal for the benchmarks: noise over a low tone, so that every stage works.

#include <JuceHeader.h>

#include <benchmark/benchmark.h>

#include <random>

namespace orvex::bench
{
inline juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, float amplitude = 0.4f)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numSamples; ++n)
            audio.setSample (c, n, amplitude * (uniform (random) + std::sin (0.013f * (float) n + (float) c)));
    return audio;
}

/** Seconds of audio per second of CPU time, given the samples per channel processed at the rate. */
inline benchmark::Counter realtime (double samples, double sampleRate)
{
    return benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace orvex::bench
