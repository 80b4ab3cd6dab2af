// The editor's preset row driven as a user drives it: the list, the step buttons, the SAVE menu and
// every dialog, answered through the modal component manager, with a documents folder of the test's own.
#include "EditorTestAccess.h"

#include "editor/OrvexAudioProcessorEditor.h"
#include "engine/FactoryPresets.h"
#include "engine/UserPresets.h"
#include "helpers/TempFolder.h"
#include "helpers/XInput.h"
#include "support/DiagLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace juce
{
// Readable failure messages for lists of texts.
inline void PrintTo (const StringArray& texts, std::ostream* os)
{
    *os << "{ \"" << texts.joinIntoString ("\", \"") << "\" }";
}
} // namespace juce

namespace
{
using Access = OrvexAudioProcessorEditorTestAccess;
using orvex::test::pumpUntil;

// Longest wait, in milliseconds, given to the pumpUntil calls that wait for a window to close or a
// preset to load. Each of those waits ends on a condition, so the value matters only when the
// expected event does not come.
constexpr int dialogTimeoutMs = 5000;

//==================================================================================================
// Dialogs: what a user sees of the topmost alert window, and answering it with one of its buttons.

struct Dialog
{
    // A SafePointer becomes null when JUCE deletes the window, so a Dialog may be kept after its
    // window has closed. The other fields are copies and stay readable then, which the failure
    // messages rely on.
    juce::Component::SafePointer<juce::AlertWindow> window;
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;

    // False both for a dialog that has closed and for the empty Dialog that topDialog returns when
    // no alert is showing. Tests use it to state either that a question was asked or that none
    // was.
    bool isOpen() const { return window != nullptr; }
};

// Lets GoogleTest show a dialog in words when a check fails. It reads the copied texts and not the
// window, so it also works for a dialog that is already gone.
std::ostream& operator<< (std::ostream& os, const Dialog& d)
{
    return os << "[" << d.title << "] " << d.message << " {" << d.buttons.joinIntoString (", ") << "}";
}

// Takes a snapshot of the frontmost alert window. Later changes on screen are not reflected in it,
// so after an answer that leads to another dialog the caller has to call this again.
Dialog topDialog()
{
    Dialog dialog;
    auto& modal = *juce::ModalComponentManager::getInstance();
    // JUCE numbers modal components from the front, so index 0 is the topmost. Others, such as an
    // open popup menu, fail the cast and are passed over, and the search ends at the first alert
    // window.
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
    {
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
        {
            dialog.window = alert;
            // Must be read before the message, which is cut out by the length of this title:
            // "OVERWRITE?" has 10 characters, so its message starts at index 12.
            dialog.title = alert->getName();
            // An alert window describes itself to accessibility clients as its title, ". ", its message.
            dialog.message = alert->getDescription().substring (dialog.title.length() + 2);
            dialog.icon = alert->getAlertType();
            // The buttons are collected in child order, and tests compare the list in that order,
            // for example SAVE before CANCEL. A text editor in the window is a child too, but the
            // cast leaves it out.
            for (auto* child : alert->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                    dialog.buttons.add (button->getButtonText());
            break;
        }
    }
    return dialog;
}

// Counts menus as well as alert windows. A result of 0 after an answer therefore says that the
// window closed and that its callback opened nothing else.
int openModalCount()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}

/** Presses the dialog's button and runs the message loop until the dialog is gone, which is after
    its callback has run. */
void answer (const Dialog& dialog, const juce::String& button)
{
    // ASSERT macros return from the function they stand in, so this helper has to return void. A
    // failure here is recorded, but the calling test goes on with its next statement.
    ASSERT_TRUE (dialog.isOpen()) << "no dialog to answer with " << button;
    ASSERT_TRUE (dialog.buttons.contains (button)) << dialog;
    // The click is only posted to the message queue. Without the pumping in the next statement
    // neither the button's action nor the dialog's callback would run.
    dialog.window->triggerButtonClick (button);
    ASSERT_TRUE (pumpUntil ([&] { return !dialog.isOpen(); }, dialogTimeoutMs)) << "still open after " << button << ": " << dialog;
}

/** Types the text into the name dialog and presses the button. */
void answerName (const Dialog& dialog, const juce::String& text, const juce::String& button = "SAVE")
{
    ASSERT_TRUE (dialog.isOpen());
    // "name" is the identifier under which the editor sits in the alert window. Other dialogs have
    // no such field, so calling this helper on a question or a warning fails here before anything
    // is pressed.
    auto* editor = dialog.window->getTextEditor ("name");
    ASSERT_NE (editor, nullptr) << dialog;
    editor->setText (text);
    // The callback may open a further dialog, such as "NAME IN USE" or "OVERWRITE?". It is not
    // returned, so a caller that expects one fetches it with topDialog.
    answer (dialog, button);
}

//==================================================================================================
// The SAVE menu: its items as a screen reader sees them, and choosing one.

struct MenuEntry
{
    juce::String text;
    bool enabled;

    // Needed so that whole vectors of entries can be compared with EXPECT_EQ, which checks the
    // texts, their enabled states and their order in one step.
    bool operator== (const MenuEntry& other) const { return text == other.text && enabled == other.enabled; }
};

std::ostream& operator<< (std::ostream& os, const MenuEntry& e)
{
    return os << "\"" << e.text << "\"" << (e.enabled ? "" : " (disabled)");
}

// Finds the popup by the component name that JUCE gives its menu windows. It serves both for the
// SAVE menu and for the preset box's open list, and returns null when neither is showing.
juce::Component* openMenu()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* component = modal.getModalComponent (i); component->getName() == "menu")
            return component;
    return nullptr;
}

// Reads the menu through accessibility handlers, because the row components are private to JUCE.
// Children without a handler or with an empty title are skipped, so positions count titled
// entries: in the SAVE menu, index 1 is the overwrite entry and index 2 the delete entry.
std::vector<MenuEntry> menuEntries (juce::Component& menu)
{
    std::vector<MenuEntry> entries;
    // An entry counts as enabled when it offers the press action. This is the same action that
    // choose invokes, so an entry reported as disabled here cannot be chosen there either.
    for (auto* item : menu.getChildren())
        if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle().isNotEmpty())
            entries.push_back ({ handler->getTitle(), handler->getActions().contains (juce::AccessibilityActionType::press) });
    return entries;
}

/** Chooses the menu item with the text and runs the message loop until the menu's callback ran. */
void choose (juce::Component& menu, const juce::String& text)
{
    // The window is deleted once the choice has been handled, which leaves the reference dangling.
    // The wait below therefore looks at this pointer, and callers must not touch their menu
    // reference after choosing.
    juce::Component::SafePointer<juce::Component> window (&menu);
    for (auto* item : menu.getChildren())
    {
        if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
        {
            // invoke returns false when the entry has no press action, so trying to choose a
            // disabled entry fails the test and does not pass unnoticed.
            ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press)) << text << " cannot be chosen";
            ASSERT_TRUE (pumpUntil ([&] { return window == nullptr; }, dialogTimeoutMs));
            // The loop must not continue: the children it walks over belonged to the window that
            // has just been deleted.
            return;
        }
    }
    FAIL() << "no menu item " << text;
}

//==================================================================================================
juce::String presetFileText (float air)
{
    // Each file carries presetName "X" and a single parameter. A test that sees "MY SOUND" in the
    // box thus shows that the name came from the file name, and parameters other than air show
    // what loading does with values the file does not give.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS presetName=\"X\">\n  <PARAM id=\"air\" value=\"" + juce::String (air) +
           "\"/>\n</PARAMETERS>\n";
}

/** The plain value that a preset file holds for the parameter, or -1 when it holds none. */
float savedValue (const juce::File& file, const juce::String& id)
{
    // A missing file or malformed XML gives a null document and ends in -1, as does a file without
    // the parameter. The tests save values from 1 upwards, so -1 cannot be taken for a saved
    // value.
    if (auto xml = juce::parseXML (file))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return (float) param->getDoubleAttribute ("value");
    return -1.0f;
}

/** What the preset box holds, one line per entry: "---" for a separator, "[NAME]" for a heading,
    "NAME=id" for an item. */
juce::StringArray boxEntries (juce::ComboBox& box)
{
    juce::StringArray entries;
    // The iterator walks the box's own menu, so headings and separators are seen too.
    // ComboBox::getNumItems does not count those, which is why the tests check both the count and
    // this list.
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        // The kind is decided before the id is used, because separators and headings have no id of
        // their own that could be selected.
        if (item.isSeparator)
            entries.add ("---");
        else if (item.isSectionHeader)
            entries.add ("[" + item.text + "]");
        else
            entries.add (item.text + "=" + juce::String (item.itemID));
    }
    return entries;
}

