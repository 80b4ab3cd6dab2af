// Placeholder, replaced by editor/OrvexAudioProcessorEditorBanner.cpp and editor/SupportPanel.cpp
// (the banner, the update check and the support panel): delete this file and its line in
// editor/CMakeLists.txt when those land.
#include "editor/OrvexAudioProcessorEditor.h"

void OrvexAudioProcessorEditor::checkForUpdates() {}
void OrvexAudioProcessorEditor::openSupportPanel() {}
void OrvexAudioProcessorEditor::mouseUp (const juce::MouseEvent&) {}
void OrvexAudioProcessorEditor::timerCallback() {}

SupportPanel::SupportPanel (std::shared_ptr<Kelvoran::Update::UpdateStatus>, const juce::String&, const PanelColours&,
                            std::function<void()>)
{
}
void SupportPanel::paint (juce::Graphics&) {}
void SupportPanel::resized() {}
