/*
 * Replaces JUCE's stock painting of buttons, combo boxes, labels and rotary sliders with one metal
 * style. The constructor registers default colours for the parts JUCE still paints itself, such as
 * popup menus, while the overrides mostly take their colours straight from the palette. JUCE calls
 * the overrides during painting and layout, and they keep no state between calls; sizes are
 * derived from the bounds they are given. The costly knob cap comes from a shared cache that lives
 * only as long as somebody holds it.
 */
#include "editor/look/OrvexLookAndFeel.h"

#include "editor/look/MetalRendering.h"
#include "editor/look/Palette.h"

#include <cmath>

namespace orvex
{
namespace
{
// Near-black used for marks on bright surfaces: the text of a toggled button and the pointer on a
// knob cap.
const juce::Colour outlineDark{ 0xff0b1012u };
} // namespace

void drawEmbossedText (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, float fontHeight,
                       juce::Justification justification, bool bold, juce::Colour colour)
{
    g.setFont (juce::Font (fontHeight, bold ? juce::Font::bold : juce::Font::plain));

    // Brightness ignores alpha, so a faded light text still gets the dark shadow: palette::text
    // comes out near 0.89 at any alpha and takes black, while a near-black colour falls far below
    // 0.5 and takes white.
    const auto shadow =
        colour.getPerceivedBrightness() > 0.5f ? juce::Colours::black.withAlpha (0.65f) : juce::Colours::white.withAlpha (0.28f);

    // Both passes fit the text into boxes of one size with one set of limits, so the shadow lies
    // exactly one pixel below every glyph.
    g.setColour (shadow);
    g.drawFittedText (text, area.translated (0, 1), justification, 2, 0.8f);

    // The text goes second so that it covers the shadow wherever the two overlap.
    g.setColour (colour);
    g.drawFittedText (text, area, justification, 2, 0.8f);
}

// These are only defaults: a colour set on a component itself wins wherever JUCE looks colours up
// by id.
OrvexLookAndFeel::OrvexLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, palette::panel);
    setColour (juce::Label::textColourId, palette::text);
    setColour (juce::PopupMenu::backgroundColourId, palette::fieldDark);
    // Menu entries in the panel's text colour: about 12.6 to 1 against the menu's fieldDark, where
    // plateTop (about 1.8 to 1) made every entry look disabled.
    setColour (juce::PopupMenu::textColourId, palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette::tealDark);
    setColour (juce::PopupMenu::highlightedTextColourId, palette::accentBright);
    setColour (juce::ComboBox::textColourId, palette::accentBright);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::arrowColourId, palette::accentBright);
    setColour (juce::TextButton::buttonColourId, palette::panel);
    setColour (juce::TextButton::textColourOffId, palette::text);
    setColour (juce::TextButton::textColourOnId, outlineDark);
}

// A toggled button is painted as a lit key and any other as a metal plate, then the press, hover
// and disabled veils go on top. The passed background colour is ignored. The corner stops growing
// at 6 once r is 20 high, which is a 22 pixel button.
void OrvexLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const auto r = button.getLocalBounds().toFloat().reduced (1.0f);
    const auto corner = juce::jmin (0.3f * r.getHeight(), 6.0f);

    if (button.getToggleState())
    {
        g.setGradientFill (juce::ColourGradient (palette::tealMid.brighter (0.15f), r.getCentreX(), r.getY(), palette::tealDark,
                                                 r.getCentreX(), r.getBottom(), false));
        g.fillRoundedRectangle (r, corner);

        g.setColour (palette::accentBright.withAlpha (down ? 0.35f : 0.7f));
        g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.3f);

        g.setColour (juce::Colours::white.withAlpha (0.2f));
        // The top highlight starts and ends one corner radius in, where the edge is straight; a
        // longer line would stick out past the rounded corners.
        g.drawLine (r.getX() + corner, r.getY() + 1.2f, r.getRight() - corner, r.getY() + 1.2f, 1.2f);
    }
    else
    {
        metal::drawPlate (g, r, corner, !down);
    }

    // A press wins over hovering, because the mouse is normally over the button while it is held
    // and both veils together would partly cancel out.
    if (down)
    {
        g.setColour (juce::Colours::black.withAlpha (0.16f));
        g.fillRoundedRectangle (r, corner);
    }
    else if (highlighted)
    {
        g.setColour (juce::Colours::white.withAlpha (0.1f));
        g.fillRoundedRectangle (r, corner);
    }

    // This veil fades only the background, since JUCE draws the text afterwards through
    // drawButtonText, which handles its own dimming.
    if (!button.isEnabled())
    {
        g.setColour (palette::panel.withAlpha (0.35f));
        g.fillRoundedRectangle (r, corner);
    }
}