/** Puts a stand-in for the desktop's opener first on PATH: it writes the argument it received into a
    file, so a test sees exactly what would be opened. */
class FakeOpener
{
public:
    FakeOpener()
    {
        // The script embeds this full path, so the opener can be started from any working
        // directory. It writes to a ".tmp" name and then renames it: the file appears under its
        // final name only when complete, and waitForArgument cannot read half an argument.
        const auto target = received().getFullPathName();
        const auto script = folder / "xdg-open";
        // Plain line ends: with JUCE's default CR LF the "#!/bin/sh" line would name "/bin/sh\r".
        script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + target + ".tmp\"\nmv \"" + target + ".tmp\" \"" + target + "\"\n",
                                false, false, "\n");
        // Without the execute permission a search along PATH would pass over this script and could
        // reach the desktop's real opener.
        script.setExecutePermission (true);

        // The pointer refers to the environment itself and may become invalid when setenv replaces
        // the entry, so its text is copied into savedPath before the change.
        const char* path = std::getenv ("PATH");
        savedPath = path != nullptr ? path : "";
        // A PATH search takes the first match, so the folder goes in front of the old value. The
        // old value stays behind it because the script needs mv, which is found the same way. The
        // last argument, 1, allows the existing variable to be replaced.
        setenv ("PATH", (folder.get().getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }

    // The body of a destructor runs before the members are destroyed, so PATH no longer names the
    // temporary folder by the time that folder object goes away.
    ~FakeOpener() { setenv ("PATH", savedPath.toRawUTF8(), 1); }

    juce::File received() const { return folder / "received.txt"; }

    // Polls because the opener runs in another process. It gives up after 500 waits of 10 ms,
    // about 5 seconds, and then returns an empty text, which makes the caller's comparison fail
    // instead of hanging.
    juce::String waitForArgument() const
    {
        for (int i = 0; i < 500 && !received().existsAsFile(); ++i)
            juce::Thread::sleep (10);
        return received().loadFileAsString();
    }

private:
    orvex::test::TempFolder folder{ "orvex-opener" };
    juce::String savedPath;
};

//==================================================================================================
class PresetBrowser : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { orvex::test::xinput::keepErrorsNonFatal(); }

    void SetUp() override
    {
        // The processor is a member and already exists here, since GoogleTest constructs the
        // fixture before it calls SetUp. Anything that depends on the documents folder therefore
        // has to happen after this line.
        useDocumentsFolder (documents.get());
        // Guards everything that follows: if the redirection had no effect, the presets saved by
        // the tests would go to the user's real folder. A fatal failure in SetUp also keeps the
        // test body from running.
        ASSERT_EQ (orvex::getUserPresetFolder(), presetFolder());
    }

    void TearDown() override
    {
        // Dialogs and menus go first, so that their callbacks run while the editor still exists.
        // The editor is then destroyed ahead of the processor it works on, and the redirection
        // file is removed last.
        closeEveryDialog();
        editor.reset();
        juce::File (userDirsPath).deleteFile();
    }

    /** JUCE finds the documents folder through the XDG user-dirs file of the home folder. */
    static void useDocumentsFolder (const juce::File& folder)
    {
        // juce::File expands the leading "~" to the home folder. The parent folder is created next
        // because a fresh home may have no ".config".
        const juce::File userDirs (userDirsPath);
        userDirs.getParentDirectory().createDirectory();
        // Replaces the whole file, so a second call within one test redirects to another folder.
        // The folder-opening test does this after SetUp has already redirected once.
        ASSERT_TRUE (userDirs.replaceWithText ("XDG_DOCUMENTS_DIR=\"" + folder.getFullPathName() + "\"\n"));
    }

    static void closeEveryDialog()
    {
        // Dismissing one window can run a callback that opens another, so a single pass may not be
        // enough. The limit of 10 rounds keeps a dialog that keeps reopening from blocking the
        // test run.
        for (int tries = 0; tries < 10 && openModalCount() > 0; ++tries)
        {
            auto& modal = *juce::ModalComponentManager::getInstance();
            // Runs from the highest index down because a component that leaves its modal state
            // drops out of the count. Removing the last index leaves the lower ones pointing at
            // the same windows. The result 0 is the one for a dismissal without a choice.
            for (int i = modal.getNumModalComponents(); --i >= 0;)
                modal.getModalComponent (i)->exitModalState (0);
            pumpUntil ([] { return openModalCount() == 0; }, 1000);
        }
        orvex::test::pumpMessages (20); // the dismissed windows are deleted after their callbacks
    }

    // The path is spelled out here and not taken from getUserPresetFolder, which makes the
    // comparison in SetUp a real check of that function.
    juce::File presetFolder() const { return documents.get().getChildFile ("Kelvoran Audio/ORVEX/Presets"); }
    juce::File preset (const juce::String& fileName) const { return presetFolder().getChildFile (fileName); }

    void writePreset (const juce::String& fileName, float air)
    {
        // The folder may be missing, either because nothing has been saved yet or because the test
        // has just deleted it to start a new case. createDirectory also makes missing parents and
        // does no harm when the folder exists.
        presetFolder().createDirectory();
        ASSERT_TRUE (preset (fileName).replaceWithText (presetFileText (air)));
    }

    /** Opens the processor's editor as a host does. */
    OrvexAudioProcessorEditor& openEditor()
    {
        // Destroys the old editor before the new one is made. With the assignment alone, the right
        // side would be evaluated first and two editors would exist on one processor for a moment.
        editor.reset();
        editor = orvex::test::openEditor (processor);
        // An ASSERT macro cannot be used in a function that returns a value. The exception ends
        // the test at this point, and GoogleTest reports it as a failure.
        if (editor == nullptr)
            throw std::runtime_error ("the processor made no Orvex editor");
        return *editor;
    }

    // Looked up anew on each call, because the box belongs to the current editor. A reference kept
    // across editor.reset() or openEditor() would dangle.
    juce::ComboBox& box() { return Access::presetBox (*editor); }

    void set (const juce::String& id, float plainValue)
    {
        // Tests state plain values such as 61, while setValueNotifyingHost takes the normalised
        // range from 0 to 1, so the parameter's own range does the conversion. The id must exist,
        // since getParameter returns null for an unknown one.
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Gives the plain value, not the normalised one, so it can be compared directly with what set
    // received or with what a preset file contains.
    float value (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); }

    /** Clicks SAVE and returns the menu that opened. */
    juce::Component& openSaveMenu()
    {
        // Calls the handler directly, so it has finished when this line returns and the menu can
        // be looked up without running the message loop.
        Access::saveButton (*editor).onClick();
        auto* menu = openMenu();
        if (menu == nullptr)
            throw std::runtime_error ("the SAVE menu did not open");
        return *menu;
    }

    /** Clicks SAVE, chooses the item and returns the dialog that is open afterwards. */
    Dialog chooseFromSaveMenu (const juce::String& item)
    {
        // choose returns only after the menu has closed and its callback has run, so the dialog
        // can be read at once. Items that ask nothing, such as "Open preset folder", give an empty
        // Dialog.
        choose (openSaveMenu(), item);
        return topDialog();
    }

