// The look-and-feel: its fonts, the text box it makes for sliders, and the states of knobs, buttons
// and combo boxes, measured from pixels painted by direct calls of its drawing operations.
#include "LookTestSupport.h"

#include "editor/look/MetalRendering.h"
#include "editor/look/OrvexLookAndFeel.h"
#include "editor/look/Palette.h"

#include <cmath>

using namespace orvex;
using orvex::test::makeCanvas;

namespace
{
// JUCE measures rotary angles clockwise from twelve o'clock. 1.25 pi is 225 degrees, at the lower
// left, and 2.75 pi is 495 degrees, at the lower right, so the travel is 270 degrees with a gap at
// the bottom.
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

// The editor's big knob: 164 by 164 with a 22 pixel text box below, so the knob itself gets 164 x 142.
constexpr int knobWidth = 164;
constexpr int knobHeight = 142;
// The centre is (82, 71). The shorter side sets the radius, so r0 is 71 and the value arc runs at
// arcR = 63.9. The tests derive their sample points from these, so they must stay in step with the
// proportions that drawRotarySlider uses.
constexpr float cx = knobWidth * 0.5f, cy = knobHeight * 0.5f;
constexpr float r0 = knobHeight * 0.5f;
constexpr float arcR = 0.9f * r0;

// Gives the pixel that contains a point on a circle around the knob's centre. Angle 0 points up,
// hence sine for x and minus cosine for y, which grows downwards. For radius 20 and angle 0.5 the
// point is about (91.6, 53.4), so the pixel is (91, 53).
juce::Point<int> onCircle (float radius, float angle)
{
    return { (int) std::floor (cx + radius * std::sin (angle)), (int) std::floor (cy - radius * std::cos (angle)) };
}

// GoogleTest builds a new fixture for each test, so colours set on lookAndFeel do not carry over
// to the next one. The cap cache comes from a shared source and gets no such fresh start.
class LookAndFeelTest : public ::testing::Test
{
protected:
    OrvexLookAndFeel lookAndFeel;
    std::shared_ptr<metal::KnobCaps> caps = metal::KnobCaps::shared(); // as the editor holds it

    // The slider only carries the enabled state. Position, angles and size go in as arguments, so
    // its own value and bounds need no setting up. sliderPos is the proportion of the travel, from
    // 0 to 1.
    juce::Image paintKnob (float sliderPos, bool enabled, juce::Colour background = juce::Colours::transparentBlack)
    {
        juce::Slider slider;
        slider.setEnabled (enabled);
        auto canvas = makeCanvas (knobWidth, knobHeight, background);
        juce::Graphics g (canvas);
        lookAndFeel.drawRotarySlider (g, 0, 0, knobWidth, knobHeight, sliderPos, startAngle, endAngle, slider);
        return canvas;
    }

    // Hover and press are passed as flags, so no mouse events are needed. The red base colour is a
    // probe: the tests expect teal or plate pixels, and red showing through would make them fail.
    juce::Image paintButton (bool toggled, bool enabled, bool highlighted, bool down)
    {
        juce::TextButton button ("SAVE");
        button.setSize (80, 28);
        button.setToggleState (toggled, juce::dontSendNotification);
        button.setEnabled (enabled);
        auto canvas = makeCanvas (80, 28);
        juce::Graphics g (canvas);
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        return canvas;
    }
};
} // namespace

