#pragma once

// How Orvex reads a number out of text that a person or another program wrote: a value typed into a
// knob's box, a host's parameter field, the "value" of a preset file or a saved state.

#include <JuceHeader.h>

#include <optional>

namespace orvex
{
/** The number that the text begins with: after leading white space, an optional "+" or "-", then
    digits with an optional fraction (".5" and "5." count) and an optional exponent ("1e3"); whatever
    follows (a unit, "%") is ignored. Empty when the text does not begin so ("abc", "x5", "- 5", "e5",
    a typographic minus), names no number ("nan", "inf") or gives one beyond the range of a double
    ("1e999"); a number too small to represent reads as 0. */
std::optional<double> leadingFiniteNumber (const juce::String& text);

} // namespace orvex
