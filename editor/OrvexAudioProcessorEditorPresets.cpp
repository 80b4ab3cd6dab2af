// The editor's preset row: the list of factory and user presets, loading and stepping through it, and
// the SAVE menu with its name, overwrite and delete dialogs. Every dialog is asynchronous; an answer
// that arrives after the editor has closed is ignored.
#include "editor/OrvexAudioProcessorEditor.h"
#include "engine/FactoryPresets.h"
#include "engine/UserPresets.h"
#include "support/DiagLog.h"
#include "support/platform/DesktopOpen.h"

namespace
{
const juce::String diagTag{ "orvex" };

// Item ids of the preset box: factory preset i is i + 1, user preset file i is firstUserItemId + i.
constexpr int firstUserItemId = 1000;

// Ids of the SAVE menu's items.
enum SaveMenuItem
{
    saveAsNewItem = 1,
    overwriteItem = 2,
    deleteItem = 3,
    openFolderItem = 4
};

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

void showWarning (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

/** The current user preset's file, or an empty file when there is none (a factory preset is
    current, or the file has gone or is no regular file any more). */
juce::File currentUserPresetFile (const OrvexAudioProcessor& processor)
{
    const auto file = processor.getCurrentPreset().file;
    return orvex::isRegularFile (file) ? file : juce::File();
}

/** What choosing one of the preset box's items does. The list open on the screen is a copy of the box's
    list as it was when it opened; a rebuild in the meantime (a host restoring a state, a preset saved
    or deleted by another instance) may have given its item ids to other presets. So the item carries
    the preset it shows and loads that one, and hands the box no id to select: the box shows the
    preset once it is loaded. Choosing the item that is selected loads it again, undoing what was
    turned since. */
class PresetItemChosen : public juce::PopupMenu::CustomCallback
{
public:
    explicit PresetItemChosen (std::function<void()> loadThePreset)
        : load (std::move (loadThePreset))
    {
    }

    bool menuItemTriggered() override
    {
        // Called as the menu closes; the preset loads after the menu has gone, as the box's own change
        // would.
        juce::MessageManager::callAsync (load);
        return false;
    }

private:
    const std::function<void()> load;
};
} // namespace

//==================================================================================================
OrvexAudioProcessorEditor::PresetFollower::PresetFollower (OrvexAudioProcessorEditor& editorToUpdate)
    : editor (editorToUpdate)
{
    editor.processorRef.currentPresetChanges.addChangeListener (this);
}

OrvexAudioProcessorEditor::PresetFollower::~PresetFollower()
{
    editor.processorRef.currentPresetChanges.removeChangeListener (this);
}

void OrvexAudioProcessorEditor::PresetFollower::changeListenerCallback (juce::ChangeBroadcaster*)
{
    editor.refreshPresetList();
}

//==================================================================================================
void OrvexAudioProcessorEditor::refreshPresetList()
{
    presetBox.clear (juce::dontSendNotification);

    const auto& factoryNames = orvex::getFactoryPresetNames();
    juce::String lastHeading;

    // An item of the list, with what choosing it loads whatever the list has become by then.
    const auto addItem = [this] (const juce::String& text, int itemId, int factoryIndex, const juce::File& userFile)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = itemId;
        item.customCallback = new PresetItemChosen (
            [safeThis = SafePointer<OrvexAudioProcessorEditor> (this), factoryIndex, userFile]
            {
                if (safeThis != nullptr)
                    safeThis->loadPreset (factoryIndex, userFile);
            });
        presetBox.getRootMenu()->addItem (std::move (item));
    };

    for (int i = 0; i < factoryNames.size(); ++i)
    {
        const auto category = orvex::getFactoryPresetCategory (i);
        if (category.isNotEmpty() && category != lastHeading)
        {
            presetBox.addSeparator();
            presetBox.addSectionHeading (category);
            lastHeading = category;
        }
        addItem (factoryNames[i], i + 1, i, {});
    }

    userPresetFiles = orvex::findUserPresetFiles (orvex::getUserPresetFolder());
    if (!userPresetFiles.isEmpty())
    {
        presetBox.addSeparator();
        presetBox.addSectionHeading ("USER");
        for (int i = 0; i < userPresetFiles.size(); ++i)
            addItem (orvex::presetNameOf (userPresetFiles.getReference (i)), firstUserItemId + i, -1, userPresetFiles.getReference (i));
    }

