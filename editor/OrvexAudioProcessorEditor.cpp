/*
 * Builds the plug-in window, ties its controls to the processor's parameters, lays them out and
 * paints everything behind them. The constructor creates and binds all controls first and sets the
 * size last, because that runs resized, which places the controls and computes the areas the paint
 * methods read. Artwork that does not change goes into panelLayer, which resized empties and paint
 * renders again when it is empty or the pixel scale differs. The banner is painted live over that
 * layer from texts that timerCallback keeps up to date. The destructor stops callbacks and
 * parameter links before any member goes.
 */
#include "editor/OrvexAudioProcessorEditor.h"

#include "editor/look/Palette.h"
#include "engine/ParameterLayout.h"

namespace
{
namespace palette = orvex::palette;

// One table row per knob, handed to setupKnob by the constructor. The strings are literals, so the
// plain pointers stay valid.
struct KnobRow
{
    const char* parameterId;
    const char* caption;
    const char* suffix;
    int textBoxWidth;
    int textBoxHeight;
    int decimals;
    const char* tooltip;
};

// Row i sets up macroKnobs[i], which resized puts in slot i from the left, so the row order is the
// order on screen. The constructor counts by the array and not by this table: a sixth knob needs a
// sixth row, or the loop reads past the end.
const KnobRow macroKnobRows[] = {
    { orvex::ParameterIds::subBoost, "SUB / WEIGHT", " %", 96, 22, 0,
      "Adds deep low-end weight: a smooth low shelf up to +9 dB around 95 Hz, with a tight rumble filter below 26 Hz." },
    { orvex::ParameterIds::warmth, "TAPE / DRIVE", " %", 96, 22, 0,
      "Analog tape and tube style saturation for warm harmonic colour. Level compensated." },
    { orvex::ParameterIds::punch, "PUNCH", " %", 96, 22, 0,
      "Three-band compression for impact and control. Loudness stays the same while you turn it up." },
    { orvex::ParameterIds::luster, "LUSTER", " %", 96, 22, 0,
      "Multiband upward and downward compression: brings out hidden detail, density and sustain." },
    { orvex::ParameterIds::air, "AIR", " %", 96, 22, 0,
      "High-end air, harmonic sheen and stereo width at the top. The low end stays mono." },
};

// Tied by index to masterKnobs in the same way. The gains show one decimal, the blend whole
// percents.
const KnobRow masterKnobRows[] = {
    { orvex::ParameterIds::inputGain, "INPUT", " dB", 72, 18, 1,
      "Level going into ORVEX. More input drives the saturation and dynamics harder." },
    { orvex::ParameterIds::outputGain, "OUTPUT", " dB", 72, 18, 1,
      "Level coming out of ORVEX. Use it to match the loudness with the bypassed sound." },
    { orvex::ParameterIds::mix, "DRY / WET", " %", 96, 18, 0,
      "Parallel blend between the original (0 %) and the processed sound (100 %)." },
};

void styleComboBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, palette::fieldDark);
    box.setColour (juce::ComboBox::textColourId, palette::accentBright);
    box.setColour (juce::ComboBox::outlineColourId, palette::accent.withAlpha (0.55f));
    box.setColour (juce::ComboBox::arrowColourId, palette::accentBright);
}

// The values fill PanelColours by position, so their order must follow its fields. The first has
// alpha 0xd0, 208 of 255 or about 82 % opaque; the other literals are fully opaque.
PanelColours supportPanelColours()
{
    return { juce::Colour (0xd0000000), juce::Colour (0xff1b2123), palette::accent,
             juce::Colour (0xffe3eaea), juce::Colour (0xff9db0b2), palette::accentBright };
}
} // namespace

