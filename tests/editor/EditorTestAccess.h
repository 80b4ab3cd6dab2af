/*
 * Lets a test reach into a live editor and drive it by direct calls instead of mouse clicks and
 * timer ticks. openEditor turns a processor into an owned editor, and the static forwarders then
 * act on whichever editor is passed in, keeping no state themselves. Knobs, buttons and boxes come
 * back as references that must not outlive the editor, while areas are copies that have to be read
 * again after a new layout. The snapshot helpers exist only when ORVEX_SNAPSHOT_DIR is defined.
 */
#pragma once

// What the editor's tests share: a way to the editor's controls and areas, an editor opened the way
// a host opens it, and a place for the snapshots a person looks at.

#include "editor/OrvexAudioProcessorEditor.h"

#include <JuceHeader.h>

#include <memory>

struct OrvexAudioProcessorEditorTestAccess
{
    using Editor = OrvexAudioProcessorEditor;

    // The index is not checked here and must lie inside the array: the cast would turn -1 into a
    // huge size_t.
    static juce::Slider& macroKnob (Editor& e, int i) { return e.macroKnobs[static_cast<size_t> (i)].slider; }
    static juce::Slider& masterKnob (Editor& e, int i) { return e.masterKnobs[static_cast<size_t> (i)].slider; }
    static juce::Rectangle<int> macroCaptionArea (Editor& e, int i) { return e.macroKnobs[static_cast<size_t> (i)].captionArea; }
    static juce::Rectangle<int> masterCaptionArea (Editor& e, int i) { return e.masterKnobs[static_cast<size_t> (i)].captionArea; }
    static juce::String macroCaption (Editor& e, int i) { return e.macroKnobs[static_cast<size_t> (i)].caption; }
    static juce::String masterCaption (Editor& e, int i) { return e.masterKnobs[static_cast<size_t> (i)].caption; }

    static orvex::MetalStompSwitch& bypassSwitch (Editor& e) { return e.bypassSwitch; }
    static juce::ComboBox& oversamplingBox (Editor& e) { return e.oversamplingBox; }
    static juce::ComboBox& presetBox (Editor& e) { return e.presetBox; }
    static juce::TextButton& prevButton (Editor& e) { return e.prevButton; }
    static juce::TextButton& nextButton (Editor& e) { return e.nextButton; }
    static juce::TextButton& saveButton (Editor& e) { return e.saveButton; }
    static const juce::Array<juce::File>& userPresetFiles (Editor& e) { return e.userPresetFiles; }
    // The editor keeps ownership; the pointer is null while it holds no panel.
    static SupportPanel* supportPanel (Editor& e) { return e.supportPanel.get(); }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return e.tooltipWindow; }

    static juce::Rectangle<int> bannerArea (Editor& e) { return e.bannerArea; }
    static juce::Rectangle<int> statusArea (Editor& e) { return e.statusArea; }
    static juce::Rectangle<int> updateArea (Editor& e) { return e.updateArea; }
    static juce::Rectangle<int> headerArea (Editor& e) { return e.headerArea; }
    static juce::Rectangle<int> oversamplingLabelArea (Editor& e) { return e.oversamplingLabelArea; }
    static juce::Rectangle<int> masterPlateArea (Editor& e) { return e.masterPlateArea; }
    // Without an index this is the editor's own caption area; the overload above that takes an
    // index returns the area of one knob.
    static juce::Rectangle<int> masterCaptionArea (Editor& e) { return e.masterCaptionArea; }
    static const juce::String& statusText (Editor& e) { return e.statusText; }
    static const juce::String& updateText (Editor& e) { return e.updateText; }

    // The returned shared_ptr is a further owner, so the textures can outlive the editor for as
    // long as a test holds it.
    static std::shared_ptr<orvex::metal::Textures> textures (Editor& e) { return e.sharedTextures; }
    static std::shared_ptr<orvex::metal::KnobCaps> knobCaps (Editor& e) { return e.sharedKnobCaps; }

    // Runs the timer's work at once on the calling thread, so a test need not wait for a real
    // tick.
    static void tick (Editor& e) { e.timerCallback(); }
    static void refreshPresetList (Editor& e) { e.refreshPresetList(); }
    static void stepPreset (Editor& e, int delta) { e.stepPreset (delta); }
    static void showSaveMenu (Editor& e) { e.showSaveMenu(); }
    static void saveAsNew (Editor& e, const juce::String& name) { e.saveAsNew (name); }
    static void savePresetTo (Editor& e, const juce::File& file) { e.savePresetTo (file); }
    static void deleteCurrent (Editor& e) { e.deleteCurrent(); }
    static void openSupportPanel (Editor& e) { e.openSupportPanel(); }
};

namespace orvex::test
{
/** Opens the processor's editor as a host does (through createEditor), or fails the test. */
inline std::unique_ptr<OrvexAudioProcessorEditor> openEditor (OrvexAudioProcessor& processor)
{
    // createEditor hands over ownership, which the unique_ptr takes. Destroy the editor before its
    // processor, since a JUCE editor refers to the processor that made it.
    auto* editor = dynamic_cast<OrvexAudioProcessorEditor*> (processor.createEditor());
    return std::unique_ptr<OrvexAudioProcessorEditor> (editor);
}

#ifdef ORVEX_SNAPSHOT_DIR
/** The folder in the build tree where editor tests leave their PNG snapshots. */
inline juce::File snapshotFolder()
{
    auto folder = juce::File (ORVEX_SNAPSHOT_DIR);
    folder.createDirectory();
    return folder;
}

/** Writes the image as a PNG into the snapshot folder; returns whether it was written. */
inline bool saveSnapshot (const juce::Image& image, const juce::String& name)
{
    auto file = snapshotFolder().getChildFile (name);
    // A JUCE FileOutputStream writes on at the end of an existing file, so an old snapshot has to
    // go first or the new PNG would land behind it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
#endif
} // namespace orvex::test
