// The editor in-process on a real processor: its layout, its controls and their bindings, what it
// notes and switches off, the shared look caches, real mouse input on a window of the test's X
// server, and PNG snapshots of what it paints.

#include "editor/EditorTestAccess.h"
#include "editor/look/Palette.h"
#include "engine/ProcessorTestSupport.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/TempFolder.h"
#include "helpers/XInput.h"
#include "support/DiagSession.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace
{
using Access = OrvexAudioProcessorEditorTestAccess;

bool near (juce::Colour actual, juce::Colour expected, int tolerance);
juce::String describe (juce::Colour c);
using orvex::test::pumpMessages;
using orvex::test::pumpUntil;

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = orvex::test::openEditor (processor);
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }

    /** Puts the editor in a window of its own on the X server, at a fixed place, and waits until the
        window is shown. */
    void showOnScreen()
    {
        editor->setTopLeftPosition (60, 60);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        editor->toFront (true);
        ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing() && editor->getPeer() != nullptr; }, 5000));
        pumpMessages (300);
    }

    /** A point of a child control in screen coordinates. */
    juce::Point<int> onScreen (juce::Component& child, juce::Point<int> local) const { return child.localPointToGlobal (local); }

    /** Brings the pointer to rest on a control, coming in from five pixels to its left, and waits until
        JUCE sees the control under it. In a sanitizer run on a busy machine that first approach once
        went unseen (no control under the pointer ten seconds later, while a click there worked), so
        until JUCE sees the control the pointer comes in again. Fails with where JUCE and the server
        have the pointer. */
    ::testing::AssertionResult restPointerOn (juce::Component& control, juce::Point<int> screenPoint)
    {
        namespace xinput = orvex::test::xinput;
        const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            xinput::moveTo (screenPoint.x - 5, screenPoint.y);
            pumpMessages (100);
            xinput::moveTo (screenPoint.x, screenPoint.y);
            if (pumpUntil ([&] { return mouse.getComponentUnderMouse() == &control; }, 1000))
                return ::testing::AssertionSuccess();
        }

        const auto* under = mouse.getComponentUnderMouse();
        const auto server = xinput::pointer();
        return ::testing::AssertionFailure()
               << "JUCE has the pointer at " << mouse.getScreenPosition().toString() << " over "
               << (under != nullptr ? under->getName() + " (" + typeid (*under).name() + ")" : juce::String ("nothing"))
               << "; the server has it at " << server.x << ", " << server.y << " over window " << server.window
               << " with button mask " << server.buttonMask << "; the editor's window is "
               << (long) (juce::pointer_sized_int) editor->getWindowHandle() << " at " << editor->getScreenBounds().toString();
    }

    float parameter (const char* id) { return orvex::test::rawParameter (processor, id); }

    OrvexAudioProcessor processor;
    std::unique_ptr<OrvexAudioProcessorEditor> editor;
};