//==================================================================================================
OrvexAudioProcessorEditor::OrvexAudioProcessorEditor (OrvexAudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit)
    , processorRef (processorToEdit)
    , sharedTextures (orvex::metal::Textures::shared())
    , sharedKnobCaps (orvex::metal::KnobCaps::shared())
{
    // Children without a look of their own inherit this one once they are added to the editor.
    setLookAndFeel (&lookAndFeel);

    for (size_t i = 0; i < macroKnobs.size(); ++i)
    {
        const auto& row = macroKnobRows[i];
        setupKnob (macroKnobs[i], row.parameterId, row.caption, row.textBoxWidth, row.textBoxHeight, row.decimals, row.suffix, row.tooltip);
    }

    for (size_t i = 0; i < masterKnobs.size(); ++i)
    {
        const auto& row = masterKnobRows[i];
        setupKnob (masterKnobs[i], row.parameterId, row.caption, row.textBoxWidth, row.textBoxHeight, row.decimals, row.suffix,
                   row.tooltip);
    }

    bypassSwitch.setCaption ("BYPASS");
    bypassSwitch.setTooltip ("Switches all processing off with a smooth fade. The latency stays the same.");
    addAndMakeVisible (bypassSwitch);
    // Creating the attachment also sets the switch to the parameter's current value.
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.parameters,
                                                                                               orvex::ParameterIds::bypass, bypassSwitch);

    oversamplingBox.setJustificationType (juce::Justification::centred);
    // Ids start at 1 because a ComboBox uses 0 for "nothing selected". The attachment goes by
    // position, not id: with three items, indices 0, 1 and 2 stand for the normalised values 0,
    // 0.5 and 1. The items must therefore exist before the attachment is made, and adding one
    // shifts that mapping.
    oversamplingBox.addItem ("1x (OFF)", 1);
    oversamplingBox.addItem ("2x", 2);
    oversamplingBox.addItem ("4x HQ", 3);
    oversamplingBox.setTextWhenNothingSelected ("1x (OFF)");
    oversamplingBox.setTooltip ("Runs the processing at a higher sample rate to reduce aliasing from the saturation. "
                                "4x HQ is the cleanest but uses the most CPU.");
    styleComboBox (oversamplingBox);
    addAndMakeVisible (oversamplingBox);
    oversamplingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processorRef.parameters, orvex::ParameterIds::oversampling, oversamplingBox);

    presetBox.setJustificationType (juce::Justification::centred);
    presetBox.setTextWhenNothingSelected ("INIT");
    presetBox.setTooltip ("Factory presets by category, and your own presets under USER.");
    styleComboBox (presetBox);
    presetBox.onChange = [this] { presetBoxChanged(); };
    addAndMakeVisible (presetBox);
    refreshPresetList();

    prevButton.setTooltip ("Previous preset");
    prevButton.onClick = [this] { stepPreset (-1); };
    addAndMakeVisible (prevButton);

    nextButton.setTooltip ("Next preset");
    nextButton.onClick = [this] { stepPreset (+1); };
    addAndMakeVisible (nextButton);

    saveButton.setTooltip ("Save your own preset, overwrite or delete it");
    saveButton.onClick = [this] { showSaveMenu(); };
    addAndMakeVisible (saveButton);

    // The callback hides the panel and refreshes the banner at once instead of waiting up to a
    // second for the next tick. It reads the supportPanel member, so it can only run after this
    // assignment.
    supportPanel = std::make_unique<SupportPanel> (processorRef.updateStatus, "ORVEX", supportPanelColours(),
                                                   [this]
                                                   {
                                                       supportPanel->setVisible (false);
                                                       timerCallback();
                                                   });
    // Added without being shown; openSupportPanel makes it visible and brings it to the front.
    addChildComponent (*supportPanel);

    // Called once by hand so that the first paint already has its banner texts; the timer then
    // repeats it every second.
    timerCallback();
    startTimerHz (1);
    checkForUpdates();

    processorRef.analyserEnabled.store (false);
    processorRef.diagSession->note ("editor open");

    // Must stay last: it calls resized straight away, which gives bounds to the controls and to
    // the support panel created above.
    setSize (editorWidth, editorHeight);
}

// Teardown runs from the outside in: first the timer and the preset callback, so that neither can
// reach a half-destroyed editor, then the attachments, then the look.
OrvexAudioProcessorEditor::~OrvexAudioProcessorEditor()
{
    stopTimer();
    processorRef.diagSession->note ("editor closed");
    presetBox.onChange = nullptr;
    processorRef.analyserEnabled.store (false);

    // Member order alone would also release each attachment before its control; doing it here cuts
    // every parameter link while the whole editor still stands.
    oversamplingAttachment.reset();
    bypassAttachment.reset();
    for (auto& knob : masterKnobs)
        knob.attachment.reset();
    for (auto& knob : macroKnobs)
        knob.attachment.reset();

    // The base component outlives the lookAndFeel member, so its pointer to it has to be cleared
    // before that member is destroyed.
    setLookAndFeel (nullptr);
}

