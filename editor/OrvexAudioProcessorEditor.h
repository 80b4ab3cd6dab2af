#pragma once

// Orvex's own window: a fixed 960 by 458 brushed-metal panel with the five macro knobs, the three
// master knobs, the bypass foot switch, the oversampling selector, the preset row and the status
// banner, which opens the support panel.

#include "editor/SupportPanel.h"
#include "editor/look/MetalRendering.h"
#include "editor/look/MetalStompSwitch.h"
#include "editor/look/OrvexLookAndFeel.h"
#include "engine/OrvexAudioProcessor.h"

#include <JuceHeader.h>

#include <array>
#include <memory>

struct OrvexAudioProcessorEditorTestAccess;

class OrvexAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit OrvexAudioProcessorEditor (OrvexAudioProcessor& processorToEdit);
    ~OrvexAudioProcessorEditor() override;

    /** A release inside the status banner opens the support panel. */
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** While the support panel is open, keyboard focus that comes back to the editor (the window
        activated again, the host focusing the editor) goes into the panel, not to a control behind it. */
    void focusOfChildComponentChanged (FocusChangeType cause) override;

    static constexpr int editorWidth = 960;
    static constexpr int editorHeight = 458;

private:
    /** One rotary knob bound to a parameter, with the caption painted under it. Members are released
        in reverse order, so the attachment goes before its slider. */
    struct Knob
    {
        juce::Slider slider;
        juce::String caption;
        juce::Rectangle<int> captionArea;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    /** Rebuilds the banner texts from the update status and repaints the banner when one changed. */
    void timerCallback() override;

    void setupKnob (Knob& knob, const juce::String& parameterId, const juce::String& caption, int textBoxWidth, int textBoxHeight,
                    int decimals, const juce::String& suffix, const juce::String& tooltip);
    void placeKnob (Knob& knob, juce::Rectangle<int> slot, int captionHeight);

    /** Draws the panel, the header, the separator, the master plate and the knob captions into
        panelLayer, at the given number of physical pixels per logical pixel. */
    void renderPanelLayer (float scale);

    void paintHeader (juce::Graphics& g);
    void paintKnobCaptions (juce::Graphics& g);
    void paintStatusBanner (juce::Graphics& g);

    // Preset row: the list, loading the chosen entry and stepping through the list.
    void refreshPresetList();
    void presetBoxChanged();
    void stepPreset (int delta);

    /** Selects the processor's current preset in the box, or shows its name, loading nothing. */
    void showCurrentPreset();

    /** Loads factory preset factoryIndex or, when that is negative, the user preset file, and shows
        it in the box; a file that is gone or no preset gives "COULD NOT LOAD" and changes nothing. */
    void loadPreset (int factoryIndex, const juce::File& userFile);

    // The SAVE menu and its dialogs.
    void showSaveMenu();
    void saveAsNew (const juce::String& initialName);
    void savePresetTo (const juce::File& file);
    void deleteCurrent();

    /** Starts the once-a-day update check on a background thread when one is due. */
    void checkForUpdates();

    /** Shows the support panel with the latest update found. */
    void openSupportPanel();

    OrvexAudioProcessor& processorRef;
    std::shared_ptr<orvex::metal::Textures> sharedTextures;

    // Keeps every rendered knob cap for as long as an editor is open, so each size renders once.
    std::shared_ptr<orvex::metal::KnobCaps> sharedKnobCaps;

    orvex::OrvexLookAndFeel lookAndFeel;

    std::array<Knob, 5> macroKnobs;
    std::array<Knob, 3> masterKnobs;

    orvex::MetalStompSwitch bypassSwitch{ "BYPASS" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    juce::ComboBox presetBox;
    juce::TextButton prevButton{ "<" };
    juce::TextButton nextButton{ ">" };
    juce::TextButton saveButton{ "SAVE" };
    juce::Array<juce::File> userPresetFiles;

    /** Keeps the preset row on the processor's current preset: rebuilds it whenever that changes, by
        this editor, a host's state restore or anything else. Declared after the controls it updates,
        so that it stops listening before they go. */
    struct PresetFollower : private juce::ChangeListener
    {
        explicit PresetFollower (OrvexAudioProcessorEditor& editorToUpdate);
        ~PresetFollower() override;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        OrvexAudioProcessorEditor& editor;
    };
    PresetFollower presetFollower{ *this };

    juce::ComboBox oversamplingBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> oversamplingAttachment;

    std::unique_ptr<SupportPanel> supportPanel;

    // Shows the controls' tooltips while the mouse rests on them.
    juce::TooltipWindow tooltipWindow{ this, 700 };

    juce::Rectangle<int> bannerArea, statusArea, updateArea;
    juce::String statusText, updateText;
    juce::Rectangle<int> headerArea, oversamplingLabelArea, masterPlateArea, masterCaptionArea;

    // What paint draws below the banner, rendered once (see paint).
    juce::Image panelLayer;
    float panelLayerScale = 0.0f;

    friend struct OrvexAudioProcessorEditorTestAccess; // the editor's tests reach its controls

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvexAudioProcessorEditor)
};
