// Orvex's editor as a DAW opens it: the plug-in's view attached to a real window of the host on the
// test's X server, driven with real pointer input and looked at through the screen's pixels.

#include "HostFixture.h"

#include "tests/helpers/IsolatedTestRun.h"
#include "tests/helpers/XInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <time.h>

namespace orvex::hosttest
{
namespace
{
namespace xinput = orvex::test::xinput;

/** A top-level window of the host holding a plug-in's editor, placed at a fixed point of the screen. */
class EditorWindow
{
public:
    EditorWindow (juce::AudioPluginInstance& instance, juce::Point<int> position)
    {
        editor.reset (instance.createEditorIfNeeded());
        if (editor == nullptr)
            return;

        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.setTopLeftPosition (position);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        window.toFront (false);
    }

    ~EditorWindow()
    {
        // As a DAW closes a plug-in window: the editor goes while its window is still on the screen.
        editor.reset();
        window.removeFromDesktop();
    }

    juce::AudioProcessorEditor* get() const { return editor.get(); }
    juce::Point<int> screenPosition() const { return window.getScreenPosition(); }

    /** The colour of the editor's pixel at the point (editor coordinates), read from the screen. */
    juce::Colour pixel (juce::Point<int> p) const
    {
        const auto origin = screenPosition();
        const auto pixels = xinput::grabScreen (origin.x + p.x, origin.y + p.y, 1, 1);
        return pixels.empty() ? juce::Colour() : juce::Colour (pixels.front());
    }

    /** The editor's area of the screen as an image. */
    juce::Image snapshot() const
    {
        const auto origin = screenPosition();
        const int w = window.getWidth(), h = window.getHeight();
        const auto pixels = xinput::grabScreen (origin.x, origin.y, w, h);
        juce::Image image (juce::Image::RGB, w, h, true);
        if (pixels.size() == static_cast<size_t> (w * h))
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.setPixelAt (x, y, juce::Colour (pixels[static_cast<size_t> (y * w + x)]));
        return image;
    }

    /** Moves the point (editor coordinates) to the screen. */
    juce::Point<int> onScreen (juce::Point<int> p) const { return screenPosition() + p; }

private:
    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

bool nearColour (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
           && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

const juce::Colour accent (0xff9bdcc8);

// Points of the editor's layout at 960 by 458: the middle of the separator under the header, the
// top of PUNCH's value arc, the middle of the bypass lamp, the oversampling box.
const juce::Point<int> separatorMiddle (345, 66);
const juce::Point<int> punchArcTop (397 + 82, 74 + 71 - 64);
const juce::Point<int> punchKnobCentre (397 + 82, 74 + 60);
const juce::Point<int> bypassLamp (18 + 105, 276 + 53);
const juce::Point<int> oversamplingBoxCentre (802 + 70, 26 + 14);

/** CPU time that the calling thread has used, in seconds. */
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** The value of one of Orvex's parameters as the plug-in holds it, in the parameter's own units: the
    "value" of its PARAM element in Orvex's document, at the start of the audio component's state
    that the host saves. NaN when there is none. */
double pluginSideValue (juce::AudioPluginInstance& instance, const juce::String& id)
{
    juce::MemoryBlock block, component;
    instance.getStateInformation (block);
    if (const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        if (const auto* element = saved->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    if (const auto document = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize()))
        for (const auto* param : document->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());
    return std::numeric_limits<double>::quiet_NaN();
}

/** Ends the test process as a failure when the message thread has not come back within the time: a
    message loop that keeps posting to itself never returns to the test, which would hang. Before it
    goes, the process's children end and its own home goes, as at the end of a run. */
class MessageThreadDeadline
{
public:
    MessageThreadDeadline (int milliseconds, std::string what)
        : watcher (
              [this, milliseconds, what]
              {
                  std::unique_lock<std::mutex> lock (mutex);
                  if (cameBack.wait_for (lock, std::chrono::milliseconds (milliseconds), [this] { return done; }))
                      return;

                  std::fprintf (stderr,
                                "%s:%d: Failure\nThe message thread did not come back within %d ms after %s: it is spinning. "
                                "Ending the test process.\n",
                                __FILE__, __LINE__, milliseconds, what.c_str());
                  std::fflush (stderr);
                  orvex::test::endChildProcesses();
                  const char* home = std::getenv ("HOME");
                  if (home != nullptr && std::getenv ("ORVEX_KEEP_TEST_HOME") == nullptr &&
                      std::filesystem::path (home).filename().string().rfind ("orvex-host-test-home-", 0) == 0)
                      orvex::test::removeFolder (home);
                  std::_Exit (1);
              })
    {
    }

    ~MessageThreadDeadline()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        cameBack.notify_one();
        watcher.join();
    }

    MessageThreadDeadline (const MessageThreadDeadline&) = delete;
    MessageThreadDeadline& operator= (const MessageThreadDeadline&) = delete;

private:
    std::mutex mutex;
    std::condition_variable cameBack;
    bool done = false;
    std::thread watcher; // last: it starts once the rest exists
};

class HostedEditor : public HostedOrvex
{
protected:
    void SetUp() override { ASSERT_TRUE (xinput::available()) << "the editor tests need an X server with XTEST"; }

    /** Waits until the window shows the plug-in's painted panel (the separator under the header). */
    static bool waitUntilPainted (const EditorWindow& window)
    {
        return pumpUntil ([&] { return nearColour (window.pixel (separatorMiddle), accent, 45); }, 8000);
    }

    static float value (juce::AudioPluginInstance& instance, const char* id) { return parameter (instance, id).getValue(); }

    /** The text of the editor's session notes in this process's session file. */
    static juce::String sessionNotes()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        for (const auto& file : home.findChildFiles (juce::File::findFiles, true, "*.run"))
            if (file.getParentDirectory().getFileName() == "sessions")
                return file.loadFileAsString().fromFirstOccurrenceOf ("last\r\n", false, false);
        return {};
    }
};

TEST_F (HostedEditor, OpensInARealWindowAtItsSizeAndPaints)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    ASSERT_TRUE (plugin->hasEditor());
    EditorWindow window (*plugin, { 40, 40 });
    ASSERT_NE (window.get(), nullptr);
    EXPECT_EQ (window.get()->getWidth(), 960);
    EXPECT_EQ (window.get()->getHeight(), 458);