    showCurrentPreset();
}

void OrvexAudioProcessorEditor::showCurrentPreset()
{
    // Show the current preset without loading anything: a user preset by its file, a factory preset
    // by its name, anything else (a deleted file's name, a restored state's name) as plain text.
    const auto current = processorRef.getCurrentPreset();
    const auto& currentName = current.name;
    const auto& factoryNames = orvex::getFactoryPresetNames();
    int selectedId = 0;
    if (orvex::isRegularFile (current.file))
    {
        if (const auto index = userPresetFiles.indexOf (current.file); index >= 0)
            selectedId = firstUserItemId + index;
    }
    else if (const auto index = factoryNames.indexOf (currentName); index >= 0)
    {
        selectedId = index + 1;
    }

    if (selectedId != 0)
        presetBox.setSelectedId (selectedId, juce::dontSendNotification);
    else
        presetBox.setText (currentName, juce::dontSendNotification);
}

void OrvexAudioProcessorEditor::presetBoxChanged()
{
    const auto id = presetBox.getSelectedId();

    if (id >= firstUserItemId)
    {
        if (const auto index = id - firstUserItemId; index < userPresetFiles.size())
            loadPreset (-1, userPresetFiles[index]);
    }
    else if (id > 0)
    {
        loadPreset (id - 1, {});
    }
}

void OrvexAudioProcessorEditor::loadPreset (int factoryIndex, const juce::File& userFile)
{
    if (factoryIndex >= 0)
    {
        processorRef.loadFactoryPreset (factoryIndex);
    }
    else if (!processorRef.loadUserPreset (userFile))
    {
        showWarning ("COULD NOT LOAD", quoted (userFile.getFileName()) + " is not an ORVEX preset or is damaged.");

        // The preset in effect has not changed: the box goes back to it, and a file that has gone
        // leaves the list.
        refreshPresetList();
        return;
    }

    showCurrentPreset();
}

void OrvexAudioProcessorEditor::stepPreset (int delta)
{
    const auto count = presetBox.getNumItems();
    if (count == 0)
        return;

    const auto current = presetBox.getSelectedItemIndex();
    const auto next = current >= 0 ? ((current + delta) % count + count) % count : (delta > 0 ? 0 : count - 1);

    // Synchronous, so the preset is loaded before this returns.
    presetBox.setSelectedItemIndex (next, juce::sendNotificationSync);
}

//==================================================================================================
void OrvexAudioProcessorEditor::showSaveMenu()
{
    const auto hasUserPreset = currentUserPresetFile (processorRef) != juce::File();
    const auto name = processorRef.getCurrentPreset().name;

    juce::PopupMenu menu;
    menu.addItem (saveAsNewItem, "Save as new preset...");
    menu.addItem (overwriteItem, hasUserPreset ? "Overwrite " + quoted (name) : "Overwrite (load or save one of your own presets first)",
                  hasUserPreset);
    menu.addItem (deleteItem, "Delete " + quoted (hasUserPreset ? name : "..."), hasUserPreset);
    menu.addSeparator();
    menu.addItem (openFolderItem, "Open preset folder");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&saveButton),
                        [safeThis = SafePointer<OrvexAudioProcessorEditor> (this)] (int result)
                        {
                            if (safeThis == nullptr)
                                return;

                            // The current preset is looked at again: it may have changed while the menu was open.
                            const auto file = currentUserPresetFile (safeThis->processorRef);
                            switch (result)
                            {
                                case saveAsNewItem:
                                    safeThis->saveAsNew (file.getFileNameWithoutExtension());
                                    break;
                                case overwriteItem:
                                    // Written at once: choosing this item is the confirmation.
                                    if (const auto target = safeThis->processorRef.getCurrentPreset().file; target != juce::File())
                                        safeThis->savePresetTo (target);
                                    break;
                                case deleteItem:
                                    safeThis->deleteCurrent();
                                    break;
                                case openFolderItem:
                                    if (const auto folder = orvex::getUserPresetFolder(); !Kelvoran::Platform::openFolder (folder))
                                        Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn,
                                                             "could not open the preset folder " + folder.getFullPathName());
                                    break;
                                default:
                                    break;
                            }
                        });
}