//==================================================================================================
void OrvexAudioProcessorEditor::setupKnob (Knob& knob, const juce::String& parameterId, const juce::String& caption, int textBoxWidth,
                                           int textBoxHeight, int decimals, const juce::String& suffix, const juce::String& tooltip)
{
    // Only stored here. paintKnobCaptions draws it into panelLayer, so a caption changed later
    // would not show until the layer is rendered again.
    knob.caption = caption;

    auto& slider = knob.slider;
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The false means not read-only: values can be typed into the box.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
    // Angles run clockwise from the top: 1.25 pi is 225 degrees and 2.75 pi is 495, a sweep of 270
    // degrees whose middle, 360, points straight up. The true stops a drag at the ends instead of
    // wrapping round.
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    slider.setNumDecimalPlacesToDisplay (decimals);
    slider.setTextValueSuffix (suffix);

    slider.setColour (juce::Slider::textBoxTextColourId, orvex::palette::text);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxHighlightColourId, orvex::palette::accent.withAlpha (0.22f));
    slider.setColour (juce::Slider::thumbColourId, orvex::palette::accent);

    // The value bubble appears while dragging but not on hover, and is a child of the editor
    // rather than a window of its own.
    slider.setPopupDisplayEnabled (true, false, this, 2000);
    slider.setScrollWheelEnabled (true);
    slider.setTooltip (tooltip);

    // An unknown id gives null, and the knob then gets no reset value here.
    if (auto* parameter = processorRef.parameters.getParameter (parameterId))
    {
        // The parameter keeps its default as 0 to 1 while the slider works in real units. With a
        // linear range of -24 to 24, for instance, a stored 0.5 becomes 0.
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        // A double click or a single Alt-click returns the knob to this value.
        slider.setDoubleClickReturnValue (true, static_cast<double> (defaultValue), juce::ModifierKeys::altModifier);
    }

    addAndMakeVisible (slider);

    // Every colour set above rebuilt the value box with the look the slider had at that moment, the
    // framework's default one, since it was no child of the editor yet; and the box copies the
    // slider's tooltip only when it is built. Now that the slider inherits the editor's look, the box
    // is built once more: with that look's font and editing colours, and with the tooltip.
    slider.sendLookAndFeelChange();

    // Released first because assigning the new attachment directly would build it while the old
    // one was still listening to the same slider.
    knob.attachment.reset();
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.parameters, parameterId, slider);

    // The attachment formats the value box with the parameter's own text (two decimals for every
    // parameter here); the box shows the knob's decimals and suffix instead ("50 %", "-3.5 dB"). Typed
    // text is still read by the parameter, as a host's value field is: a text that does not begin with
    // a number gives the parameter's current value, so the knob stays where it is and the box shows
    // its value again.
    slider.textFromValueFunction = nullptr;
    // Clearing the function does not redraw the box, which still holds the text the attachment
    // wrote.
    slider.updateText();
}

// Cuts the caption strip off the bottom of the slot and centres the largest square in the rest. A
// macro slot of 184 x 186 with a 22 px caption leaves 184 x 164, so the slider is 164 square and
// sits 10 px in from the left. The value box lies inside that square. The slot is a copy, so the
// caller's rectangle is untouched.
void OrvexAudioProcessorEditor::placeKnob (Knob& knob, juce::Rectangle<int> slot, int captionHeight)
{
    knob.captionArea = slot.removeFromBottom (captionHeight);

    const auto side = juce::jmin (slot.getWidth(), slot.getHeight());
    knob.slider.setBounds (slot.getX() + (slot.getWidth() - side) / 2, slot.getY() + (slot.getHeight() - side) / 2, side, side);
}

