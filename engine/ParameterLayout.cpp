#include "engine/ParameterLayout.h"

#include "engine/NumberText.h"

#include <cmath>

namespace orvex
{
namespace
{
constexpr int versionHint = 1;

const juce::NormalisableRange<float> percentRange (0.0f, 100.0f, 0.01f, 1.0f);

/** How a float parameter reads a value typed as text, in a host's value field or in the editor's
    value boxes (both ask the parameter): the number that the text begins with, limited to the range,
    its unit after it or not ("-3.5 dB", "40%"). A text that does not begin with a number ("abc",
    "x5", "nan", a typographic minus) is no value at all: it gives the parameter's current value, so
    a slip of the keyboard leaves the knob where it was instead of sending it to the range's start, and
    no text ever gives a value that is not finite. The parameter is reached through a slot that is
    filled as soon as it exists, because the attributes that carry this function are made before it. */
std::function<float (const juce::String&)> typedValueReader (std::shared_ptr<const juce::AudioParameterFloat*> parameter,
                                                             const juce::NormalisableRange<float>& range, float defaultValue)
{
    return [parameter, start = range.start, end = range.end, defaultValue] (const juce::String& text)
    {
        // Limited here, in double: a number beyond a float's range would not survive the conversion.
        if (const auto number = leadingFiniteNumber (text))
            return static_cast<float> (juce::jlimit (static_cast<double> (start), static_cast<double> (end), *number));

        const auto current = *parameter != nullptr ? (*parameter)->get() : defaultValue;
        return std::isfinite (current) ? current : defaultValue;
    };
}

/** How the oversampling choice reads a typed text: the name of a choice, letter case ignored, or the
    start of exactly one choice's name ("4x" for "4x HQ", "2" for "2x"). Any other text ("abc", "nan",
    "", "x") names no choice and gives the parameter's current index, as a float parameter keeps its
    value for a text without a number, instead of falling back to the first choice. */
std::function<int (const juce::String&)> typedChoiceReader (std::shared_ptr<const juce::AudioParameterChoice*> parameter,
                                                            const juce::StringArray& choices, int defaultIndex)
{
    return [parameter, choices, defaultIndex] (const juce::String& typed)
    {
        const auto text = typed.trim();
        int startsOne = -1, starts = 0;

        for (int i = 0; i < choices.size() && text.isNotEmpty(); ++i)
        {
            if (choices[i].equalsIgnoreCase (text))
                return i;

            if (choices[i].startsWithIgnoreCase (text))
            {
                startsOne = i;
                ++starts;
            }
        }

        if (starts == 1)
            return startsOne;

        return *parameter != nullptr ? (*parameter)->getIndex() : defaultIndex;
    };
}

/** How the bypass switch reads a typed text: "on", "yes" or "true" switch it on, "off", "no" or
    "false" off (letter case ignored), and a text that begins with a number counts as on from 0.5, as
    the switch's raw value does ("1", "0", "1.0"). Any other text ("abc", "x5", "nan", "") gives the
    switch's current state, so a slip of the keyboard never switches the processing off. */
std::function<bool (const juce::String&)> typedSwitchReader (std::shared_ptr<const juce::AudioParameterBool*> parameter, bool defaultValue)
{
    return [parameter, defaultValue] (const juce::String& typed)
    {
        const auto text = typed.trim();

        for (const auto* word : { "on", "yes", "true" })
            if (text.equalsIgnoreCase (word))
                return true;

        for (const auto* word : { "off", "no", "false" })
            if (text.equalsIgnoreCase (word))
                return false;

        if (const auto number = leadingFiniteNumber (text))
            return *number >= 0.5;

        return *parameter != nullptr ? (*parameter)->get() : defaultValue;
    };
}

/** A choice parameter that reads a typed text as typedChoiceReader does. */
std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& id, const juce::String& name,
                                                                 const juce::StringArray& choices, int defaultIndex)
{
    auto slot = std::make_shared<const juce::AudioParameterChoice*> (nullptr);
    auto parameter = std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID (id, versionHint), name, choices, defaultIndex,
        juce::AudioParameterChoiceAttributes().withValueFromStringFunction (typedChoiceReader (slot, choices, defaultIndex)));
    *slot = parameter.get();
    return parameter;
}

/** An on/off parameter that reads a typed text as typedSwitchReader does. */
std::unique_ptr<juce::AudioParameterBool> makeSwitchParameter (const juce::String& id, const juce::String& name, bool defaultValue)
{
    auto slot = std::make_shared<const juce::AudioParameterBool*> (nullptr);
    auto parameter = std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID (id, versionHint), name, defaultValue,
        juce::AudioParameterBoolAttributes().withValueFromStringFunction (typedSwitchReader (slot, defaultValue)));
    *slot = parameter.get();
    return parameter;
}
} // namespace

