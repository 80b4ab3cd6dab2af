#pragma once

// The editor's tests reach its private controls through this friend of the editor.

#include "editor/OrvexAudioProcessorEditor.h"

struct OrvexAudioProcessorEditorTestAccess
{
    using Editor = OrvexAudioProcessorEditor;

    static juce::ComboBox& presetBox (Editor& e) { return e.presetBox; }
    static juce::TextButton& prevButton (Editor& e) { return e.prevButton; }
    static juce::TextButton& nextButton (Editor& e) { return e.nextButton; }
    static juce::TextButton& saveButton (Editor& e) { return e.saveButton; }
    static const juce::Array<juce::File>& userPresetFiles (Editor& e) { return e.userPresetFiles; }
};
