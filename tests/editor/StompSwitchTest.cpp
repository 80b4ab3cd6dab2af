// The bypass stomp switch at the editor's size of 210 by 132: where the ring, the caption and the
// lamp land, what pressing moves, and what the toggle state and hover change, measured from pixels.
#include "LookTestSupport.h"

#include "editor/look/MetalStompSwitch.h"
#include "editor/look/Palette.h"

#include <cmath>

using namespace orvex;
using orvex::test::makeCanvas;

namespace
{
constexpr int width = 210, height = 132;

juce::Image paintSwitch (MetalStompSwitch& stomp, bool on, bool highlighted, bool down)
{
    stomp.setToggleState (on, juce::dontSendNotification);
    auto canvas = makeCanvas (width, height);
    juce::Graphics g (canvas);
    stomp.paintButton (g, highlighted, down);
    return canvas;
}

bool isTeal (juce::Colour c)
{
    return (int) c.getGreen() - (int) c.getRed() > 40 && c.getAlpha() == 255;
}

/** Centroid and bounds of the teal ring's pixels above the caption. */
struct RingMeasure
{
    double x = 0, y = 0;
    juce::Rectangle<int> bounds;
};

RingMeasure measureRing (const juce::Image& image)
{
    RingMeasure m;
    double count = 0;
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < 95; ++y)
        for (int x = 0; x < width; ++x)
            if (isTeal (image.getPixelAt (x, y)))
            {
                m.x += x + 0.5;
                m.y += y + 0.5;
                count += 1;
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    m.x /= count;
    m.y /= count;
    m.bounds = { left, top, right - left + 1, bottom - top + 1 };
    return m;
}

/** Bounds of the bright caption glyphs (light text over the dark plate). */
juce::Rectangle<int> measureCaption (const juce::Image& image)
{
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 96; y < height; ++y) // below the pressed ring's shadow
        for (int x = 20; x < width - 20; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getGreen() > 120)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
        }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}
} // namespace

TEST (StompSwitch, TogglesOnClickAndCarriesItsNameAsCaption)
{
    MetalStompSwitch stomp ("BYPASS");
    EXPECT_EQ (stomp.getName(), "BYPASS");
    EXPECT_EQ (stomp.getCaption(), "BYPASS");
    EXPECT_TRUE (stomp.getClickingTogglesState());
    EXPECT_FALSE (stomp.getToggleState());

    stomp.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (stomp.getToggleState());

    stomp.setCaption ("FOOT");
    EXPECT_EQ (stomp.getCaption(), "FOOT");
}

TEST (StompSwitch, RingAndCaptionGeometry)
{
    MetalStompSwitch stomp ("BYPASS");
    stomp.setSize (width, height);
    const auto up = paintSwitch (stomp, false, false, false);

    // Ring centre (105, 53); the teal ring's outer radius is 1.26 x t = 1.26 x 31.2.
    const auto ring = measureRing (up);
    EXPECT_NEAR (ring.x, 105.0, 0.2);
    EXPECT_NEAR (ring.y, 53.0, 0.3);
    EXPECT_NEAR (ring.bounds.getWidth(), 2 * 1.26 * 31.2, 2.0);
    EXPECT_NEAR (ring.bounds.getCentreX(), 105, 1);

    // The caption is centred in (1, 97, 208, 26): its glyphs lie inside and centred on it.
    const auto caption = measureCaption (up);
    ASSERT_FALSE (caption.isEmpty());
    const juce::Rectangle<int> captionArea (1, 97, 208, 26);
    EXPECT_TRUE (captionArea.contains (caption)) << caption.toString();
    EXPECT_NEAR (caption.getCentreX(), captionArea.getCentreX(), 1.5);
    EXPECT_NEAR (caption.getCentreY(), captionArea.getCentreY(), 2.0);
    EXPECT_GT (caption.getWidth(), 30); // "BYPASS" at 9.5 px, bold
    EXPECT_LT (caption.getHeight(), 12);
}

