// The processor's host state and presets: saving and restoring the parameter tree through the host,
// factory presets and user preset files.
#include "engine/FactoryPresets.h"
#include "engine/OrvexAudioProcessor.h"
#include "engine/StateDocument.h"
#include "engine/UserPresets.h"
#include "support/DiagGuard.h"
#include "support/DiagLog.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Identifier stateType{ "PARAMETERS" };
const juce::Identifier presetNameProperty{ "presetName" };

/** The processor's parameters that presets set: every ranged parameter except "bypass". */
juce::Array<juce::RangedAudioParameter*> presetParameters (juce::AudioProcessor& processor)
{
    juce::Array<juce::RangedAudioParameter*> list;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->paramID != orvex::ParameterIds::bypass)
                list.add (ranged);
    return list;
}

/** The ids of all the processor's parameters, in its order. */
juce::StringArray parameterIds (juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->paramID);
    return ids;
}
} // namespace

//==================================================================================================
void OrvexAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The parameter tree as XML, with the current preset's name as a property of its root.
    Kelvoran::Diag::runGuarded (diagTag, "getStateInformation",
                                [this, &destination]
                                {
                                    if (auto xml = parameters.copyState().createXml())
                                        copyXmlToBinary (*xml, destination);
                                });
}

void OrvexAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    Kelvoran::Diag::runGuarded (
        diagTag, "setStateInformation",
        [this, data, sizeInBytes]
        {
            auto xml = orvex::readStateBlock (data, sizeInBytes);
            if (xml != nullptr && orvex::isStateDocument (*xml, parameters))
            {
                auto tree = juce::ValueTree::fromXml (*xml);

                // The tag is accepted in any letter case but kept in the one our documents use.
                if (!tree.hasType (stateType))
                {
                    juce::ValueTree renamed (stateType);
                    renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
                    tree = renamed;
                }

                const auto ids = parameterIds (*this);
                orvex::keepFirstOfRepeatedProperties (tree);
                orvex::keepLastElementOfEachParameter (tree, ids);
                const auto dropped = orvex::dropUnusableValues (tree, ids);

                parameters.replaceState (tree);

                // A parameter that the state left out, or gave no value, is back at its default, but
                // the tree writes a value only once a parameter changes: fill in what is missing, so
                // that the next saved state holds every parameter's value.
                for (auto child : parameters.state)
                {
                    const auto id = child.getProperty (orvex::parameterIdProperty).toString();
                    if (ids.contains (id) && !child.hasProperty (orvex::parameterValueProperty))
                        child.setProperty (orvex::parameterValueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
                }

                currentPresetName = parameters.state.getProperty (presetNameProperty, "INIT").toString();
                currentPresetFile = juce::File();

                if (!dropped.isEmpty())
                    Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn,
                                         "setStateInformation: value not finite, default kept for " + dropped.joinIntoString (", "));
            }
            else
            {
                // A damaged or foreign block: the session keeps what it had, and support can see why.
                Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn,
                                     "setStateInformation: no usable state in a block of " + juce::String (std::max (0, sizeInBytes)) +
                                         " bytes, nothing restored");
            }

            // Also after unusable data: the audio side follows whatever the parameters now hold.
            requestedOversampling.exchange (oversamplingIndexFromValue (orvex::rawValue (paramPointers.oversampling, 0.0f)));
            bypassEngaged.exchange (orvex::rawValue (paramPointers.bypass, 0.0f) >= 0.5f);
            triggerAsyncUpdate();
        });
}