juce::Font OrvexLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A 30 pixel button gets 12.6; heights up to 26 stay at 11 and those from 36 stay at 15.
    return juce::Font (juce::jlimit (11.0f, 15.0f, (float) buttonHeight * 0.42f), juce::Font::bold);
}

void OrvexLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));

    if (button.getToggleState())
        g.setColour (outlineDark.withAlpha (0.95f));
    else
        g.setColour (palette::text.withAlpha (button.isEnabled() ? 0.92f : 0.45f));

    const auto bounds = button.getLocalBounds();
    // Leaves 4 pixels free on each side. The lower limit keeps the width from going negative on a
    // button narrower than 8 pixels.
    const juce::Rectangle<int> area (bounds.getX() + 4, bounds.getY(), juce::jmax (bounds.getWidth() - 8, 0), bounds.getHeight());
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.85f);
}

void OrvexLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    // The half-pixel inset puts the one-pixel outline exactly on whole pixels: at 100 x 24 the
    // left edge lies at 0.5 and its stroke covers 0 to 1. The lower limits keep an empty box from
    // giving a negative size.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    const auto corner = juce::jmin (0.18f * r.getHeight(), 4.0f);

    g.setColour (juce::Colours::black.withAlpha (0.24f));
    g.fillRoundedRectangle (r.translated (0.0f, 1.0f), corner);

    g.setGradientFill (
        juce::ColourGradient (palette::comboTop, r.getCentreX(), 0.5f, palette::comboBottom, r.getCentreX(), r.getHeight() + 0.5f, false));
    g.fillRoundedRectangle (r, corner);

    // Always the accent: the outline colours set on the box or on this look are not used.
    g.setColour (palette::accent.withAlpha (box.hasKeyboardFocus (true) ? 0.85f : 0.42f));
    g.drawRoundedRectangle (r, corner, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.12f));
    // Stops 20 pixels before the right edge, short of the arrow, whose left corner lies 16 pixels
    // before it.
    g.drawLine (5.5f, 1.5f, r.getRight() - 20.0f, 1.5f, 1.0f);

    // The arrow is placed from the right edge, not from the button rectangle JUCE passes in, so
    // moving it also means changing the label width in positionComboBoxText.
    const auto ax = r.getRight() - 12.0f;
    const auto ay = r.getHeight() * 0.5f + 0.5f + (isButtonDown ? 1.0f : 0.0f);
    juce::Path arrow;
    arrow.addTriangle (ax - 4.0f, ay - 2.5f, ax + 4.0f, ay - 2.5f, ax, ay + 2.5f);
    g.setColour (palette::accentBright.withAlpha (0.92f));
    g.fillPath (arrow);
}

juce::Font OrvexLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return juce::Font (juce::jlimit (10.5f, 14.0f, (float) box.getHeight() * 0.43f), juce::Font::bold);
}

void OrvexLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // At a width of 100 the label ends at 79 and the arrow starts at 83.5, so long text is cut
    // before it reaches the arrow.
    label.setBounds (1, 1, box.getWidth() - 22, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, palette::accentBright);
}

// Drops the style and typeface set on the label: a bold font of height 12 comes back as a plain
// default one of height 12.
juce::Font OrvexLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto height = label.getFont().getHeight();
    return juce::Font (height > 0.0f ? height : 13.0f, juce::Font::plain);
}

// The base class creates the label and its behaviour; only font and colours are changed here. The
// caller takes ownership of the returned label.
juce::Label* OrvexLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);

    const auto boxHeight = (float) juce::jmax (slider.getTextBoxHeight(), 10);
    // A box 18 pixels high gets a font of 14.04; anything up to 11 pixels gets 9.
    label->setFont (juce::Font (juce::jlimit (9.0f, 16.0f, boxHeight * 0.78f), juce::Font::bold));

    // These replace the colours the base class copied from the slider, so text box colours set on
    // the slider do not show. The box is see-through until it is edited, when it gains a fill and
    // an outline.
    label->setColour (juce::Label::textColourId, palette::text);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::textWhenEditingColourId, palette::text);
    label->setColour (juce::Label::backgroundWhenEditingColourId, palette::plateTop);
    label->setColour (juce::Label::outlineWhenEditingColourId, palette::accent);

    return label;
}

