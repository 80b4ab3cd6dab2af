#pragma once

// The support panel's tests reach its labels and buttons through this friend of the panel.

#include "editor/SupportPanel.h"

struct SupportPanelTestAccess
{
    static juce::Label& heading (SupportPanel& p) { return p.heading; }
    static juce::Label& messageLabel (SupportPanel& p) { return p.messageLabel; }
    static juce::Label& updateLabel (SupportPanel& p) { return p.updateLabel; }
    static juce::TextButton& closeButton (SupportPanel& p) { return p.closeButton; }
    static juce::TextButton& downloadButton (SupportPanel& p) { return p.downloadButton; }
    static juce::TextButton& copyDiagnosticsButton (SupportPanel& p) { return p.copyDiagnosticsButton; }
    static juce::TextButton& openLogFolderButton (SupportPanel& p) { return p.openLogFolderButton; }
};
