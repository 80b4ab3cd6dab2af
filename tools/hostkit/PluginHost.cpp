#include "tools/hostkit/PluginHost.h"

namespace orvex::hostkit
{
PluginHost::PluginHost()
{
    formats.addFormat (new juce::VST3PluginFormat());
}

juce::OwnedArray<juce::PluginDescription> PluginHost::describe (const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::createInstance (const juce::File& bundle, double sampleRate, int blockSize,
                                                                       juce::String& error)
{
    if (!bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return nullptr;
    }

    auto descriptions = describe (bundle);
    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    return formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, error);
}

juce::String vst3ParameterId (const juce::String& parameterId)
{
    // JUCE's VST3 client hashes the parameter id and clears the sign bit, for hosts that take
    // parameter ids as signed numbers.
    const auto hash = (juce::uint32) parameterId.hashCode() & 0x7fffffffu;
    return juce::String (hash);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName)
{
    const auto wantedId = vst3ParameterId (idOrName);

    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == wantedId)
                return parameter;

    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256).equalsIgnoreCase (idOrName.trim()))
            return parameter;

    return nullptr;
}

juce::StringArray stepNames (const juce::AudioProcessorParameter& parameter)
{
    juce::StringArray names;
    const int steps = parameter.getNumSteps();
    if (!parameter.isDiscrete() || steps < 2 || steps > 64)
        return names;

    for (int i = 0; i < steps; ++i)
        names.add (parameter.getText ((float) i / (float) (steps - 1), 256));
    return names;
}

bool setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto wanted = text.trim();
    if (wanted.isEmpty())
        return false;

    const auto steps = stepNames (parameter);
    if (!steps.isEmpty())
    {
        for (int i = 0; i < steps.size(); ++i)
        {
            if (steps[i].startsWithIgnoreCase (wanted))
            {
                parameter.setValueNotifyingHost ((float) i / (float) (steps.size() - 1));
                return true;
            }
        }
    }

    if (!wanted.containsOnly ("0123456789+-.eE") || !wanted.containsAnyOf ("0123456789"))
        return false;

    parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter.getValueForText (wanted)));
    return true;
}

void processInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int blockSize,
                      const std::function<void (int start, int length)>& beforeBlock)
{
    juce::MidiBuffer midi;
    const int total = audio.getNumSamples();

    for (int start = 0; start < total; start += blockSize)
    {
        const int length = std::min (blockSize, total - start);
        if (beforeBlock)
            beforeBlock (start, length);

        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        midi.clear();
        instance.processBlock (block, midi);
    }
}
} // namespace orvex::hostkit
