#pragma once

// A toggle button painted as the foot switch of an effects pedal: a metal plate with two screws, a
// teal ring, a turned-metal cap with a lamp in its middle (lit while the button is on) and an
// engraved caption below. A click toggles it.

#include <JuceHeader.h>

namespace orvex
{
class MetalStompSwitch : public juce::Button
{
public:
    /** A toggling button with that name, captioned with the same text. */
    explicit MetalStompSwitch (const juce::String& buttonName);

    /** The text engraved under the switch; repaints. */
    void setCaption (const juce::String& newCaption);
    const juce::String& getCaption() const noexcept { return caption; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::String caption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetalStompSwitch)
};
} // namespace orvex
