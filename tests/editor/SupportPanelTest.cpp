// The support panel on its own, as a window on the X server: its layout, its texts, and what its
// buttons do when clicked with the real mouse.
#include "editor/SupportPanel.h"
#include "editor/look/OrvexLookAndFeel.h"
#include "editor/look/Palette.h"

#include "helpers/FakeOpener.h"
#include "helpers/TempFolder.h"
#include "WindowPointer.h"
#include "EditorTestAccess.h"
#include "SupportPanelTestAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using Kelvoran::Update::UpdateInfo;
using Kelvoran::Update::UpdateStatus;
using XInput = orvex::test::WindowPointer;

namespace
{
using Access = SupportPanelTestAccess;

// The pixel tests compare with these exact values, so the panel takes its colours as an argument.
// The first one is translucent and the others are opaque.
const PanelColours testColours{ juce::Colour (0xd0000000), juce::Colour (0xff1b2123), orvex::palette::accent,
                                juce::Colour (0xffe3eaea), juce::Colour (0xff9db0b2), orvex::palette::accentBright };

// Must match the panel's text word for word. The snapshot test also puts it straight into the
// label, to show the message without touching the clipboard.
const juce::String copiedMessage = "Diagnostics copied to the clipboard. Paste them in an e-mail to support.";

/** One read of the X clipboard by another process (xclip) while this one answers it; empty when
    xclip got no answer in time. */
juce::String readXClipboardOnce (int timeoutMs)
{
    juce::ChildProcess xclip;

    // Only standard output is captured, so an error message from xclip is not mistaken for
    // clipboard text. The text returned when xclip cannot be started is not empty, so
    // readXClipboard passes it on at once instead of trying again.
    if (!xclip.start (juce::StringArray{ "xclip", "-o", "-selection", "clipboard" }, juce::ChildProcess::wantStdOut))
        return "<xclip could not be started>";

    std::atomic<bool> done{ false };
    juce::String text;
    // readAllProcessOutput blocks until xclip closes its output. On the calling thread it would
    // wait for an answer which that same thread has to give, so the read gets a thread of its own.
    std::thread reader (
        [&]
        {
            text = xclip.readAllProcessOutput();
            done = true;
        });

    // The clipboard's owner is this process: its message loop must run to hand the text over.
    orvex::test::pumpUntil ([&] { return done.load(); }, timeoutMs);

    // Killing xclip closes its output, which lets the blocked read return. Without this the join
    // below could wait for ever.
    if (!done)
        xclip.kill();

    // The thread writes to text and done by reference, so it has to end before they go out of
    // scope. After the join, text can be read without a race.
    reader.join();
    return done ? text : juce::String();
}

/** What the X clipboard holds. A second request is made when the first got no answer: now and then
    the server's selection hand-over between the two processes stalls (a few in a hundred runs). */
juce::String readXClipboard()
{
    // Three tries of up to 4 s each, so a dead clipboard costs about 12 s. An empty clipboard
    // counts as no answer here. The closing text is not empty, so a failed comparison prints what
    // went wrong.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (const auto text = readXClipboardOnce (4000); text.isNotEmpty())
            return text;

    return "<no answer from the clipboard>";
}

// Each test gets a fresh panel, close counter and temporary folder. The order of the members
// matters: status and closes come before panel, because panel is built from the first and its
// callback increments the second. Tests that only measure or paint work without a window; those
// that click must call show() first.
class SupportPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (input.isAvailable()) << "needs an X server with XTest (DISPLAY=" << std::getenv ("DISPLAY") << ")";
        // Points the logs into the temporary folder without creating it, since the log folder test
        // relies on it being absent at first.
        setenv ("KELVORAN_LOG_FOLDER", (work / "logs").getFullPathName().toRawUTF8(), 1);
        panel.setSize (960, 458);
    }

    // The environment belongs to the whole process, so a later test would otherwise inherit the
    // path of a deleted folder.
    void TearDown() override { unsetenv ("KELVORAN_LOG_FOLDER"); }

    bool show() { return input.showOnDesktop (panel, { 40, 40 }); }

    // The click goes through the X server to whatever lies at the target's centre, so the target
    // must be showing and uncovered. Messages are pumped before this returns, so effects inside
    // the panel can be checked straight after.
    void clickOn (juce::Component& target) { input.click (XInput::centreOf (target)); }

    std::shared_ptr<UpdateStatus> status = std::make_shared<UpdateStatus> ("orvex", "1.0.0", "https://kelvoran.example");
    int closes = 0;
    SupportPanel panel{ status, "ORVEX", testColours, [this] { ++closes; } };
    XInput input;
    orvex::test::TempFolder work{ "orvex-support-panel" };
};

