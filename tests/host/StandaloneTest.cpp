// The standalone application as a user runs it: its window on the test's X server, a knob turned
// with the pointer, the window closed with its own close button, and the settings file that it
// leaves in the home folder (~/.config/Orvex.settings: the window, the audio set-up and the
// plug-in's state).

#include "HostFixture.h"

#include "tests/helpers/XInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

namespace orvex::hosttest
{
namespace
{
namespace xinput = orvex::test::xinput;

/** Where the editor lies in the application's window: at its bottom, inside a border of one pixel
    (the title bar and a notice about the muted input lie above it). */
juce::Point<int> editorOrigin (const xinput::WindowArea& window)
{
    return { window.x + 1, window.y + window.height - 1 - 458 };
}

/** Runs the standalone application with the folder as its home, under the command prefix (empty, or
    a program that runs the rest, such as prlimit), until its window has painted the plug-in's
    editor; then lets `whileOpen` act on the window, clicks the window's close button and waits for
    the application to end. Failures are the test's. */
ProcessRun runApplication (const juce::File& home, const juce::StringArray& prefix,
                           const std::function<void (const xinput::WindowArea&)>& whileOpen)
{
    auto command = prefix;
    command.add (ORVEX_STANDALONE_PATH);

    const auto before = xinput::shownTopLevelWindows();
    ProcessRun run;
    // Under AddressSanitizer the application's leak check needs whole stacks: JUCE loads Xlib itself and
    // unloads it at exit, so the caches that Xlib keeps are known only by JUCE's call beneath them
    // (tests/sanitizers/lsan.supp). Other builds ignore the setting.
    const juce::StringArray environment{ "HOME=" + home.getFullPathName(),
                                         "ASAN_OPTIONS=" + juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {}) +
                                             ":fast_unwind_on_malloc=0" };
    std::atomic<bool> ended{ false };
    std::thread application (
        [&]
        {
            run = runProcess (command, home, 60000, environment);
            ended = true;
        });

    xinput::WindowArea window;
    const bool shown = pumpUntil (
        [&]
        {
            for (const auto& w : xinput::shownTopLevelWindows())
                if (std::none_of (before.begin(), before.end(), [&] (const auto& b) { return b.id == w.id; }) && w.width > 900)
                {
                    window = w;
                    return true;
                }
            return false;
        },
        20000);
    EXPECT_TRUE (shown) << "the application's window did not appear";

    if (shown)
    {
        // The separator under the editor's header, in the plug-in's accent colour, once it has painted.
        const auto separator = editorOrigin (window) + juce::Point<int> (345, 66);
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                const auto pixels = xinput::grabScreen (separator.x, separator.y, 1, 1);
                return !pixels.empty() && juce::Colour (pixels.front()).getGreen() > 180;
            },
            10000))
            << "the editor did not paint";

        whileOpen (window);
        pumpMessages (300);

        // The close button at the right end of the title bar. On a busy machine the application may
        // take the click while it is still finishing what came before (the end of a drag), and not as
        // a click of the button: as a user would, the test clicks again when the window stays.
        for (int click = 1; click <= 4 && !ended; ++click)
        {
            if (click > 1)
                std::cerr << "[ INFO ] the window stayed open: close button clicked again\n";
            xinput::click (window.x + window.width - 18, window.y + 13);
            pumpUntil ([&] { return ended.load(); }, 10000);
        }
    }

    application.join();
    return run;
}

/** Turns PUNCH up by dragging its knob, as a user would. */
void turnPunchUp (const xinput::WindowArea& window)
{
    const auto knob = editorOrigin (window) + juce::Point<int> (397 + 82, 74 + 60);
    xinput::drag (knob.x, knob.y, knob.x, knob.y - 80, 16);
}

/** The properties of a settings file, read as the framework reads them. */
juce::StringPairArray settingsIn (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.doNotSave = true;
    juce::PropertiesFile settings (file, options);
    return settings.getAllProperties();
}

TEST (StandaloneApplication, WritesItsSettingsWholeOrNotAtAll)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("standalone-home");
    ASSERT_TRUE (home.createDirectory());
    struct RemovedAtEnd
    {
        juce::File folder;
        ~RemovedAtEnd() { folder.deleteRecursively(); }
    } const removal{ home };
    const auto settingsFile = home.getChildFile (".config/Orvex.settings");
    const auto logFile = home.getChildFile (".config/Kelvoran Audio/Logs/diagnostics.log");

    // A first run writes the settings when its window is closed: the window's place, the audio set-up
    // and the plug-in's state, in the framework's own format (the framework writes the same
    // properties to the same bytes).
    auto first = runApplication (home, {}, [] (const xinput::WindowArea&) {});
    EXPECT_EQ (first.exitCode, 0) << first.problem << first.output;
    const auto written = settingsFile.loadFileAsString();
    ASSERT_TRUE (written.isNotEmpty()) << "the first run wrote no settings";
    const auto properties = settingsIn (settingsFile);
    for (const auto* key : { "windowX", "windowY", "audioSetup", "shouldMuteInput", "filterState" })
        EXPECT_TRUE (properties.containsKey (key)) << key << "\n" << written;

    {
        const auto copyFile = home.getChildFile ("framework-copy.settings");
        juce::PropertiesFile copy (copyFile, {});
        for (const auto& key : properties.getAllKeys())
            copy.setValue (key, properties[key]);
        ASSERT_TRUE (copy.save());
        EXPECT_EQ (copyFile.loadFileAsString(), written);
        copyFile.deleteFile();
    }

    // A second run turns a knob and is closed where no file may grow as large as the settings (a
    // file-size limit, as a full disk): the file keeps the first run's settings, every byte of them,
    // and the log says why the new ones are not there.
    const auto limit = (juce::int64) written.getNumBytesAsUTF8() - 200;
    const auto logBefore = logFile.getSize();
    ASSERT_LT (logBefore + 400, limit) << "the log must have room for the line about the settings";

    auto* const previousHandler = std::signal (SIGXFSZ, SIG_IGN); // a write beyond the limit fails instead of ending the process
    auto second = runApplication (home, { "/usr/bin/prlimit", "--fsize=" + juce::String (limit), "--" }, turnPunchUp);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (second.exitCode, 0) << second.problem << second.output;
    EXPECT_EQ (settingsFile.loadFileAsString(), written);
    const auto log = logFile.loadFileAsString().substring ((int) logBefore);
    EXPECT_TRUE (log.contains ("WARN   the standalone application's settings could not be saved to Orvex.settings: File too large; "
                               "the file keeps its earlier content"))
        << log;
}
} // namespace
} // namespace orvex::hosttest