void OrvexAudioProcessorEditor::resized()
{
    panelLayer = {}; // drawn again for the new layout

    // Every removeFrom call below shrinks this rectangle, so the order of the cuts is the layout.
    // The 960 x 458 window leaves 924 x 422.
    auto area = getLocalBounds().reduced (18);

    bannerArea = area.removeFromBottom (24);
    // The left two thirds: 924 - 308 = 616 px. The update text gets the remaining 308, starting
    // where this area ends.
    statusArea = bannerArea.withWidth (bannerArea.getWidth() - bannerArea.getWidth() / 3);
    updateArea = bannerArea.withLeft (bannerArea.getX() + 2 * bannerArea.getWidth() / 3);
    area.removeFromBottom (8);

    if (supportPanel != nullptr)
        supportPanel->setBounds (getLocalBounds());

    auto header = area.removeFromTop (44);
    // Of these 270 px the selector takes 140 and the gap 12, which leaves 118 for the label.
    auto right = header.removeFromRight (270);
    oversamplingBox.setBounds (right.removeFromRight (140).withSizeKeepingCentre (140, 28));
    right.removeFromRight (12);
    oversamplingLabelArea = right;
    headerArea = header;

    // Moves the left edge but keeps the right one: the 654 px header leaves 404, less 10 is 394,
    // and the row takes 380 of it, centred.
    auto presetRow = headerArea.withLeft (headerArea.getX() + 250);
    presetRow.setWidth (presetRow.getWidth() - 10);
    presetRow = presetRow.withSizeKeepingCentre (juce::jmin (380, presetRow.getWidth()), 28);
    prevButton.setBounds (presetRow.removeFromLeft (28));
    presetRow.removeFromLeft (4);
    // SAVE is cut from the right before the next button, so it ends up outermost. The preset box
    // gets what remains: 380 - 28 - 4 - 56 - 4 - 28 - 4 = 256 px.
    saveButton.setBounds (presetRow.removeFromRight (56));
    presetRow.removeFromRight (4);
    nextButton.setBounds (presetRow.removeFromRight (28));
    presetRow.removeFromRight (4);
    presetBox.setBounds (presetRow);

    area.removeFromTop (12);

    // Dividing what is left by the knobs still to place spreads the rounding: 924 / 5 = 184, then
    // 740 / 4 = 185 and 185 for the rest, so the last slot ends flush with the right edge.
    auto bigRow = area.removeFromTop (186);
    for (int i = 0; i < 5; ++i)
        placeKnob (macroKnobs[static_cast<size_t> (i)], bigRow.removeFromLeft (bigRow.getWidth() / (5 - i)), 22);

    area.removeFromTop (16);

    // Only 132 px are left at the fixed window size, and removeFromTop gives no more than there
    // is, so the row is 132 high.
    auto bottomRow = area.removeFromTop (136);
    bypassSwitch.setBounds (bottomRow.removeFromLeft (210));
    bottomRow.removeFromLeft (16);
    masterPlateArea = bottomRow;

    // The plate's inside is 670 x 112. After the 90 px caption the slots are 193, 193 and 194
    // wide, and 112 - 17 = 95 makes each slider 95 square.
    auto inner = masterPlateArea.reduced (14, 10);
    masterCaptionArea = inner.removeFromLeft (90);
    for (int i = 0; i < 3; ++i)
        placeKnob (masterKnobs[static_cast<size_t> (i)], inner.removeFromLeft (inner.getWidth() / (3 - i)), 17);
}

//==================================================================================================
void OrvexAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Everything but the banner's texts stays the same for the editor's life, so it is drawn once into
    // an image at the display's pixel scale and copied from there; only a change of scale draws it
    // again. The banner is drawn over it on every paint.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The null check covers the first paint and any paint after resized; the scale check covers a
    // move to a display with another pixel density.
    if (panelLayer.isNull() || !juce::approximatelyEqual (panelLayerScale, scale))
        renderPanelLayer (scale);

    // The layer is stretched to the logical bounds: at a scale of 1.5 its 1440 x 687 pixels land
    // one to one on the display. Being drawn first, it also wipes out the previous banner text.
    g.drawImage (panelLayer, getLocalBounds().toFloat());
    paintStatusBanner (g);
}

