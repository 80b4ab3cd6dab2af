// The processor's host state and presets: saving and restoring the parameter tree through the host,
// factory presets and user preset files.
#include "engine/FactoryPresets.h"
#include "engine/OrvexAudioProcessor.h"
#include "engine/UserPresets.h"
#include "support/DiagGuard.h"
#include "support/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
const juce::String diagTag{ "orvex" };
const juce::Identifier stateType{ "PARAMETERS" };
const juce::Identifier presetNameProperty{ "presetName" };
const juce::Identifier idProperty{ "id" };
const juce::Identifier valueProperty{ "value" };

// The state block that AudioProcessor::copyXmlToBinary writes: "VC2!", the text's length, the text.
constexpr juce::uint32 stateBlockMagic = 0x21324356;

// An Orvex document holds one small element per parameter, a few kilobytes in all. Anything much
// larger, or with thousands of elements, is not ours: JUCE's XML reader recurses once per nesting
// level, so such a document could exhaust the stack of the host's message thread.
constexpr juce::int64 maxDocumentBytes = 1 << 20;
constexpr int maxDocumentElements = 1000;

float rawValue (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load() : fallback;
}

/** The number that a "value" property holds, when it is finite as a float: a NaN or infinity would
    pass through the parameter's range unchanged, and a double beyond the float range turns into an
    infinity when converted. JUCE's number reader overflows an int on an exponent of more than a few
    digits, so such a text counts as not finite before it is read. */
std::optional<double> finiteValue (const juce::var& value)
{
    const auto text = value.toString();
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != 'e' && c != 'E')
            continue;

        if (*p == '+' || *p == '-')
            ++p;
        while (*p == '0')
            ++p;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
            if (++digits > 4)
                return std::nullopt;
    }

    const auto number = (double) value;
    if (!std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
        return std::nullopt;
    return number;
}

/** True when every numeric character reference ("&#65;", "&#x41;") is complete and names a character. */
bool hasOnlyCompleteCharacterReferences (const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '&' || p[1] != '#')
            continue;

        p += 2;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;

        juce::int64 code = 0;
        int digits = 0;
        for (; *p != ';'; ++p) // the text's terminating zero is no digit, so this stops at the end
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p) : (*p >= '0' && *p <= '9' ? (int) (*p - '0') : -1);
            if (digit < 0 || ++digits > (hex ? 6 : 7))
                return false;
            code = code * (hex ? 16 : 10) + digit;
        }

        if (digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

/** Parses an Orvex document (a state's text or a preset file's content). Our documents are plain: an
    optional XML declaration, then a few elements with attributes. JUCE's XML reader mishandles some
    other constructs, so a document holding one is refused before that reader sees it:
    - a document type declaration: its entities are expanded recursively without limit (a stack
      overflow), and a SYSTEM identifier makes the reader open whatever file it names;
    - a processing instruction after the declaration: followed by text, the reader loops forever;
    - thousands of elements: the reader recurses once per nesting level;
    - an incomplete character reference: at the end of the text, the reader steps past it. */
std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return {};

    auto body = text.trimStart();
    if (body.startsWith ("<?xml"))
    {
        const auto endOfDeclaration = body.indexOf ("?>");
        if (endOfDeclaration < 0)
            return {};
        body = body.substring (endOfDeclaration + 2);
    }
    if (body.contains ("<?"))
        return {};

    int elements = 0;
    for (auto c : body)
        if (c == '<' && ++elements > maxDocumentElements)
            return {};

    if (!hasOnlyCompleteCharacterReferences (body))
        return {};

    return juce::parseXML (text);
}

/** True when the root's tag is the tree's type in any letter case (XmlElement::hasTagName's test,
    without its debug assertion against other letter cases). */
bool isStateDocument (const juce::XmlElement& xml, const juce::AudioProcessorValueTreeState& tree)
{
    return xml.getTagName().equalsIgnoreCase (tree.state.getType().toString());
}