TEST_F (EditorTest, ControlsSitWhereTheLayoutPutsThem)
{
    auto& e = *editor;
    EXPECT_EQ (e.getWidth(), 960);
    EXPECT_EQ (e.getHeight(), 458);
    EXPECT_FALSE (e.isResizable());

    using R = juce::Rectangle<int>;
    struct Case
    {
        juce::String what;
        R actual;
        R expected;
    };

    std::vector<Case> cases = {
        { "banner", Access::bannerArea (e), { 18, 416, 924, 24 } },
        { "status text", Access::statusArea (e), { 18, 416, 616, 24 } },
        { "update text", Access::updateArea (e), { 634, 416, 308, 24 } },
        { "support panel", Access::supportPanel (e)->getBounds(), { 0, 0, 960, 458 } },
        { "header", Access::headerArea (e), { 18, 18, 654, 44 } },
        { "oversampling label", Access::oversamplingLabelArea (e), { 672, 18, 118, 44 } },
        { "oversampling box", Access::oversamplingBox (e).getBounds(), { 802, 26, 140, 28 } },
        { "previous", Access::prevButton (e).getBounds(), { 275, 26, 28, 28 } },
        { "preset box", Access::presetBox (e).getBounds(), { 307, 26, 256, 28 } },
        { "next", Access::nextButton (e).getBounds(), { 567, 26, 28, 28 } },
        { "save", Access::saveButton (e).getBounds(), { 599, 26, 56, 28 } },
        { "bypass", Access::bypassSwitch (e).getBounds(), { 18, 276, 210, 132 } },
        { "master plate", Access::masterPlateArea (e), { 244, 276, 698, 132 } },
        { "MASTER caption", Access::masterCaptionArea (e), { 258, 286, 90, 112 } },
    };

    // The five big slots are 184, 185, 185, 185 and 185 wide; the three master slots 193, 193, 194.
    const int macroSlotX[] = { 18, 202, 387, 572, 757 };
    const int macroSlotWidth[] = { 184, 185, 185, 185, 185 };
    for (int i = 0; i < 5; ++i)
    {
        cases.push_back ({ "macro knob " + juce::String (i), Access::macroKnob (e, i).getBounds(), { macroSlotX[i] + 10, 74, 164, 164 } });
        cases.push_back (
            { "macro caption " + juce::String (i), Access::macroCaptionArea (e, i), { macroSlotX[i], 238, macroSlotWidth[i], 22 } });
    }

    const int masterSlotX[] = { 348, 541, 734 };
    const int masterSlotWidth[] = { 193, 193, 194 };
    const int masterKnobX[] = { 397, 590, 783 };
    for (int i = 0; i < 3; ++i)
    {
        cases.push_back ({ "master knob " + juce::String (i), Access::masterKnob (e, i).getBounds(), { masterKnobX[i], 286, 95, 95 } });
        cases.push_back (
            { "master caption " + juce::String (i), Access::masterCaptionArea (e, i), { masterSlotX[i], 381, masterSlotWidth[i], 17 } });
    }

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what << ": " << c.actual.toString() << " instead of " << c.expected.toString();
}

TEST_F (EditorTest, KnobsCarryTheirCaptionsValueBoxesAndTooltips)
{
    auto& e = *editor;

    struct Case
    {
        juce::Slider& slider;
        juce::String caption;
        const char* parameterId;
        int boxWidth;
        int boxHeight;
        float value;
        juce::String shown; // the value box's text for that value
        juce::String tooltipStart;
    };

    const Case cases[] = {
        { Access::macroKnob (e, 0), "SUB / WEIGHT", "subBoost", 96, 22, 42.0f, "42 %", "Adds deep low-end weight" },
        { Access::macroKnob (e, 1), "TAPE / DRIVE", "warmth", 96, 22, 7.0f, "7 %", "Analog tape and tube style" },
        { Access::macroKnob (e, 2), "PUNCH", "punch", 96, 22, 100.0f, "100 %", "Three-band compression" },
        { Access::macroKnob (e, 3), "LUSTER", "luster", 96, 22, 55.0f, "55 %", "Multiband upward and downward" },
        { Access::macroKnob (e, 4), "AIR", "air", 96, 22, 12.0f, "12 %", "High-end air, harmonic sheen" },
        { Access::masterKnob (e, 0), "INPUT", "inputGain", 72, 18, -3.5f, "-3.5 dB", "Level going into ORVEX." },
        { Access::masterKnob (e, 1), "OUTPUT", "outputGain", 72, 18, 6.0f, "6.0 dB", "Level coming out of ORVEX." },
        { Access::masterKnob (e, 2), "DRY / WET", "mix", 96, 18, 70.0f, "70 %", "Parallel blend between the original" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caption);
        EXPECT_EQ (c.slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (c.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (c.slider.isTextBoxEditable());
        EXPECT_EQ (c.slider.getTextBoxWidth(), c.boxWidth);
        EXPECT_EQ (c.slider.getTextBoxHeight(), c.boxHeight);
        EXPECT_NEAR (c.slider.getRotaryParameters().startAngleRadians, 3.926991f, 1.0e-5f);
        EXPECT_NEAR (c.slider.getRotaryParameters().endAngleRadians, 8.63938f, 1.0e-5f);
        EXPECT_TRUE (c.slider.getRotaryParameters().stopAtEnd);
        EXPECT_TRUE (c.slider.getTooltip().startsWith (c.tooltipStart)) << c.slider.getTooltip();
        EXPECT_EQ (c.slider.findColour (juce::Slider::thumbColourId), orvex::palette::accent);

        orvex::test::setParameter (processor, c.parameterId, c.value);
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (c.slider.getValue() - c.value) < 1.0e-3; }, 2000));
        EXPECT_EQ (c.slider.getTextFromValue (c.slider.getValue()), c.shown);
    }

    const juce::String captions[] = { "SUB / WEIGHT", "TAPE / DRIVE", "PUNCH", "LUSTER", "AIR" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (Access::macroCaption (e, i), captions[i]);
    EXPECT_EQ (Access::masterCaption (e, 0), "INPUT");
    EXPECT_EQ (Access::masterCaption (e, 1), "OUTPUT");
    EXPECT_EQ (Access::masterCaption (e, 2), "DRY / WET");

    EXPECT_EQ (Access::bypassSwitch (e).getTooltip(), "Switches all processing off with a smooth fade. The latency stays the same.");
    EXPECT_EQ (Access::presetBox (e).getTooltip(), "Factory presets by category, and your own presets under USER.");
    EXPECT_EQ (Access::prevButton (e).getTooltip(), "Previous preset");
    EXPECT_EQ (Access::nextButton (e).getTooltip(), "Next preset");
    EXPECT_EQ (Access::saveButton (e).getTooltip(), "Save your own preset, overwrite or delete it");
    EXPECT_TRUE (Access::oversamplingBox (e).getTooltip().startsWith ("Runs the processing at a higher sample rate"));
}