void OrvexAudioProcessorEditor::renderPanelLayer (float scale)
{
    // Remembered so that the next paint can tell whether the layer still fits.
    panelLayerScale = scale;
    panelLayer = juce::Image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (getWidth()) * scale),
                              juce::roundToInt (static_cast<float> (getHeight()) * scale), true);

    juce::Graphics g (panelLayer);
    // Lets all the drawing below use the window's logical coordinates, whatever the image's pixel
    // size.
    g.addTransform (juce::AffineTransform::scale (scale));

    // Covers the whole layer, so it has to come before everything else.
    orvex::metal::drawPanelBackground (g, getLocalBounds().toFloat());

    paintHeader (g);

    // A thin glowing line under the header, brightest in its middle.
    const auto y = static_cast<float> (headerArea.getBottom() + 4);
    // Both ends are nearly transparent, and the stop added at 0.5 supplies the bright middle. The
    // line sits at y = 66, within the 12 px gap between the header and the knobs.
    juce::ColourGradient separator (palette::accent.withAlpha (0.04f), static_cast<float> (headerArea.getX()), y,
                                    palette::accent.withAlpha (0.04f), static_cast<float> (headerArea.getRight()), y, false);
    separator.addColour (0.5, palette::accent.withAlpha (0.85f));
    g.setGradientFill (separator);
    g.fillRect (juce::Rectangle<float> (static_cast<float> (headerArea.getX()), y, static_cast<float> (headerArea.getWidth()), 1.6f));

    orvex::metal::drawPlate (g, masterPlateArea.toFloat(), 9.0f, true);
    orvex::drawEmbossedText (g, masterCaptionArea, "MASTER", 11.0f, juce::Justification::centred, true, palette::textDim);

    paintKnobCaptions (g);
}

void OrvexAudioProcessorEditor::paintHeader (juce::Graphics& g)
{
    // Takes 28 of the header's 44 px and leaves 16 for the subtitle. The box reaches to x = 458,
    // behind the preset row that starts at x = 275; a title long enough to get there would be
    // covered by the buttons, as child components paint over the editor.
    const auto titleArea = juce::Rectangle<int> (headerArea.getX(), headerArea.getY(), 440, juce::jmin (28, headerArea.getHeight()));
    orvex::drawEmbossedText (g, titleArea, "ORVEX", 21.0f, juce::Justification::centredLeft, true, palette::text);

    const auto subtitleArea =
        juce::Rectangle<int>::leftTopRightBottom (titleArea.getX(), titleArea.getBottom(), titleArea.getRight(), headerArea.getBottom());
    orvex::drawEmbossedText (g, subtitleArea, "MACRO SOUND POLISHER", 9.5f, juce::Justification::centredLeft, false, palette::textDim);

    orvex::drawEmbossedText (g, oversamplingLabelArea, "OVERSAMPLING", 9.5f, juce::Justification::centredRight, true, palette::textDim);
}

void OrvexAudioProcessorEditor::paintKnobCaptions (juce::Graphics& g)
{
    // The areas come from placeKnob, so the layout must have run before the layer is rendered.
    for (const auto& knob : macroKnobs)
        orvex::drawEmbossedText (g, knob.captionArea, knob.caption, 11.5f, juce::Justification::centred, true, palette::text);

    for (const auto& knob : masterKnobs)
        orvex::drawEmbossedText (g, knob.captionArea, knob.caption, 9.5f, juce::Justification::centred, true, palette::text);
}

void OrvexAudioProcessorEditor::paintStatusBanner (juce::Graphics& g)
{
    g.setColour (palette::accent.withAlpha (0.25f));
    // Lies 4 px above bannerArea, outside the part that timerCallback repaints, which is fine
    // because it does not depend on the texts.
    g.fillRect (juce::Rectangle<int> (bannerArea.getX(), bannerArea.getY() - 4, bannerArea.getWidth(), 1));

    orvex::drawEmbossedText (g, statusArea, statusText, 9.5f, juce::Justification::centredLeft, true, palette::textDim);

    // Stays empty until timerCallback finds a stored update.
    if (updateText.isNotEmpty())
        orvex::drawEmbossedText (g, updateArea, updateText, 9.5f, juce::Justification::centredRight, true, palette::accent);
}
