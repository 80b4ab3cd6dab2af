// Embossed text: which shadow a text colour gets, measured from painted pixels, and a shadow that
// lies exactly one pixel below every glyph, also when the text wraps.
#include "LookTestSupport.h"

#include "editor/look/OrvexLookAndFeel.h"
#include "editor/look/Palette.h"

using namespace orvex;
using orvex::test::makeCanvas;

namespace
{
const juce::Rectangle<int> box (4, 4, 150, 40);

/** Paints the embossed text on a transparent canvas, and the text alone on another; the pixels that
    only the first has are the shadow's. Returns the strongest of those. */
juce::Colour strongestShadowPixel (juce::Colour textColour)
{
    auto embossed = makeCanvas (160, 60);
    auto textOnly = makeCanvas (160, 60);
    {
        juce::Graphics g (embossed);
        drawEmbossedText (g, box, "IIIII", 30.0f, juce::Justification::centred, true, textColour);
    }
    {
        juce::Graphics g (textOnly);
        g.setFont (juce::Font (30.0f, juce::Font::bold));
        g.setColour (juce::Colours::white);
        g.drawFittedText ("IIIII", box, juce::Justification::centred, 2, 0.8f);
    }

    juce::Colour strongest = juce::Colours::transparentBlack;
    for (int y = 0; y < embossed.getHeight(); ++y)
        for (int x = 0; x < embossed.getWidth(); ++x)
            if (textOnly.getPixelAt (x, y).getAlpha() == 0 && embossed.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = embossed.getPixelAt (x, y);
    return strongest;
}

struct ShadowCase
{
    const char* name;
    juce::Colour text;
    bool darkShadow;
};
} // namespace

TEST (EmbossedText, ShadowFollowsThePerceivedBrightnessOfTheTextColour)
{
    // Two colours of perceived brightness exactly 0.5 in single precision.
    const juce::Colour halfBlue{ 0xff0b86edu }, halfRed{ 0xfffb1766u };
    ASSERT_EQ (halfBlue.getPerceivedBrightness(), 0.5f);
    ASSERT_EQ (halfRed.getPerceivedBrightness(), 0.5f);

    const ShadowCase cases[] = {
        { "text", palette::text, true },
        { "textDim", palette::textDim, true },
        { "accent", palette::accent, true },
        { "caption text alpha 0.75", palette::text.withAlpha (0.75f), true },
        { "nearly transparent white", juce::Colours::white.withAlpha (0.05f), true },
        { "brightness exactly 0.5 (blue)", halfBlue, false },
        { "brightness exactly 0.5 (red)", halfRed, false },
        { "dark", juce::Colour (0xff0b1012u), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto shadow = strongestShadowPixel (c.text);

        // A fully covered pixel of the shadow shows its own colour and alpha, whatever the text's alpha.
        if (c.darkShadow)
        {
            EXPECT_LE (test::channelDistance (shadow, juce::Colours::black.withAlpha (0.65f)), 2);
        }
        else
        {
            EXPECT_LE (test::channelDistance (shadow.withAlpha ((juce::uint8) 255), juce::Colours::white), 2);
            EXPECT_NEAR (shadow.getAlpha(), 0.28 * 255, 2);
        }
    }
}

TEST (EmbossedText, ShadowLiesOnePixelBelowEveryGlyphWhenTheTextWraps)
{
    const juce::String longText ("STAMPED INTO THE METAL PLATE");
    const juce::Rectangle<int> narrow (2, 2, 90, 40);

    // A transparent light text leaves only its dark shadow.
    auto shadowOnly = makeCanvas (100, 50);
    {
        juce::Graphics g (shadowOnly);
        drawEmbossedText (g, narrow, longText, 13.0f, juce::Justification::centred, false, juce::Colours::white.withAlpha (0.0f));
    }

    auto textOnly = makeCanvas (100, 50);
    {
        juce::Graphics g (textOnly);
        g.setFont (juce::Font (13.0f, juce::Font::plain));
        g.setColour (juce::Colours::white);
        g.drawFittedText (longText, narrow, juce::Justification::centred, 2, 0.8f);
    }

    // The text takes two lines.
    int firstRow = -1, lastRow = -1;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            if (textOnly.getPixelAt (x, y).getAlpha() > 0)
            {
                firstRow = firstRow < 0 ? y : firstRow;
                lastRow = y;
            }
    EXPECT_GT (lastRow - firstRow, 18);

    // Where a glyph covers a pixel, the shadow covers the one below; where none does, the pixel below
    // stays clear. (The renderer saturates the coverage of an opaque colour, so the test compares
    // where the shadow is, not how strong.)
    int compared = 0;
    for (int y = 0; y < 49; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const auto coverage = textOnly.getPixelAt (x, y).getAlpha();
            const auto shadow = shadowOnly.getPixelAt (x, y + 1).getAlpha();
            if (coverage == 0)
            {
                EXPECT_EQ (shadow, 0) << x << "," << y;
            }
            else if (coverage >= 8)
            {
                EXPECT_GT (shadow, 0) << x << "," << y;
            }
            compared += coverage > 0 ? 1 : 0;
        }
    EXPECT_GT (compared, 100);
    EXPECT_EQ (shadowOnly.getPixelAt (0, 0).getAlpha(), 0);
}