/** The value box of a knob: the label that the slider shows under it. */
juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

TEST_F (EditorTest, ValueBoxesAreMadeByTheEditorsLookAndCarryTheKnobsTooltip)
{
    auto& e = *editor;

    struct Case
    {
        juce::Slider& slider;
        float fontHeight; // box height x 0.78, at most 16
    };
    const Case cases[] = {
        { Access::macroKnob (e, 0), 16.0f },   { Access::macroKnob (e, 1), 16.0f },   { Access::macroKnob (e, 2), 16.0f },
        { Access::macroKnob (e, 3), 16.0f },   { Access::macroKnob (e, 4), 16.0f },   { Access::masterKnob (e, 0), 14.04f },
        { Access::masterKnob (e, 1), 14.04f }, { Access::masterKnob (e, 2), 14.04f },
    };

    namespace palette = orvex::palette;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slider.getTooltip().substring (0, 30));
        auto* box = valueBoxOf (c.slider);
        ASSERT_NE (box, nullptr);

        EXPECT_NEAR (box->getFont().getHeight(), c.fontHeight, 1.0e-3f);
        EXPECT_TRUE (box->getFont().isBold());
        EXPECT_EQ (box->findColour (juce::Label::textColourId), palette::text);
        EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (box->findColour (juce::Label::textWhenEditingColourId), palette::text);
        EXPECT_EQ (box->findColour (juce::Label::backgroundWhenEditingColourId), palette::plateTop);
        EXPECT_EQ (box->findColour (juce::Label::outlineWhenEditingColourId), palette::accent);
        EXPECT_TRUE (box->isEditable());
        EXPECT_EQ (box->getTooltip(), c.slider.getTooltip());
        EXPECT_TRUE (box->getTooltip().isNotEmpty());
    }
}

TEST_F (EditorTest, AValueBoxEditsInTheLooksColoursAndShowsItsTooltipUnderThePointer)
{
    ASSERT_TRUE (orvex::test::xinput::available());
    showOnScreen();
    namespace xinput = orvex::test::xinput;

    // Resting on PUNCH's value box shows PUNCH's tooltip.
    auto& punch = Access::macroKnob (*editor, 2);
    auto* box = valueBoxOf (punch);
    ASSERT_NE (box, nullptr);
    const auto boxCentre = onScreen (*box, box->getLocalBounds().getCentre());
    auto& tooltip = Access::tooltipWindow (*editor);
    ASSERT_TRUE (restPointerOn (*box, boxCentre));
    EXPECT_TRUE (pumpUntil ([&] { return tooltip.isVisible(); }, 10000)) << "no tooltip over the value box";
    EXPECT_EQ (tooltip.getTipFor (*box), punch.getTooltip());
    EXPECT_TRUE (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == box);

    // A click edits it: the look's plateTop field with the accent outline, not the default look's
    // black field with a grey outline.
    xinput::click (boxCentre.x, boxCentre.y);
    ASSERT_TRUE (pumpUntil ([&] { return box->isBeingEdited(); }, 10000));
    pumpMessages (200);

    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (orvex::test::saveSnapshot (snapshot, "editor-value-box-editing.png"));

    const auto field = box->getBoundsInParent() + punch.getPosition();
    const auto inside = snapshot.getPixelAt (field.getX() + 5, field.getY() + 4);
    const auto edge = snapshot.getPixelAt (field.getX(), field.getCentreY());
    EXPECT_TRUE (near (inside, orvex::palette::plateTop, 6)) << describe (inside);
    EXPECT_TRUE (near (edge, orvex::palette::accent, 30)) << describe (edge);

    auto* textEditor = box->getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr);
    EXPECT_EQ (textEditor->findColour (juce::TextEditor::textColourId), orvex::palette::text);
    EXPECT_NEAR (textEditor->getFont().getHeight(), 16.0f, 1.0e-3f);

    xinput::tapKey (xinput::Key::escape);
    EXPECT_TRUE (pumpUntil ([&] { return !box->isBeingEdited(); }, 10000));
}

