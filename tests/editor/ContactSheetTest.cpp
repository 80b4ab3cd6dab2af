// A contact sheet of every element of the look, painted into one PNG in the build tree
// (snapshots/look-contact-sheet.png) for a person to open, and the combo box's focused outline,
// which needs a window on a display.
#include "LookTestSupport.h"
#include "helpers/XInput.h"

#include "editor/look/MetalRendering.h"
#include "editor/look/MetalStompSwitch.h"
#include "editor/look/OrvexLookAndFeel.h"
#include "editor/look/Palette.h"

#include <cstdlib>
#include <optional>

using namespace orvex;

namespace
{
// JUCE measures rotary angles clockwise from twelve o'clock, so these limits give a 270 degree
// sweep: value 0 points to 225 degrees (lower left), 1 to 495, the same as 135 (lower right), and
// 0.5 to exactly 360, straight up.
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

// An empty DISPLAY counts as no display, the same as an unset one. Both tests ask this before they
// open a window.
bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

/** Paints a 160 x 28 combo box that holds the keyboard focus in a window on the display, or nothing
    when the focus could not be had. */
std::optional<juce::Image> paintFocusedCombo (OrvexLookAndFeel& lookAndFeel)
{
    // Comes before the window exists: Xlib's default handler ends the process on a protocol error,
    // and asking for the focus on a window that is not viewable yet raises one.
    orvex::test::xinput::keepErrorsNonFatal();
    juce::Component window;
    juce::ComboBox box;
    box.setWantsKeyboardFocus (true);
    window.setSize (200, 60);
    box.setBounds (20, 16, 160, 28);
    window.addAndMakeVisible (box);
    window.setOpaque (true);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    // The X server grants the focus asynchronously, so each attempt asks again and then runs the
    // message loop for 20 ms to let the answer in. After 100 attempts, about two seconds, the
    // function gives up. Passing true also accepts the focus on a child of the box.
    for (int attempt = 0; attempt < 100 && !box.hasKeyboardFocus (true); ++attempt)
    {
        window.toFront (true);
        box.grabKeyboardFocus();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    std::optional<juce::Image> result;
    // The box must still hold the focus during the draw call, because the look is handed the box
    // itself and no separate focus flag. Without the focus, result stays empty and the callers
    // decide what that means.
    if (box.hasKeyboardFocus (true))
    {
        auto canvas = test::makeCanvas (160, 28, palette::panel);
        juce::Graphics g (canvas);
        lookAndFeel.drawComboBox (g, 160, 28, false, 138, 0, 22, 28, box);
        result = canvas;
    }

    window.removeFromDesktop();
    return result;
}

// This box never joins a window, so it cannot hold the keyboard focus, which makes it the
// unfocused counterpart of paintFocusedCombo. Keep the canvas size, background and arrow area (138
// + 22 = 160, the right end) equal in both, or the pixel comparison in ComboFocus loses its
// meaning.
juce::Image paintCombo (OrvexLookAndFeel& lookAndFeel, bool down)
{
    juce::ComboBox box;
    box.setSize (160, 28);
    auto canvas = test::makeCanvas (160, 28, palette::panel);
    juce::Graphics g (canvas);
    lookAndFeel.drawComboBox (g, 160, 28, down, 138, 0, 22, 28, box);
    return canvas;
}

// One canvas with one Graphics that all the methods paint into, at positions given in sheet
// coordinates. The elements are drawn by direct calls with their state as arguments, so hover and
// pressed looks need neither mouse nor window.
class ContactSheet
{
public:
    ContactSheet()
        : image (test::makeCanvas (1340, 960, juce::Colour (0xff101416u)))
        , g (image)
    {
        metal::drawPanelBackground (g, image.getBounds().toFloat().reduced (4.0f));
    }

    void heading (int y, const juce::String& text)
    {
        drawEmbossedText (g, { 24, y, 1292, 18 }, text, 13.0f, juce::Justification::centredLeft, true, palette::textDim);
    }

    // Puts the text in a 14 pixel strip that starts 2 pixels below the given area. A 164 knob at y
    // 44 with a text box of 22 ends at 186, so its caption covers 188 to 202, clear of the next
    // heading at 212.
    void caption (juce::Rectangle<int> under, const juce::String& text)
    {
        drawEmbossedText (g, under.withY (under.getBottom() + 2).withHeight (14), text, 9.5f, juce::Justification::centred, true,
                          palette::text);
    }

    /** A knob at the editor's proportions: side x side with the text box's height taken off the bottom. */
    void knob (int x, int y, int side, int textBoxHeight, float value, bool enabled, const juce::String& text)
    {
        // The slider only carries the enabled state; the pointer position comes from the value
        // argument, a proportion from 0 to 1, not from the slider's own value.
        juce::Slider slider;
        slider.setEnabled (enabled);
        const juce::Rectangle<int> area (x, y, side, side - textBoxHeight);
        lookAndFeel.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), value, startAngle, endAngle, slider);
        caption ({ x, y, side, side - textBoxHeight }, text);
    }