// Font heights follow the control's height within limits. A button takes 0.42 of it, kept between
// 11 and 15: 28 gives 11.76, while 20 gives 8.4 and is raised to 11. A combo box takes 0.43, kept
// between 10.5 and 14.
TEST_F (LookAndFeelTest, FontTable)
{
    struct Case
    {
        const char* name;
        juce::Font font;
        float height;
        bool bold;
    };

    juce::TextButton button;
    juce::ComboBox box28, box20, box40;
    box28.setSize (150, 28);
    box20.setSize (150, 20);
    box40.setSize (150, 40);
    juce::Label boldLabel, defaultLabel;
    // Both styles are set so that the label case can show them being dropped while the height of
    // 15 stays.
    boldLabel.setFont (juce::Font (15.0f, juce::Font::bold | juce::Font::italic));

    const Case cases[] = {
        { "button 28", lookAndFeel.getTextButtonFont (button, 28), 11.76f, true },
        { "button 20 (8.4 clamped)", lookAndFeel.getTextButtonFont (button, 20), 11.0f, true },
        { "button 40 (16.8 clamped)", lookAndFeel.getTextButtonFont (button, 40), 15.0f, true },
        { "combo 28", lookAndFeel.getComboBoxFont (box28), 12.04f, true },
        { "combo 20 (8.6 clamped)", lookAndFeel.getComboBoxFont (box20), 10.5f, true },
        { "combo 40 (17.2 clamped)", lookAndFeel.getComboBoxFont (box40), 14.0f, true },
        { "bold italic label 15", lookAndFeel.getLabelFont (boldLabel), 15.0f, false },
        { "default label", lookAndFeel.getLabelFont (defaultLabel), defaultLabel.getFont().getHeight(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (c.font.getHeight(), c.height, 1.0e-4f);
        EXPECT_EQ (c.font.isBold(), c.bold);
        EXPECT_FALSE (c.font.isItalic());
    }
}

TEST_F (LookAndFeelTest, SliderTextBoxFontAndColours)
{
    struct Case
    {
        int boxHeight;
        float fontHeight;
    };
    // The font is 0.78 of the box height, kept between 9 and 16. A height of 18 gives 14.04 and 12
    // gives 9.36; 22 would give 17.16 and stops at 16, and 8 would give 6.24 and is raised to 9.
    const Case cases[] = { { 22, 16.0f }, { 18, 14.04f }, { 12, 9.36f }, { 8, 9.0f }, { 1, 9.0f }, { 40, 16.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.boxHeight);
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 96, c.boxHeight);
        // Red on the slider must not reach the label, whose colours are expected from the palette
        // or transparent.
        slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::red);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::red);

        // createSliderTextBox returns a label that the caller owns; the unique_ptr frees it at the
        // end of each round.
        std::unique_ptr<juce::Label> label (lookAndFeel.createSliderTextBox (slider));
        ASSERT_NE (label, nullptr);
        EXPECT_NEAR (label->getFont().getHeight(), c.fontHeight, 1.0e-4f);
        EXPECT_TRUE (label->getFont().isBold());

        EXPECT_EQ (label->findColour (juce::Label::textColourId), palette::text);
        EXPECT_EQ (label->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (label->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (label->findColour (juce::Label::textWhenEditingColourId), palette::text);
        EXPECT_EQ (label->findColour (juce::Label::backgroundWhenEditingColourId), palette::plateTop);
        EXPECT_EQ (label->findColour (juce::Label::outlineWhenEditingColourId), palette::accent);
    }
}

TEST_F (LookAndFeelTest, ComboBoxTextSitsLeftOfTheArrowInTheBrightAccent)
{
    juce::ComboBox box;
    box.setSize (200, 28);
    juce::Label label;
    lookAndFeel.positionComboBoxText (box, label);
    // One pixel is kept free at the left, top and bottom. The width is 200 - 22 = 178, so the text
    // ends at x = 179 and leaves 21 pixels for the arrow.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 178, 26));
    EXPECT_NEAR (label.getFont().getHeight(), 12.04f, 1.0e-4f);
    EXPECT_TRUE (label.getFont().isBold());
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), palette::accentBright);
}