TEST_F (EditorTest, TextTypedIntoAValueBoxCountsOnlyWhenItBeginsWithANumber)
{
    ASSERT_TRUE (orvex::test::xinput::available());
    showOnScreen();
    namespace xinput = orvex::test::xinput;

    // The window decodes keys in the locale that the process's environment names, as an application
    // on a desktop does; a typographic minus arrives only in a UTF-8 one.
    const orvex::test::ScopedEnvironmentVariable utf8Locale ("LC_ALL", "C.UTF-8");

    orvex::test::setParameter (processor, "mix", 55.0f);
    orvex::test::setParameter (processor, "inputGain", 3.0f);
    pumpMessages (100);

    // One after another on the same knob, so each row starts where the one before left it.
    const struct
    {
        int masterKnob;
        const char* id;
        const char* typed; // UTF-8
        float expected;
        const char* shown;
    } cases[] = {
        { 2, "mix", "abc", 55.0f, "55 %" },            // no number: nothing changes, the box shows the value again
        { 2, "mix", " %", 55.0f, "55 %" },             // the unit alone
        { 2, "mix", "40", 40.0f, "40 %" },             // a number
        { 2, "mix", "30 %", 30.0f, "30 %" },           // a number with its unit
        { 2, "mix", "x5", 30.0f, "30 %" },             // a number after other text
        { 2, "mix", "\u22125", 30.0f, "30 %" },        // U+2212 and 5: a typographic minus
        { 2, "mix", "- 5", 30.0f, "30 %" },            // a sign apart from its number
        { 2, "mix", "nan5", 30.0f, "30 %" },           // not a number, though a number reader may take it for one
        { 2, "mix", "150", 100.0f, "100 %" },          // beyond the range: clamped
        { 2, "mix", "-", 100.0f, "100 %" },            // a sign alone
        { 0, "inputGain", "-5 dB", -5.0f, "-5.0 dB" }, // a negative number with its unit
        { 0, "inputGain", "1e3", 12.0f, "12.0 dB" },   // a number with an exponent, clamped
        { 0, "inputGain", "xyz", 12.0f, "12.0 dB" },   // no number
        { 0, "inputGain", "e5", 12.0f, "12.0 dB" },    // an exponent without its number
    };

    for (const auto& row : cases)
    {
        const auto typed = juce::String::fromUTF8 (row.typed);
        SCOPED_TRACE (juce::String (row.id) + " typed \"" + typed + "\"");
        auto& knob = Access::masterKnob (*editor, row.masterKnob);
        auto* box = valueBoxOf (knob);
        ASSERT_NE (box, nullptr);

        const auto centre = onScreen (*box, box->getLocalBounds().getCentre());
        xinput::click (centre.x, centre.y);
        ASSERT_TRUE (pumpUntil ([&] { return box->isBeingEdited(); }, 10000));
        pumpMessages (100);

        xinput::typeText (row.typed); // replaces the box's text, which editing selected whole
        ASSERT_TRUE (
            pumpUntil ([&] { return box->getCurrentTextEditor() != nullptr && box->getCurrentTextEditor()->getText() == typed; }, 10000))
            << "the keys arrived as \"" << (box->getCurrentTextEditor() != nullptr ? box->getCurrentTextEditor()->getText() : "") << "\"";
        xinput::tapKey (xinput::Key::returnKey);
        ASSERT_TRUE (pumpUntil ([&] { return !box->isBeingEdited(); }, 10000));
        pumpMessages (100);

        EXPECT_NEAR (parameter (row.id), row.expected, 1.0e-3f);
        EXPECT_EQ (box->getText(), juce::String (row.shown));
        pumpMessages (600); // keep the next click from counting as a double-click
    }

    // The last text held no number that counts: INPUT still shows its value, not in the editing field.
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (orvex::test::saveSnapshot (snapshot, "editor-value-box-after-text-without-number.png"));
}

