#include "engine/StateDocument.h"

#include "engine/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex
{
namespace
{
// The state block that AudioProcessor::copyXmlToBinary writes: "VC2!", the text's length, the text.
constexpr juce::uint32 stateBlockMagic = 0x21324356;

// JUCE's XML reader recurses once per nesting level, so a document with thousands of elements could
// exhaust the stack of the host's message thread.
constexpr int maxDocumentElements = 1000;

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

/** True when the bytes are UTF-8 as the standard has it: each character in its shortest form, no
    surrogate, nothing beyond U+10FFFF. JUCE's own check lets a longer form through ("\xc1\xad" for
    "m"), and an element name holding one came back different after each save and restore. */
bool isWellFormedUtf8 (const char* text, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* const end = p + size;
    while (p < end)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;

        // The range of the first continuation byte rules out the longer forms, the surrogates and
        // what lies beyond U+10FFFF; the later ones are any continuation byte.
        int continuations = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            continuations = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuations = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuations = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (end - p < continuations || *p < low || *p > high)
            return false;
        for (int i = 1; i < continuations; ++i)
            if (p[i] < 0x80 || p[i] > 0xbf)
                return false;
        p += continuations;
    }
    return true;
}
} // namespace

/** The number that a "value" property holds, when it is a finite number as a float. A text that
    does not begin with a number ("abc", "") names no value, like a NaN or an infinity, which would
    pass through the parameter's range unchanged; a double beyond the float range turns into an
    infinity when converted. */
std::optional<double> finiteValue (const juce::var& value)
{
    const auto number = leadingFiniteNumber (value.toString());
    if (!number || std::abs (*number) > (double) std::numeric_limits<float>::max())
        return std::nullopt;
    return number;
}

/** Parses an Orvex document (a state's text or a preset file's content). Our documents are plain: an
    optional XML declaration, then a few elements with attributes. JUCE's XML reader mishandles some
    other constructs, so a document holding one is refused before that reader sees it:
    - a document type declaration: its entities are expanded recursively without limit (a stack
      overflow), and a SYSTEM identifier makes the reader open whatever file it names;
    - a processing instruction after the declaration: followed by text, the reader loops forever;
    - thousands of elements: the reader recurses once per nesting level;
    - an incomplete character reference: at the end of the text, the reader steps past it;
    - a character in a longer UTF-8 form than it needs: its name or text would not come back the same
      once saved;
    - a text that ends inside the root's start tag: the reader takes it for an empty root, which would
      load as every parameter's default. A whole document ends with a ">". */
std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE") || !isWellFormedUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return {};

    if (!text.trimEnd().endsWithChar ('>'))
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
        const auto id = tree.getChild (i).getProperty (parameterIdProperty).toString();
        if (!ids.contains (id))
            continue;

        if (seen.contains (id))
            tree.removeChild (i, nullptr);
        else
            seen.add (id);
    }
}

/** Removes every "value" that is not a finite number from the elements that name a parameter, so that the
    restore gives that parameter its default. Returns the ids concerned, in the processor's order. */
juce::StringArray dropUnusableValues (juce::ValueTree& tree, const juce::StringArray& ids)
{
    juce::StringArray dropped;
    for (auto child : tree)
    {
        const auto id = child.getProperty (parameterIdProperty).toString();
        if (const auto* value = child.getPropertyPointer (parameterValueProperty);
            value != nullptr && ids.contains (id) && !finiteValue (*value))
        {
            child.removeProperty (parameterValueProperty, nullptr);
            dropped.add (id);
        }
    }

    juce::StringArray ordered;
    for (const auto& id : ids)
        if (dropped.contains (id))
            ordered.add (id);
    return ordered;
}
} // namespace orvex