void OrvexAudioProcessorEditor::saveAsNew (const juce::String& initialName)
{
    // The window holds no pointer to the editor (it is only placed over it), so a window that
    // outlives a closed editor never reaches back into it.
    auto* window = new juce::AlertWindow ("SAVE NEW PRESET", "Give your preset a name. It appears under USER in the preset list.",
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("name", initialName, {}, false);
    window->addButton ("SAVE", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("CANCEL", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    if (isShowing())
        window->centreAroundComponent (this, window->getWidth(), window->getHeight());

    // The window is deleted only after this callback has returned, so the plain pointer stays valid
    // while it runs.
    auto onAnswer = [safeThis = SafePointer<OrvexAudioProcessorEditor> (this), window] (int result)
    {
        if (result != 1 || safeThis == nullptr)
            return;

        const auto text = window->getTextEditorContents ("name");
        const auto name = orvex::sanitisePresetName (text);

        if (name.isEmpty())
        {
            safeThis->saveAsNew (text);
            return;
        }

        if (orvex::getFactoryPresetNames().contains (name, true))
        {
            showWarning ("NAME IN USE", quoted (name.toUpperCase()) + " is a factory preset. Choose another name.");
            return;
        }

        // A preset is known by its upper-case name, so an existing file whose name differs only in
        // letter case is the preset that the user is about to replace; an entry of exactly that name
        // comes first. Such an entry that is no preset file (a folder, a pipe) is never replaced:
        // the engine refuses it, and the user sees "COULD NOT SAVE".
        const auto folder = orvex::getUserPresetFolder();
        const auto target = folder.getChildFile (name + orvex::presetFileExtension);
        if (target.exists() && !orvex::isRegularFile (target))
        {
            safeThis->savePresetTo (target);
            return;
        }

        auto existing = target;
        if (!orvex::isRegularFile (existing))
            existing = orvex::findUserPresetNamed (folder, name);

        if (existing == juce::File())
        {
            safeThis->savePresetTo (target);
            return;
        }

        const auto question = juce::MessageBoxOptions()
                                  .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                  .withTitle ("OVERWRITE?")
                                  .withMessage ("A preset called " + quoted (name.toUpperCase()) + " already exists.")
                                  .withButton ("OVERWRITE")
                                  .withButton ("CANCEL");

        juce::AlertWindow::showAsync (question,
                                      [safeEditor = safeThis, existing] (int answer)
                                      {
                                          if (answer == 1 && safeEditor != nullptr)
                                              safeEditor->savePresetTo (existing);
                                      });
    };

    window->enterModalState (true, juce::ModalCallbackFunction::create (std::move (onAnswer)), true);
}

void OrvexAudioProcessorEditor::savePresetTo (const juce::File& file)
{
    if (!processorRef.saveUserPreset (file))
        showWarning ("COULD NOT SAVE", "The preset could not be written to " + file.getFullPathName());

    refreshPresetList();
}

void OrvexAudioProcessorEditor::deleteCurrent()
{
    const auto file = currentUserPresetFile (processorRef);
    if (file == juce::File())
        return;

    const auto question = juce::MessageBoxOptions()
                              .withIconType (juce::MessageBoxIconType::QuestionIcon)
                              .withTitle ("DELETE PRESET?")
                              .withMessage ("Delete " + quoted (orvex::presetNameOf (file)) + "? The settings on screen stay as they are.")
                              .withButton ("DELETE")
                              .withButton ("CANCEL");

    juce::AlertWindow::showAsync (
        question,
        [safeThis = SafePointer<OrvexAudioProcessorEditor> (this), file] (int result)
        {
            if (result != 1 || safeThis == nullptr)
                return;

            if (file.deleteFile())
            {
                // The name and the parameters stay: only the file is gone.
                safeThis->processorRef.forgetPresetFile (file);
            }
            else
            {
                // The file is still there, so it stays the current preset.
                Kelvoran::Diag::log (diagTag, Kelvoran::Diag::Level::warn, "could not delete the preset file " + file.getFullPathName());
                showWarning ("COULD NOT DELETE", "The preset file " + file.getFullPathName() + " could not be deleted.");
            }

            safeThis->refreshPresetList();
        });
}