// Works inwards from half the shorter side: scale arc, shadow, bezel, cap, pointer. At 100 x 100
// the arc radius is 45, the bezel 41 and the cap about 36.1. JUCE measures angles clockwise from
// twelve o'clock, so a range of 1.2 pi to 2.8 pi at position 0.5 gives 2 pi, straight up.
void OrvexLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                                         float rotaryEndAngle, juce::Slider& slider)
{
    const auto a = slider.isEnabled() ? 1.0f : 0.45f;

    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;
    const auto r0 = (float) juce::jmin (width, height) * 0.5f;
    const auto arcR = 0.9f * r0;
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // The track keeps full strength on a disabled knob.
    juce::Path track;
    track.addCentredArc (cx, cy, arcR, arcR, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.strokePath (track, juce::PathStrokeType (3.6f));

    // Close to zero the rounded ends alone would leave a dot at the start of the scale, so no
    // value arc is drawn.
    if (sliderPos > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcR, arcR, 0.0f, rotaryStartAngle, angle, true);

        // A wide faint stroke under the narrow one makes the glow. It reaches 4.42 pixels beyond
        // the arc radius, which still fits at 100 x 100, where 5 are free.
        g.setColour (palette::accent.withAlpha (0.1f * a));
        g.strokePath (value, juce::PathStrokeType (8.84f));

        g.setColour (palette::accent.withAlpha (0.95f * a));
        g.strokePath (value, juce::PathStrokeType (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const auto r1 = arcR - juce::jmax (4.0f, 0.08f * r0);

    // Four layers of a soft shadow three pixels below the knob.
    g.setColour (juce::Colours::black.withAlpha (0.1f));
    // The discs overlap, so the shadow deepens inwards from 0.1 at the rim to about 0.34 where all
    // four lie on each other. The colour set above serves every pass.
    for (int n = 4; n >= 1; --n)
    {
        const auto radius = r1 + (float) n;
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre ({ cx, cy + 3.0f }));
    }

    const auto bezel = juce::Rectangle<float> (2.0f * r1, 2.0f * r1).withCentre ({ cx, cy });
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff8a9192u), bezel.getTopLeft(), juce::Colour (0xff101416u), bezel.getBottomRight(), false));
    g.fillEllipse (bezel);
    g.setColour (juce::Colour (0xff101517u));
    g.fillEllipse (bezel.reduced (1.8f));

    // The fixed minimum steps matter on small knobs: at 16 x 16 the bezel radius is 3.2 and r2
    // becomes -0.3. The requested cap size is then -2, for which the cache returns a null image
    // and no cap appears.
    const auto r2 = r1 - juce::jmax (3.5f, 0.12f * r1);
    const auto capArea = juce::Rectangle<float> (2.0f * r2, 2.0f * r2).withCentre ({ cx, cy });

    {
        // The cap is rendered at three times its size and drawn scaled down; the cache keeps each size.
        const auto caps = metal::KnobCaps::shared();
        g.setOpacity (a);
        // At 100 x 100 this asks for a 216 pixel cap. Unless something else holds the KnobCaps,
        // the cache dies at the end of this block and the next paint renders the cap again.
        g.drawImage (caps->get (juce::roundToInt (3.0f * 2.0f * r2)), capArea, juce::RectanglePlacement::stretchToFit);
        g.setOpacity (1.0f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.3f));
    g.drawEllipse (capArea, 0.7f);

    // Sine for x and minus cosine for y turn the clockwise angle into screen coordinates, where y
    // grows downwards. The pointer runs from 0.58 to 0.9 of the cap radius, so it stays on the
    // cap.
    const auto s = std::sin (angle);
    const auto c = std::cos (angle);
    g.setColour (outlineDark.withAlpha (0.88f));
    g.drawLine (juce::Line<float> (cx + 0.58f * r2 * s, cy - 0.58f * r2 * c, cx + 0.9f * r2 * s, cy - 0.9f * r2 * c),
                juce::jmax (2.2f, 0.09f * r2));
}
} // namespace orvex
