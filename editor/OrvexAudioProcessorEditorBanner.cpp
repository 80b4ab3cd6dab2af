// The status banner: its one-second refresh, the once-a-day update check that an opening editor
// starts, and the click that opens the support panel, which keeps the keyboard while it is open.
#include "editor/OrvexAudioProcessorEditor.h"

#include "support/UpdateFetch.h"
#include "support/UpdateStamp.h"
#include "support/UpdateThreads.h"

void OrvexAudioProcessorEditor::timerCallback()
{
    const auto& status = *processorRef.updateStatus;
    const auto newStatusText = "v" + status.currentVersion;
    juce::String newUpdateText;

    if (const auto latest = status.getLatestUpdate())
        newUpdateText = "UPDATE " + latest->version.toString() + " AVAILABLE - CLICK FOR DETAILS";

    if (newStatusText == statusText && newUpdateText == updateText)
        return;

    statusText = newStatusText;
    updateText = newUpdateText;
    repaint (bannerArea);
}

void OrvexAudioProcessorEditor::checkForUpdates()
{
    auto status = processorRef.updateStatus;

    if (!Kelvoran::Update::isUpdateCheckDue (status->productId))
        return;

    juce::Component::SafePointer<OrvexAudioProcessorEditor> editor (this);

    // The module keeps count of the thread: it is cancelled and waited for if the plug-in is shut
    // down while the check still waits on the network. Nothing here waits for it.
    Kelvoran::Update::UpdateThreads::launch (
        [status, editor] (const std::atomic<bool>& cancelled)
        {
            const auto result = Kelvoran::Update::fetchUpdate (*status, {}, cancelled);

            // Every attempt counts, so a service that cannot be reached is asked again only tomorrow.
            Kelvoran::Update::stampUpdateCheck (status->productId);

            if (!result)
                return;

            status->storeLatestUpdate (*result);

            if (cancelled)
                return; // shutting down: there is no editor left to tell

            juce::MessageManager::callAsync (
                [editor]
                {
                    if (editor != nullptr)
                        editor->timerCallback();
                });
        });
}

void OrvexAudioProcessorEditor::mouseUp (const juce::MouseEvent& event)
{
    if (bannerArea.contains (event.getEventRelativeTo (this).getPosition()))
        openSupportPanel();
}

void OrvexAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // The panel keeps the focus among its own buttons while it is open (see SupportPanel); this
    // catches the focus that arrives from outside, such as the window's last focused control being
    // focused again when the window is activated, or the host focusing the editor.
    if (supportPanel != nullptr && supportPanel->isVisible() && hasKeyboardFocus (true) && !supportPanel->hasKeyboardFocus (true))
        supportPanel->grabKeyboardFocus();
}

void OrvexAudioProcessorEditor::openSupportPanel()
{
    if (supportPanel == nullptr)
        return;

    if (const auto latest = processorRef.updateStatus->getLatestUpdate())
        supportPanel->setUpdate (*latest);

    supportPanel->refreshTexts();
    supportPanel->setVisible (true);
    supportPanel->toFront (true);
}