    ASSERT_TRUE (waitUntilPainted (window)) << window.pixel (separatorMiddle).toDisplayString (false);

    pumpMessages (1200); // a few of the editor's timer ticks
    EXPECT_EQ (window.get()->getWidth(), 960);
    EXPECT_EQ (window.get()->getHeight(), 458);
    EXPECT_FALSE (window.get()->isResizable());

    // The plug-in's own drawing: the bypass lamp is dark, PUNCH sits at 0 % with no value arc.
    EXPECT_LT (window.pixel (bypassLamp).getBrightness(), 0.45f);
    EXPECT_LT (window.pixel (punchArcTop).getBrightness(), 0.25f);

    const auto image = window.snapshot();
    juce::File file (juce::String (ORVEX_HOST_SNAPSHOT_DIR) + "/host-editor.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

    plugin->releaseResources();
}

TEST_F (HostedEditor, HostChangesShowAndRealPointerInputReachesTheHost)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    EditorWindow window (*plugin, { 40, 40 });
    ASSERT_NE (window.get(), nullptr);
    ASSERT_TRUE (waitUntilPainted (window));

    // The host moves PUNCH to 100 % and engages the bypass: the knob's arc and the lamp light up.
    setValue (*plugin, "punch", "100");
    setValue (*plugin, "bypass", "on");
    EXPECT_TRUE (pumpUntil ([&] { return nearColour (window.pixel (punchArcTop), accent, 40); }, 4000))
        << window.pixel (punchArcTop).toDisplayString (false);
    EXPECT_TRUE (pumpUntil ([&] { return window.pixel (bypassLamp).getBrightness() > 0.85f; }, 4000));

    // A click on the foot switch releases the bypass; the host sees it.
    const auto lamp = window.onScreen (bypassLamp);
    xinput::click (lamp.x, lamp.y);
    EXPECT_TRUE (pumpUntil ([&] { return value (*plugin, "bypass") < 0.5f; }, 4000));

    // A drag down on PUNCH turns it down.
    const auto knob = window.onScreen (punchKnobCentre);
    xinput::drag (knob.x, knob.y, knob.x, knob.y + 100, 20);
    EXPECT_TRUE (pumpUntil ([&] { return value (*plugin, "punch") < 0.8f; }, 4000)) << value (*plugin, "punch");

    // A click on the oversampling box opens the plug-in's menu, a window of its own below the box; a
    // click on its third entry chooses 4x.
    const auto before = xinput::shownTopLevelWindows();
    const auto box = window.onScreen (oversamplingBoxCentre);
    pumpMessages (500);
    xinput::click (box.x, box.y);

    xinput::WindowArea menu;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            for (const auto& w : xinput::shownTopLevelWindows())
                if (std::none_of (before.begin(), before.end(), [&] (const auto& b) { return b.id == w.id; }) && w.height > 40)
                {
                    menu = w;
                    return true;
                }
            return false;
        },
        4000));
    pumpMessages (300);

    const int itemX = menu.x + menu.width / 2;
    const int itemY = menu.y + menu.height * 5 / 6;
    xinput::moveTo (itemX, itemY - 3);
    pumpMessages (200);
    xinput::click (itemX, itemY);
    EXPECT_TRUE (pumpUntil ([&] { return parameter (*plugin, "oversampling").getCurrentValueAsText().startsWith ("4x"); }, 4000))
        << parameter (*plugin, "oversampling").getCurrentValueAsText();

    plugin->releaseResources();
}