TEST (StompSwitch, PressingMovesTheSwitchDownBySixteenTenthsOfAPixel)
{
    MetalStompSwitch stomp ("BYPASS");
    stomp.setSize (width, height);

    for (const bool on : { false, true })
    {
        SCOPED_TRACE (on);
        const auto up = paintSwitch (stomp, on, false, false);
        const auto down = paintSwitch (stomp, on, false, true);

        const auto ringUp = measureRing (up), ringDown = measureRing (down);
        EXPECT_NEAR (ringDown.y - ringUp.y, 1.6, 0.2);
        EXPECT_NEAR (ringDown.x - ringUp.x, 0.0, 0.05);

        // The lamp moves with it.
        if (on)
        {
            auto lensCentreY = [] (const juce::Image& image)
            {
                double sum = 0, count = 0;
                for (int y = 40; y < 70; ++y)
                    for (int x = 95; x < 116; ++x)
                        if (image.getPixelAt (x, y).getGreen() > 225)
                        {
                            sum += y + 0.5;
                            count += 1;
                        }
                return sum / count;
            };
            EXPECT_NEAR (lensCentreY (down) - lensCentreY (up), 1.6, 0.35);
        }

        // The caption and the screws stay where they are.
        EXPECT_EQ (measureCaption (up), measureCaption (down));
        for (const auto& [x, y] : { std::pair{ 8, 8 }, { 201, 123 } })
        {
            const auto head = juce::Rectangle<int> (x - 4, y - 4, 9, 9);
            for (int py = head.getY(); py < head.getBottom(); ++py)
                for (int px = head.getX(); px < head.getRight(); ++px)
                    EXPECT_EQ (up.getPixelAt (px, py).getGreen() > 150, down.getPixelAt (px, py).getGreen() > 150) << px << "," << py;
        }

        // Held, the plate is flat: no shadow below its bottom edge.
        EXPECT_GT (up.getPixelAt (105, 131).getAlpha(), down.getPixelAt (105, 131).getAlpha());
    }
}

TEST (StompSwitch, LitAndUnlitLampRimAndCaption)
{
    MetalStompSwitch stomp ("BYPASS");
    stomp.setSize (width, height);
    const auto off = paintSwitch (stomp, false, false, false);
    const auto on = paintSwitch (stomp, true, false, false);

    // Lamp lens at the centre.
    EXPECT_GT (on.getPixelAt (105, 53).getGreen(), 200);
    EXPECT_LE (test::channelDistance (off.getPixelAt (105, 53), palette::ledOff), 12);

    // Glow beyond the lamp's body (lamp radius 6.55, body to 7.35, glow fading out at 15.7, drawn to
    // 17.0): teal only when lit, nothing beyond its reach.
    const auto glowOn = on.getPixelAt (105 + 8, 53), glowOff = off.getPixelAt (105 + 8, 53);
    EXPECT_GT ((int) glowOn.getGreen() - (int) glowOn.getRed(), (int) glowOff.getGreen() - (int) glowOff.getRed() + 5);
    EXPECT_GT (glowOn.getGreen(), glowOff.getGreen());
    EXPECT_EQ (on.getPixelAt (105 + 18, 53), off.getPixelAt (105 + 18, 53));

    // Ring rim on the right at mid height (outer radius 39.31, rim at 38.51, 1.3 thick).
    EXPECT_LE (test::channelDistance (off.getPixelAt (143, 53), palette::tealDark), 3);
    EXPECT_LE (test::channelDistance (on.getPixelAt (143, 53), palette::accentBright), 16);

    // Caption: the accent when lit, the plain text colour when not.
    auto brightest = [] (const juce::Image& image)
    {
        juce::Colour best;
        for (int y = 97; y < 123; ++y)
            for (int x = 1; x < 209; ++x)
                if (image.getPixelAt (x, y).getGreen() > best.getGreen())
                    best = image.getPixelAt (x, y);
        return best;
    };
    const auto captionOn = brightest (on), captionOff = brightest (off);
    EXPECT_GT ((int) captionOn.getGreen() - (int) captionOn.getRed(), 40);
    EXPECT_LT ((int) captionOff.getGreen() - (int) captionOff.getRed(), 20);
    EXPECT_GT (captionOn.getGreen(), 170);
}

TEST (StompSwitch, HoverVeilCoversEverythingIncludingLampAndCaption)
{
    MetalStompSwitch stomp ("BYPASS");
    stomp.setSize (width, height);

    for (const bool on : { false, true })
    {
        const auto plain = paintSwitch (stomp, on, false, false);
        const auto hovered = paintSwitch (stomp, on, true, false);
        const auto captionArea = measureCaption (plain);
        for (const auto& [x, y] :
             { std::pair{ 105, 53 }, { 60, 30 }, { captionArea.getCentreX(), captionArea.getCentreY() }, { 180, 110 } })
            EXPECT_LE (
                test::channelDistance (hovered.getPixelAt (x, y), test::blend (plain.getPixelAt (x, y), juce::Colours::white, 0.07f)), 2)
                << on << " " << x << "," << y;
    }
}
