#pragma once

// Shared pieces of the host tests: the built bundle, a message-loop pump, and a fixture that loads
// Orvex through JUCE's VST3 host and drives it as a DAW would.

#include "tools/hostkit/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace orvex::hosttest
{
/** The Orvex.vst3 bundle of this build tree. */
juce::File builtBundle();

/** Runs the message loop on this (the message) thread for about the given time. */
void pumpMessages (int milliseconds);

/** Runs the message loop until the predicate holds or the time-out passes; returns the predicate. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs);

/** The plug-in's parameter ids in host order. */
const std::vector<juce::String>& orvexParameterIds();

/** True when every sample of the buffer is finite and below the magnitude limit. */
bool allFiniteAndBelow (const juce::AudioBuffer<float>& buffer, float limit);

/** |sum x[n] e^(-j 2 pi f n / rate)|: the magnitude of an impulse response at one frequency. */
double dftMagnitude (const float* x, int numSamples, double frequency, double sampleRate);

/** Amplitude of the sinusoid at the frequency in x, measured with a Hann window. */
double toneAmplitude (const float* x, int numSamples, double frequency, double sampleRate);

/** What a command-line process did. */
struct ProcessRun
{
    int exitCode = -1;    // its exit code; -1 when it did not end by itself
    juce::String output;  // its standard output and error, as they came
    juce::String problem; // empty, or why the run was not clean (it, or what it started, had to be killed)
};

/** Runs the command in a process group of its own, in the working folder (the test's own when none is
    given), with the environment changed as given ("NAME=value"), and collects its output. The whole
    group is ended before this returns: when the process has not ended within the time-out, or when
    processes that it started are still there after it ended, they are killed and problem says so. */
ProcessRun runProcess (const juce::StringArray& command, const juce::File& workingFolder = {}, int timeoutMs = 180000,
                       const juce::StringArray& environment = {});

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

class HostedOrvex : public ::testing::Test
{
protected:
    /** Loads a new instance (not yet prepared); fails the test when it cannot. */
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512);

    /** The instance's parameter with the plug-in parameter id; fails the test when it is missing. */
    static juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, const juce::String& id);

    /** Sets a parameter by typing its value, as into a host's value field. */
    static void setValue (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text);

    /** Processes silent blocks and turns the message loop until the reported latency is the expected
        one (parameter changes reach the plug-in with the next block, the switch on the message
        thread); returns whether it got there. */
    static bool waitForLatency (juce::AudioPluginInstance& instance, int expected, int blockSize);

    /** Loads an instance, applies the settings (id, typed value) and the oversampling choice, prepares
        it and waits until the choice's latency is reported. */
    std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double sampleRate, int blockSize, const juce::String& oversampling,
                                                             std::initializer_list<std::pair<const char*, const char*>> settings);

    orvex::hostkit::PluginHost host;
};
} // namespace orvex::hosttest
