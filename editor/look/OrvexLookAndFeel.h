#pragma once

// The brushed-metal look of the framework's standard controls: text buttons as metal plates or lit
// teal keys, dark combo boxes with a teal outline, and rotary knobs with an arc scale, a bezel and a
// turned-metal cap. Also the embossed text that the editor and the bypass switch paint with.

#include <JuceHeader.h>

namespace orvex
{
/** Draws fitted text (at most 2 lines, horizontal scale down to 0.8) over a one-pixel shadow: black
    alpha 0.65 below a text colour of perceived brightness above 0.5, white alpha 0.28 otherwise. The
    shadow's alpha does not follow the text colour's alpha. */
void drawEmbossedText (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, float fontHeight,
                       juce::Justification justification, bool bold, juce::Colour colour);

class OrvexLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OrvexLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool highlighted,
                               bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    /** Only the height of the label's own font is kept (13 when it has none); always plain. */
    juce::Font getLabelFont (juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;
};
} // namespace orvex
