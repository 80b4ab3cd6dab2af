/*
 * Paints a toggle button in layers from back to front, so each layer covers part of the one
 * before: plate and screws, ring, cap, lamp, caption and finally a hover veil. Flipping the state
 * is left to juce::Button; every paint reads it back to choose the colours of the ring edge, lamp
 * and caption. The proportions are worked out from the current bounds at each paint, so a resize
 * needs no stored layout.
 */
#include "editor/look/MetalStompSwitch.h"

#include "editor/look/MetalRendering.h"
#include "editor/look/OrvexLookAndFeel.h"
#include "editor/look/Palette.h"

namespace orvex
{
MetalStompSwitch::MetalStompSwitch (const juce::String& buttonName)
    : juce::Button (buttonName)
{
    setClickingTogglesState (true);
    setCaption (buttonName);
}

void MetalStompSwitch::setCaption (const juce::String& newCaption)
{
    caption = newCaption;
    repaint();
}

void MetalStompSwitch::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    const auto corner = juce::jmin (0.22f * r.getHeight(), 8.0f);
    const auto on = getToggleState();

    metal::drawPlate (g, r, corner, !down);
    metal::drawScrew (g, { r.getX() + 7.0f, r.getY() + 7.0f }, 3.2f);
    metal::drawScrew (g, { r.getRight() - 7.0f, r.getBottom() - 7.0f }, 3.2f);

    // Pressing moves the ring, cap and lamp down; the plate's screws and the caption stay.
    const auto t = juce::jmin (0.24f * r.getHeight(), 0.22f * r.getWidth());
    const auto cx = r.getX() + r.getWidth() * 0.5f;
    const auto cy = r.getY() + 0.4f * r.getHeight() + (down ? 1.6f : 0.0f);

    // With a 100 x 80 button, r is 98 x 78 and t is min (18.72, 21.56) = 18.72, so the cap is
    // 37.44 wide and the outer ring reaches 1.26 t, about 23.6, from the centre.
    const auto ring = juce::Rectangle<float> (2.0f * t, 2.0f * t).withCentre ({ cx, cy });
    const auto outer = ring.expanded (0.26f * t);

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillEllipse (outer.expanded (1.2f).translated (0.0f, 1.2f));

    g.setGradientFill (juce::ColourGradient (palette::tealMid.brighter (0.15f), outer.getCentreX(), outer.getY(), palette::tealDark,
                                             outer.getCentreX(), outer.getBottom(), false));
    g.fillEllipse (outer);

    g.setColour (on ? palette::accentBright.withAlpha (0.9f) : palette::tealDark);
    g.drawEllipse (outer.reduced (0.8f), 1.3f);

    g.setGradientFill (
        juce::ColourGradient (palette::metalLight, cx - 0.6f * t, cy - 0.9f * t, palette::metalDark, cx + 0.7f * t, cy + 0.9f * t, false));
    g.fillEllipse (ring);

    g.setColour (juce::Colours::black.withAlpha (0.28f));
    g.drawEllipse (ring.reduced (0.5f), 1.1f);

    g.setColour (juce::Colours::black.withAlpha (0.16f));
    g.drawEllipse (ring.reduced (0.22f * t), 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.drawEllipse (ring.reduced (0.34f * t), 0.9f);

    metal::drawLed (g, juce::Rectangle<float> (0.42f * t, 0.42f * t).withCentre ({ cx, cy }), on);

    // At rest the ring ends at most 0.4 + 1.26 * 0.24 = 0.70 of the height down and the caption
    // starts at 0.74, so enlarging t or the ring makes them collide.
    const juce::Rectangle<int> captionArea ((int) r.getX(), (int) (r.getBottom() - 0.26f * r.getHeight()), (int) r.getWidth(),
                                            (int) (0.2f * r.getHeight()));
    drawEmbossedText (g, captionArea, caption, 9.5f, juce::Justification::centred, true,
                      on ? palette::accent : palette::text.withAlpha (0.75f));

    // Painted last so that it lightens the caption and lamp along with the plate.
    if (highlighted)
    {
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.fillRoundedRectangle (r, corner);
    }
}
} // namespace orvex