    juce::StringArray presetFileNames() const
    {
        juce::StringArray names;
        // Directories are included on purpose: a folder or pipe that sits under a preset's name
        // must show up in the comparison. The search does not descend into subfolders, and a
        // preset folder that does not exist gives an empty list.
        for (const auto& entry : juce::RangedDirectoryIterator (presetFolder(), false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        // The order in which a directory is read is not defined. Sorting without regard to case
        // lets tests write fixed expectations, such as "abc.orvex" before "Zed.orvex".
        names.sort (true);
        return names;
    }

    static inline const juce::String userDirsPath{ "~/.config/user-dirs.dirs" };

    // Members are destroyed in reverse order, so even without TearDown the editor would go before
    // the processor, and the processor before the documents folder. Keep this order when adding
    // members.
    orvex::test::TempFolder documents{ "orvex-documents" };
    OrvexAudioProcessor processor;
    std::unique_ptr<OrvexAudioProcessorEditor> editor;
};

//==================================================================================================
TEST_F (PresetBrowser, WithoutUserFilesTheListHoldsTheFactoryPresetsUnderTheirHeadingsAndNothingAfter)
{
    openEditor();

    // Only selectable entries count, not headings or separators: INIT plus 5 + 4 + 5 + 4 + 4 + 4 +
    // 2 + 4 = 32 presets in the sections makes 33.
    EXPECT_EQ (box().getNumItems(), 33);
    EXPECT_EQ (box().getSelectedId(), 1);
    EXPECT_EQ (box().getText(), "INIT");

    const auto entries = boxEntries (box());
    ASSERT_FALSE (entries.isEmpty());
    EXPECT_EQ (entries[0], "INIT=1") << "no heading above INIT";
    EXPECT_EQ (entries[entries.size() - 1], "MAX ORVEX=33") << "no separator and no USER heading after the last factory preset";

    // Each heading stands after a separator, over its presets, whose ids count on in table order.
    const std::vector<std::pair<const char*, int>> sections = { { "MASTER", 5 },     { "MIX BUS", 4 }, { "DRUMS", 5 },
                                                                { "BASS & 808", 4 }, { "VOCALS", 4 },  { "SYNTHS & KEYS", 4 },
                                                                { "GUITARS", 2 },    { "CREATIVE", 4 } };
    juce::StringArray expected{ "INIT=1" };
    // Box ids are one higher than the index in the factory table, because a ComboBox reserves id 0
    // for "nothing selected". Id 2 is thus the name at index 1. The counter runs on across the
    // sections and does not restart at a heading.
    int id = 2;
    for (const auto& [heading, count] : sections)
    {
        expected.add ("---");
        expected.add ("[" + juce::String (heading) + "]");
        for (int i = 0; i < count; ++i, ++id)
            expected.add (orvex::getFactoryPresetNames()[id - 1] + "=" + juce::String (id));
    }
    EXPECT_EQ (entries, expected);
}

TEST_F (PresetBrowser, UserFilesAreListedUnderUserInCaseBlindOrderAndOtherEntriesAreNot)
{
    // The files are written out of order, so the sorted list cannot come from the order of
    // creation. "c.ORVEX" also shows that the extension is accepted in capitals.
    writePreset ("b.orvex", 10.0f);
    writePreset ("A.orvex", 20.0f);
    writePreset ("c.ORVEX", 30.0f);
    // Three entries that must stay out of the list: a folder with the right extension, a file with
    // another extension, and a file whose whole name is "orvex" without a dot.
    ASSERT_TRUE (preset ("d.orvex").createDirectory());
    ASSERT_TRUE (preset ("x.txt").replaceWithText ("notes"));
    ASSERT_TRUE (preset ("orvex").replaceWithText ("no extension"));
    // A pipe is no preset, whatever its name; a link to a preset file is one.
    ASSERT_EQ (::mkfifo (preset ("e.orvex").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink (preset ("A.orvex").getFullPathName().toRawUTF8(), preset ("f.orvex").getFullPathName().toRawUTF8()), 0);

    openEditor();

    // The 33 factory presets plus A, b, c and the link f.
    EXPECT_EQ (box().getNumItems(), 37);
    const auto entries = boxEntries (box());
    // The last seven entries are the final factory preset, the separator, the heading and the four
    // user presets. Their ids start at 1000, well clear of the factory ids that end at 33.
    const auto tail = juce::StringArray (entries.strings.getRawDataPointer() + entries.size() - 7, 7);
    EXPECT_EQ (tail, (juce::StringArray{ "MAX ORVEX=33", "---", "[USER]", "A=1000", "B=1001", "C=1002", "F=1003" }));

    // The box shows names in capitals, while this list keeps the files as they are spelled on
    // disk. An entry with id 1000 + n belongs to the file at index n, a relation that later tests
    // use.
    const auto& files = Access::userPresetFiles (*editor);
    ASSERT_EQ (files.size(), 4);
    EXPECT_EQ (files[0], preset ("A.orvex"));
    EXPECT_EQ (files[1], preset ("b.orvex"));
    EXPECT_EQ (files[2], preset ("c.ORVEX"));
    EXPECT_EQ (files[3], preset ("f.orvex"));
}

TEST_F (PresetBrowser, OpeningTheEditorShowsTheCurrentPresetAndLoadsNothing)
{
    writePreset ("A.orvex", 20.0f);
    writePreset ("My Sound.orvex", 40.0f);
    // This file loads like any preset but lies outside the preset folder, so it can be current
    // without having an entry in the box.
    ASSERT_TRUE (documents.get().getChildFile ("Elsewhere.orvex").replaceWithText (presetFileText (50.0f)));

    struct Case
    {
        const char* what;
        std::function<void (OrvexAudioProcessor&)> makeCurrent;
        int selectedId;
        const char* text;
    };

    // In these cases an id of 0 means that no entry is selected, although the box still shows the
    // current name as text. loadFactoryPreset counts from 0 and the box from 1, so index 2 is
    // expected as id 3.
    const Case cases[] = {
        { "a factory preset, by its name", [] (OrvexAudioProcessor& p) { p.loadFactoryPreset (2); }, 3, "WARM MASTER" },
        { "a user preset, by its file", [this] (OrvexAudioProcessor& p) { ASSERT_TRUE (p.loadUserPreset (preset ("My Sound.orvex"))); },
          1001, "MY SOUND" },
        { "a restored name that is no item",
          [] (OrvexAudioProcessor& p)
          {
              p.currentPresetName = "GONE";
              p.currentPresetFile = juce::File();
          },
          0, "GONE" },
        { "a user preset whose file has gone",
          [this] (OrvexAudioProcessor& p)
          {
              p.currentPresetName = "OLD";
              p.currentPresetFile = preset ("Old.orvex");
          },
          0, "OLD" },
        { "a file outside the preset folder",
          [this] (OrvexAudioProcessor& p) { ASSERT_TRUE (p.loadUserPreset (documents.get().getChildFile ("Elsewhere.orvex"))); }, 0,
          "ELSEWHERE" },
        { "a user preset named like a listed one, by its name only",
          [] (OrvexAudioProcessor& p)
          {
              p.currentPresetName = "A";
              p.currentPresetFile = juce::File();
          },
          1000, "A" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.makeCurrent (processor);
        // Changed after the preset became current, so the parameter no longer has the preset's
        // value. If opening the editor loaded the preset again, 61 would be overwritten and the
        // check below would fail.
        set ("punch", 61.0f);
        const auto nameBefore = processor.currentPresetName;
        const auto fileBefore = processor.currentPresetFile;

        openEditor();
        EXPECT_EQ (box().getSelectedId(), c.selectedId);
        EXPECT_EQ (box().getText(), c.text);
        EXPECT_EQ (value ("punch"), 61.0f) << "nothing was loaded";
        EXPECT_EQ (processor.currentPresetName, nameBefore);
        EXPECT_EQ (processor.currentPresetFile, fileBefore);
        // Closed here so that the next case changes the processor while no editor is open. What
        // the new editor shows then comes from its opening alone.
        editor.reset();
    }
}

TEST_F (PresetBrowser, ChoosingAnEntryLoadsItAndStepButtonsWrapAroundBothEnds)
{
    struct Case
    {
        const char* what;
        bool userFiles;
        int startId; // 0: the box shows a name that is no item
        bool next;
        const char* expectedName;
        const char* expectedFile; // empty for a factory preset
    };

    // Stepping follows the order of the list, not the arithmetic of the ids: after 33 comes 1000
    // when user files exist and 1 when they do not. In the last case id 6 is the fifth and last
    // MASTER preset, so the step to id 7 passes a separator and the MIX BUS heading.
    const Case cases[] = {
        { "> on the last factory preset, no user files", false, 33, true, "INIT", "" },
        { "< on INIT, no user files", false, 1, false, "MAX ORVEX", "" },
        { "> on the last factory preset", true, 33, true, "A", "A.orvex" },
        { "> on the last user preset", true, 1002, true, "INIT", "" },
        { "< on INIT", true, 1, false, "C", "c.ORVEX" },
        { "< on the first user preset", true, 1000, false, "MAX ORVEX", "" },
        { "> with nothing selected", true, 0, true, "INIT", "" },
        { "< with nothing selected", true, 0, false, "C", "c.ORVEX" },
        { "> in the middle", false, 5, true, "SUBTLE FINISH", "" },
        { "> across a heading", false, 6, true, "BUS PUNCH", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Files left by an earlier case would change where the list ends, and with it the result
        // of wrapping around.
        presetFolder().deleteRecursively();
        if (c.userFiles)
        {
            writePreset ("b.orvex", 10.0f);
            writePreset ("A.orvex", 20.0f);
            writePreset ("c.ORVEX", 30.0f);
        }

        if (c.startId == 0)
        {
            processor.currentPresetName = "NO SUCH PRESET";
            processor.currentPresetFile = juce::File();
            openEditor();
            ASSERT_EQ (box().getSelectedId(), 0);
        }
        else
        {
            openEditor();
            // Chosen in the box as a user does.
            box().setSelectedId (c.startId, juce::sendNotificationSync);
            // sendNotificationSync runs the box's change handler before the call returns, so the
            // outcome of the load can be checked without running the message loop.
            ASSERT_EQ (box().getSelectedId(), c.startId);
            if (c.startId < 1000)
                ASSERT_EQ (processor.currentPresetName, orvex::getFactoryPresetNames()[c.startId - 1]);
            else
                ASSERT_EQ (processor.currentPresetFile, Access::userPresetFiles (*editor)[c.startId - 1000]);
        }

        (c.next ? Access::nextButton (*editor) : Access::prevButton (*editor)).onClick();

        EXPECT_EQ (processor.currentPresetName, c.expectedName);
        EXPECT_EQ (box().getText(), c.expectedName);
        // An empty text stands for a factory preset, for which the processor must hold no file. A
        // file left over from the user preset before it would fail here.
        EXPECT_EQ (processor.currentPresetFile, juce::String (c.expectedFile).isEmpty() ? juce::File() : preset (c.expectedFile));
        EXPECT_EQ (openModalCount(), 0);
        editor.reset();
    }

    // A loaded preset's values are in effect.
    writePreset ("A.orvex", 20.0f);
    // The file is written before this call because the list is built when the editor opens. A is
    // the only user file left or the first in order, so it has id 1000 either way.
    openEditor();
    box().setSelectedId (3, juce::sendNotificationSync);
    // These two values come from WARM MASTER. The user preset chosen next sets only air, so warmth
    // falling from 38 to 0 shows that the values of the previous preset do not linger.
    EXPECT_EQ (value ("warmth"), 38.0f);
    EXPECT_EQ (value ("oversampling"), 2.0f);
    box().setSelectedId (1000, juce::sendNotificationSync);
    EXPECT_EQ (value ("air"), 20.0f);
    EXPECT_EQ (value ("warmth"), 0.0f) << "a user preset starts from the defaults";
}

TEST_F (PresetBrowser, ChoosingTheSelectedEntryAgainLoadsItAgain)
{
    writePreset ("My Sound.orvex", 40.0f);

    struct Case
    {
        const char* entry;
        int id;
        const char* parameter;
        float presetValue; // what the preset sets; the test turns the knob away from it
    };
    const Case cases[] = {
        { "WARM MASTER", 3, "warmth", 38.0f },
        { "MY SOUND", 1000, "air", 40.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        openEditor();
        box().setSelectedId (c.id, juce::sendNotificationSync);
        ASSERT_EQ (value (c.parameter), c.presetValue);
        // 77 is neither preset's value, so seeing 38 or 40 again proves a second load. Setting the
        // same id on the box once more would not do, as a ComboBox sends no change for an id that
        // is already selected; the test therefore goes through the open list.
        set (c.parameter, 77.0f);

        // Chosen in the box's list as a user chooses it.
        box().showPopup();
        auto* list = openMenu();
        ASSERT_NE (list, nullptr);
        choose (*list, c.entry);
        // The choice reaches the box through the message loop, so the value is awaited and not
        // read at once.
        EXPECT_TRUE (pumpUntil ([&] { return value (c.parameter) == c.presetValue; }, dialogTimeoutMs)) << value (c.parameter);
        EXPECT_EQ (box().getSelectedId(), c.id);
        EXPECT_EQ (processor.currentPresetName, c.entry);
        editor.reset();
    }
}

TEST_F (PresetBrowser, AnEntryChosenAfterTheListWasRebuiltUnderTheOpenMenuLoadsThePresetOfThatName)
{
    // The list open on the screen was built before another instance changed the preset folder and a
    // restored state rebuilt the box: the entry chosen is the preset of that name, wherever it stands
    // in the box now.
    struct Case
    {
        const char* what;
        std::function<void()> changeFolder;
        bool loads; // false: ZED is gone, nothing loads
    };
    // The open list was built with A as 1000 and ZED as 1001. After MY SOUND is added, 1001
    // belongs to that preset and ZED moves to 1002; after A is deleted, ZED is 1000 and 1001 is
    // past the end. Loading by the old id would thus pick the wrong preset or none.
    const Case cases[] = {
        { "a preset saved before it", [this] { writePreset ("MY SOUND.orvex", 40.0f); }, true },
        { "a preset before it deleted", [this] { ASSERT_TRUE (preset ("A.orvex").deleteFile()); }, true },
        { "the chosen preset deleted", [this] { ASSERT_TRUE (preset ("ZED.orvex").deleteFile()); }, false },
    };

    // A second processor supplies the state that the host restores. Index 6 is BUS PUNCH, so its
    // text in the box shows that the rebuild has happened.
    OrvexAudioProcessor other;
    other.loadFactoryPreset (6);
    juce::MemoryBlock busPunch;
    other.getStateInformation (busPunch);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        presetFolder().deleteRecursively();
        writePreset ("A.orvex", 20.0f);
        writePreset ("ZED.orvex", 60.0f);
        processor.loadFactoryPreset (2);
        openEditor();
        ASSERT_EQ (box().getText(), "WARM MASTER");

        box().showPopup();
        // A SafePointer, because the list may close by itself. The check after the rebuild then
        // reports that plainly, where a raw pointer would be used after deletion.
        juce::Component::SafePointer<juce::Component> list (openMenu());
        ASSERT_NE (list, nullptr);

        c.changeFolder();
        // The host restores a state, and the editor rebuilds its list as it does when the current
        // preset changes. The rebuild is made here at once: running the message loop would close the
        // open list, whose editor is on no screen and so has no keyboard focus.
        processor.setStateInformation (busPunch.getData(), (int) busPunch.getSize());
        Access::refreshPresetList (*editor);
        ASSERT_EQ (box().getText(), "BUS PUNCH");
        // Read after the restored state is in place, so that the case with the deleted preset is
        // compared with what BUS PUNCH set and not with the preset before it.
        const auto airInEffect = value ("air");

        ASSERT_NE (list, nullptr) << "the list closed before the entry was chosen";
        choose (*list, "ZED");
        if (c.loads)
        {
            EXPECT_TRUE (pumpUntil ([&] { return processor.currentPresetName == "ZED"; }, dialogTimeoutMs)) << processor.currentPresetName;
            EXPECT_EQ (processor.currentPresetFile.getFullPathName(), preset ("ZED.orvex").getFullPathName());
            EXPECT_EQ (value ("air"), 60.0f);
            EXPECT_EQ (box().getText(), juce::String ("ZED"));
            // Turns the selected id back into a file through the rebuilt list. This confirms that
            // the box and the list of files moved together when ZED changed its position.
            EXPECT_EQ (Access::userPresetFiles (*editor)[box().getSelectedId() - 1000].getFullPathName(),
                       preset ("ZED.orvex").getFullPathName());
            EXPECT_EQ (openModalCount(), 0);
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([] { return topDialog().isOpen(); }, dialogTimeoutMs));
            const auto dialog = topDialog();
            EXPECT_EQ (dialog.title, "COULD NOT LOAD");
            EXPECT_EQ (dialog.message, "\"ZED.orvex\" is not an ORVEX preset or is damaged.");
            EXPECT_EQ (processor.currentPresetName, "BUS PUNCH");
            EXPECT_EQ (value ("air"), airInEffect);
            EXPECT_EQ (box().getText(), "BUS PUNCH") << "the box shows the preset in effect";
            EXPECT_EQ (box().getSelectedId(), 7);
            answer (dialog, "OK");
        }
        editor.reset();
    }
}

TEST_F (PresetBrowser, TheBoxFollowsAStateThatTheHostRestoresWhileTheEditorIsOpen)
{
    writePreset ("My Sound.orvex", 40.0f);

    // What the preset row of an editor opened on WARM MASTER looks like.
    OrvexAudioProcessor warm;
    // A separate processor gives the reference picture, so the editor under test has never shown
    // WARM MASTER before the state arrives.
    warm.loadFactoryPreset (2);
    juce::MemoryBlock warmState;
    warm.getStateInformation (warmState);
    auto warmEditor = orvex::test::openEditor (warm);
    ASSERT_NE (warmEditor, nullptr);
    const auto rowArea = Access::presetBox (*warmEditor).getBounds();
    // The whole editor is drawn and then cut down to the row, so the background behind the box is
    // part of the comparison. The same area is cut from the tested editor, which assumes that both
    // editors have the same layout.
    const auto warmRow = warmEditor->createComponentSnapshot (warmEditor->getLocalBounds(), true, 1.0f).getClippedImage (rowArea);
    warmEditor.reset();

    // Walks over the size of the first image only. Both arguments have to be the same size, which
    // they are because both are cut with rowArea.
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const std::pair<const char*, bool> cases[] = { { "restored on the message thread", false },
                                                   { "restored on a thread of the host's", true } };
    for (const auto& [what, onAnotherThread] : cases)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (processor.loadUserPreset (preset ("My Sound.orvex")));
        openEditor();
        ASSERT_EQ (box().getText(), "MY SOUND");
        // Shows that the two rows differ to begin with. Without this, the equality after the
        // restore could hold even if the box had not been redrawn.
        EXPECT_FALSE (
            samePixels (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f).getClippedImage (rowArea), warmRow));

        const auto restore = [&] { processor.setStateInformation (warmState.getData(), (int) warmState.getSize()); };
        // The thread is joined at once, so the state is fully restored when the wait begins. What
        // remains is the update of the box, which takes place on the message thread and needs the
        // message loop to run.
        if (onAnotherThread)
            std::thread (restore).join();
        else
            restore();

        EXPECT_TRUE (pumpUntil ([&] { return box().getText() == "WARM MASTER"; }, dialogTimeoutMs)) << box().getText();
        EXPECT_EQ (box().getSelectedId(), 3);
        const auto shown = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (orvex::test::saveSnapshot (shown, "preset-row-after-a-restored-state.png"));
        EXPECT_TRUE (samePixels (shown.getClippedImage (rowArea), warmRow)) << "the box looks as it does for WARM MASTER";

        // WARM MASTER is no file of the user's: nothing to overwrite or delete.
        auto& menu = openSaveMenu();
        // A menu opened after the restore must follow the processor's new state. The user preset
        // that was current before may no longer be offered, although its file still exists.
        EXPECT_EQ (menuEntries (menu), (std::vector<MenuEntry>{ { "Save as new preset...", true },
                                                                { "Overwrite (load or save one of your own presets first)", false },
                                                                { "Delete \"...\"", false },
                                                                { "Open preset folder", true } }));
        // Closes the menu without choosing anything. It has to be gone before the box's list
        // opens, since openMenu looks for the first window of that name and both have the same
        // one.
        menu.exitModalState (0);
        ASSERT_TRUE (pumpUntil ([] { return openModalCount() == 0; }, dialogTimeoutMs));

        // The user preset that the box showed before is another entry now: choosing it loads it.
        set ("air", 77.0f);
        box().showPopup();
        auto* list = openMenu();
        ASSERT_NE (list, nullptr);
        // The box showed MY SOUND before the restore. If it still held that id as selected, this
        // choice would count as no change and nothing would load; air going from 77 back to 40
        // shows that it did load.
        choose (*list, "MY SOUND");
        EXPECT_TRUE (pumpUntil ([&] { return processor.currentPresetName == "MY SOUND"; }, dialogTimeoutMs));
        EXPECT_EQ (value ("air"), 40.0f);
        EXPECT_EQ (box().getText(), "MY SOUND");
        editor.reset();
    }
}

TEST_F (PresetBrowser, AFileThatIsGoneOrDamagedWhenChosenGivesCouldNotLoadAndChangesNothing)
{
    const std::pair<const char*, std::function<void (const juce::File&)>> cases[] = {
        { "removed behind the browser's back", [] (const juce::File& f) { ASSERT_TRUE (f.deleteFile()); } },
        { "damaged", [] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText ("not a preset")); } },
        { "another document",
          [] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText ("<SOMETHING><PARAM id=\"air\" value=\"5\"/></SOMETHING>")); } },
        // Opening a pipe for reading would wait for a writer: the whole window would freeze.
        { "replaced by a pipe",
          [] (const juce::File& f)
          {
              ASSERT_TRUE (f.deleteFile());
              ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0);
          } },
    };

    for (const auto& [what, spoil] : cases)
    {
        SCOPED_TRACE (what);
        presetFolder().deleteRecursively();
        writePreset ("A.orvex", 20.0f);
        writePreset ("b.orvex", 10.0f);
        // Index 6 is BUS PUNCH, which has no file. Together with air at 77, a value in neither
        // preset file, this is the state that the failed load must leave untouched.
        processor.loadFactoryPreset (6);
        set ("air", 77.0f);

        openEditor();
        // The file is spoiled after the editor has built its list, so "b" still has its entry and
        // can be chosen as 1001. Done before opening, the removed file and the pipe would not be
        // listed at all.
        spoil (preset ("b.orvex"));
        box().setSelectedId (1001, juce::sendNotificationSync);

        // Read without running the message loop, because the synchronous notification has already
        // led through the failed load to the warning.
        const auto dialog = topDialog();
        EXPECT_EQ (dialog.title, "COULD NOT LOAD");
        EXPECT_EQ (dialog.message, "\"b.orvex\" is not an ORVEX preset or is damaged.");
        EXPECT_EQ (dialog.buttons, juce::StringArray{ "OK" });
        EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::WarningIcon);

        EXPECT_EQ (processor.currentPresetName, "BUS PUNCH");
        EXPECT_EQ (processor.currentPresetFile, juce::File());
        EXPECT_EQ (value ("air"), 77.0f);

        answer (dialog, "OK");
        EXPECT_EQ (openModalCount(), 0);
        editor.reset();
    }
}

