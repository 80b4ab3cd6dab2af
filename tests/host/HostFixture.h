#pragma once

// Shared pieces of the host tests: the built bundle, a message-loop pump, and a fixture that loads
// Orvex through JUCE's VST3 host and drives it as a DAW would.

#include "tools/hostkit/PluginHost.h"

#include <gtest/gtest.h>

// The SDK's headers are not written for our warning settings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#pragma GCC diagnostic pop

#include <array>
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

/** Parameter changes for one block, as a host hands them to the plug-in's process call: points (sample
    offset, normalised value) for a few parameters. Its room is fixed, so that adding points and handing
    them over allocate nothing. It lives where it is made and counts no references. */
class BlockParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    static constexpr int maxParameters = 8;
    static constexpr int maxPoints = 16;

    /** Adds a point to the queue of the parameter with this plug-in parameter id; false when there
        is no room left. */
    bool add (const juce::String& parameterId, int sampleOffset, double value);

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        void reset (Steinberg::Vst::ParamID newId) noexcept
        {
            id = newId;
            count = 0;
        }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                                Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                                Steinberg::int32& index) override;
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

    private:
        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 count = 0;
        std::array<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>, maxPoints> points{};
    };

    std::array<Queue, maxParameters> queues;
    Steinberg::int32 used = 0;
};

/** The instance's VST3 audio processor, called directly, for blocks that JUCE's host does not make:
    input and output in separate buffers (as most DAWs give them, where JUCE's host processes in
    place), parameter changes of the test's choosing, and none of the host's own work around the
    call. Its buffers are made for the given channels and samples at most, so that processing a
    block within them allocates nothing outside the plug-in. */
class Vst3Processor
{
public:
    Vst3Processor (juce::AudioPluginInstance& instance, int maxChannels, int maxSamples);
    ~Vst3Processor();

    Vst3Processor (const Vst3Processor&) = delete;
    Vst3Processor& operator= (const Vst3Processor&) = delete;

    bool isValid() const { return processor != nullptr; }

    /** Processes the audio as one block and writes the result over it. In place, the host's input
        and output buffers are the same; otherwise the plug-in reads a copy of the audio and writes
        into the audio's buffers, filled beforehand with a value that is never the result. The
        parameter changes, when given, come with the block. */
    bool process (juce::AudioBuffer<float>& audio, bool separateInput, Steinberg::Vst::IParameterChanges* changes = nullptr);

private:
    static constexpr int channelRoom = 8; // channels whose pointers the call can hand over

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    juce::AudioBuffer<float> input;
};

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
