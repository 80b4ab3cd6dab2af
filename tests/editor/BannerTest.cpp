// The status banner and the update check that an opening editor starts, against a local update
// service; the banner click and the support panel inside the editor, with the real mouse.
#include "EditorTestAccess.h"
#include "support/UpdateFetch.h"
#include "support/UpdateStamp.h"
#include "support/UpdateThreads.h"

#include "helpers/FakeOpener.h"
#include "helpers/TempFolder.h"
#include "WindowPointer.h"
#include "tests/support/UpdateTestServer.h"
#include "SupportPanelTestAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <typeinfo>

using namespace Kelvoran::Update;
using orvex::test::pumpMessages;
using orvex::test::pumpUntil;
using orvex::test::ServerReply;
using orvex::test::UpdateTestServer;
using XInput = orvex::test::WindowPointer;

namespace
{
using Editor = OrvexAudioProcessorEditorTestAccess;

SupportPanel& panelOf (OrvexAudioProcessorEditor& e)
{
    return *Editor::supportPanel (e);
}
using Panel = SupportPanelTestAccess;

const std::string manifest120 = R"({"version":"1.2.0","notes":"Fixes","url":"https://kelvoran.example/orvex/1.2.0"})";
const juce::String notice120 = "UPDATE 1.2.0 AVAILABLE - CLICK FOR DETAILS";
const juce::String notice110 = "UPDATE 1.1.0 AVAILABLE - CLICK FOR DETAILS";
const UpdateInfo earlier110{ { 1, 1, 0 }, "Earlier", "https://kelvoran.example/orvex/1.1.0" };

ServerReply respond (int status, std::string body, int delayMs = 0)
{
    ServerReply reply;
    reply.status = status;
    reply.body = std::move (body);
    reply.delayMs = delayMs;
    return reply;
}

ServerReply behave (ServerReply::Kind kind)
{
    ServerReply reply;
    reply.kind = kind;
    return reply;
}

std::string describe (const std::optional<UpdateInfo>& info)
{
    return info ? (info->version.toString() + " " + info->notes + " " + info->url).toStdString() : "nothing";
}

class BannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        updateStampFile ("orvex").deleteFile(); // every test starts with a check due
        processor = std::make_unique<OrvexAudioProcessor>();
        keepOffTheNetwork (*processor);
    }

    /** A check that a test does not point at its own server goes nowhere. */
    static void keepOffTheNetwork (OrvexAudioProcessor& p)
    {
        p.updateStatus = std::make_shared<UpdateStatus> ("orvex", "1.0.0", "http://127.0.0.1:" + juce::String (orvex::test::closedPort()));
    }

    void TearDown() override
    {
        editor.reset();
        EXPECT_TRUE (UpdateThreads::cancelAllAndWait (UpdateThreads::shutdownWaitMs));
        processor.reset();
    }

    /** Points the instance's update check at the local service (as the host's environment would). */
    void useService (const UpdateTestServer& server)
    {
        processor->updateStatus = std::make_shared<UpdateStatus> ("orvex", "1.0.0", server.baseAddress());
    }

    OrvexAudioProcessorEditor& openEditor()
    {
        editor.reset (dynamic_cast<OrvexAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    bool checksEnded()
    {
        return pumpUntil ([] { return UpdateThreads::running() == 0; }, 30000);
    }

    std::unique_ptr<OrvexAudioProcessor> processor;
    std::unique_ptr<OrvexAudioProcessorEditor> editor;
};

TEST_F (BannerTest, ANewerVersionShowsAsSoonAsTheCheckEndsWithoutATimerTick)
{
    UpdateTestServer server (respond (200, manifest120));
    ASSERT_TRUE (server.isListening());
    useService (server);

    auto& e = openEditor();
    Editor::stopTimer (e); // only the check's own call back can change the banner now

    EXPECT_EQ (Editor::statusText (e), "v1.0.0");
    EXPECT_EQ (Editor::updateText (e), "");

    ASSERT_TRUE (pumpUntil ([&] { return Editor::updateText (e) == notice120; }, 30000)) << Editor::updateText (e);
    EXPECT_EQ (Editor::statusText (e), "v1.0.0");
    EXPECT_EQ (describe (processor->updateStatus->getLatestUpdate()),
               describe (UpdateInfo{ { 1, 2, 0 }, "Fixes", "https://kelvoran.example/orvex/1.2.0" }));
    EXPECT_FALSE (isUpdateCheckDue ("orvex")) << "the attempt is stamped";
    EXPECT_EQ (server.requestLines(), std::vector<std::string>{ "GET /updates/orvex.json HTTP/1.1" });
}

TEST_F (BannerTest, AFreshStampStartsNoCheckAndAnEarlierUpdateShowsAtOnce)
{
    UpdateTestServer server (respond (200, manifest120));
    ASSERT_TRUE (server.isListening());
    useService (server);
    stampUpdateCheck ("orvex");
    processor->updateStatus->storeLatestUpdate (earlier110);

    auto& e = openEditor();
    EXPECT_EQ (Editor::updateText (e), notice110) << "from the constructor's own refresh";
    EXPECT_EQ (UpdateThreads::running(), 0);

    pumpMessages (500);
    EXPECT_TRUE (server.requestLines().empty());
    EXPECT_EQ (Editor::updateText (e), notice110);
}

TEST_F (BannerTest, AFailedCheckIsStampedAndLeavesAnEarlierUpdateInPlace)
{
    struct Case
    {
        const char* what;
        ServerReply reply;
    };
    const Case cases[] = {
        { "status 500", respond (500, manifest120) },
        { "status 404", respond (404, manifest120) },
        { "not a manifest", respond (200, "[\"1.2.0\"]") },
        { "nothing newer", respond (200, R"({"version":"1.0.0","url":"https://kelvoran.example/"})") },
        { "connection closed", behave (ServerReply::Kind::closeWithoutAnswer) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        updateStampFile ("orvex").deleteFile();
        UpdateTestServer server (c.reply);
        ASSERT_TRUE (server.isListening());
        useService (server);
        processor->updateStatus->storeLatestUpdate (earlier110);

        auto& e = openEditor();
        ASSERT_TRUE (checksEnded());
        pumpMessages (50);

        EXPECT_EQ (server.requestLines().size(), 1u);
        EXPECT_FALSE (isUpdateCheckDue ("orvex"));
        EXPECT_EQ (describe (processor->updateStatus->getLatestUpdate()), describe (earlier110));
        EXPECT_EQ (Editor::updateText (e), notice110);
        editor.reset();
    }

    // With nothing found before, the banner keeps only the version.
    updateStampFile ("orvex").deleteFile();
    UpdateTestServer server (respond (500, manifest120));
    useService (server);
    auto& e = openEditor();
    ASSERT_TRUE (checksEnded());
    pumpMessages (50);
    EXPECT_EQ (Editor::updateText (e), "");
    EXPECT_FALSE (processor->updateStatus->getLatestUpdate().has_value());
}

TEST_F (BannerTest, ClosingTheEditorDuringASlowCheckIsSafeAndTheNextEditorShowsTheResultAtOnce)
{
    UpdateTestServer server (respond (200, manifest120, 1500));
    ASSERT_TRUE (server.isListening());
    useService (server);

    openEditor();
    ASSERT_TRUE (pumpUntil ([&] { return server.requestLines().size() == 1; }, 10000));
    editor.reset(); // while the service has not answered yet

    ASSERT_TRUE (checksEnded());
    pumpMessages (200); // the check's call back arrives and finds no editor
    EXPECT_EQ (processor->updateStatus->getLatestUpdate()->version.toString(), "1.2.0");

    auto& next = openEditor();
    EXPECT_EQ (Editor::updateText (next), notice120);
    EXPECT_EQ (UpdateThreads::running(), 0) << "the stamp is fresh: no second check";
    pumpMessages (300);
    EXPECT_EQ (server.requestLines().size(), 1u);
}

TEST_F (BannerTest, AnUpdateFoundByOneInstanceShowsOnlyInThatInstance)
{
    UpdateTestServer server (respond (200, manifest120));
    ASSERT_TRUE (server.isListening());
    useService (server);

    auto& e = openEditor();
    ASSERT_TRUE (pumpUntil ([&] { return Editor::updateText (e) == notice120; }, 30000));

    OrvexAudioProcessor other;
    keepOffTheNetwork (other);
    std::unique_ptr<OrvexAudioProcessorEditor> otherEditor (dynamic_cast<OrvexAudioProcessorEditor*> (other.createEditorIfNeeded()));
    ASSERT_NE (otherEditor, nullptr);
    pumpMessages (200);
    EXPECT_EQ (Editor::updateText (*otherEditor), "") << "its own check waits for tomorrow";
    EXPECT_EQ (UpdateThreads::running(), 0);
}

TEST_F (BannerTest, ATickRepaintsOnlyWhenATextChanged)
{
    auto& e = openEditor();
    Editor::stopTimer (e);
    const auto before = Editor::updateText (e);

    // Same texts: nothing changes; a found update: the notice.
    Editor::tick (e);
    EXPECT_EQ (Editor::updateText (e), before);
    processor->updateStatus->storeLatestUpdate ({ { 1, 2, 0 }, "", "" });
    Editor::tick (e);
    EXPECT_EQ (Editor::updateText (e), notice120);
}

/** The editor as a window on the X server, driven with the real mouse. */
class BannerClickTest : public BannerTest
{
protected:
    void SetUp() override
    {
        BannerTest::SetUp();
        ASSERT_TRUE (input.isAvailable()) << "needs an X server with XTest";
        stampUpdateCheck ("orvex"); // no check: these tests set the update themselves
        setenv ("KELVORAN_LOG_FOLDER", (work / "logs").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        unsetenv ("KELVORAN_LOG_FOLDER");
        BannerTest::TearDown();
    }

    OrvexAudioProcessorEditor& showEditor()
    {
        auto& e = openEditor();
        EXPECT_TRUE (input.showOnDesktop (e, { 30, 30 }));
        return e;
    }

    void clickAt (OrvexAudioProcessorEditor& e, juce::Point<int> local) { input.click (XInput::onScreen (e, local)); }
    void clickOn (juce::Component& c) { input.click (XInput::centreOf (c)); }

    XInput input;
    orvex::test::TempFolder work{ "orvex-banner" };
};

TEST_F (BannerClickTest, ABannerClickOpensThePanelTheBackdropKeepsItOpenAndCloseClosesIt)
{
    auto& e = showEditor();
    auto& panel = panelOf (e);
    ASSERT_FALSE (panel.isVisible());

    clickAt (e, { 300, 428 }); // the banner, with no update known
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), e.getLocalBounds());
    EXPECT_EQ (Panel::updateLabel (panel).getText(), "");
    EXPECT_FALSE (Panel::downloadButton (panel).isVisible());

    clickAt (e, { 60, 60 });   // the dimmed backdrop
    clickAt (e, { 300, 428 }); // where the banner is, under the backdrop
    EXPECT_TRUE (panel.isVisible());

    // An update found while the panel is open shows in the banner as soon as CLOSE refreshes it.
    Editor::stopTimer (e);
    processor->updateStatus->storeLatestUpdate ({ { 1, 2, 0 }, "", "" });
    clickOn (Panel::closeButton (panel));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (Editor::updateText (e), notice120);
}

TEST_F (BannerClickTest, OnlyAReleaseInsideTheBannerOpensThePanel)
{
    auto& e = showEditor();
    auto& panel = panelOf (e);
    ASSERT_EQ (Editor::bannerArea (e), juce::Rectangle<int> (18, 416, 924, 24));

    struct Case
    {
        juce::Point<int> at;
        bool opens;
    };
    const Case cases[] = {
        { { 18, 416 }, true },                                                     // top-left corner: inside
        { { 941, 439 }, true },                                                    // bottom-right pixel: inside
        { { 800, 428 }, true },                                                    // the notice's side, with no notice shown
        { { 942, 428 }, false },                                                   // right edge: outside
        { { 300, 440 }, false },                                                   // bottom edge: outside
        { { 17, 428 }, false },  { { 300, 415 }, false }, { { 520, 300 }, false }, // the master plate
    };

    for (const auto& c : cases)
    {
        clickAt (e, c.at);
        EXPECT_EQ (panel.isVisible(), c.opens) << c.at.toString();

        if (panel.isVisible())
            clickOn (Panel::closeButton (panel));
    }
}

TEST_F (BannerClickTest, ThePanelShowsTheLatestUpdateEachTimeItOpens)
{
    auto& e = showEditor();
    auto& panel = panelOf (e);

    processor->updateStatus->storeLatestUpdate ({ { 1, 2, 0 }, "Fixes", "https://kelvoran.example/orvex/1.2.0" });
    clickAt (e, { 300, 428 });
    EXPECT_EQ (Panel::updateLabel (panel).getText(), "Update 1.2.0 is available: Fixes");
    EXPECT_TRUE (Panel::downloadButton (panel).isVisible());

    // Found while the panel is open: the panel keeps what it showed until it opens again.
    processor->updateStatus->storeLatestUpdate ({ { 1, 3, 0 }, "", "" });
    pumpMessages (1200); // a timer tick
    EXPECT_EQ (Panel::updateLabel (panel).getText(), "Update 1.2.0 is available: Fixes");

    clickOn (Panel::closeButton (panel));
    clickAt (e, { 300, 428 });
    EXPECT_EQ (Panel::updateLabel (panel).getText(), "Update 1.3.0 is available");
    EXPECT_FALSE (Panel::downloadButton (panel).isVisible()) << "no address, no DOWNLOAD";

    {
        orvex::test::FakeOpener opener;
        processor->updateStatus->storeLatestUpdate ({ { 1, 4, 0 }, "", "https://kelvoran.example/orvex/1.4.0" });
        clickOn (Panel::closeButton (panel));
        clickAt (e, { 300, 428 });
        ASSERT_TRUE (Panel::downloadButton (panel).isVisible());
        clickOn (Panel::downloadButton (panel));
        EXPECT_EQ (opener.waitForArgument(), "https://kelvoran.example/orvex/1.4.0");
    }

    // The panel's message stays across closing and opening.
    clickOn (Panel::copyDiagnosticsButton (panel));
    const auto message = Panel::messageLabel (panel).getText();
    EXPECT_TRUE (message.startsWith ("Diagnostics copied"));
    clickOn (Panel::closeButton (panel));
    clickAt (e, { 300, 428 });
    EXPECT_EQ (Panel::messageLabel (panel).getText(), message);
}

/** The plain values of all the processor's parameters, in its order. */
std::vector<float> parameterValues (OrvexAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

/** Real key presses through the X server, to whichever control of the editor holds the focus. */
class PanelKeyboardTest : public BannerClickTest
{
protected:
    /** Shows the editor and gives its window the server's input focus with a click on an empty spot
        of the header, as a user who clicks into the window. */
    OrvexAudioProcessorEditor& showFocusedEditor()
    {
        auto& e = showEditor();
        clickAt (e, { 200, 45 });
        settle();
        return e;
    }

    /** Presses the key and waits until this process has handled it. */
    void press (orvex::test::xinput::Key key, bool withShift = false)
    {
        orvex::test::xinput::tapKey (key, withShift);
        settle();
    }

    /** Waits until this process has handled every event sent so far: the server delivers events
        in order, so once a pointer step sent after them has reached the editor, they have all been
        handled. The pointer stays on the backdrop, clear of every button. */
    void settle()
    {
        if (!watching)
        {
            editor->addMouseListener (&moves, true);
            watching = true;
        }

        // Now and then a step brings no move event (the framework may already have taken the new
        // position from elsewhere): a further step to another point is tried then. Any move that
        // arrives was sent after the keys, so it is proof enough.
        const auto before = moves.count;
        for (int attempt = 0; attempt < 8 && moves.count == before; ++attempt)
        {
            const auto pointer = juce::Desktop::getMousePosition();
            auto target = XInput::onScreen (*editor, { 60 + attempt % 3, 60 });
            if (pointer == target)
                target += juce::Point<int> (0, 1);
            orvex::test::xinput::moveTo (target.x, target.y);
            pumpUntil ([&] { return moves.count > before; }, 3000);
        }
        ASSERT_GT (moves.count, before) << "no pointer step arrived";
        pumpMessages (10); // whatever the handled keys posted
    }

    void TearDown() override
    {
        if (watching && editor != nullptr)
            editor->removeMouseListener (&moves);
        BannerClickTest::TearDown();
    }

    struct MoveWatcher : juce::MouseListener
    {
        void mouseMove (const juce::MouseEvent&) override { ++count; }
        int count = 0;
    };

    MoveWatcher moves;
    bool watching = false;

    static std::string focusedOne()
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused == nullptr ? "nothing" : typeid (*focused).name() + std::string (" ") + focused->getName().toStdString();
    }

    static bool focusIsInside (juce::Component& c)
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && (focused == &c || c.isParentOf (focused));
    }
};

TEST_F (PanelKeyboardTest, WhileThePanelIsOpenKeysNeverReachTheControlsBehindIt)
{
    namespace xinput = orvex::test::xinput;
    auto& e = showFocusedEditor();
    auto& panel = panelOf (e);

    clickAt (e, { 300, 428 });
    ASSERT_TRUE (pumpUntil ([&] { return panel.isVisible(); }, 10000));
    EXPECT_TRUE (Panel::closeButton (panel).hasKeyboardFocus (false)) << "the panel takes the focus when it opens";

    const auto before = parameterValues (*processor);
    const struct
    {
        xinput::Key key;
        bool shift;
    } keys[] = {
        { xinput::Key::tab, false },  { xinput::Key::down, false }, { xinput::Key::up, false },   { xinput::Key::right, false },
        { xinput::Key::left, false }, { xinput::Key::tab, true },   { xinput::Key::down, false },
    };

    for (int round = 0; round < 8; ++round)
    {
        for (const auto& k : keys)
        {
            press (k.key, k.shift);
            ASSERT_TRUE (focusIsInside (panel)) << "round " << round << ": the focus left the panel for " << focusedOne();
        }
        press (xinput::Key::tab);
        press (xinput::Key::down);
    }

    EXPECT_EQ (parameterValues (*processor), before);
    EXPECT_EQ (Editor::presetBox (e).getSelectedId(), 1);
    EXPECT_TRUE (panel.isVisible());

    // Tab goes round the panel's buttons; Return on CLOSE closes the panel.
    for (int i = 0; i < 6 && !Panel::closeButton (panel).hasKeyboardFocus (false); ++i)
        press (xinput::Key::tab);
    ASSERT_TRUE (Panel::closeButton (panel).hasKeyboardFocus (false));
    press (xinput::Key::returnKey);
    EXPECT_TRUE (pumpUntil ([&] { return !panel.isVisible(); }, 10000));

    // Closed, the same keys reach the controls again: Tab walks on to the preset list, Down
    // loads the next preset.
    for (int round = 0; round < 8 && parameterValues (*processor) == before; ++round)
    {
        press (xinput::Key::tab);
        press (xinput::Key::down);
    }
    EXPECT_NE (parameterValues (*processor), before) << "the keys reach no control with the panel closed";
}

TEST_F (PanelKeyboardTest, FocusThatArrivesBehindTheOpenPanelGoesBackIntoIt)
{
    namespace xinput = orvex::test::xinput;
    auto& e = showFocusedEditor();
    auto& panel = panelOf (e);
    clickAt (e, { 300, 428 });
    ASSERT_TRUE (pumpUntil ([&] { return panel.isVisible(); }, 10000));

    // A control behind the panel asks for the focus while a panel button holds it.
    Editor::presetBox (e).grabKeyboardFocus();
    EXPECT_TRUE (focusIsInside (panel));
    EXPECT_FALSE (Editor::presetBox (e).hasKeyboardFocus (false));

    // The window loses the focus and gets it back with no control remembered: the framework
    // focuses the editor's first control, which lies behind the panel.
    juce::Component::unfocusAllComponents();
    ASSERT_FALSE (focusIsInside (panel));
    e.grabKeyboardFocus();
    EXPECT_TRUE (focusIsInside (panel));

    const auto before = parameterValues (*processor);
    press (xinput::Key::down);
    press (xinput::Key::tab);
    press (xinput::Key::down);
    EXPECT_EQ (parameterValues (*processor), before);

    // Closed, the panel lets the focus go to the controls again.
    clickOn (Panel::closeButton (panel));
    ASSERT_TRUE (pumpUntil ([&] { return !panel.isVisible(); }, 10000));
    Editor::presetBox (e).grabKeyboardFocus();
    EXPECT_TRUE (Editor::presetBox (e).hasKeyboardFocus (false));
    press (xinput::Key::down);
    EXPECT_NE (parameterValues (*processor), before);
}

TEST_F (BannerClickTest, SnapshotOfTheEditorWithThePanelOpen)
{
    processor->updateStatus->storeLatestUpdate (
        { { 1, 2, 0 }, "Smoother PUNCH release, faster preset loading", "https://kelvoran.example/orvex/1.2.0" });
    auto& e = showEditor();
    const auto closed = e.createComponentSnapshot (e.getLocalBounds());

    clickAt (e, { 300, 428 });
    ASSERT_TRUE (panelOf (e).isVisible());
    clickOn (Panel::copyDiagnosticsButton (panelOf (e)));
    const auto open = e.createComponentSnapshot (e.getLocalBounds());

    ASSERT_TRUE (orvex::test::saveSnapshot (open, "editor-support-panel.png"));
    const auto file = orvex::test::snapshotFolder().getChildFile ("editor-support-panel.png");
    std::cout << "snapshot: " << file.getFullPathName() << std::endl;

    // The backdrop dims the editor outside the card; the card is its own flat colour.
    const auto before = closed.getPixelAt (100, 300);
    const auto after = open.getPixelAt (100, 300);
    EXPECT_LT (after.getBrightness(), before.getBrightness() * 0.5f)
        << before.toDisplayString (true) << " " << after.toDisplayString (true);
    EXPECT_EQ (open.getPixelAt (300, 200), juce::Colour (0xff1b2123));
}

TEST_F (BannerClickTest, CraftedNamesInTheHomeFolderAndTheAddressRunNothing)
{
    orvex::test::FakeOpener opener;
    const auto marker = work / "marker";
    const auto injected = "$(touch " + marker.getFullPathName() + ") `touch " + marker.getFullPathName() + "`";

    // A home folder whose name a shell would run: the preset folder, the default log folder and the
    // stamp file all lie below it.
    const auto home = work / ("home " + injected);
    ASSERT_TRUE (home.createDirectory());
    const juce::String savedHome = std::getenv ("HOME");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("KELVORAN_LOG_FOLDER");
    stampUpdateCheck ("orvex");
    ASSERT_TRUE (updateStampFile ("orvex").isAChildOf (home));

    const auto presets = home.getChildFile ("Documents/Kelvoran Audio/ORVEX/Presets");
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (presets.getChildFile ("$(touch " + marker.getFileName() + ").orvex").replaceWithText ("<PARAMETERS/>"));

    const auto address = "https://kelvoran.example/$(touch" + marker.getFullPathName() + ")";
    processor->updateStatus->storeLatestUpdate ({ { 1, 2, 0 }, "$(touch " + marker.getFullPathName() + ")", address });

    auto& e = showEditor();
    auto& panel = panelOf (e);
    clickAt (e, { 300, 428 });
    ASSERT_TRUE (panel.isVisible());

    clickOn (Panel::downloadButton (panel));
    EXPECT_EQ (opener.waitForArgument(), address);
    opener.received().deleteFile();

    clickOn (Panel::openLogFolderButton (panel));
    const auto logs = home.getChildFile (".config/Kelvoran Audio/Logs");
    EXPECT_EQ (opener.waitForArgument(), logs.getFullPathName());
    EXPECT_TRUE (logs.isDirectory());

    clickOn (Panel::copyDiagnosticsButton (panel));
    pumpMessages (300);

    editor.reset();
    setenv ("HOME", savedHome.toRawUTF8(), 1);
    EXPECT_FALSE (marker.exists());
}
} // namespace