//==================================================================================================
TEST_F (PresetBrowser, SaveMenuOffersOverwriteAndDeleteOnlyWhileAUserPresetFileIsCurrent)
{
    writePreset ("My Sound.orvex", 40.0f);

    // Unavailable items stay in the menu, greyed out and with a general text, so the number and
    // order of the entries are the same in both lists. Other tests depend on this when they
    // address an entry by index.
    const std::vector<MenuEntry> withoutUserPreset = { { "Save as new preset...", true },
                                                       { "Overwrite (load or save one of your own presets first)", false },
                                                       { "Delete \"...\"", false },
                                                       { "Open preset folder", true } };
    const std::vector<MenuEntry> withUserPreset = { { "Save as new preset...", true },
                                                    { "Overwrite \"MY SOUND\"", true },
                                                    { "Delete \"MY SOUND\"", true },
                                                    { "Open preset folder", true } };

    struct Case
    {
        const char* what;
        std::function<void()> makeCurrent;
        // A reference, so the two lists declared above must outlive the table of cases.
        const std::vector<MenuEntry>& expected;
    };

    const Case cases[] = {
        { "a factory preset", [this] { processor.loadFactoryPreset (2); }, withoutUserPreset },
        { "a user preset", [this] { ASSERT_TRUE (processor.loadUserPreset (preset ("My Sound.orvex"))); }, withUserPreset },
        { "a user preset whose file has gone",
          [this]
          {
              processor.currentPresetName = "OLD";
              processor.currentPresetFile = preset ("Old.orvex");
          },
          withoutUserPreset },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.makeCurrent();
        openEditor();

        auto& menu = openSaveMenu();
        EXPECT_EQ (menuEntries (menu), c.expected);

        // 0 is the result a menu gives when the user clicks elsewhere. The folder is compared
        // afterwards to show that this result is not taken for one of the items.
        menu.exitModalState (0);
        ASSERT_TRUE (pumpUntil ([] { return openModalCount() == 0; }, dialogTimeoutMs));
        EXPECT_EQ (presetFileNames(), juce::StringArray{ "My Sound.orvex" }) << "a dismissed menu does nothing";
        editor.reset();
    }
}