TEST_F (SupportPanelTest, LaysOutTheCardAndItsRowsAtTheEditorsSize)
{
    struct Case
    {
        const char* what;
        juce::Component& component;
        juce::Rectangle<int> bounds;
    };
    // The rows share one column from x 212 to 748. The heading ends where CLOSE begins (212 + 456
    // = 668), the update line ends where DOWNLOAD begins (212 + 406 = 618), and the two lower
    // buttons are 10 apart (212 + 170 = 382, then 392). Downwards, the message ends at 307, the
    // update row runs from 315 to 349 and the buttons start at 357, which leaves gaps of 8.
    const Case cases[] = {
        { "CLOSE", Access::closeButton (panel), { 668, 67, 80, 28 } },
        { "heading", Access::heading (panel), { 212, 67, 456, 28 } },
        { "COPY DIAGNOSTICS", Access::copyDiagnosticsButton (panel), { 212, 357, 170, 34 } },
        { "OPEN LOG FOLDER", Access::openLogFolderButton (panel), { 392, 357, 170, 34 } },
        { "DOWNLOAD", Access::downloadButton (panel), { 618, 315, 130, 34 } },
        { "update line", Access::updateLabel (panel), { 212, 315, 406, 34 } },
        { "message", Access::messageLabel (panel), { 212, 261, 536, 46 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.component.getBounds(), c.bounds) << c.what;

    EXPECT_EQ (Access::heading (panel).getText(), "ORVEX");
    EXPECT_TRUE (Access::messageLabel (panel).getText().isEmpty());
    EXPECT_EQ (Access::copyDiagnosticsButton (panel).getTooltip(),
               "Copies a diagnostics report (system, versions, the logs; no keys or e-mail addresses). Paste it in "
               "an e-mail to support.");
    EXPECT_EQ (Access::openLogFolderButton (panel).getTooltip(), "Opens the folder with the log files");
    EXPECT_TRUE (Access::closeButton (panel).getTooltip().isEmpty());
    EXPECT_TRUE (Access::downloadButton (panel).getTooltip().isEmpty());
}

// At 30 by 20 the panel is smaller than its own 80 by 28 CLOSE button, so subtracting fixed
// margins and widths would go below zero unless the layout clamps them.
TEST_F (SupportPanelTest, SmallSizesNeverGiveNegativeRectangles)
{
    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (30, 20), juce::Point<int> (200, 120) })
    {
        panel.setSize (size.x, size.y);

        for (auto* child : panel.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << size.toString();
            EXPECT_GE (child->getHeight(), 0) << size.toString();
        }
    }
}

TEST_F (SupportPanelTest, PaintsTheDimmedBackdropAndTheOutlinedCard)
{
    // The image starts fully transparent, so the backdrop's pixels keep their own colour and
    // alpha. On an opaque image they would be blended and could not equal testColours.backdrop.
    juce::Image image (juce::Image::ARGB, 960, 458, true);
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
    }

    EXPECT_EQ (image.getPixelAt (10, 10), testColours.backdrop) << "outside the card";
    EXPECT_EQ (image.getPixelAt (950, 450), testColours.backdrop);
    EXPECT_EQ (image.getPixelAt (300, 200), testColours.cardFill) << "inside the card, where no child draws";

    // The outline runs along the card's left edge (x 190 to 191.5), away from the rounded corners.
    const auto edge = image.getPixelAt (190, 229);
    // The card's fill has green 0x21 (33) and blue 0x23 (35), so values above 100 can only come
    // from the outline. Limits are used because the edge is antialiased.
    EXPECT_GT (edge.getGreen(), 100) << edge.toDisplayString (true);
    EXPECT_GT (edge.getBlue(), 100) << edge.toDisplayString (true);
    EXPECT_EQ (image.getPixelAt (186, 229), testColours.backdrop) << "nothing outside the outline";
}

