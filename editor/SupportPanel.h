#pragma once

// The overlay that a click on the editor's status banner opens: the update found by the update check
// with its download button, and the support actions (copy the diagnostics report, open the log folder).

#include "support/UpdateStatus.h"

#include <JuceHeader.h>

#include <functional>
#include <memory>
#include <optional>

/** The colours the editor hands to its support panel. */
struct PanelColours
{
    juce::Colour backdrop;
    juce::Colour cardFill;
    juce::Colour cardOutline;
    juce::Colour headingText;
    juce::Colour messageText;
    juce::Colour offerText;
};

struct SupportPanelTestAccess;

class SupportPanel : public juce::Component
{
public:
    SupportPanel (std::shared_ptr<Kelvoran::Update::UpdateStatus> status, const juce::String& title, const PanelColours& colours,
                  std::function<void()> onClose);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** While the panel is shown, keyboard focus that leaves it for a control behind it comes back. */
    void focusOfChildComponentChanged (FocusChangeType cause) override;

    /** Keeps a copy of the update to show, then refreshes the texts. */
    void setUpdate (const Kelvoran::Update::UpdateInfo& update);

    /** The update line and the DOWNLOAD button's visibility from the shown update. */
    void refreshTexts();

private:
    void copyDiagnostics();
    void openLogFolder();
    void openDownloadPage();

    std::shared_ptr<Kelvoran::Update::UpdateStatus> updateStatus;
    juce::String title;
    PanelColours colours;
    std::function<void()> onClose;

    juce::Label heading;
    juce::Label messageLabel;
    juce::Label updateLabel;
    juce::TextButton closeButton{ "CLOSE" };
    juce::TextButton downloadButton{ "DOWNLOAD" };
    juce::TextButton copyDiagnosticsButton{ "COPY DIAGNOSTICS" };
    juce::TextButton openLogFolderButton{ "OPEN LOG FOLDER" };
    std::optional<Kelvoran::Update::UpdateInfo> shownUpdate;

    juce::Rectangle<int> card;

    friend struct SupportPanelTestAccess; // the panel's tests reach its controls

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupportPanel)
};
