// Placeholder, replaced by editor/OrvexAudioProcessorEditorPresets.cpp (the preset row's behaviour):
// delete this file and its line in editor/CMakeLists.txt when that file lands.
#include "editor/OrvexAudioProcessorEditor.h"

void OrvexAudioProcessorEditor::refreshPresetList() {}
void OrvexAudioProcessorEditor::presetBoxChanged() {}
void OrvexAudioProcessorEditor::stepPreset (int) {}
void OrvexAudioProcessorEditor::showSaveMenu() {}
void OrvexAudioProcessorEditor::saveAsNew (const juce::String&) {}
void OrvexAudioProcessorEditor::savePresetTo (const juce::File&) {}
void OrvexAudioProcessorEditor::deleteCurrent() {}
