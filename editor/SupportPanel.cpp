#include "editor/SupportPanel.h"

#include "support/DiagLog.h"
#include "support/DiagReport.h"
#include "support/platform/DesktopOpen.h"

namespace
{
constexpr float cornerRadius = 10.0f;
constexpr float outlineThickness = 1.5f;
constexpr int rowHeight = 34;
constexpr int rowGap = 8;
constexpr int messageHeight = 46;

void setUpLabel (juce::Label& label, const juce::Font& font, juce::Colour colour, juce::Justification justification)
{
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    label.setMinimumHorizontalScale (0.8f);
}

/** An address that may be opened in the browser: the manifest reader keeps only https addresses,
    and of those only the well-formed ones are offered. */
bool canOffer (const std::optional<Kelvoran::Update::UpdateInfo>& update)
{
    return update.has_value() && Kelvoran::Platform::isSafeWebAddress (update->url);
}
} // namespace

SupportPanel::SupportPanel (std::shared_ptr<Kelvoran::Update::UpdateStatus> status, const juce::String& titleToShow,
                            const PanelColours& coloursToUse, std::function<void()> onCloseToRun)
    : updateStatus (std::move (status))
    , title (titleToShow)
    , colours (coloursToUse)
    , onClose (std::move (onCloseToRun))
{
    heading.setText (title, juce::dontSendNotification);
    setUpLabel (heading, juce::Font (18.0f, juce::Font::bold), colours.headingText, juce::Justification::centredLeft);
    setUpLabel (messageLabel, juce::Font (12.5f, juce::Font::plain), colours.messageText, juce::Justification::topLeft);
    setUpLabel (updateLabel, juce::Font (12.5f, juce::Font::plain), colours.offerText, juce::Justification::centredLeft);

    copyDiagnosticsButton.setTooltip ("Copies a diagnostics report (system, versions, the logs; no keys or e-mail "
                                      "addresses). Paste it in an e-mail to support.");
    openLogFolderButton.setTooltip ("Opens the folder with the log files");

    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    downloadButton.onClick = [this] { openDownloadPage(); };
    copyDiagnosticsButton.onClick = [this] { copyDiagnostics(); };
    openLogFolderButton.onClick = [this] { openLogFolder(); };

    for (auto* child : std::initializer_list<juce::Component*>{ &heading, &messageLabel, &updateLabel, &closeButton, &downloadButton,
                                                                &copyDiagnosticsButton, &openLogFolderButton })
        addAndMakeVisible (child);

    // The panel covers the editor, and nothing behind it is meant to be used while it is open: Tab
    // and Shift-Tab go round the panel's own buttons and never on to the controls behind it.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    refreshTexts();
}

void SupportPanel::setUpdate (const Kelvoran::Update::UpdateInfo& update)
{
    shownUpdate = update;
    refreshTexts();
}

void SupportPanel::refreshTexts()
{
    if (shownUpdate.has_value())
    {
        auto line = "Update " + shownUpdate->version.toString() + " is available";

        if (shownUpdate->notes.isNotEmpty())
            line << ": " << shownUpdate->notes;

        updateLabel.setText (line, juce::dontSendNotification);
    }
    else
    {
        updateLabel.setText ({}, juce::dontSendNotification);
    }

    downloadButton.setVisible (canOffer (shownUpdate));
    repaint();
}

void SupportPanel::copyDiagnostics()
{
    const auto report = Kelvoran::Diag::buildReport (updateStatus->productId, updateStatus->currentVersion);
    juce::SystemClipboard::copyTextToClipboard (report);

    messageLabel.setColour (juce::Label::textColourId, colours.messageText);
    messageLabel.setText ("Diagnostics copied to the clipboard. Paste them in an e-mail to support.", juce::dontSendNotification);
}

void SupportPanel::openLogFolder()
{
    const auto folder = Kelvoran::Diag::logFolder();
    folder.createDirectory(); // a folder that cannot be made is still handed to the file browser
    Kelvoran::Platform::openFolder (folder);
}

void SupportPanel::openDownloadPage()
{
    if (canOffer (shownUpdate))
        Kelvoran::Platform::openWebAddress (shownUpdate->url);
}

void SupportPanel::focusOfChildComponentChanged (FocusChangeType)
{
    if (!isVisible() || hasKeyboardFocus (true))
        return;

    // The focus went to a control that the panel covers (a sibling of the panel or inside one):
    // it comes back to the panel's first button. Taking it here, before that control has been told
    // that it gained the focus, means that it never acts on a key.
    if (auto* parent = getParentComponent(); parent != nullptr && parent->isParentOf (getCurrentlyFocusedComponent()))
        grabKeyboardFocus();
}

void SupportPanel::paint (juce::Graphics& g)
{
    g.fillAll (colours.backdrop);

    const auto cardArea = card.toFloat();
    g.setColour (colours.cardFill);
    g.fillRoundedRectangle (cardArea, cornerRadius);

    const auto outline =
        cardArea.withSizeKeepingCentre (juce::jmax (0.0f, cardArea.getWidth() - 1.0f), juce::jmax (0.0f, cardArea.getHeight() - 1.0f));
    g.setColour (colours.cardOutline);
    g.drawRoundedRectangle (outline, cornerRadius, outlineThickness);
}

void SupportPanel::resized()
{
    const auto bounds = getLocalBounds();
    card = bounds.withSizeKeepingCentre (juce::jlimit (0, 580, bounds.getWidth() - 40), juce::jlimit (0, 360, bounds.getHeight() - 30));

    auto inner = card.reduced (22, 18);

    auto top = inner.removeFromTop (juce::jmin (inner.getHeight(), 28));
    closeButton.setBounds (top.removeFromRight (juce::jmin (inner.getWidth(), 80)));
    heading.setBounds (top);

    auto bottom = inner.removeFromBottom (rowHeight);
    copyDiagnosticsButton.setBounds (bottom.removeFromLeft (juce::jmin (inner.getWidth(), 170)));
    bottom.removeFromLeft (10);
    openLogFolderButton.setBounds (bottom.removeFromLeft (170));

    inner.removeFromBottom (rowGap);
    auto updateRow = inner.removeFromBottom (rowHeight);
    downloadButton.setBounds (updateRow.removeFromRight (juce::jmin (inner.getWidth(), 130)));
    updateLabel.setBounds (updateRow);

    // The message sits right above the update row, next to the buttons whose results it reports.
    inner.removeFromBottom (rowGap);
    messageLabel.setBounds (inner.removeFromBottom (messageHeight));
}
