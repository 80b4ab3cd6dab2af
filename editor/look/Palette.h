#pragma once

// The named colours of the brushed-metal look, shared by the editor, the metal rendering helpers, the
// look-and-feel and the bypass switch. Constant for the life of the module.

#include <JuceHeader.h>

namespace orvex::palette
{
inline const juce::Colour accent{ 0xff9bdcc8u };
inline const juce::Colour accentBright{ 0xffc9f2e5u };
inline const juce::Colour tealDark{ 0xff3f7566u };
inline const juce::Colour tealMid{ 0xff86c9b4u };
inline const juce::Colour panelLight{ 0xff33403fu };
inline const juce::Colour panel{ 0xff273133u };
inline const juce::Colour panelDark{ 0xff1b2326u };
inline const juce::Colour plateTop{ 0xff3f4d4eu };
inline const juce::Colour fieldDark{ 0xff1b2326u }; // same value as panelDark: the fill of input fields
inline const juce::Colour comboTop{ 0xff323d40u };
inline const juce::Colour comboBottom{ 0xff101517u };
inline const juce::Colour insetTop{ 0xff0c1316u };
inline const juce::Colour tealDeep{ 0xff274b50u }; // reserved: no drawing routine reads it
inline const juce::Colour insetBottom{ 0xff070b0du };
inline const juce::Colour text{ 0xffdde6e4u };
inline const juce::Colour textDim{ 0xff8d9c9bu };
inline const juce::Colour ledOff{ 0xff244347u };
inline const juce::Colour metalLight{ 0xffeceef0u };
inline const juce::Colour metalDark{ 0xff6c7077u };
} // namespace orvex::palette