std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name)
{
    return makeFloatParameter (id, name, percentRange, 0.0f, "%");
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               const juce::NormalisableRange<float>& range, float defaultValue,
                                                               const juce::String& label)
{
    auto slot = std::make_shared<const juce::AudioParameterFloat*> (nullptr);
    auto parameter = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID (id, versionHint), name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label).withValueFromStringFunction (typedValueReader (slot, range, defaultValue)));
    *slot = parameter.get();
    return parameter;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    namespace id = ParameterIds;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makePercentParameter (id::subBoost, "SUB / WEIGHT"));
    layout.add (makePercentParameter (id::warmth, "TAPE / DRIVE"));
    layout.add (makePercentParameter (id::punch, "PUNCH"));
    layout.add (makePercentParameter (id::luster, "LUSTER"));
    layout.add (makePercentParameter (id::air, "AIR"));

    const juce::NormalisableRange<float> gainRange (-12.0f, 12.0f, 0.01f, 1.0f);
    layout.add (makeFloatParameter (id::inputGain, "Input Gain", gainRange, 0.0f, "dB"));
    layout.add (makeFloatParameter (id::outputGain, "Output Gain", gainRange, 0.0f, "dB"));

    layout.add (makeFloatParameter (id::mix, "Dry / Wet", percentRange, 100.0f, "%"));
    layout.add (makeChoiceParameter (id::oversampling, "Oversampling", { "1x (OFF)", "2x", "4x HQ" }, 0));
    layout.add (makeSwitchParameter (id::bypass, "Bypass", false));

    layout.add (makeFloatParameter (id::tapeBias, "Tape Bias / Asymmetry", { 0.0f, 100.0f, 0.01f, 1.0f }, 35.0f, "%"));
    // The frequency skews put each default at the middle of the control's travel: ln 0.5 / ln ((default
    // - start) / (end - start)), worked out once in single precision and written down so that the
    // host-visible mapping never depends on the platform's logarithm.
    layout.add (makeFloatParameter (id::tapeRolloff, "Tape HF Rolloff",
                                    juce::NormalisableRange<float> (2000.0f, 20000.0f, 10.0f, 1.17924964f), 12000.0f, "Hz"));
    layout.add (makeFloatParameter (id::xLowFreq, "Low / Mid Crossover", juce::NormalisableRange<float> (60.0f, 500.0f, 1.0f, 0.605298758f),
                                    200.0f, "Hz"));
    layout.add (makeFloatParameter (id::xHighFreq, "Mid / High Crossover",
                                    juce::NormalisableRange<float> (1500.0f, 8000.0f, 1.0f, 0.588083208f), 3500.0f, "Hz"));
    layout.add (makeFloatParameter (id::widthBassMono, "Bass Mono Below",
                                    juce::NormalisableRange<float> (20.0f, 300.0f, 1.0f, 0.673207223f), 120.0f, "Hz"));
    layout.add (makeFloatParameter (id::airFreq, "Air Exciter Freq", juce::NormalisableRange<float> (4000.0f, 16000.0f, 1.0f, 0.630929768f),
                                    8000.0f, "Hz"));
    layout.add (makeFloatParameter (id::outCeiling, "Output Ceiling", { -6.0f, 0.0f, 0.01f, 1.0f }, -0.5f, "dBFS"));

    return layout;
}
} // namespace orvex

void ParameterPointers::bind (juce::AudioProcessorValueTreeState& tree)
{
    namespace id = orvex::ParameterIds;
    subBoost = tree.getRawParameterValue (id::subBoost);
    warmth = tree.getRawParameterValue (id::warmth);
    punch = tree.getRawParameterValue (id::punch);
    luster = tree.getRawParameterValue (id::luster);
    air = tree.getRawParameterValue (id::air);
    inputGain = tree.getRawParameterValue (id::inputGain);
    outputGain = tree.getRawParameterValue (id::outputGain);
    mix = tree.getRawParameterValue (id::mix);
    oversampling = tree.getRawParameterValue (id::oversampling);
    bypass = tree.getRawParameterValue (id::bypass);
    tapeBias = tree.getRawParameterValue (id::tapeBias);
    tapeRolloff = tree.getRawParameterValue (id::tapeRolloff);
    xLowFreq = tree.getRawParameterValue (id::xLowFreq);
    xHighFreq = tree.getRawParameterValue (id::xHighFreq);
    widthBassMono = tree.getRawParameterValue (id::widthBassMono);
    airFreq = tree.getRawParameterValue (id::airFreq);
    outCeiling = tree.getRawParameterValue (id::outCeiling);
}
