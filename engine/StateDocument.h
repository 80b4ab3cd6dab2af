#pragma once

// The checks that the host state and preset file readers make before a document reaches the
// parameters: JUCE's XML reader is kept away from constructs it mishandles, and a damaged document's
// repeated or non-finite entries are sorted out so that what is restored is also what is saved.

#include <JuceHeader.h>

#include <memory>
#include <optional>

namespace orvex
{
/** Properties of a parameter's element in a state document. */
inline const juce::Identifier parameterIdProperty{ "id" };
inline const juce::Identifier parameterValueProperty{ "value" };

/** An Orvex document holds one small element per parameter, a few kilobytes in all: anything larger
    than this is not ours. */
constexpr juce::int64 maxDocumentBytes = 1 << 20;

/** The number that a "value" property's text begins with, when it is finite as a float; nothing
    otherwise: for a text without a number ("abc", ""), NaN, an infinity or a number beyond a float. */
std::optional<double> finiteValue (const juce::var& value);

/** Parses an Orvex document (a state's text or a preset file's content); null when it is not one
    that can be read safely. */
std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text);

/** The XML of a host state block, read like AudioProcessor::getXmlFromBinary but through
    parseDocument; null for a block that is damaged or not ours. */
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);

/** True when the root's tag is the tree's type in any letter case. */
bool isStateDocument (const juce::XmlElement& xml, const juce::AudioProcessorValueTreeState& tree);

/** Keeps only the first of repeated properties, in the tree and every element below it. */
void keepFirstOfRepeatedProperties (juce::ValueTree tree);

/** Keeps only the last element of each parameter id in the list. */
void keepLastElementOfEachParameter (juce::ValueTree& tree, const juce::StringArray& ids);

/** Removes every "value" that is not a finite number from the elements of the parameters in the list;
    returns the ids concerned, in the list's order. */
juce::StringArray dropUnusableValues (juce::ValueTree& tree, const juce::StringArray& ids);
} // namespace orvex