TEST_F (LookAndFeelTest, DisabledKnobFadesOnlyItsValueArcsAndCap)
{
    const auto enabled = paintKnob (0.6f, true);
    const auto disabled = paintKnob (0.6f, false);

    // The track beyond the value (at 90 % of the travel), the bezel ring between the cap and the
    // bezel's edge and the shadow below the knob do not fade.
    const auto trackAngle = startAngle + 0.9f * (endAngle - startAngle);
    // The value stops at 60 % of the travel, so at 90 % only the track is painted. The alpha check
    // below makes sure that the comparison is not between two empty pixels.
    const auto trackPixel = onCircle (arcR, trackAngle);
    EXPECT_EQ (enabled.getPixelAt (trackPixel.x, trackPixel.y), disabled.getPixelAt (trackPixel.x, trackPixel.y));
    EXPECT_GT (enabled.getPixelAt (trackPixel.x, trackPixel.y).getAlpha(), 150);

    // With these sizes r1 = 63.9 - 5.68 = 58.22 and r2 = 58.22 - 6.99 = 51.23, so the sample lies
    // at a radius of about 54.2, between the cap's edge and the bezel's.
    const auto r1 = arcR - std::max (4.0f, 0.08f * r0);
    const auto r2 = r1 - std::max (3.5f, 0.12f * r1);
    const auto bezelRing = onCircle ((r1 + r2) * 0.5f - 0.5f, 0.3f);
    EXPECT_EQ (enabled.getPixelAt (bezelRing.x, bezelRing.y), disabled.getPixelAt (bezelRing.x, bezelRing.y));

    // Straight down falls in the gap of the travel, where no arc can cover the shadow. The pixel
    // is (82, 132), as 71 + 58.22 + 3.5 = 132.72.
    const auto shadowBelow = juce::Point<int> ((int) cx, (int) (cy + r1 + 3.5f));
    EXPECT_EQ (enabled.getPixelAt (shadowBelow.x, shadowBelow.y), disabled.getPixelAt (shadowBelow.x, shadowBelow.y));
    EXPECT_GT (enabled.getPixelAt (shadowBelow.x, shadowBelow.y).getAlpha(), 0);

    // Only the glow lies 3.5 px outside the arc's circle at the middle of the value: 45 % of its alpha.
    const auto valueAngle = startAngle + 0.3f * (endAngle - startAngle);
    // 0.3 of the travel is the middle of a value of 0.6, far from both arc ends. The expected
    // alphas are 25.5 when enabled and 25.5 x 0.45 = 11.5 when disabled, well apart for a
    // tolerance of 1.5.
    const auto glowPixel = onCircle (arcR + 3.5f, valueAngle);
    const auto glowEnabled = (float) enabled.getPixelAt (glowPixel.x, glowPixel.y).getAlpha();
    const auto glowDisabled = (float) disabled.getPixelAt (glowPixel.x, glowPixel.y).getAlpha();
    EXPECT_NEAR (glowEnabled, 0.1f * 255.0f, 1.5f);
    EXPECT_NEAR (glowDisabled, 0.045f * 255.0f, 1.5f);

    // The cap over the opaque bezel centre, away from the pointer: 45 % cap over 55 % bezel.
    const juce::Colour bezelCentre{ 0xff101517u };
    for (const auto angle : { 0.5f, 2.0f, 3.5f })
    {
        const auto capPixel = onCircle (20.0f, angle);
        // The enabled pixel at the same place serves as the cap's colour, so shading on the cap
        // does not matter. For a channel of 21 in the bezel and 200 in the cap, the blend gives 21
        // + 179 x 0.45, about 102.
        const auto expected = test::blend (bezelCentre, enabled.getPixelAt (capPixel.x, capPixel.y), 0.45f);
        EXPECT_LE (test::channelDistance (disabled.getPixelAt (capPixel.x, capPixel.y), expected), 2) << angle;
    }
}

TEST_F (LookAndFeelTest, ValueArcAppearsOnlyAboveOneThousandth)
{
    // Around the start of the arc, away from the pointer and the cap.
    const auto start = onCircle (arcR, startAngle);
    // The arc starts in pixel (36, 116), so this square spans x 29 to 43 and y 109 to 123. Keeping
    // to it matters because the pointer turns with the value and would differ anywhere else.
    const auto around = juce::Rectangle<int> (start.x - 7, start.y - 7, 15, 15);

    const auto atZero = paintKnob (0.0f, true);
    const auto atThreshold = paintKnob (0.001f, true);
    // 0.0015 of the travel is an arc of less than half a pixel, so what appears is nearly all
    // rounded end and glow. The threshold itself still counts as no value.
    const auto justAbove = paintKnob (0.0015f, true);

    EXPECT_TRUE (test::samePixels (atZero, atThreshold, around));
    EXPECT_FALSE (test::samePixels (atZero, justAbove, around));

    // Just above, the rounded end of the arc shows the accent on the track, with the glow around it.
    const auto onArc = justAbove.getPixelAt (start.x, start.y);
    EXPECT_GT (onArc.getGreen(), 150);
    int glowPixels = 0;
    for (int y = around.getY(); y < around.getBottom(); ++y)
        for (int x = around.getX(); x < around.getRight(); ++x)
            if (justAbove.getPixelAt (x, y) != atZero.getPixelAt (x, y))
                ++glowPixels;
    EXPECT_GT (glowPixels, 4);
}