TEST_F (PresetBrowser, NameDialogStartsWithTheCurrentUserPresetsNameAsWrittenOnDisk)
{
    writePreset ("My Sound.orvex", 40.0f);

    // A factory preset offers no name, while a user preset offers its file's name. The current
    // name held by the processor is "MY SOUND" in capitals, so "My Sound" can only come from the
    // file.
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "", [this] { processor.loadFactoryPreset (4); } },
        { "My Sound", [this] { ASSERT_TRUE (processor.loadUserPreset (preset ("My Sound.orvex"))); } },
    };

    for (const auto& [initialText, makeCurrent] : cases)
    {
        SCOPED_TRACE (initialText);
        makeCurrent();
        openEditor();

        const auto dialog = chooseFromSaveMenu ("Save as new preset...");
        ASSERT_TRUE (dialog.isOpen());
        EXPECT_EQ (dialog.title, "SAVE NEW PRESET");
        EXPECT_EQ (dialog.message, "Give your preset a name. It appears under USER in the preset list.");
        EXPECT_EQ (dialog.buttons, (juce::StringArray{ "SAVE", "CANCEL" }));
        EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::NoIcon);
        ASSERT_NE (dialog.window->getTextEditor ("name"), nullptr);
        EXPECT_EQ (dialog.window->getTextEditorContents ("name"), initialText);
        EXPECT_FALSE (dialog.window->getTextEditor ("name")->isReadOnly());

        // Text is entered before cancelling, so the check that follows shows that a typed name is
        // dropped and not merely that an empty one is ignored.
        answerName (dialog, "Not Kept", "CANCEL");
        EXPECT_EQ (openModalCount(), 0);
        EXPECT_EQ (presetFileNames(), juce::StringArray{ "My Sound.orvex" }) << "CANCEL saves nothing";
        editor.reset();
    }
}