    void button (int x, int y, bool on, bool enabled, bool highlighted, bool down, const juce::String& text)
    {
        juce::TextButton b (on ? "ON" : "SAVE");
        b.setSize (96, 28);
        b.setToggleState (on, juce::dontSendNotification);
        b.setEnabled (enabled);
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (x, y);
        lookAndFeel.drawButtonBackground (g, b, palette::panel, highlighted, down);
        lookAndFeel.drawButtonText (g, b, highlighted, down);
        // setOrigin moves relative to the current origin, so this returns to sheet coordinates
        // before the caption. Without it the offset would count twice: the caption of the button
        // at (134, 362) would land at (268, 754) instead of (134, 392).
        g.setOrigin (-x, -y);
        caption ({ x, y, 96, 28 }, text);
    }

    void picture (int x, int y, const juce::Image& picture, const juce::String& text)
    {
        g.drawImageAt (picture, x, y);
        caption ({ x, y, picture.getWidth(), picture.getHeight() }, text);
    }

    void stomp (int x, int y, bool on, bool highlighted, bool down, const juce::String& text)
    {
        MetalStompSwitch stompSwitch ("BYPASS");
        stompSwitch.setSize (210, 132);
        stompSwitch.setToggleState (on, juce::dontSendNotification);
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (x, y);
        stompSwitch.paintButton (g, highlighted, down);
        g.setOrigin (-x, -y);
        caption ({ x, y, 210, 132 }, text);
    }

    OrvexLookAndFeel lookAndFeel;
    // Held for the life of the sheet, so the cache that the test inspects after painting cannot be
    // released between two knobs.
    std::shared_ptr<metal::KnobCaps> caps = metal::KnobCaps::shared();
    std::shared_ptr<metal::Textures> textures = metal::Textures::shared();
    // Must stay declared before g: members are built in declaration order, and g paints into this
    // image from its construction on.
    juce::Image image;
    juce::Graphics g;
};
} // namespace