/** The XML of a state block, read like AudioProcessor::getXmlFromBinary but through parseDocument. */
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateBlockMagic)
        return {};

    const auto length = std::min (sizeInBytes - 8, (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (length <= 0 || length > maxDocumentBytes)
        return {};

    // JUCE's strings trust their bytes to be UTF-8: a broken sequence at the end of the text would
    // make every reader of the string step past the block.
    const auto* text = static_cast<const char*> (data) + 8;
    if (!juce::CharPointer_UTF8::isValidString (text, length))
        return {};

    return parseDocument (juce::String::fromUTF8 (text, length));
}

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

/** A damaged document may repeat an attribute. The tree reads the first one but writes the last
    one back, so only the first is kept, here and in every element below. */
void keepFirstOfRepeatedProperties (juce::ValueTree tree)
{
    juce::NamedValueSet kept;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName (i); !kept.contains (name))
            kept.set (name, tree.getProperty (name));

    if (kept.size() != tree.getNumProperties())
    {
        tree.removeAllProperties (nullptr);
        for (const auto& property : kept)
            tree.setProperty (property.name, property.value, nullptr);
    }

    for (auto child : tree)
        keepFirstOfRepeatedProperties (child);
}

/** A damaged document may name a parameter twice. Restoring takes the last element of each, so the
    earlier ones go: otherwise they would be saved again next to the one that holds the value. */
void keepLastElementOfEachParameter (juce::ValueTree& tree, const juce::StringArray& ids)
{
    juce::StringArray seen;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto id = tree.getChild (i).getProperty (idProperty).toString();
        if (!ids.contains (id))
            continue;

        if (seen.contains (id))
            tree.removeChild (i, nullptr);
        else
            seen.add (id);
    }
}

/** Removes every "value" that is not finite from the elements that name a parameter, so that the
    restore gives that parameter its default. Returns the ids concerned, in the processor's order. */
juce::StringArray dropUnusableValues (juce::ValueTree& tree, const juce::StringArray& ids)
{
    juce::StringArray dropped;
    for (auto child : tree)
    {
        const auto id = child.getProperty (idProperty).toString();
        if (const auto* value = child.getPropertyPointer (valueProperty); value != nullptr && ids.contains (id) && !finiteValue (*value))
        {
            child.removeProperty (valueProperty, nullptr);
            dropped.add (id);
        }
    }

    juce::StringArray ordered;
    for (const auto& id : ids)
        if (dropped.contains (id))
            ordered.add (id);
    return ordered;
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
            auto xml = readStateBlock (data, sizeInBytes);
            if (xml != nullptr && isStateDocument (*xml, parameters))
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
                keepFirstOfRepeatedProperties (tree);
                keepLastElementOfEachParameter (tree, ids);
                const auto dropped = dropUnusableValues (tree, ids);

                parameters.replaceState (tree);

                // A parameter that the state left out, or gave no value, is back at its default, but
                // the tree writes a value only once a parameter changes: fill in what is missing, so
                // that the next saved state holds every parameter's value.
                for (auto child : parameters.state)
                {
                    const auto id = child.getProperty (idProperty).toString();
                    if (ids.contains (id) && !child.hasProperty (valueProperty))
                        child.setProperty (valueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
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
                                     "setStateInformation: no usable state in a block of " + juce::String (std::max (0, sizeInBytes))
                                         + " bytes, nothing restored");
            }

            // Also after unusable data: the audio side follows whatever the parameters now hold.
            requestedOversampling.exchange (oversamplingIndexFromValue (rawValue (paramPointers.oversampling, 0.0f)));
            bypassEngaged.exchange (rawValue (paramPointers.bypass, 0.0f) >= 0.5f);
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

    if (!file.existsAsFile())
        return refuse ("no such file");

    if (file.getSize() > maxDocumentBytes)
        return refuse ("too large for a preset");

    // Parsed from text, not from the file, so that the reader never opens any other file. (Reading
    // the file as a string checks its UTF-8 and falls back to Windows-1252 for broken sequences.)
    const auto xml = parseDocument (file.loadFileAsString());
    if (xml == nullptr)
        return refuse ("not a readable XML document");

    if (!isStateDocument (*xml, parameters))
        return refuse ("not an Orvex preset");

    resetParametersToDefaults();

    const auto tree = juce::ValueTree::fromXml (*xml);
    juce::StringArray unusable;
    for (auto* parameter : presetParameters (*this))
    {
        const auto child = tree.getChildWithProperty (idProperty, parameter->paramID);
        if (!child.isValid() || !child.hasProperty (valueProperty))
            continue;

        const auto value = finiteValue (child.getProperty (valueProperty));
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