TEST_F (SupportPanelTest, SnapshotWithTheLookAndAnUpdate)
{
    orvex::OrvexLookAndFeel look;
    panel.setLookAndFeel (&look);
    panel.setUpdate ({ { 1, 2, 0 }, "Smoother PUNCH release", "https://kelvoran.example/orvex/1.2.0" });
    Access::messageLabel (panel).setText (copiedMessage, juce::dontSendNotification);

    // Over a mid-grey stand-in for the editor, so the backdrop's dimming shows.
    juce::Image image (juce::Image::ARGB, 960, 458, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff808080));
        panel.paintEntireComponent (g, false);
    }
    // look is local while the panel belongs to the fixture and outlives it, so the panel must let
    // go of it first. This stands before the ASSERT, which may leave the test early.
    panel.setLookAndFeel (nullptr);

    ASSERT_TRUE (orvex::test::saveSnapshot (image, "support-panel.png"));

    // Alpha 0xd0 lets 47/255 of the grey through: 128 x 47/255 is about 24, a brightness near
    // 0.09.
    EXPECT_LT (image.getPixelAt (10, 10).getBrightness(), 0.15f) << "the backdrop dims what lies under it";
    EXPECT_EQ (image.getPixelAt (300, 200), testColours.cardFill);
}

TEST_F (SupportPanelTest, UpdateLineAndDownloadButtonFollowTheUpdateAndItsAddress)
{
    struct Case
    {
        const char* what;
        std::optional<UpdateInfo> update;
        const char* line;
        bool download;
    };
    // The line appears for every known update, whatever its address. The button needs an address
    // too, and one with a blank, back-tick or quote counts as none.
    const Case cases[] = {
        { "nothing known", std::nullopt, "", false },
        { "no notes", UpdateInfo{ { 1, 2, 0 }, "", "https://kelvoran.example/orvex" }, "Update 1.2.0 is available", true },
        { "with notes", UpdateInfo{ { 1, 2, 0 }, "Fixes", "https://kelvoran.example/orvex" }, "Update 1.2.0 is available: Fixes", true },
        { "no address", UpdateInfo{ { 2, 0, 0 }, "", "" }, "Update 2.0.0 is available", false },
        { "address with a blank", UpdateInfo{ { 1, 0, 1 }, "", "https://kelvoran.example/a b" }, "Update 1.0.1 is available", false },
        { "address with back-ticks", UpdateInfo{ { 1, 0, 1 }, "", "https://kelvoran.example/`id`" }, "Update 1.0.1 is available", false },
        { "address with quotes", UpdateInfo{ { 1, 0, 1 }, "", "https://kelvoran.example/\"x\"" }, "Update 1.0.1 is available", false },
    };

    for (const auto& c : cases)
    {
        SupportPanel fresh (status, "ORVEX", testColours, [] {});

        if (c.update)
            fresh.setUpdate (*c.update);

        EXPECT_EQ (Access::updateLabel (fresh).getText(), c.line) << c.what;
        EXPECT_EQ (Access::downloadButton (fresh).isVisible(), c.download) << c.what;
    }

    // A later update replaces the shown one.
    panel.setUpdate ({ { 1, 2, 0 }, "", "https://kelvoran.example/orvex" });
    // The empty address must hide the button that 1.2.0 made visible, or the line would announce
    // 1.3.0 beside a download of the older version.
    panel.setUpdate ({ { 1, 3, 0 }, "More", "" });
    EXPECT_EQ (Access::updateLabel (panel).getText(), "Update 1.3.0 is available: More");
    EXPECT_FALSE (Access::downloadButton (panel).isVisible());
}

TEST_F (SupportPanelTest, OnlyCloseClosesTheBackdropAndTheCardDoNothing)
{
    ASSERT_TRUE (show());

    input.click (XInput::onScreen (panel, { 60, 60 }));   // the dimmed backdrop
    input.click (XInput::onScreen (panel, { 900, 420 })); // the backdrop's other corner
    input.click (XInput::onScreen (panel, { 300, 200 })); // the card, between its children
    input.click (XInput::onScreen (panel, { 240, 81 }));  // the heading
    EXPECT_EQ (closes, 0);

    clickOn (Access::closeButton (panel));
    EXPECT_EQ (closes, 1);
}