TEST_F (EditorTest, OversamplingBoxOffersTheThreeFactorsAndFollowsTheHost)
{
    auto& box = Access::oversamplingBox (*editor);
    ASSERT_EQ (box.getNumItems(), 3);
    const char* texts[] = { "1x (OFF)", "2x", "4x HQ" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (box.getItemText (i), texts[i]);
        EXPECT_EQ (box.getItemId (i), i + 1);
    }
    EXPECT_EQ (box.getTextWhenNothingSelected(), "1x (OFF)");
    EXPECT_EQ (box.getSelectedId(), 1);

    for (int index : { 2, 1, 0 })
    {
        orvex::test::setParameter (processor, "oversampling", static_cast<float> (index));
        EXPECT_TRUE (pumpUntil ([&] { return box.getSelectedId() == index + 1; }, 2000)) << index;
    }

    orvex::test::setParameter (processor, "bypass", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return Access::bypassSwitch (*editor).getToggleState(); }, 2000));
    orvex::test::setParameter (processor, "bypass", 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return !Access::bypassSwitch (*editor).getToggleState(); }, 2000));
}

TEST_F (EditorTest, OpeningAndClosingNotesItAndKeepsTheAnalyserOff)
{
    auto notedLast = []
    {
        auto& state = Kelvoran::Diag::sessionState();
        const juce::ScopedLock lock (state.lock);
        return state.lastNoted.isEmpty() ? juce::String() : state.lastNoted[state.lastNoted.size() - 1];
    };

    EXPECT_TRUE (notedLast().endsWith ("] editor open")) << notedLast();

    editor.reset();
    EXPECT_TRUE (notedLast().endsWith ("] editor closed")) << notedLast();

    // Nothing in the product turns the analyser on; an editor opened over one that is on turns it
    // off, and closing it leaves it off. The spectrum's sequence counts the spectra made.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto spectraMadeOver = [&] (int blocks)
    {
        const auto before = OrvexAudioProcessorTestAccess::spectrumSequence (processor);
        for (int i = 0; i < blocks; ++i)
        {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 512; ++n)
                    block.setSample (c, n, 0.25f * std::sin (0.05f * static_cast<float> (n)));
            processor.processBlock (block, midi);
        }
        return OrvexAudioProcessorTestAccess::spectrumSequence (processor) - before;
    };

    OrvexAudioProcessorTestAccess::enableAnalyser (processor, true);
    ASSERT_GT (spectraMadeOver (16), 0); // the measure sees an analyser that runs

    editor = orvex::test::openEditor (processor);
    EXPECT_EQ (spectraMadeOver (16), 0);

    editor.reset();
    EXPECT_EQ (spectraMadeOver (16), 0);
    processor.releaseResources();
}

TEST_F (EditorTest, EditorsShareTheLookCachesWhileAnyIsOpen)
{
    OrvexAudioProcessor secondProcessor;
    auto second = orvex::test::openEditor (secondProcessor);
    ASSERT_NE (second, nullptr);

    EXPECT_EQ (Access::textures (*editor), Access::textures (*second));
    EXPECT_EQ (Access::knobCaps (*editor), Access::knobCaps (*second));

    const std::weak_ptr<orvex::metal::Textures> texturesAlive = Access::textures (*editor);
    const std::weak_ptr<orvex::metal::KnobCaps> capsAlive = Access::knobCaps (*editor);

    // Paint both: the caps they render land in the one cache.
    editor->createComponentSnapshot (editor->getLocalBounds());
    const auto capsAfterFirst = capsAlive.lock()->caps.size();
    second->createComponentSnapshot (second->getLocalBounds());
    EXPECT_GT (capsAfterFirst, 0u);
    EXPECT_EQ (capsAlive.lock()->caps.size(), capsAfterFirst);

    editor.reset();
    EXPECT_FALSE (texturesAlive.expired());
    EXPECT_FALSE (capsAlive.expired());

    second.reset();
    EXPECT_TRUE (texturesAlive.expired());
    EXPECT_TRUE (capsAlive.expired());

    // The next editor builds the textures anew, with the same pixels.
    editor = orvex::test::openEditor (processor);
    const auto rebuilt = Access::textures (*editor);
    ASSERT_NE (rebuilt, nullptr);
    EXPECT_EQ (rebuilt->panelImage.getPixelAt (100, 100), orvex::metal::Textures().panelImage.getPixelAt (100, 100));
}

