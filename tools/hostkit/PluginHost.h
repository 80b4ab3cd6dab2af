#pragma once

// Loading a VST3 plug-in bundle through JUCE's VST3 host and driving it as a DAW does: parameters
// by id or name, values from text, audio in blocks.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace orvex::hostkit
{
/** Creates plug-in instances from VST3 bundles. Use it on the message thread. */
class PluginHost
{
public:
    PluginHost();

    /** The plug-in classes of the bundle as JUCE's scanner lists them. */
    juce::OwnedArray<juce::PluginDescription> describe (const juce::File& bundle);

    /** A new instance of the bundle's first plug-in, set up for the rate and block size but not yet
        prepared to play; null, with the reason in error, when it cannot be loaded. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::File& bundle, double sampleRate, int blockSize,
                                                               juce::String& error);

private:
    juce::AudioPluginFormatManager formats;
};

/** The VST3 parameter id that a JUCE-built plug-in gives the parameter with this JUCE parameter id
    (the id string's hash, without the sign bit), as a host lists it. */
juce::String vst3ParameterId (const juce::String& parameterId);

/** The instance's parameter with this plug-in parameter id or, failing that, with this name (letter
    case ignored); null when there is none. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName);

/** The names of a parameter's steps ("1x (OFF)", "2x", ...), as the plug-in shows them; empty for a
    continuous parameter. (JUCE's hosted parameters leave getAllValueStrings empty.) */
juce::StringArray stepNames (const juce::AudioProcessorParameter& parameter);

/** Sets a parameter from text as a host's value field does: a number in the parameter's own units
    ("80", "-3.5"), or for a parameter with named steps the start of a step's name ("4x", "on").
    Returns false, changing nothing, when the text names no value of the parameter. */
bool setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text);

/** Runs the audio through the instance in place, in consecutive blocks of at most blockSize samples.
    beforeBlock (start, length), when given, runs before each block (to move parameters, say). */
void processInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int blockSize,
                      const std::function<void (int start, int length)>& beforeBlock = {});

} // namespace orvex::hostkit