TEST (ContactSheet, EveryElementOfTheLook)
{
    ContactSheet sheet;
    auto& g = sheet.g;

    sheet.heading (24, "KNOBS 164 (TEXT BOX 22): 0, 0.001, 0.0015, 0.25, 0.6, 1.0, DISABLED 0.6");
    const float bigValues[] = { 0.0f, 0.001f, 0.0015f, 0.25f, 0.6f, 1.0f };
    // Columns are 168 apart, the knob's 164 plus a gap of 4. Four decimals keep the captions
    // 0.0010 and 0.0015 apart.
    for (int i = 0; i < 6; ++i)
        sheet.knob (24 + i * 168, 44, 164, 22, bigValues[i], true, juce::String (bigValues[i], 4));
    sheet.knob (24 + 6 * 168, 44, 164, 22, 0.6f, false, "DISABLED");

    sheet.heading (212, "KNOBS 95 (TEXT BOX 18): 0, 0.5, 1.0, DISABLED 0.5; 60 AND 40 PX");
    const float smallValues[] = { 0.0f, 0.5f, 1.0f };
    for (int i = 0; i < 3; ++i)
        sheet.knob (24 + i * 104, 232, 95, 18, smallValues[i], true, juce::String (smallValues[i], 1));
    sheet.knob (24 + 3 * 104, 232, 95, 18, 0.5f, false, "DISABLED");
    sheet.knob (24 + 4 * 104, 232, 60, 0, 0.7f, true, "60");
    sheet.knob (24 + 4 * 104 + 70, 232, 40, 0, 0.7f, true, "40");

    sheet.heading (340, "BUTTONS: OFF, HOVER, DOWN, DISABLED; ON, HOVER, DOWN, DISABLED");
    // The flags stand in the order in which button() takes them, so a row can be checked against
    // its caption: false, true, true, false is off, enabled, highlighted, not down.
    struct ButtonState
    {
        bool on, enabled, highlighted, down;
        const char* text;
    };
    const ButtonState buttons[] = {
        { false, true, false, false, "OFF" },     { false, true, true, false, "OFF HOVER" },
        { false, true, false, true, "OFF DOWN" }, { false, false, false, false, "OFF DISABLED" },
        { true, true, false, false, "ON" },       { true, true, true, false, "ON HOVER" },
        { true, true, false, true, "ON DOWN" },   { true, false, false, false, "ON DISABLED" },
    };
    for (int i = 0; i < 8; ++i)
        sheet.button (24 + i * 110, 362, buttons[i].on, buttons[i].enabled, buttons[i].highlighted, buttons[i].down, buttons[i].text);

    sheet.heading (414, "COMBO BOX: NO FOCUS, ARROW DOWN, KEYBOARD FOCUS");
    sheet.picture (24, 436, paintCombo (sheet.lookAndFeel, false), "NO FOCUS");
    sheet.picture (200, 436, paintCombo (sheet.lookAndFeel, true), "BUTTON DOWN");
    // With no display, or when the focus cannot be had, the sheet just lacks this picture and the
    // test goes on; ComboFocus is the test that insists on the focus.
    if (haveDisplay())
        if (const auto focused = paintFocusedCombo (sheet.lookAndFeel))
            sheet.picture (376, 436, *focused, "KEYBOARD FOCUS");

    sheet.heading (488, "STOMP SWITCH 210 x 132: OFF, ON, PRESSED OFF, PRESSED ON, HOVER OFF, HOVER ON");
    // The flags here are on, highlighted, down. Unlike button(), there is no enabled flag between
    // them.
    sheet.stomp (24, 510, false, false, false, "OFF");
    sheet.stomp (240, 510, true, false, false, "ON");
    sheet.stomp (456, 510, false, false, true, "PRESSED OFF");
    sheet.stomp (672, 510, true, false, true, "PRESSED ON");
    sheet.stomp (888, 510, false, true, false, "HOVER OFF");
    sheet.stomp (1104, 510, true, true, false, "HOVER ON");

    sheet.heading (680, "PLATES RAISED AND FLAT, SCREWS 3.2 / 6.5 / 10, LAMPS OFF AND ON, INSET");
    metal::drawPlate (g, { 24.0f, 706.0f, 180.0f, 90.0f }, 8.0f, true);
    sheet.caption ({ 24, 706, 180, 90 }, "PLATE RAISED");
    metal::drawPlate (g, { 224.0f, 706.0f, 180.0f, 90.0f }, 8.0f, false);
    sheet.caption ({ 224, 706, 180, 90 }, "PLATE FLAT");
    metal::drawScrew (g, { 440.0f, 750.0f }, 3.2f);
    metal::drawScrew (g, { 470.0f, 750.0f }, 6.5f);
    metal::drawScrew (g, { 510.0f, 750.0f }, 10.0f);
    sheet.caption ({ 430, 706, 90, 90 }, "SCREWS");
    // The two lamp sizes share a centre line: 742 + 7 and 736 + 13 are both 749.
    metal::drawLed (g, { 560.0f, 742.0f, 14.0f, 14.0f }, false);
    metal::drawLed (g, { 600.0f, 742.0f, 14.0f, 14.0f }, true);
    metal::drawLed (g, { 640.0f, 736.0f, 26.0f, 26.0f }, false);
    metal::drawLed (g, { 690.0f, 736.0f, 26.0f, 26.0f }, true);
    sheet.caption ({ 550, 706, 180, 90 }, "LAMPS OFF / ON");
    metal::drawInset (g, { 760.0f, 716.0f, 200.0f, 70.0f }, 6.0f);
    sheet.caption ({ 760, 706, 200, 90 }, "INSET");

    sheet.heading (820, "EMBOSSED TEXT, TEXTURES");
    drawEmbossedText (g, { 24, 842, 300, 26 }, "ORVEX", 21.0f, juce::Justification::centredLeft, true, palette::text);
    drawEmbossedText (g, { 24, 870, 300, 16 }, "SUBTITLE IN TEXT DIM", 11.0f, juce::Justification::centredLeft, false, palette::textDim);
    drawEmbossedText (g, { 24, 890, 300, 16 }, "ACCENT", 11.0f, juce::Justification::centredLeft, true, palette::accent);
    drawEmbossedText (g, { 24, 910, 300, 16 }, "DARK TEXT, LIGHT SHADOW", 11.0f, juce::Justification::centredLeft, true,
                      juce::Colour (0xff0b1012u));
    g.drawImage (sheet.textures->panelImage, { 400.0f, 842.0f, 200.0f, 90.0f }, juce::RectanglePlacement::stretchToFit);
    g.drawImage (sheet.textures->darkImage, { 620.0f, 842.0f, 200.0f, 90.0f }, juce::RectanglePlacement::stretchToFit);

    // Stops the test on failure, because the size check below reads the file that this writes.
    ASSERT_TRUE (test::writePng (sheet.image, "look-contact-sheet.png"));
    const auto written = test::snapshotFolder().getChildFile ("look-contact-sheet.png");
    EXPECT_GT (written.getSize(), 10000);

    // The knob sizes that were drawn are each rendered once: 307 and 162 for the editor's knobs.
    EXPECT_EQ (sheet.caps->caps.count (307), 1u);
    EXPECT_EQ (sheet.caps->caps.count (162), 1u);
}