TEST_F (EditorTest, TooltipAppearsWhenThePointerRestsOnAControl)
{
    ASSERT_TRUE (orvex::test::xinput::available());
    showOnScreen();

    auto& tooltip = Access::tooltipWindow (*editor);
    auto& save = Access::saveButton (*editor);
    const auto target = onScreen (save, save.getLocalBounds().getCentre());

    ASSERT_TRUE (restPointerOn (save, target));
    ASSERT_TRUE (pumpUntil ([&] { return tooltip.isVisible(); }, 4000));
    EXPECT_EQ (tooltip.getTipFor (save), "Save your own preset, overwrite or delete it");
    EXPECT_TRUE (tooltip.getBounds().expanded (40).contains (save.getBounds().getCentre())) << tooltip.getBounds().toString();
    EXPECT_EQ (tooltip.getParentComponent(), editor.get());
}

TEST_F (EditorTest, RealMouseInputChangesTheParameters)
{
    ASSERT_TRUE (orvex::test::xinput::available());
    showOnScreen();
    namespace xinput = orvex::test::xinput;

    // A vertical drag up on PUNCH turns it up.
    auto& punch = Access::macroKnob (*editor, 2);
    const auto punchCentre = onScreen (punch, { punch.getWidth() / 2, punch.getHeight() / 2 - 10 });
    xinput::drag (punchCentre.x, punchCentre.y, punchCentre.x, punchCentre.y - 120, 24);
    EXPECT_TRUE (pumpUntil ([&] { return parameter ("punch") > 20.0f; }, 3000)) << parameter ("punch");

    // A click on the foot switch engages the bypass, another one releases it.
    auto& bypass = Access::bypassSwitch (*editor);
    const auto switchCentre = onScreen (bypass, { 105, 53 });
    xinput::click (switchCentre.x, switchCentre.y);
    EXPECT_TRUE (pumpUntil ([&] { return parameter ("bypass") > 0.5f; }, 3000));
    pumpMessages (600); // keep the second click from counting as a double-click
    xinput::click (switchCentre.x, switchCentre.y);
    EXPECT_TRUE (pumpUntil ([&] { return parameter ("bypass") < 0.5f; }, 3000));

    // A click on the oversampling box opens its menu; a click on "4x HQ" chooses it.
    auto& box = Access::oversamplingBox (*editor);
    const auto boxCentre = onScreen (box, box.getLocalBounds().getCentre());
    xinput::click (boxCentre.x, boxCentre.y);
    ASSERT_TRUE (pumpUntil ([&] { return box.isPopupActive(); }, 3000));
    pumpMessages (300);

    juce::Component* menu = nullptr;
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c != editor.get() && c->isShowing())
            menu = c;
    ASSERT_NE (menu, nullptr);

    std::vector<juce::Component*> items;
    for (auto* child : menu->getChildren())
        if (child->isVisible() && child->getHeight() > 10)
            items.push_back (child);
    std::sort (items.begin(), items.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
    ASSERT_EQ (items.size(), 3u);

    const auto fourX = items[2]->localPointToGlobal (items[2]->getLocalBounds().getCentre());
    xinput::moveTo (fourX.x, fourX.y - 2);
    pumpMessages (150);
    xinput::click (fourX.x, fourX.y);
    EXPECT_TRUE (pumpUntil ([&] { return std::lround (parameter ("oversampling")) == 2; }, 3000)) << parameter ("oversampling");
    EXPECT_EQ (box.getSelectedId(), 3);
}