TEST_F (PresetBrowser, SavingUnderANewNameWritesTheFileAndSelectsIt)
{
    struct Case
    {
        juce::String typed;
        juce::String fileName;
        juce::String listed;
    };

    // Shows how the typed text becomes a file name: outer spaces are trimmed, "/" and ":" are
    // removed so that "a/b:c" becomes "abc", and 70 characters are cut to 60. The listed name is
    // the result in capitals.
    const Case cases[] = {
        { "Bright Lead", "Bright Lead.orvex", "BRIGHT LEAD" },
        { "  spaced out  ", "spaced out.orvex", "SPACED OUT" },
        { "a/b:c", "abc.orvex", "ABC" },
        { juce::String::repeatedString ("x", 70), juce::String::repeatedString ("x", 60) + ".orvex",
          juce::String::repeatedString ("X", 60) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.toStdString());
        presetFolder().deleteRecursively();
        // "Zed" sorts after each of the new names, so the saved preset must appear in front of it
        // as id 1000. An editor that only appended to its old list would give another id.
        writePreset ("Zed.orvex", 1.0f);
        processor.loadFactoryPreset (6);
        set ("air", 33.0f);
        openEditor();

        answerName (chooseFromSaveMenu ("Save as new preset..."), c.typed);

        EXPECT_EQ (openModalCount(), 0) << topDialog();
        EXPECT_EQ (presetFileNames(), (juce::StringArray{ c.fileName, "Zed.orvex" }));
        // 33 was set after the factory preset was loaded, so finding it in the file shows that the
        // settings in effect are saved and not the preset's own values.
        EXPECT_EQ (savedValue (preset (c.fileName), "air"), 33.0f);
        EXPECT_EQ (processor.currentPresetFile, preset (c.fileName));
        EXPECT_EQ (processor.currentPresetName, c.listed);
        EXPECT_EQ (box().getSelectedId(), 1000) << "the list was rebuilt and shows the new file";
        EXPECT_EQ (box().getText(), c.listed);
        editor.reset();
    }
}

TEST_F (PresetBrowser, AFactoryNameIsRefusedWithNameInUse)
{
    // The name is compared after trimming and without regard to case. The message shows the
    // factory spelling in all three cases, not what was typed.
    for (const auto* typed : { "warm master", "  Warm Master ", "WARM MASTER" })
    {
        SCOPED_TRACE (typed);
        processor.loadFactoryPreset (6);
        openEditor();

        answerName (chooseFromSaveMenu ("Save as new preset..."), typed);

        const auto dialog = topDialog();
        EXPECT_EQ (dialog.title, "NAME IN USE");
        EXPECT_EQ (dialog.message, "\"WARM MASTER\" is a factory preset. Choose another name.");
        EXPECT_EQ (dialog.buttons, juce::StringArray{ "OK" });
        EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::WarningIcon);

        answer (dialog, "OK");
        EXPECT_EQ (openModalCount(), 0) << "the name dialog does not reopen";
        EXPECT_TRUE (presetFileNames().isEmpty());
        EXPECT_EQ (processor.currentPresetName, "BUS PUNCH");
        editor.reset();
    }
}

TEST_F (PresetBrowser, ABlankOrIllegalNameReopensTheDialogWithWhatWasTyped)
{
    openEditor();
    auto dialog = chooseFromSaveMenu ("Save as new preset...");

    // Each text leaves no usable name once illegal characters and outer spaces are removed. The
    // dialog still has to offer the raw text again, so that the user can correct it.
    for (const auto* typed : { "", "    ", "///", " ~ .. " })
    {
        SCOPED_TRACE (typed);
        answerName (dialog, typed);
        // The answered window is gone, and the reopened one is a different window. The variable
        // has to be refreshed, or the next round would type into a null pointer.
        dialog = topDialog();
        ASSERT_TRUE (dialog.isOpen());
        EXPECT_EQ (dialog.title, "SAVE NEW PRESET");
        EXPECT_EQ (dialog.window->getTextEditorContents ("name"), typed);
        // Exactly one window: the old dialog has closed and no second one or warning is stacked on
        // top of the new one.
        EXPECT_EQ (openModalCount(), 1);
    }

    answer (dialog, "CANCEL");
    EXPECT_EQ (openModalCount(), 0);
    EXPECT_TRUE (presetFileNames().isEmpty());
}

TEST_F (PresetBrowser, AnExistingNameInAnyLetterCaseAsksBeforeReplacingThatVeryFile)
{
    // The file on disk keeps the spelling "My Sound" throughout. On a case-sensitive file system,
    // saving under the typed spelling would create a second file, which the later listing would
    // reveal.
    for (const auto* typed : { "my sound", "MY SOUND", "My Sound" })
    {
        SCOPED_TRACE (typed);
        presetFolder().deleteRecursively();
        writePreset ("My Sound.orvex", 10.0f);
        processor.loadFactoryPreset (6);
        set ("air", 55.0f);
        openEditor();

        // CANCEL keeps the file as it was.
        answerName (chooseFromSaveMenu ("Save as new preset..."), typed);
        auto dialog = topDialog();
        EXPECT_EQ (dialog.title, "OVERWRITE?");
        EXPECT_EQ (dialog.message, "A preset called \"MY SOUND\" already exists.");
        EXPECT_EQ (dialog.buttons, (juce::StringArray{ "OVERWRITE", "CANCEL" }));
        EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::QuestionIcon);
        answer (dialog, "CANCEL");
        EXPECT_EQ (openModalCount(), 0);
        // The preset was written with 10 and the knob stands at 55, so this value tells whether
        // the file was touched before the question was answered.
        EXPECT_EQ (savedValue (preset ("My Sound.orvex"), "air"), 10.0f);
        EXPECT_EQ (processor.currentPresetName, "BUS PUNCH");

        // OVERWRITE replaces that file; no second file appears.
        answerName (chooseFromSaveMenu ("Save as new preset..."), typed);
        dialog = topDialog();
        ASSERT_EQ (dialog.title, "OVERWRITE?");
        answer (dialog, "OVERWRITE");
        EXPECT_EQ (openModalCount(), 0) << topDialog();
        EXPECT_EQ (presetFileNames(), juce::StringArray{ "My Sound.orvex" });
        EXPECT_EQ (savedValue (preset ("My Sound.orvex"), "air"), 55.0f);
        EXPECT_EQ (processor.currentPresetFile, preset ("My Sound.orvex"));
        EXPECT_EQ (processor.currentPresetName, "MY SOUND");
        EXPECT_EQ (box().getSelectedId(), 1000);
        editor.reset();
    }
}