//==================================================================================================
void OrvexAudioProcessor::setParameterValue (const char* parameterId, float plainValue)
{
    if (!std::isfinite (plainValue))
        return;

    if (auto* parameter = parameters.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void OrvexAudioProcessor::resetParametersToDefaults()
{
    for (auto* parameter : presetParameters (*this))
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

void OrvexAudioProcessor::loadFactoryPreset (int index)
{
    if ((unsigned int) index >= (unsigned int) orvex::getNumFactoryPresets())
        return;

    resetParametersToDefaults();
    orvex::applyFactoryPreset (index, [this] (const char* parameterId, float value) { setParameterValue (parameterId, value); });

    const auto name = orvex::getFactoryPresetNames()[index];
    currentPresetName = name;
    currentPresetFile = juce::File();

    if (diagSession != nullptr)
        diagSession->note ("preset " + name);

    parameters.state.setProperty (presetNameProperty, name, nullptr);
}

//==================================================================================================
bool OrvexAudioProcessor::saveUserPreset (const juce::File& file)
{
    // Exactly this file is written. A file whose name differs only in letter case is another file
    // here: replacing it is the user's decision, which the editor asks for before it calls this.
    const auto previousName = currentPresetName;
    const auto previousFile = currentPresetFile;
    const auto* previousProperty = parameters.state.getPropertyPointer (presetNameProperty);
    const auto hadProperty = previousProperty != nullptr;
    const auto previousPropertyValue = hadProperty ? *previousProperty : juce::var();

    const auto name = orvex::presetNameOf (file);
    currentPresetName = name;
    currentPresetFile = file;
    parameters.state.setProperty (presetNameProperty, name, nullptr);

    const auto fail = [&] (const juce::String& reason)
    {
        currentPresetName = previousName;
        currentPresetFile = previousFile;
        if (hadProperty)
            parameters.state.setProperty (presetNameProperty, previousPropertyValue, nullptr);
        else
            parameters.state.removeProperty (presetNameProperty, nullptr);

        Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn, "saveUserPreset " + file.getFileName() + ": " + reason);
        return false;
    };

    const auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return fail ("the parameters gave no document");

    if (!file.getParentDirectory().createDirectory().wasOk())
        return fail ("could not create the folder " + file.getParentDirectory().getFullPathName());

    // Only a regular file is ever replaced: the framework's write would put the preset in the place
    // of an empty folder (or a pipe, or a link to a folder) of that name.
    if (file.exists() && !orvex::isRegularFile (file))
        return fail ("not a regular file");

    // writeTo goes through a temporary file, so a failed write leaves an earlier preset intact.
    if (!xml->writeTo (file))
        return fail ("could not write the file");

    return true;
}

bool OrvexAudioProcessor::loadUserPreset (const juce::File& file)
{
    const auto refuse = [&file] (const juce::String& reason)
    {
        Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn, "loadUserPreset " + file.getFileName() + ": " + reason);
        return false;
    };

    // Only a regular file is read, and its open never waits: a pipe or a device of that name is
    // refused at once instead of holding the message thread.
    const auto content = orvex::readPresetText (file, orvex::maxDocumentBytes);
    if (content.failure.isNotEmpty())
        return refuse (content.failure);

    // Parsed from text, not from the file, so that the reader never opens any other file.
    const auto xml = orvex::parseDocument (content.text);
    if (xml == nullptr)
        return refuse ("not a readable XML document");

    if (!orvex::isStateDocument (*xml, parameters))
        return refuse ("not an Orvex preset");

    resetParametersToDefaults();

    const auto tree = juce::ValueTree::fromXml (*xml);
    juce::StringArray unusable;
    for (auto* parameter : presetParameters (*this))
    {
        const auto child = tree.getChildWithProperty (orvex::parameterIdProperty, parameter->paramID);
        if (!child.isValid() || !child.hasProperty (orvex::parameterValueProperty))
            continue;

        const auto value = orvex::finiteValue (child.getProperty (orvex::parameterValueProperty));
        if (!value)
        {
            unusable.add (parameter->paramID);
            continue;
        }

        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) *value));
    }

    const auto name = orvex::presetNameOf (file);
    currentPresetName = name;
    currentPresetFile = file;
    parameters.state.setProperty (presetNameProperty, name, nullptr);

    if (!unusable.isEmpty())
        Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn,
                             "loadUserPreset " + file.getFileName() + ": value not finite, default kept for " +
                                 unusable.joinIntoString (", "));

    return true;
}