TEST_F (EditorTest, DoubleClickAndAltClickResetAKnobToItsDefault)
{
    ASSERT_TRUE (orvex::test::xinput::available());
    showOnScreen();
    namespace xinput = orvex::test::xinput;

    auto& input = Access::masterKnob (*editor, 0);
    const auto centre = onScreen (input, { input.getWidth() / 2, input.getHeight() / 2 - 8 });

    orvex::test::setParameter (processor, "inputGain", 6.5f);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (input.getValue() - 6.5) < 1.0e-3; }, 2000));
    xinput::doubleClick (centre.x, centre.y);
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (parameter ("inputGain")) < 1.0e-4f; }, 3000)) << parameter ("inputGain");

    pumpMessages (600);
    orvex::test::setParameter (processor, "mix", 30.0f);
    auto& mix = Access::masterKnob (*editor, 2);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (mix.getValue() - 30.0) < 1.0e-3; }, 2000));
    const auto mixCentre = onScreen (mix, { mix.getWidth() / 2, mix.getHeight() / 2 - 8 });
    xinput::moveTo (mixCentre.x, mixCentre.y);
    xinput::pressAlt();
    pumpMessages (100);
    xinput::click (mixCentre.x, mixCentre.y);
    xinput::releaseAlt();
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (parameter ("mix") - 100.0f) < 1.0e-3f; }, 3000)) << parameter ("mix");
}

//==================================================================================================
// Pixels. Colours are compared channel by channel within a tolerance, since gradients and blending
// put a pixel near, not exactly at, a palette colour.

bool near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

juce::String describe (juce::Colour c)
{
    return c.toDisplayString (false);
}

/** Where the value arc of a knob passes at the angle (radians, 0 up, clockwise), in editor pixels. */
juce::Point<int> arcPoint (juce::Slider& slider, float angle)
{
    const auto layout = slider.getLookAndFeel().getSliderLayout (slider);
    const auto bounds = layout.sliderBounds.toFloat() + slider.getPosition().toFloat();
    const auto radius = 0.9f * 0.5f * juce::jmin (bounds.getWidth(), bounds.getHeight());
    return juce::Point<float> (bounds.getCentreX() + radius * std::sin (angle), bounds.getCentreY() - radius * std::cos (angle))
        .roundToInt();
}

/** WCAG's relative luminance of a colour, 0 for black to 1 for white. */
double luminance (juce::Colour c)
{
    const auto linear = [] (juce::uint8 channel)
    {
        const auto v = channel / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
}

/** WCAG's contrast ratio of two colours, 1 to 21. */
double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** The screen's pixels in the rectangle (screen coordinates) as an image. */
juce::Image grabScreen (juce::Rectangle<int> area)
{
    const auto pixels = orvex::test::xinput::grabScreen (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    if (pixels.size() != static_cast<size_t> (area.getWidth() * area.getHeight()))
        return {};

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour (pixels[static_cast<size_t> (y * area.getWidth() + x)]));
    return image;
}

TEST_F (EditorTest, OpenPresetMenuIsReadable)
{
    ASSERT_TRUE (orvex::test::xinput::available());
    showOnScreen();
    namespace xinput = orvex::test::xinput;

    // Opened with the real mouse, as a user opens it.
    auto& box = Access::presetBox (*editor);
    const auto boxCentre = onScreen (box, box.getLocalBounds().getCentre());
    xinput::click (boxCentre.x, boxCentre.y);
    ASSERT_TRUE (pumpUntil ([&] { return box.isPopupActive(); }, 10000));
    pumpMessages (400);

    juce::Component* menu = nullptr;
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c != editor.get() && c->isShowing())
            menu = c;
    ASSERT_NE (menu, nullptr);

    // What the screen shows of the editor and the menu over it, kept for a person to look at.
    const auto shown = editor->getScreenBounds().getUnion (menu->getScreenBounds());
    const auto screen = grabScreen (shown);
    ASSERT_TRUE (screen.isValid());
    EXPECT_TRUE (orvex::test::saveSnapshot (screen, "editor-preset-menu-open.png"));

    // Entries away from the pointer (which highlights the one under it): the row's left end is the
    // menu's background, and the row's pixel of the highest contrast to it is the core of the text.
    int measured = 0;
    for (auto* item : menu->getChildren())
    {
        auto* handler = item->getAccessibilityHandler();
        if (handler == nullptr || !item->isShowing())
            continue;
        const auto title = handler->getTitle();
        if (!(title == "WARM MASTER" || title == "BUS PUNCH" || title == "VOCAL AIR" || title == "MAX ORVEX"))
            continue;

        const auto row = item->getScreenBounds().getIntersection (shown) - shown.getPosition();
        if (row.isEmpty())
            continue;

        auto background = screen.getPixelAt (row.getX() + 2, row.getCentreY());
        auto strongest = background;
        for (int y = row.getY(); y < row.getBottom(); ++y)
            for (int x = row.getX(); x < row.getRight(); ++x)
                if (const auto p = screen.getPixelAt (x, y); contrast (p, background) > contrast (strongest, background))
                    strongest = p;

        SCOPED_TRACE (title);
        EXPECT_TRUE (near (background, orvex::palette::fieldDark, 4)) << describe (background);
        EXPECT_GE (contrast (strongest, background), 4.5) << describe (strongest) << " on " << describe (background);
        ++measured;
    }
    EXPECT_GE (measured, 3) << "too few preset entries on screen to measure";

    box.hidePopup();
    pumpMessages (100);
}

