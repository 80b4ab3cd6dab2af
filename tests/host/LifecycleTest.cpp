// The plug-in's life in a host: channel layouts, the latency of each oversampling choice, instances
// coming and going, and the diagnostics session that each instance keeps.
#include "HostFixture.h"

namespace orvex::hosttest
{
namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// One bus each way and no side-chain, so the plug-in is asked about its main pair alone.
Layout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

class HostLifecycle : public HostedOrvex
{
};

// checkBusesLayoutSupported asks about a layout without selecting it, so one instance that is
// never prepared serves all the cases.
TEST_F (HostLifecycle, AcceptsMonoAndStereoWithEqualInputAndOutputOnly)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        const char* what;
        Layout layout;
        bool accepted;
    };
    const Case cases[]{
        { "mono to mono", makeLayout (mono, mono), true },
        { "stereo to stereo", makeLayout (stereo, stereo), true },
        { "mono to stereo", makeLayout (mono, stereo), false },
        { "stereo to mono", makeLayout (stereo, mono), false },
        { "5.1 to 5.1", makeLayout (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1()), false },
        { "LCR to LCR", makeLayout (juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR()), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST_F (HostLifecycle, ProcessesMonoAfterTheHostChoseAMonoLayout)
{
    auto plugin = load (44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    // The layout is chosen before prepareToPlay, because a JUCE processor's buses may change only
    // while it is not prepared.
    ASSERT_TRUE (plugin->setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    // Fatal on failure: the audio buffer below has one channel, which a plug-in still set to
    // stereo would overrun.
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 1);

    plugin->prepareToPlay (44100.0, 256);
    setValue (*plugin, "oversampling", "2x");
    // A new factor is not expected to show at once, so the audio starts only after the 2x latency
    // has arrived.
    ASSERT_TRUE (waitForLatency (*plugin, 31, 256));

    juce::AudioBuffer<float> audio (1, 44100);
    for (int n = 0; n < audio.getNumSamples(); ++n)
        audio.setSample (0, n, 0.5f * std::sin (0.05f * (float) n));
    orvex::hostkit::processInBlocks (*plugin, audio, 256);

    // The bound is eight times the input's peak of 0.5; it catches runaway output and does not
    // check the level.
    EXPECT_TRUE (allFiniteAndBelow (audio, 4.0f));
    // Only the second half second is measured, which leaves out the 31 samples of latency and the
    // settling at the start. A sine of peak 0.5 has an RMS of about 0.35, so 0.1 leaves room for
    // the plug-in's own change of level.
    EXPECT_GT (audio.getRMSLevel (0, 22050, 22050), 0.1f) << "a mono track still sounds";
    plugin->releaseResources();
}

TEST_F (HostLifecycle, ReportsTheLatencyOfEachOversamplingChoiceAtEveryRate)
{
    // Half-band FIR stages with integer latency: 31 samples at 2x, 38 at 4x, at any rate.
    struct Step
    {
        const char* choice;
        int latency;
    };
    // From the initial 1x, this order makes each of the six possible switches once: 1x to 2x, 2x
    // to 4x, 4x to 1x, 1x to 4x, 4x to 2x and 2x to 1x. Neighbouring steps differ in latency, so a
    // wait cannot be met by the value of the step before. Keep both properties when adding a step.
    const Step steps[]{ { "2x", 31 }, { "4x", 38 }, { "1x", 0 }, { "4x", 38 }, { "2x", 31 }, { "1x", 0 } };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto plugin = load (rate, 512);
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (plugin->getLatencySamples(), 0) << "before activation";

        plugin->prepareToPlay (rate, 512);
        EXPECT_EQ (plugin->getLatencySamples(), 0);

        for (const auto& step : steps)
        {
            setValue (*plugin, "oversampling", step.choice);
            EXPECT_TRUE (waitForLatency (*plugin, step.latency, 512)) << step.choice << ": latency " << plugin->getLatencySamples();
        }

        plugin->releaseResources();
    }
}

TEST_F (HostLifecycle, KeepsAChoiceMadeBeforeActivation)
{
    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    setValue (*plugin, "oversampling", "4x");
    // Gives a deferred latency change time to appear; without the wait, the 0 below could merely
    // mean that nothing had run yet.
    pumpMessages (100);
    EXPECT_EQ (plugin->getLatencySamples(), 0) << "nothing to delay before the plug-in is prepared";

    plugin->prepareToPlay (48000.0, 512);
    // The choice is not set again after prepareToPlay, so 38 can come only from the value set
    // before it.
    EXPECT_TRUE (waitForLatency (*plugin, 38, 512));
    plugin->releaseResources();
}

TEST_F (HostLifecycle, SurvivesInstancesComingAndGoingRepeatedly)
{
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;

    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        auto first = load (48000.0, 512);
        ASSERT_NE (first, nullptr);

        // Rounds 0, 3, 6 and 9 end here, and leaving the scope destroys the instance.
        if (round % 3 == 0)
            continue; // never prepared, as a host's scan does it

        auto second = load (44100.0, 256);
        ASSERT_NE (second, nullptr);

        first->prepareToPlay (48000.0, 512);
        if (round % 2 == 0)
            setValue (*first, "oversampling", "4x");

        for (int block = 0; block < 8; ++block)
        {
            // Refilled for each block, since processBlock overwrites its input. The phase runs on
            // across blocks (block 1 starts at n = 512), so the sine has no jump at the seams.
            for (int channel = 0; channel < 2; ++channel)
                for (int n = 0; n < 512; ++n)
                    audio.setSample (channel, n, 0.3f * std::sin (0.01f * (float) (n + 512 * block)));
            first->processBlock (audio, midi);
            ASSERT_TRUE (allFiniteAndBelow (audio, 4.0f));
        }
        pumpMessages (5);

        // Gone in either order, one of them still active.
        if (round % 2 == 0)
        {
            // Rounds 2, 4, 8 and 10: the instance set to 4x is destroyed without releaseResources,
            // while the second, never prepared, is still alive.
            first.reset();
            second.reset();
        }
        else
        {
            second.reset();
            first->releaseResources();
            first.reset();
        }
    }
}

TEST_F (HostLifecycle, KeepsADiagnosticsSessionWhileAnInstanceLives)
{
    const auto logs = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelvoran Audio/Logs");
    // Searches the folder anew on each call, so every check below sees the files of that moment.
    const auto sessionFiles = [&logs] { return logs.getChildFile ("sessions").findChildFiles (juce::File::findFiles, false, "*.run"); };

    // The counts below start from zero, so no other instance may hold a session in this process.
    ASSERT_TRUE (sessionFiles().isEmpty());

    auto first = load();
    ASSERT_NE (first, nullptr);
    ASSERT_EQ (sessionFiles().size(), 1);
    EXPECT_TRUE (sessionFiles()[0].loadFileAsString().contains ("orvex 1.0.0"));

    auto second = load();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (sessionFiles().size(), 1) << "one session file per host process";

    first.reset();
    EXPECT_EQ (sessionFiles().size(), 1) << "the second instance still lives";

    second.reset();
    EXPECT_TRUE (sessionFiles().isEmpty()) << "the last instance to go ends the session cleanly";

    // Read only after the last instance has gone, because the end of the session is among the
    // entries expected.
    const auto log = logs.getChildFile ("diagnostics.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("start: version 1.0.0")) << log;
    EXPECT_TRUE (log.contains ("end (clean)")) << log;
    EXPECT_FALSE (log.contains ("ERROR")) << log;
}
} // namespace
} // namespace orvex::hosttest
