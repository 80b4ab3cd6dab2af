// The processor's host state and presets: saving and restoring the parameter tree through the host,
// factory presets and user preset files.
#include "engine/FactoryPresets.h"
#include "engine/OrvexAudioProcessor.h"
#include "engine/StateDocument.h"
#include "engine/UserPresets.h"
#include "support/DiagGuard.h"
#include "support/DiagLog.h"
#include "support/platform/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier stateType{ "PARAMETERS" };
const juce::Identifier presetNameProperty{ "presetName" };
const juce::Identifier parameterType{ "PARAM" };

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

/** Gives every parameter's element in a state about to be restored a value, the default where the
    state has none: the restore then sets every parameter from the tree, and the next saved state holds
    them all, without a change to the processor's tree after the restore. */
void giveEveryParameterAValue (juce::ValueTree& tree, juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        auto child = tree.getChildWithProperty (orvex::parameterIdProperty, ranged->paramID);
        if (!child.isValid())
        {
            child = juce::ValueTree (parameterType);
            child.setProperty (orvex::parameterIdProperty, ranged->paramID, nullptr);
            tree.appendChild (child, nullptr);
        }

        if (!child.hasProperty (orvex::parameterValueProperty))
            child.setProperty (orvex::parameterValueProperty, ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
    }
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
                                    juce::ValueTree copy;
                                    {
                                        const juce::ScopedLock lock (stateLock);
                                        copy = parameters.copyState();
                                    }
                                    if (auto xml = copy.createXml())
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

                // A parameter that the state left out, or gave no value, is back at its default.
                giveEveryParameterAValue (tree, *this);
                const auto restoredName = tree.getProperty (presetNameProperty, "INIT").toString();

                // The framework's lock keeps a copy on another thread away from the restore; ours is
                // not held, since the restore tells the host of every parameter it changes.
                parameters.replaceState (tree);

                {
                    const juce::ScopedLock lock (stateLock);
                    currentPresetName = restoredName;
                    currentPresetFile = juce::File();
                }
                currentPresetChanges.sendChangeMessage();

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
    setCurrentPreset (name, juce::File());

    if (diagSession != nullptr)
        diagSession->note ("preset " + name);
}

//==================================================================================================
bool OrvexAudioProcessor::saveUserPreset (const juce::File& file)
{
    // Exactly this file is written. A file whose name differs only in letter case is another file
    // here: replacing it is the user's decision, which the editor asks for before it calls this.
    const auto fail = [&file] (const juce::String& reason)
    {
        Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn, "saveUserPreset " + file.getFileName() + ": " + reason);
        return false;
    };

    // The document carries the new name; the processor takes it only once the file is written, so a
    // failed save leaves the current preset and the tree as they were.
    const auto name = orvex::presetNameOf (file);
    juce::ValueTree document;
    {
        const juce::ScopedLock lock (stateLock);
        document = parameters.copyState();
    }
    document.setProperty (presetNameProperty, name, nullptr);

    const auto xml = document.createXml();
    if (xml == nullptr)
        return fail ("the parameters gave no document");

    if (!file.getParentDirectory().createDirectory().wasOk())
        return fail ("could not create the folder " + file.getParentDirectory().getFullPathName());

    // Only a regular file is ever replaced: a rename would put the preset in the place of an empty
    // folder (or a pipe, or a link to a folder) of that name.
    if (file.exists() && !orvex::isRegularFile (file))
        return fail ("not a regular file");

    // The whole document goes to the disk before it replaces the file: a write that stops short (a
    // full disk, a file-size limit) leaves an earlier preset as it was, and the temporary file that
    // the write goes through is never taken for a preset.
    juce::MemoryOutputStream text;
    xml->writeTo (text);
    int error = 0;
    if (!Kelvoran::Platform::replaceFileWhole (file.getFullPathName().toRawUTF8(), text.getData(), text.getDataSize(), error))
        return fail ("could not write the file: " + juce::String (std::strerror (error)));

    setCurrentPreset (name, file);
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

    setCurrentPreset (orvex::presetNameOf (file), file);

    if (!unusable.isEmpty())
        Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn,
                             "loadUserPreset " + file.getFileName() + ": value not finite, default kept for " +
                                 unusable.joinIntoString (", "));

    return true;
}

//==================================================================================================
OrvexAudioProcessor::CurrentPreset OrvexAudioProcessor::getCurrentPreset() const
{
    const juce::ScopedLock lock (stateLock);
    return { currentPresetName, currentPresetFile };
}

void OrvexAudioProcessor::setCurrentPreset (const juce::String& name, const juce::File& file)
{
    {
        const juce::ScopedLock lock (stateLock);
        currentPresetName = name;
        currentPresetFile = file;
        parameters.state.setProperty (presetNameProperty, name, nullptr);
    }
    currentPresetChanges.sendChangeMessage();
}

void OrvexAudioProcessor::forgetPresetFile (const juce::File& deletedFile)
{
    {
        const juce::ScopedLock lock (stateLock);
        if (currentPresetFile != deletedFile)
            return;
        currentPresetFile = juce::File();
    }
    currentPresetChanges.sendChangeMessage();
}