TEST_F (PresetBrowser, WithFilesOfOneNameInTwoLetterCasesTheOneSpelledAsTypedIsReplaced)
{
    writePreset ("my sound.orvex", 10.0f);
    writePreset ("My Sound.orvex", 20.0f);
    set ("air", 55.0f);
    openEditor();

    // Two names that differ only in case can be separate files here, so the test needs a
    // case-sensitive file system. Both directions are tried, because a search that takes the first
    // match without regard to case would pass one and fail the other.
    for (const auto& [typed, replaced, kept] :
         { std::tuple{ "My Sound", "My Sound.orvex", "my sound.orvex" }, std::tuple{ "my sound", "my sound.orvex", "My Sound.orvex" } })
    {
        SCOPED_TRACE (typed);
        // Both files are reset in each round, since the previous round left 55 in the one that is
        // now to be kept. The parameter itself stays at 55, as saving does not change the
        // settings.
        writePreset (replaced, 10.0f);
        writePreset (kept, 20.0f);

        answerName (chooseFromSaveMenu ("Save as new preset..."), typed);
        const auto dialog = topDialog();
        ASSERT_EQ (dialog.title, "OVERWRITE?");
        answer (dialog, "OVERWRITE");

        EXPECT_EQ (savedValue (preset (replaced), "air"), 55.0f);
        EXPECT_EQ (savedValue (preset (kept), "air"), 20.0f);
        EXPECT_EQ (processor.currentPresetFile, preset (replaced));
        EXPECT_EQ (presetFileNames().size(), 2);
    }
}

TEST_F (PresetBrowser, TheOverwriteItemWritesTheCurrentFileAtOnce)
{
    writePreset ("My Sound.orvex", 10.0f);
    ASSERT_TRUE (processor.loadUserPreset (preset ("My Sound.orvex")));
    set ("air", 70.0f);
    openEditor();

    // The item names the file it will write, so unlike the name dialog it leads straight to the
    // save. The new value in the file and the absent dialog are both checked, as either alone
    // would not show this.
    const auto dialog = chooseFromSaveMenu ("Overwrite \"MY SOUND\"");
    EXPECT_FALSE (dialog.isOpen()) << "no question: " << dialog;
    EXPECT_EQ (savedValue (preset ("My Sound.orvex"), "air"), 70.0f);
    EXPECT_EQ (presetFileNames(), juce::StringArray{ "My Sound.orvex" });
    EXPECT_EQ (processor.currentPresetFile, preset ("My Sound.orvex"));
    EXPECT_EQ (box().getSelectedId(), 1000);
}

TEST_F (PresetBrowser, AWriteFailureShowsCouldNotSaveWithTheFullPathAndKeepsTheCurrentPreset)
{
    struct Case
    {
        const char* what;
        std::function<bool()> block; // false when this process is not stopped by it
    };

    // Two ways to make the write fail: a plain file stands where the folder belongs, or the folder
    // accepts no new files. Each function first brings about its own starting state, so the cases
    // do not depend on their order.
    const Case cases[] = {
        { "the preset folder cannot be created",
          [this]
          {
              presetFolder().deleteRecursively();
              return presetFolder().replaceWithText ("a file where the folder belongs");
          } },
        { "the preset folder is read-only",
          [this]
          {
              presetFolder().createDirectory();
              presetFolder().setReadOnly (true);
              // Permissions do not bind a process running as root.
              const auto probe = preset ("probe");
              // Tries a real write, since permission bits alone do not tell whether this process
              // is bound by them. The probe is removed again so that it does not remain in the
              // folder.
              if (probe.replaceWithText ("x"))
              {
                  probe.deleteFile();
                  return false;
              }
              return true;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.loadFactoryPreset (6);
        if (!c.block())
        {
            std::cout << "[ INFO ] skipped: " << c.what << " (file permissions do not apply to this process)\n";
            // The folder has to be writable again before leaving the case, or the temporary folder
            // could not be emptied by an ordinary user.
            presetFolder().setReadOnly (false);
            continue;
        }

        openEditor();
        answerName (chooseFromSaveMenu ("Save as new preset..."), "Fresh");

        const auto dialog = topDialog();
        EXPECT_EQ (dialog.title, "COULD NOT SAVE");
        EXPECT_EQ (dialog.message, "The preset could not be written to " + preset ("Fresh.orvex").getFullPathName());
        EXPECT_EQ (dialog.buttons, juce::StringArray{ "OK" });
        EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::WarningIcon);
        answer (dialog, "OK");

        EXPECT_FALSE (preset ("Fresh.orvex").exists());
        EXPECT_EQ (processor.currentPresetName, "BUS PUNCH");
        EXPECT_EQ (processor.currentPresetFile, juce::File());
        EXPECT_EQ (box().getSelectedId(), 7) << "the rebuilt list shows the preset that stays current";
        editor.reset();

        // Write permission comes back first, because entries cannot be removed from a read-only
        // folder. The two deletions then clear the path whether a folder or the blocking plain
        // file is there.
        presetFolder().setReadOnly (false);
        presetFolder().deleteRecursively();
        presetFolder().deleteFile();
    }
}

TEST_F (PresetBrowser, ANameTakenByAFolderOrAPipeIsRefusedWithCouldNotSaveAndNothingIsLost)
{
    struct Case
    {
        const char* what;
        const char* typed;
        std::function<void (const juce::File&)> occupy;
    };
    const Case cases[] = {
        { "an empty folder", "Taken", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory().wasOk()); } },
        { "a pipe", "taken", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        presetFolder().deleteRecursively();
        writePreset ("Kept.orvex", 10.0f);
        ASSERT_TRUE (processor.loadUserPreset (preset ("Kept.orvex")));
        // Differs from the 10 stored in "Kept.orvex". If the failed save fell back to the current
        // file, the value read from it later would be 66.
        set ("air", 66.0f);
        const auto entry = preset (juce::String (c.typed) + ".orvex");
        c.occupy (entry);
        // The log is shared with earlier tests and cases, so its length is noted and only the text
        // added after this point is searched.
        const auto logBefore = Kelvoran::Diag::logFile().loadFileAsString().length();
        openEditor();

        answerName (chooseFromSaveMenu ("Save as new preset..."), c.typed);
        const auto dialog = topDialog();
        EXPECT_EQ (dialog.title, "COULD NOT SAVE") << dialog;
        EXPECT_EQ (dialog.message, "The preset could not be written to " + entry.getFullPathName());
        EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::WarningIcon);
        answer (dialog, "OK");
        EXPECT_EQ (openModalCount(), 0) << topDialog();

        // The entry is still what it was, the current preset stays, and the failure is in the log.
        struct stat info = {};
        // lstat looks at the entry itself without following a link and without opening it. Opening
        // the pipe to inspect it would wait for a writer.
        ASSERT_EQ (::lstat (entry.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_FALSE (S_ISREG (info.st_mode));
        EXPECT_EQ (presetFileNames(), (juce::StringArray{ "Kept.orvex", entry.getFileName() }));
        EXPECT_EQ (savedValue (preset ("Kept.orvex"), "air"), 10.0f);
        EXPECT_EQ (processor.currentPresetName, "KEPT");
        EXPECT_EQ (processor.currentPresetFile, preset ("Kept.orvex"));
        EXPECT_EQ (box().getSelectedId(), 1000);
        const auto log = Kelvoran::Diag::logFile().loadFileAsString().substring (logBefore);
        EXPECT_TRUE (log.contains ("saveUserPreset " + entry.getFileName() + ": not a regular file")) << log;
        editor.reset();
    }
}

//==================================================================================================
TEST_F (PresetBrowser, DeletingAsksThenRemovesTheFileAndKeepsTheSettings)
{
    writePreset ("My Sound.orvex", 10.0f);
    ASSERT_TRUE (processor.loadUserPreset (preset ("My Sound.orvex")));
    // An edit on top of the loaded preset. After the deletion both it and the preset's air value
    // must still be in effect, which rules out a reset to the defaults.
    set ("punch", 42.0f);
    openEditor();

    auto dialog = chooseFromSaveMenu ("Delete \"MY SOUND\"");
    EXPECT_EQ (dialog.title, "DELETE PRESET?");
    EXPECT_EQ (dialog.message, "Delete \"MY SOUND\"? The settings on screen stay as they are.");
    EXPECT_EQ (dialog.buttons, (juce::StringArray{ "DELETE", "CANCEL" }));
    EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::QuestionIcon);
    answer (dialog, "CANCEL");
    EXPECT_TRUE (preset ("My Sound.orvex").existsAsFile());
    EXPECT_EQ (processor.currentPresetFile, preset ("My Sound.orvex"));

    answer (chooseFromSaveMenu ("Delete \"MY SOUND\""), "DELETE");
    EXPECT_EQ (openModalCount(), 0) << topDialog();
    EXPECT_FALSE (preset ("My Sound.orvex").exists());
    // The file is cleared but the name stays. That pair is what makes the box show plain text with
    // id 0 and the menu disable both items further down.
    EXPECT_EQ (processor.currentPresetFile, juce::File());
    EXPECT_EQ (processor.currentPresetName, "MY SOUND");
    EXPECT_EQ (value ("punch"), 42.0f);
    EXPECT_EQ (value ("air"), 10.0f);

    // The name stays on show as plain text; the list has no USER section any more.
    EXPECT_EQ (box().getSelectedId(), 0);
    EXPECT_EQ (box().getText(), "MY SOUND");
    EXPECT_EQ (box().getNumItems(), 33);

    // With no current user preset, the menu offers neither overwrite nor delete, and a new name starts empty.
    auto& menu = openSaveMenu();
    EXPECT_FALSE (menuEntries (menu)[1].enabled);
    EXPECT_FALSE (menuEntries (menu)[2].enabled);
    choose (menu, "Save as new preset...");
    dialog = topDialog();
    ASSERT_EQ (dialog.title, "SAVE NEW PRESET");
    EXPECT_EQ (dialog.window->getTextEditorContents ("name"), "");
}