TEST_F (LookAndFeelTest, KnobCapIsCachedByTheSharedCache)
{
    // Caps of other sizes may already be in the shared cache; once it is empty, a size of one
    // proves that this paint added the entry.
    caps->caps.clear();
    paintKnob (0.5f, true);
    ASSERT_EQ (caps->caps.size(), 1u);
    // R1 = 63.9 - 5.68, R2 = R1 - 0.12 R1: a cap of 3 x 2 x R2 = 307 pixels.
    EXPECT_EQ (caps->caps.begin()->first, 307);
    // Remembers which pixel object the cap uses. Finding the same one after the second paint shows
    // that the cap was reused, as a newly rendered image would have its own.
    const auto pixels = caps->caps.begin()->second.getPixelData();

    // Both the position and the enabled state change here, so neither may be part of the cache key
    // or lead to a new cap.
    paintKnob (0.7f, false);
    EXPECT_EQ (caps->caps.size(), 1u);
    EXPECT_EQ (caps->caps.begin()->second.getPixelData(), pixels);
}

TEST_F (LookAndFeelTest, HeldToggledOnButton)
{
    const auto held = paintButton (true, true, false, true);
    const auto resting = paintButton (true, true, false, false);
    const int mid = 14;

    // Teal body under a black veil of alpha 0.16.
    const auto bodyResting = resting.getPixelAt (40, mid);
    // Only the background is painted, so no glyph covers the centre. Green well above red also
    // shows that the red base colour was not used.
    EXPECT_GT (bodyResting.getGreen() - bodyResting.getRed(), 40);
    EXPECT_LE (test::channelDistance (held.getPixelAt (40, mid), test::blend (bodyResting, juce::Colours::black, 0.16f)), 2);

    // The outline on the left edge: accentBright alpha 0.7 at rest, 0.35 while held (then veiled).
    EXPECT_LE (test::channelDistance (resting.getPixelAt (1, mid), test::blend (bodyResting, palette::accentBright, 0.7f)), 3);
    // The order matters: the outline goes on the body first and the veil darkens both, giving 0.84
    // x (0.65 body + 0.35 accentBright). It starts from the resting body because the held one
    // already contains the veil.
    const auto heldOutline = test::blend (test::blend (bodyResting, palette::accentBright, 0.35f), juce::Colours::black, 0.16f);
    EXPECT_LE (test::channelDistance (held.getPixelAt (1, mid), heldOutline), 3);

    // The top highlight (white alpha 0.2 at y 2.2) is there in both.
    for (const auto* image : { &resting, &held })
        EXPECT_GT ((int) image->getPixelAt (40, 2).getGreen() - (int) image->getPixelAt (40, 4).getGreen(), 12);
}

TEST_F (LookAndFeelTest, ButtonStatesAndTheDisabledVeil)
{
    // Off: a plate, raised at rest (with its shadow below) and flat while held.
    const auto raised = paintButton (false, true, false, false);
    // Row 27 is the last row of the canvas, below the plate, so any alpha there can only come from
    // the raised plate's shadow.
    const auto flat = paintButton (false, true, false, true);
    EXPECT_GT (raised.getPixelAt (40, 27).getAlpha(), 0);
    EXPECT_EQ (flat.getPixelAt (40, 27).getAlpha(), 0);

    // Hover lightens by white alpha 0.1.
    const auto hovered = paintButton (false, true, true, false);
    // Both pixels come from the same spot, so the plate's own shading cancels out and only the
    // hover layer is compared.
    EXPECT_LE (test::channelDistance (hovered.getPixelAt (40, 14), test::blend (raised.getPixelAt (40, 14), juce::Colours::white, 0.1f)),
               2);

    // Disabled buttons of either state end under a panel veil of alpha 0.35.
    for (const bool toggled : { false, true })
    {
        SCOPED_TRACE (toggled);
        // The enabled button in the same toggle state is the base for the veil. A channel of 100
        // under a panel value of 20 would become 100 - 80 x 0.35 = 72.
        const auto enabled = paintButton (toggled, true, false, false);
        const auto disabled = paintButton (toggled, false, false, false);
        for (const auto x : { 20, 40, 60 })
            EXPECT_LE (test::channelDistance (disabled.getPixelAt (x, 14), test::blend (enabled.getPixelAt (x, 14), palette::panel, 0.35f)),
                       2);
    }
}