TEST (ComboFocus, OutlineBrightensWhileTheBoxHoldsTheKeyboardFocus)
{
    // Skips instead of failing, so a machine without a display can still run the rest of the
    // suite.
    if (!haveDisplay())
        GTEST_SKIP() << "keyboard focus needs a window on a display (the test script starts Xvfb)";

    OrvexLookAndFeel lookAndFeel;
    const auto focused = paintFocusedCombo (lookAndFeel);
    ASSERT_TRUE (focused.has_value()) << "the combo box never got the keyboard focus";
    const auto unfocused = paintCombo (lookAndFeel, false);

    // Left edge at mid height: accent alpha 0.85 against 0.42 over the same body.
    const auto bright = focused->getPixelAt (0, 14), dim = unfocused.getPixelAt (0, 14);
    // Going from alpha 0.42 to 0.85 adds 0.43 of the distance between body and accent, so a rise
    // of more than 25 needs an accent whose green lies roughly 58 levels above the body's.
    EXPECT_GT ((int) bright.getGreen(), (int) dim.getGreen() + 25);
    // A plain grey brightening would raise red and green alike and leave their difference
    // unchanged; a wider gap shows that the extra light has the accent's tint.
    EXPECT_GT ((int) bright.getGreen() - (int) bright.getRed(), (int) dim.getGreen() - (int) dim.getRed());
    // The compared area covers x 10 to 109 and y 8 to 19, which keeps clear of the outline and of
    // the arrow area that starts at 138.
    EXPECT_TRUE (test::samePixels (*focused, unfocused, { 10, 8, 100, 12 })); // the body is the same
}