TEST_F (HostedEditor, AValueThatIsNoNumberFromTheHostLeavesTheParameterAndTheKnobAsTheyWere)
{
    // A host sets PUNCH to NaN or an infinity while the editor is open, through the edit controller
    // (setParamNormalized) or as a parameter change in process. The parameter keeps its value, the
    // knob still shows it, and the message loop goes idle: an editor given NaN never settles, and its
    // loop never comes back.
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    Vst3Processor direct (*plugin, 2, 512);
    ASSERT_TRUE (direct.isValid());
    EditorWindow window (*plugin, { 40, 40 });
    ASSERT_NE (window.get(), nullptr);
    ASSERT_TRUE (waitUntilPainted (window));

    // At 60 % PUNCH's arc passes the top of the knob, and an infinity taken for an end of the range
    // (0 or 100 %) shows in the value.
    setValue (*plugin, "punch", "60");
    ASSERT_TRUE (pumpUntil ([&] { return nearColour (window.pixel (punchArcTop), accent, 40); }, 4000));
    ASSERT_NEAR (pluginSideValue (*plugin, "punch"), 60.0, 1.0e-4);

    struct Case
    {
        const char* what;
        double value;
        bool inProcess;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { "NaN through the edit controller", nan, false },
        { "+inf through the edit controller", infinity, false },
        { "-inf through the edit controller", -infinity, false },
        { "NaN in process", nan, true },
        { "+inf in process", infinity, true },
        { "-inf in process", -infinity, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            const MessageThreadDeadline deadline (15000, c.what);
            if (c.inProcess)
            {
                // On a thread of its own, as a host's audio thread calls it.
                bool processed = false;
                std::thread audioThread (
                    [&]
                    {
                        BlockParameterChanges changes;
                        changes.add ("punch", 0, c.value);
                        juce::AudioBuffer<float> block (2, 512);
                        block.clear();
                        processed = direct.process (block, false, &changes);
                    });
                audioThread.join();
                EXPECT_TRUE (processed);
            }
            else
            {
                // JUCE's host hands a parameter's new value to the edit controller from its message loop.
                parameter (*plugin, "punch").setValue ((float) c.value);
            }
            pumpMessages (300);
        }

        const auto cpuBefore = threadCpuSeconds();
        pumpMessages (1000);
        EXPECT_LT (threadCpuSeconds() - cpuBefore, 0.5) << "the message thread keeps working";

        EXPECT_NEAR (pluginSideValue (*plugin, "punch"), 60.0, 1.0e-4);
        EXPECT_TRUE (nearColour (window.pixel (punchArcTop), accent, 40)) << window.pixel (punchArcTop).toDisplayString (false);
    }

    plugin->releaseResources();
}

TEST_F (HostedEditor, OpeningAndClosingItTenTimesNotesEveryOpening)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (int i = 0; i < 10; ++i)
    {
        EditorWindow window (*plugin, { 40, 40 });
        ASSERT_NE (window.get(), nullptr) << "opening " << i;
        ASSERT_TRUE (waitUntilPainted (window)) << "opening " << i;
    }
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);

    // The session file keeps the last ten notes: five openings, each followed by its closing.
    juce::StringArray notes;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            notes = juce::StringArray::fromLines (sessionNotes().trimEnd());
            return notes.size() == 10 && notes[9].endsWith ("editor closed");
        },
        8000))
        << notes.joinIntoString (" | ");

    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (notes[i].endsWith (i % 2 == 0 ? "] editor open" : "] editor closed")) << notes[i];
}

TEST_F (HostedEditor, SecondEditorStaysAliveWhenTheFirstCloses)
{
    auto first = load();
    auto second = load();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    auto firstWindow = std::make_unique<EditorWindow> (*first, juce::Point<int> (20, 20));
    EditorWindow secondWindow (*second, { 600, 520 });
    ASSERT_TRUE (waitUntilPainted (*firstWindow));
    ASSERT_TRUE (waitUntilPainted (secondWindow));

    firstWindow.reset();
    pumpMessages (300);

    // The remaining editor still repaints what the host changes and still takes the pointer.
    setValue (*second, "punch", "100");
    EXPECT_TRUE (pumpUntil ([&] { return nearColour (secondWindow.pixel (punchArcTop), accent, 40); }, 4000))
        << secondWindow.pixel (punchArcTop).toDisplayString (false);

    const auto lamp = secondWindow.onScreen (bypassLamp);
    xinput::click (lamp.x, lamp.y);
    EXPECT_TRUE (pumpUntil ([&] { return value (*second, "bypass") > 0.5f; }, 4000));
    EXPECT_TRUE (pumpUntil ([&] { return secondWindow.pixel (bypassLamp).getBrightness() > 0.85f; }, 4000));
}
} // namespace
} // namespace orvex::hosttest