TEST_F (LookAndFeelTest, ButtonTextColours)
{
    struct Case
    {
        bool toggled, enabled;
        juce::Colour expected;
    };
    const Case cases[] = {
        { true, true, juce::Colour (0xff0b1012u).withAlpha (0.95f) },
        { false, true, palette::text.withAlpha (0.92f) },
        { false, false, palette::text.withAlpha (0.45f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.toggled ? "on " : "off ") + (c.enabled ? "enabled" : "disabled"));
        juce::TextButton button ("IIIIII");
        // A height of 40 brings the font to its upper limit of 15, which gives the bold strokes of
        // the I's the best chance to cover whole pixels.
        button.setSize (80, 40);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        auto canvas = makeCanvas (80, 40);
        {
            juce::Graphics g (canvas);
            lookAndFeel.drawButtonText (g, button, false, false);
        }
        // On a transparent canvas a fully covered pixel keeps the text's colour and alpha, while
        // smoothed edges have less alpha. The strongest pixel therefore shows the colour that was
        // set, for example an alpha of about 115 for 0.45.
        juce::Colour strongest = juce::Colours::transparentBlack;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                if (canvas.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = canvas.getPixelAt (x, y);
        // The canvas stores premultiplied colour, so reading a channel back at partial alpha can
        // be off by a step or so; hence the tolerance.
        EXPECT_LE (test::channelDistance (strongest, c.expected), 2);
    }
}

TEST_F (LookAndFeelTest, ComboOutlineIsTheAccentWhateverColourIsSet)
{
    auto paintBox = [this] (juce::Colour outline)
    {
        juce::ComboBox box;
        box.setSize (160, 28);
        // A transparent argument means that no outline colour is set at all, which gives the
        // reference picture.
        if (!outline.isTransparent())
        {
            // The colour is set on both the box and the look-and-feel, so a lookup through either
            // one would turn the outline red.
            box.setColour (juce::ComboBox::outlineColourId, outline);
            lookAndFeel.setColour (juce::ComboBox::outlineColourId, outline);
        }
        auto canvas = makeCanvas (160, 28, palette::panel);
        juce::Graphics g (canvas);
        // The arrow's zone is the last 22 pixels, as 138 + 22 = 160.
        lookAndFeel.drawComboBox (g, 160, 28, false, 138, 0, 22, 28, box);
        return canvas;
    };

    // The plain box has to be painted first, because the red call leaves its colour set on
    // lookAndFeel.
    const auto plain = paintBox (juce::Colours::transparentBlack);
    const auto red = paintBox (juce::Colours::red);
    lookAndFeel.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);

    EXPECT_TRUE (test::samePixels (plain, red, plain.getBounds()));

    // The left edge at mid height: the accent at alpha 0.42 over the box's body and the shadow.
    const auto edge = plain.getPixelAt (0, 14);
    // An accent edge has more green than red; a red outline would reverse that.
    EXPECT_GT ((int) edge.getGreen() - (int) edge.getRed(), 15);
    const auto body = plain.getPixelAt (30, 14);
    EXPECT_GT (edge.getGreen(), body.getGreen() + 20);

    // The arrow in the bright accent at (right - 12, middle).
    const auto arrow = plain.getPixelAt (147, 13);
    // The pixel touches the point (148, 14) with its lower right corner. The body colour is
    // sampled at x = 30 and not under the arrow, so the tolerance is wider than in the other
    // blends.
    EXPECT_LE (test::channelDistance (arrow, test::blend (body, palette::accentBright, 0.92f)), 12);
}