TEST_F (EditorTest, SnapshotsShowTheArcTheLampAndTheSeparator)
{
    const auto defaults = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (defaults.getWidth(), 960);
    ASSERT_EQ (defaults.getHeight(), 458);
    EXPECT_TRUE (orvex::test::saveSnapshot (defaults, "editor-defaults.png"));

    for (const char* id : { "subBoost", "warmth", "punch", "luster", "air" })
        orvex::test::setParameter (processor, id, 100.0f);
    orvex::test::setParameter (processor, "inputGain", 12.0f);
    orvex::test::setParameter (processor, "mix", 60.0f);
    ASSERT_TRUE (pumpUntil ([&] { return Access::macroKnob (*editor, 4).getValue() > 99.0; }, 2000));
    const auto turned = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (orvex::test::saveSnapshot (turned, "editor-knobs-turned.png"));

    orvex::test::setParameter (processor, "bypass", 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return Access::bypassSwitch (*editor).getToggleState(); }, 2000));
    const auto bypassed = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (orvex::test::saveSnapshot (bypassed, "editor-bypassed.png"));

    // The value arc: dark track at the knob's top while at 0 %, the accent arc once at 100 %, for
    // every macro knob; at the end angle too.
    for (int i = 0; i < 5; ++i)
    {
        auto& knob = Access::macroKnob (*editor, i);
        for (float angle : { juce::MathConstants<float>::twoPi, 2.75f * juce::MathConstants<float>::pi - 0.05f })
        {
            const auto p = arcPoint (knob, angle);
            const auto off = defaults.getPixelAt (p.x, p.y);
            const auto on = turned.getPixelAt (p.x, p.y);
            EXPECT_LT (off.getBrightness(), 0.25f) << "knob " << i << " at rest: " << describe (off);
            EXPECT_TRUE (near (on, orvex::palette::accent, 40)) << "knob " << i << " at 100 %: " << describe (on);
        }
    }

    // The bypass lamp in the middle of the foot switch's cap: dark while off, bright teal-white when on.
    const juce::Point<int> lamp (18 + 105, 276 + 53);
    const auto lampOff = turned.getPixelAt (lamp.x, lamp.y);
    const auto lampOn = bypassed.getPixelAt (lamp.x, lamp.y);
    EXPECT_LT (lampOff.getBrightness(), 0.45f) << describe (lampOff);
    EXPECT_GT (lampOn.getBrightness(), 0.85f) << describe (lampOn);
    EXPECT_GT (lampOn.getGreen(), lampOn.getRed()) << describe (lampOn);

    // The separator under the header: brightest in the middle, faint at its ends, absent under the
    // oversampling label.
    const auto middle = defaults.getPixelAt (345, 66);
    const auto end = defaults.getPixelAt (20, 66);
    const auto underLabel = defaults.getPixelAt (700, 66);
    EXPECT_TRUE (near (middle, orvex::palette::accent, 45)) << describe (middle);
    EXPECT_GT (middle.getBrightness(), end.getBrightness() + 0.3f);
    EXPECT_LT (underLabel.getBrightness(), 0.4f) << describe (underLabel);
}

} // namespace