TEST_F (SupportPanelTest, CopyDiagnosticsPutsTheReportOnTheXClipboardAndSaysSo)
{
    ASSERT_TRUE (show());

    clickOn (Access::copyDiagnosticsButton (panel));
    // Reading through another process shows that the text reached the X server's clipboard, not
    // just a copy held inside this process.
    const auto first = readXClipboard();

    EXPECT_TRUE (first.startsWith ("KELVORAN DIAGNOSTICS\r\nproduct: orvex 1.0.0\r\n")) << first;
    EXPECT_EQ (Access::messageLabel (panel).getText(), copiedMessage);
    EXPECT_EQ (Access::messageLabel (panel).findColour (juce::Label::textColourId), testColours.messageText);

    // Pressed again: the same message, and the clipboard holds the newer report (its time line).
    juce::Thread::sleep (20);
    clickOn (Access::copyDiagnosticsButton (panel));
    const auto second = readXClipboard();

    EXPECT_TRUE (second.startsWith ("KELVORAN DIAGNOSTICS\r\n")) << second;
    // The message is the same both times, so only the time lines can prove a second copy. If the
    // line were missing from both reports, both extracts would be empty and equal, and this would
    // fail.
    EXPECT_NE (first.fromFirstOccurrenceOf ("time: ", false, false).upToFirstOccurrenceOf ("\r\n", false, false),
               second.fromFirstOccurrenceOf ("time: ", false, false).upToFirstOccurrenceOf ("\r\n", false, false));
    EXPECT_EQ (Access::messageLabel (panel).getText(), copiedMessage);
    EXPECT_EQ (closes, 0);
}

TEST_F (SupportPanelTest, OpenLogFolderCreatesTheFolderAndHandsItToTheOpener)
{
    orvex::test::FakeOpener opener;
    const auto logs = work / "logs";
    // Without this check the folder found after the click might have been there before.
    ASSERT_FALSE (logs.exists());
    ASSERT_TRUE (show());

    clickOn (Access::openLogFolderButton (panel));

    EXPECT_TRUE (logs.isDirectory());
    EXPECT_EQ (opener.waitForArgument(), logs.getFullPathName());
    EXPECT_TRUE (Access::messageLabel (panel).getText().isEmpty()) << "opening the folder shows no message";
}

TEST_F (SupportPanelTest, DownloadOpensTheUpdatesAddressAndOnlyThat)
{
    orvex::test::FakeOpener opener;
    panel.setUpdate ({ { 1, 2, 0 }, "", "https://kelvoran.example/orvex/1.2.0?from=1.0.0" });
    ASSERT_TRUE (show());

    clickOn (Access::downloadButton (panel));
    EXPECT_EQ (opener.waitForArgument(), "https://kelvoran.example/orvex/1.2.0?from=1.0.0");
}

TEST_F (SupportPanelTest, CraftedAddressAndLogFolderRunNothing)
{
    orvex::test::FakeOpener opener;
    const auto marker = work / "marker";
    const auto injected = "$(touch " + marker.getFullPathName() + ")";
    const auto backTicked = "`touch " + marker.getFullPathName() + "`";

    // An address the opener gets as one argument (no shell sees it) ...
    const auto address = "https://kelvoran.example/" + injected.removeCharacters (" ");
    // The blanks were removed so that the panel accepts the address and shows the button. The
    // proof for this step is that the opener receives the address unchanged.
    panel.setUpdate ({ { 1, 2, 0 }, "", address });
    ASSERT_TRUE (show());
    ASSERT_TRUE (Access::downloadButton (panel).isVisible());
    clickOn (Access::downloadButton (panel));
    EXPECT_EQ (opener.waitForArgument(), address);
    // Clears the recorded argument, so the next wait cannot return this address again.
    opener.received().deleteFile();

    // ... an address with blanks and back-ticks is never offered ...
    panel.setUpdate ({ { 1, 2, 0 }, "", "https://kelvoran.example/" + backTicked });
    EXPECT_FALSE (Access::downloadButton (panel).isVisible());

    // ... and a log folder named to run commands is created and opened under exactly that name.
    const auto logs = work / ("logs " + injected + " " + backTicked);
    // Set after the panel is built and shown, so the click has to look the folder up afresh. The
    // slashes in the marker's path turn the name into several nested folders, and their parents
    // must be created too.
    setenv ("KELVORAN_LOG_FOLDER", logs.getFullPathName().toRawUTF8(), 1);
    clickOn (Access::openLogFolderButton (panel));
    EXPECT_EQ (opener.waitForArgument(), logs.getFullPathName());
    EXPECT_TRUE (logs.isDirectory());

    clickOn (Access::copyDiagnosticsButton (panel));
    EXPECT_TRUE (readXClipboard().contains (logs.getFullPathName()));

    // Absence cannot be waited for, so this gives a late child process time to create the marker
    // before the check.
    juce::Thread::sleep (300);
    EXPECT_FALSE (marker.exists());
}
} // namespace
