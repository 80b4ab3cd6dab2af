#include "HostFixture.h"

#include <cmath>

namespace orvex::hosttest
{
juce::File builtBundle()
{
    return juce::File (ORVEX_VST3_BUNDLE_PATH);
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!predicate())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return predicate();
        pumpMessages (10);
    }
    return true;
}

const std::vector<juce::String>& orvexParameterIds()
{
    static const std::vector<juce::String> ids{ "subBoost",   "warmth",    "punch",         "luster",  "air",       "inputGain",
                                                "outputGain", "mix",       "oversampling",  "bypass",  "tapeBias",  "tapeRolloff",
                                                "xLowFreq",   "xHighFreq", "widthBassMono", "airFreq", "outCeiling" };
    return ids;
}

bool allFiniteAndBelow (const juce::AudioBuffer<float>& buffer, float limit)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            if (!(std::abs (buffer.getSample (channel, n)) < limit))
                return false;
    return true;
}

double dftMagnitude (const float* x, int numSamples, double frequency, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    double re = 0.0, im = 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        re += x[n] * std::cos (w * n);
        im -= x[n] * std::sin (w * n);
    }
    return std::sqrt (re * re + im * im);
}

double toneAmplitude (const float* x, int numSamples, double frequency, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / (numSamples - 1));
        re += window * x[n] * std::cos (w * n);
        im -= window * x[n] * std::sin (w * n);
        windowSum += window;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

std::unique_ptr<juce::AudioPluginInstance> HostedOrvex::loadPrepared (double sampleRate, int blockSize, const juce::String& oversampling,
                                                                      std::initializer_list<std::pair<const char*, const char*>> settings)
{
    auto plugin = load (sampleRate, blockSize);
    if (plugin == nullptr)
        return nullptr;

    for (const auto& [id, value] : settings)
        setValue (*plugin, id, value);
    setValue (*plugin, "oversampling", oversampling);

    plugin->prepareToPlay (sampleRate, blockSize);
    const int expected = oversampling.startsWith ("4") ? 38 : oversampling.startsWith ("2") ? 31 : 0;
    EXPECT_TRUE (waitForLatency (*plugin, expected, blockSize)) << oversampling;
    return plugin;
}

std::unique_ptr<juce::AudioPluginInstance> HostedOrvex::load (double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = host.createInstance (builtBundle(), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioProcessorParameter& HostedOrvex::parameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    auto* found = orvex::hostkit::findParameter (instance, id);
    if (found == nullptr)
        throw std::runtime_error ("the plug-in has no parameter " + id.toStdString());
    return *found;
}

void HostedOrvex::setValue (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text)
{
    ASSERT_TRUE (orvex::hostkit::setParameterFromText (parameter (instance, id), text)) << id << " = " << text;
}

bool HostedOrvex::waitForLatency (juce::AudioPluginInstance& instance, int expected, int blockSize)
{
    juce::AudioBuffer<float> silence (instance.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    return pumpUntil (
        [&]
        {
            silence.clear();
            instance.processBlock (silence, midi);
            return instance.getLatencySamples() == expected;
        },
        10000);
}
} // namespace orvex::hosttest