TEST_F (PresetBrowser, ADeleteThatFailsKeepsTheCurrentFileAndSaysSo)
{
    struct Case
    {
        const char* what;
        std::function<bool()> block; // false when this process is not stopped by it
        // False when the original file is gone and something else has its name. The box and the
        // menu are then not checked, because a folder is not listed as a preset.
        bool fileRemains;
    };

    const Case cases[] = {
        { "the preset folder is read-only",
          [this]
          {
              presetFolder().setReadOnly (true);
              const auto probe = preset ("probe");
              if (probe.replaceWithText ("x"))
              {
                  probe.deleteFile();
                  return false;
              }
              return true;
          },
          true },
        { "a folder with contents took the file's place",
          [this]
          {
              // The chain stops at the first step that fails and then reports the case as not set
              // up. The file inside matters: an empty folder could be removed, and the deletion
              // would succeed.
              return preset ("My Sound.orvex").deleteFile() && preset ("My Sound.orvex").createDirectory() &&
                     preset ("My Sound.orvex").getChildFile ("inside").replaceWithText ("x");
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The previous case may have ended with a protected folder, for example when it was
        // skipped. Its contents could not be removed without this.
        presetFolder().setReadOnly (false);
        presetFolder().deleteRecursively();
        writePreset ("My Sound.orvex", 10.0f);
        ASSERT_TRUE (processor.loadUserPreset (preset ("My Sound.orvex")));
        openEditor();

        const auto question = chooseFromSaveMenu ("Delete \"MY SOUND\"");
        ASSERT_EQ (question.title, "DELETE PRESET?");
        // The obstacle is put in place while the question is already open. Before that the file is
        // an ordinary preset, so the menu offers Delete, and only the confirmed deletion meets the
        // problem.
        if (!c.block())
        {
            std::cout << "[ INFO ] skipped: " << c.what << " (file permissions do not apply to this process)\n";
            answer (question, "CANCEL");
            editor.reset();
            continue;
        }

        answer (question, "DELETE");

        const auto dialog = topDialog();
        EXPECT_EQ (dialog.title, "COULD NOT DELETE");
        EXPECT_EQ (dialog.message, "The preset file " + preset ("My Sound.orvex").getFullPathName() + " could not be deleted.");
        EXPECT_EQ (dialog.buttons, juce::StringArray{ "OK" });
        EXPECT_EQ (dialog.icon, juce::MessageBoxIconType::WarningIcon);
        answer (dialog, "OK");

        EXPECT_TRUE (preset ("My Sound.orvex").exists());
        EXPECT_EQ (processor.currentPresetFile, preset ("My Sound.orvex")) << "the file is still there, so it stays current";
        EXPECT_EQ (processor.currentPresetName, "MY SOUND");
        if (c.fileRemains)
        {
            EXPECT_EQ (box().getSelectedId(), 1000);
            auto& menu = openSaveMenu();
            EXPECT_TRUE (menuEntries (menu)[2].enabled) << "the file can be deleted again";
            menu.exitModalState (0);
            pumpUntil ([] { return openModalCount() == 0; }, dialogTimeoutMs);
        }
        editor.reset();
        presetFolder().setReadOnly (false);
    }
}

//==================================================================================================
TEST_F (PresetBrowser, OpenPresetFolderHandsTheFolderVerbatimToTheOpenerAndRunsNothing)
{
    FakeOpener opener;
    const auto marker = documents / "marker";

    // A documents folder whose name a shell would turn into commands, in both of its forms.
    const auto crafted = documents / ("docs $(touch " + marker.getFullPathName() + ") `touch " + marker.getFullPathName() + "`");
    ASSERT_TRUE (crafted.createDirectory());
    // Redirects again, this time to the folder with the unusual name. The comparison that follows
    // makes sure that the name survives being written to the user-dirs file and read back
    // unchanged.
    useDocumentsFolder (crafted);
    const auto folder = crafted.getChildFile ("Kelvoran Audio/ORVEX/Presets");
    ASSERT_EQ (orvex::getUserPresetFolder(), folder);

    openEditor();
    const auto dialog = chooseFromSaveMenu ("Open preset folder");
    EXPECT_FALSE (dialog.isOpen());

    // Waiting for the argument also fixes the order of the checks: the opener has run by then, so
    // a command hidden in the name would have had its chance to create the marker. An exact match
    // shows that nothing was expanded or split.
    EXPECT_EQ (opener.waitForArgument(), folder.getFullPathName());
    // No preset has been saved in this test, so the folder exists only because the menu item
    // created it before opening it.
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_FALSE (marker.exists());
}

//==================================================================================================
TEST_F (PresetBrowser, AnAnswerThatArrivesAfterTheEditorClosedIsIgnored)
{
    struct Case
    {
        const char* what;
        std::function<Dialog()> openToTheLastStep; // leaves the dialog open
        const char* confirm;
    };

    // Each case stops one click short of changing a file, so the confirming button is the first
    // thing to happen after the editor has closed.
    const Case cases[] = {
        { "the name dialog",
          [this]
          {
              auto d = chooseFromSaveMenu ("Save as new preset...");
              // Typed now because the loop later only presses the button. With an empty field a
              // late SAVE would have nothing to write, and the case would prove little.
              d.window->getTextEditor ("name")->setText ("Late Name");
              return d;
          },
          "SAVE" },
        { "the overwrite question",
          [this]
          {
              answerName (chooseFromSaveMenu ("Save as new preset..."), "my sound");
              return topDialog();
          },
          "OVERWRITE" },
        { "the delete question", [this] { return chooseFromSaveMenu ("Delete \"MY SOUND\""); }, "DELETE" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        presetFolder().deleteRecursively();
        writePreset ("My Sound.orvex", 10.0f);
        ASSERT_TRUE (processor.loadUserPreset (preset ("My Sound.orvex")));
        // A late save would write 55 into the file, while an ignored one leaves 10, so the value
        // checked at the end tells the two apart.
        set ("air", 55.0f);
        openEditor();

        const auto dialog = c.openToTheLastStep();
        ASSERT_TRUE (dialog.isOpen());

        editor.reset();
        // The window outlives the editor, so its button can still be pressed. The answer has to
        // run through a callback that notices the missing editor and touches neither files nor
        // processor.
        answer (dialog, c.confirm);

        EXPECT_EQ (openModalCount(), 0) << topDialog();
        EXPECT_EQ (presetFileNames(), juce::StringArray{ "My Sound.orvex" });
        EXPECT_EQ (savedValue (preset ("My Sound.orvex"), "air"), 10.0f);
        EXPECT_EQ (processor.currentPresetFile, preset ("My Sound.orvex"));
        EXPECT_EQ (processor.currentPresetName, "MY SOUND");
    }

    // The same for the menu: a choice made after the editor closed does nothing.
    for (const auto* item : { "Save as new preset...", "Overwrite \"MY SOUND\"", "Delete \"MY SOUND\"" })
    {
        SCOPED_TRACE (item);
        openEditor();
        // Only a reference is kept, and the editor is destroyed while the menu is open. The test
        // relies on the menu window staying alive until choose has pressed the item.
        auto& menu = openSaveMenu();
        editor.reset();
        choose (menu, item);

        EXPECT_EQ (openModalCount(), 0) << topDialog();
        EXPECT_EQ (presetFileNames(), juce::StringArray{ "My Sound.orvex" });
        EXPECT_EQ (savedValue (preset ("My Sound.orvex"), "air"), 10.0f);
        EXPECT_EQ (processor.currentPresetFile, preset ("My Sound.orvex"));
    }
}
} // namespace
