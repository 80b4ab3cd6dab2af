// The processor's life: a new instance, the channel layouts it takes, the oversampling switch with
// its latency report, preparation, releasing resources and the shutting-down gate.
#include "ProcessorTestSupport.h"

#include "helpers/TempFolder.h"
#include "support/DiagSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace orvex::test
{
namespace
{
using Access = OrvexAudioProcessorTestAccess;

// Drives a real processor through the calls a host makes and checks the outcome through its public
// methods and through the test access struct, which reads private lifecycle fields. An
// oversampling choice travels in stages: parameterChanged stores the requested index and triggers
// an asynchronous update, then that update or the next prepareToPlay makes it the prepared index
// and reports the latency. Tests that look at the result therefore pump the message loop, call
// handleUpdateNowIfNeeded or prepare first. The diagnostics session state is shared by the
// processors of the process, so it is read under its lock.
TEST (ProcessorIdentity, ANewProcessorIsAnUnpreparedStereoEffectAtItsDefaults)
{
    OrvexAudioProcessor p;

    EXPECT_EQ (p.getName(), "Orvex");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    EXPECT_EQ (p.currentPresetName, "INIT");
    EXPECT_EQ (p.currentPresetFile, juce::File());
    EXPECT_EQ (Access::requested (p), 0);
    EXPECT_EQ (Access::active (p), 0);
    EXPECT_EQ (Access::display (p), 0);
    // -1 means that neither a preparation nor a switch has happened yet. It has to differ from 0,
    // which is a valid index.
    EXPECT_EQ (Access::prepared (p), -1);
    EXPECT_FALSE (Access::bypassEngaged (p));
    // Oversamplers come into being in prepareToPlay, so even the slot of the default index is
    // still empty.
    EXPECT_FALSE (Access::oversamplerExists (p, 0));
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");
    EXPECT_EQ (p.getParameters().size(), 17);
}

TEST (ProcessorIdentity, ParametersStartAtTheirDefaultsAndMapTheirMiddleToTheDefault)
{
    OrvexAudioProcessor p;

    struct Expected
    {
        const char* id;
        float plainDefault;
        // True where the normalised value 0.5 converts to the default, as for "tapeRolloff", whose
        // middle has to land on 12000 although that is not a round fraction of a linear scale.
        bool defaultAtMiddle;
    };
    const Expected expected[]{ { "subBoost", 0.0f, false },  { "warmth", 0.0f, false },      { "punch", 0.0f, false },
                               { "luster", 0.0f, false },    { "air", 0.0f, false },         { "inputGain", 0.0f, true },
                               { "outputGain", 0.0f, true }, { "mix", 100.0f, false },       { "oversampling", 0.0f, false },
                               { "bypass", 0.0f, false },    { "tapeBias", 35.0f, false },   { "tapeRolloff", 12000.0f, true },
                               { "xLowFreq", 200.0f, true }, { "xHighFreq", 3500.0f, true }, { "widthBassMono", 120.0f, true },
                               { "airFreq", 8000.0f, true }, { "outCeiling", -0.5f, false } };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        EXPECT_FLOAT_EQ (rawParameter (p, e.id), e.plainDefault);
        if (e.defaultAtMiddle)
        {
            // The range turns 0.5 back into a plain value through the parameter's own mapping. A
            // changed limit or skew moves that result away from the default, and the tolerance of
            // half a unit leaves room for rounding and for the parameter's steps.
            EXPECT_NEAR (p.parameters.getParameterRange (e.id).convertFrom0to1 (0.5f), e.plainDefault, 0.5f);
        }
    }
}

TEST (ProcessorIdentity, ConstructionAndDestructionWithoutPreparationEndTheSessionCleanly)
{
    // The log's repeat suppression keeps only the first few "start" and "end" lines of a process,
    // so they are looked for only while this test is the process's first to make a processor.
    const bool firstSessions = !diagnosticsLog().contains ("start: version");
    // The log belongs to the whole process and may already hold lines of earlier tests, so the
    // checks below look at the text added after this length.
    const auto logBefore = diagnosticsLog().length();

    juce::File runFile;
    for (int i = 0; i < 3; ++i)
    {
        OrvexAudioProcessor p;
        // Declared after p, the lock is released before p is destroyed at the end of the round, so
        // the destructor ends its session without this scope still holding the lock.
        const juce::ScopedLock lock (Kelvoran::Diag::sessionState().lock);
        runFile = Kelvoran::Diag::sessionState().runFile;
        EXPECT_TRUE (runFile.existsAsFile()) << "a living instance has its session file";
    }

    const auto log = diagnosticsLog().substring (logBefore);
    if (firstSessions)
    {
        EXPECT_TRUE (log.contains ("start: version 1.0.0")) << log;
        EXPECT_TRUE (log.contains ("end (clean)")) << log;
    }
    EXPECT_FALSE (log.contains ("ERROR")) << log;

    // A clean end takes the session file away: nothing is left to report as an unclean end.
    EXPECT_FALSE (runFile.exists()) << runFile.getFullPathName();
    const juce::ScopedLock lock (Kelvoran::Diag::sessionState().lock);
    // Three constructions and three destructions must balance. A count left above zero would mean
    // that an instance did not sign off.
    EXPECT_EQ (Kelvoran::Diag::sessionState().sessionCount, 0);
}

// A layout passes when it has one input and one output bus of the same set, and that set is mono
// or stereo. Equal sets are not enough, as the 5.1 row shows, and neither are two permitted sets
// that differ.
TEST (ProcessorBuses, TakesMonoOrStereoWithEqualInputAndOutputOnly)
{
    OrvexAudioProcessor p;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Builds a layout from two lists of channel sets. An empty list gives no bus at all, which is
    // a different case from a bus that exists but is disabled, and the table tests both.
    const auto layout = [] (std::initializer_list<juce::AudioChannelSet> in, std::initializer_list<juce::AudioChannelSet> out)
    {
        juce::AudioProcessor::BusesLayout l;
        for (const auto& set : in)
            l.inputBuses.add (set);
        for (const auto& set : out)
            l.outputBuses.add (set);
        return l;
    };

    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    const Case cases[]{
        { "mono in and out", layout ({ mono }, { mono }), true },
        { "stereo in and out", layout ({ stereo }, { stereo }), true },
        { "mono in, stereo out", layout ({ mono }, { stereo }), false },
        { "stereo in, mono out", layout ({ stereo }, { mono }), false },
        { "5.1 in and out", layout ({ juce::AudioChannelSet::create5point1() }, { juce::AudioChannelSet::create5point1() }), false },
        { "no input bus, stereo out", layout ({}, { stereo }), false },
        { "stereo in, no output bus", layout ({ stereo }, {}), false },
        { "disabled input, stereo out", layout ({ juce::AudioChannelSet::disabled() }, { stereo }), false },
        { "no buses at all", layout ({}, {}), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

//==================================================================================================
class OversamplingSwitch : public ::testing::Test
{
protected:
    // The listener is attached before any preparation, so latencyChanges counts from the very
    // first report.
    OversamplingSwitch() { p.addListener (&listener); }
    // The listener has to be detached here: members are destroyed in reverse order, so listener
    // goes before p, and p would otherwise keep a pointer to a dead object during its own
    // destruction.
    ~OversamplingSwitch() override { p.removeListener (&listener); }

    /** Chooses the oversampling item and lets the message loop apply it. */
    void choose (int index)
    {
        // Goes through the real parameter, so a value equal to the current one may cause no
        // callback and leave nothing to wait for. An ASSERT that fails in this helper leaves the
        // helper, not the calling test.
        setParameter (p, "oversampling", (float) index);
        ASSERT_TRUE (pumpUntil ([this] { return !p.isUpdatePending(); }, 10000));
    }

    OrvexAudioProcessor p;
    LatencyListener listener;
};

TEST_F (OversamplingSwitch, ListenerRoundsAndLimitsTheRequestedIndex)
{
    struct Case
    {
        float value;
        int index;
    };
    // Halves round up (0.5 gives 1, 1.5 gives 2) and finite values are limited to 0 to 2, so 7
    // gives 2. Infinity is not limited to 2 but falls back to 0 like NaN, so the finite check has
    // to come before the limiting.
    const Case cases[]{ { 1.5f, 2 },
                        { 0.49f, 0 },
                        { -1.0f, 0 },
                        { 7.0f, 2 },
                        { 1.0f, 1 },
                        { 0.5f, 1 },
                        { std::numeric_limits<float>::quiet_NaN(), 0 },
                        { std::numeric_limits<float>::infinity(), 0 } };

    for (const auto& c : cases)
    {
        // Calls the listener directly, because a parameter would bring values such as -1 or NaN
        // into its range before the listener saw them.
        p.parameterChanged ("oversampling", c.value);
        EXPECT_EQ (Access::requested (p), c.index) << c.value;
        EXPECT_TRUE (p.isUpdatePending());
    }
}

TEST_F (OversamplingSwitch, BypassFlagFollowsHalfWayAndTriggersNoSwitch)
{
    // The threshold is 0.5 inclusive: 0.5 engages the bypass and 0.4999 releases it. The flag
    // changes inside the call itself, with no asynchronous update to wait for.
    p.parameterChanged ("bypass", 0.5f);
    EXPECT_TRUE (Access::bypassEngaged (p));
    EXPECT_TRUE (p.isBypassed());
    p.parameterChanged ("bypass", 0.4999f);
    EXPECT_FALSE (Access::bypassEngaged (p));
    EXPECT_FALSE (p.isUpdatePending());

    p.parameterChanged ("punch", 2.0f);
    p.parameterChanged ("Oversampling", 2.0f); // ids are compared exactly
    EXPECT_EQ (Access::requested (p), 0);
    EXPECT_FALSE (Access::bypassEngaged (p));
    EXPECT_FALSE (p.isUpdatePending());
}

TEST_F (OversamplingSwitch, BeforePreparationTheSwitchRecordsTheIndexAndTheNextPreparationUsesIt)
{
    choose (2);
    EXPECT_EQ (Access::active (p), 2);
    EXPECT_EQ (Access::display (p), 2);
    // The switch marks the index as prepared although nothing has been built, so a prepared value
    // of 0 or more does not prove that oversamplers exist.
    EXPECT_EQ (Access::prepared (p), 2);
    EXPECT_EQ (p.getOversamplingIndex(), 2);
    EXPECT_EQ (p.getLatencySamples(), 0) << "no oversampler exists yet";

    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (Access::prepared (p), 2);
    // The latency counts samples at the host's rate and is the same 38 at 44100 Hz here as at
    // 48000 Hz in the tests below.
    EXPECT_EQ (p.getLatencySamples(), 38);
    // The dry path has to be delayed by exactly the reported latency, otherwise dry and wet
    // signals would be out of step when mixed.
    EXPECT_EQ (Access::dryDelay (p), 38.0f);
}

TEST_F (OversamplingSwitch, SwitchingWhilePreparedReportsEachLatencyOnceAndAnUnchangedChoiceNothing)
{
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getLatencySamples(), 0);
    ASSERT_EQ (listener.latencyChanges, 0);

    struct Step
    {
        int index;
        int latency;
    };
    // Neighbouring steps differ, and the first differs from the default 0, so each one causes a
    // real switch. The sequence goes up, down, to no oversampling and back, giving latencies of
    // 38, 31, 0 and 31.
    for (const auto& step : { Step{ 2, 38 }, Step{ 1, 31 }, Step{ 0, 0 }, Step{ 1, 31 } })
    {
        SCOPED_TRACE (step.index);
        const int before = listener.latencyChanges;
        choose (step.index);
        EXPECT_EQ (Access::active (p), step.index);
        EXPECT_EQ (Access::display (p), step.index);
        EXPECT_EQ (Access::prepared (p), step.index);
        EXPECT_EQ (p.getLatencySamples(), step.latency);
        EXPECT_EQ (Access::dryDelay (p), (float) step.latency);
        // Exactly one report per step: going from 38 to 31 must not pass through a reported 0 on
        // the way, since a host may restart its audio for each change.
        EXPECT_EQ (listener.latencyChanges, before + 1);
    }

    // The same choice again: the update runs and does nothing.
    const int before = listener.latencyChanges;
    // Calls the listener directly, since setting the parameter to the value it already has might
    // not reach the listener.
    p.parameterChanged ("oversampling", 1.0f);
    ASSERT_TRUE (pumpUntil ([this] { return !p.isUpdatePending(); }, 10000));
    EXPECT_EQ (listener.latencyChanges, before);
    EXPECT_EQ (p.getLatencySamples(), 31);
}

TEST_F (OversamplingSwitch, ManyRequestsBeforeTheMessageLoopRunsCollapseIntoTheLast)
{
    p.prepareToPlay (48000.0, 512);
    for (const float value : { 2.0f, 1.0f, 2.0f, 0.0f, 1.0f })
        p.parameterChanged ("oversampling", value);

    ASSERT_TRUE (pumpUntil ([this] { return !p.isUpdatePending(); }, 10000));
    EXPECT_EQ (Access::prepared (p), 1);
    // One pending update stands for the five requests and reads the last stored index, so the
    // latency goes from 0 to 31 in one report. Applied one by one, they would give 38, 31, 38, 0
    // and 31, which is five reports.
    EXPECT_EQ (listener.latencyChanges, 1);
    EXPECT_EQ (p.getLatencySamples(), 31);
}

TEST_F (OversamplingSwitch, ReleasingResourcesDropsAPendingSwitchButTheNextPreparationHonoursIt)
{
    p.prepareToPlay (48000.0, 512);
    p.parameterChanged ("oversampling", 2.0f);
    p.releaseResources();
    EXPECT_FALSE (p.isUpdatePending());
    // The cancelled update never ran, so the chain is still prepared for 0, while the stored
    // request keeps its 2 for the next preparation.
    EXPECT_EQ (Access::prepared (p), 0);

    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (Access::prepared (p), 2);
    EXPECT_EQ (p.getLatencySamples(), 38);
}

TEST (OversamplingSwitchThreads, APreparationOnTheHostsThreadNeverOverlapsASwitch)
{
    // A VST3 host activates the plug-in on a thread of its own while the plug-in's message thread
    // may be applying a switch; when the two overlap, one rebuilds the chain's buffers under the
    // other (a crash in this build, a heap error under the address sanitizer).
    OrvexAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    std::atomic<bool> hostDone{ false };
    std::thread host (
        [&]
        {
            for (int i = 0; i < 1000; ++i)
            {
                // Rate and block size change with different periods (2 and 3), so six rounds go
                // through the four combinations and neighbouring rounds differ in at least the
                // rate. Buffers and filters therefore have to be set up anew while the other
                // thread switches.
                p.prepareToPlay (i % 2 == 0 ? 96000.0 : 44100.0, i % 3 == 0 ? 1024 : 256);
                if (i % 7 == 0)
                    p.releaseResources();
            }
            hostDone = true;
        });

    // This thread plays the message thread. The requests cycle through 1, 2 and 0, and the loop
    // runs as long as the host thread works, so both sides stay busy for the whole test.
    for (int request = 1; !hostDone; ++request)
    {
        p.parameterChanged ("oversampling", (float) (request % 3));
        // Runs a pending update at once on this thread instead of waiting for the message loop.
        // The host's releaseResources may have cancelled it in between, in which case nothing
        // runs.
        p.handleUpdateNowIfNeeded();
    }
    // The join comes before the checks, because preparedOversampling and the dry delay are read
    // without synchronisation, and before p is destroyed, because the thread uses it.
    host.join();

    // Whichever came last, the chain is prepared for the last choice and its latency is reported.
    p.parameterChanged ("oversampling", 2.0f);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (Access::prepared (p), 2);
    EXPECT_EQ (Access::dryDelay (p), (float) p.getLatencySamples());

    // The host's last round, i = 999, prepared 44100 Hz with blocks of 1024, so a block of 256
    // fits. Processing it shows that the buffers left behind by the race are usable.
    juce::AudioBuffer<float> audio (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 256; ++n)
            audio.setSample (c, n, 0.5f * (float) std::sin (0.05 * n));
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    EXPECT_TRUE (allFinite (audio));
}

/** A host that answers a latency change by preparing the plug-in again on a thread of its own and
    waits for that (with a time limit here, where a real host would wait for ever). */
struct ReactivatingHost : juce::AudioProcessorListener
{
    explicit ReactivatingHost (OrvexAudioProcessor& processorToPrepare)
        : processor (processorToPrepare)
    {
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other kinds of change are ignored, and so is a second latency change: assigning to a
        // std::thread that is still joinable would end the program.
        if (!details.latencyChanged || hostThread.joinable())
            return;

        hostThread = std::thread (
            [this]
            {
                processor.prepareToPlay (44100.0, 256);
                prepared.signal();
            });
        // Waits inside the notification, as such a host does. If the processor still held a lock
        // that prepareToPlay needs, the new thread could not finish and the wait would run out and
        // return false.
        finishedInTime = prepared.wait (10000);
    }

    OrvexAudioProcessor& processor;
    std::thread hostThread;
    juce::WaitableEvent prepared;
    bool finishedInTime = false;
};

TEST (OversamplingSwitchThreads, AHostThatPreparesAgainWhenTheLatencyChangesIsNotBlocked)
{
    // The latency reaches the host from the switch on the message thread and from the preparation
    // itself; in both, the host's own preparation must get through while the notification waits.
    for (const bool fromSwitch : { true, false })
    {
        SCOPED_TRACE (fromSwitch ? "switch" : "preparation");
        OrvexAudioProcessor p;
        // Prepared before the listener is attached, so the latency change that reaches the host is
        // the one from the switch, from 0 to 38.
        if (fromSwitch)
            p.prepareToPlay (48000.0, 512);
        else
            p.parameterChanged ("oversampling", 2.0f);

        ReactivatingHost host (p);
        p.addListener (&host);
        if (fromSwitch)
        {
            p.parameterChanged ("oversampling", 2.0f);
            p.handleUpdateNowIfNeeded();
        }
        else
        {
            // With no preparation yet, this update just records index 2 and the latency stays 0.
            // The change to 38 then comes from the prepareToPlay that follows.
            p.handleUpdateNowIfNeeded();
            p.prepareToPlay (48000.0, 512);
        }
        p.removeListener (&host);

        ASSERT_TRUE (host.hostThread.joinable()) << "the latency change reached the host";
        host.hostThread.join(); // a blocked preparation gets through once the notification has returned
        EXPECT_TRUE (host.finishedInTime);

        // The host's preparation came last: the chain runs at its rate and the reported latency is the
        // one the dry path uses.
        EXPECT_EQ (Access::sampleRate (p), 44100.0);
        EXPECT_EQ (Access::prepared (p), 2);
        EXPECT_EQ (p.getLatencySamples(), 38);
        EXPECT_EQ (Access::dryDelay (p), 38.0f);
    }
}

//==================================================================================================
TEST (ProcessorPreparation, RaisesTinyBlocksAndNotesWhatTheHostAnnounced)
{
    OrvexAudioProcessor p;
    p.prepareToPlay (44100.0, 8);

    EXPECT_EQ (Access::maxBlockSize (p), 16);
    // The session keeps the raised size of 16, while the log line checked below keeps the 8 that
    // the host really passed.
    EXPECT_EQ (p.diagSession->announcedBlockSize.load(), 16);
    EXPECT_EQ (p.diagSession->sampleRate.load(), 44100.0);
    EXPECT_EQ (Access::sampleRate (p), 44100.0);
    EXPECT_EQ (Access::channelCount (p), 2);
    // Preparation fills the slots for the three indices, not just the one in use.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (Access::oversamplerExists (p, i));

    const juce::ScopedLock lock (Kelvoran::Diag::sessionState().lock);
    const auto& notes = Kelvoran::Diag::sessionState().lastNoted;
    ASSERT_FALSE (notes.isEmpty());
    // The note is compared by its ending, because other text may stand in front of the tag. The
    // ASSERT above protects the index size() - 1 from an empty list.
    EXPECT_TRUE (notes[notes.size() - 1].endsWith ("[orvex] prepareToPlay 44100 Hz / 8 samples, 2 channels")) << notes[notes.size() - 1];
}

TEST (ProcessorPreparation, ReplacesAnUnusableRateButRecordsItAsAnnounced)
{
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (rate);
        OrvexAudioProcessor p;
        p.prepareToPlay (rate, 512);

        EXPECT_EQ (Access::sampleRate (p), 48000.0);
        const double recorded = p.diagSession->sampleRate.load();
        // NaN is not equal to itself, so that case needs its own comparison.
        EXPECT_TRUE (recorded == rate || (std::isnan (rate) && std::isnan (recorded)));

        juce::AudioBuffer<float> audio (2, 512);
        audio.clear();
        juce::MidiBuffer midi;
        p.processBlock (audio, midi);
        // The chain has to work at the replacement rate: silence goes in and exact silence has to
        // come out.
        EXPECT_EQ (audio.getMagnitude (0, 512), 0.0f);
    }

    OrvexAudioProcessor p;
    p.prepareToPlay (0.0, 512);
    const juce::ScopedLock lock (Kelvoran::Diag::sessionState().lock);
    const auto& notes = Kelvoran::Diag::sessionState().lastNoted;
    EXPECT_TRUE (notes[notes.size() - 1].endsWith ("prepareToPlay 0 Hz / 512 samples, 2 channels")) << notes[notes.size() - 1];
}

TEST (ProcessorPreparation, TakesTheChannelCountOfAMonoLayout)
{
    OrvexAudioProcessor p;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (mono));

    // The channel count is taken from the layout in force at this call, so the layout has to be
    // set first. Without it the count would be the default 2.
    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (Access::channelCount (p), 1);
}

TEST (ProcessorRelease, WorksBeforeAnyPreparationAndTwiceInARow)
{
    OrvexAudioProcessor unprepared;
    unprepared.releaseResources();
    unprepared.releaseResources();
    EXPECT_EQ (Access::prepared (unprepared), -1);

    // Releasing once or twice leaves the same state: the same input then gives the same output.
    const auto run = [] (int releases)
    {
        OrvexAudioProcessor p;
        setParameter (p, "oversampling", 2.0f);
        setParameter (p, "punch", 60.0f);
        setParameter (p, "warmth", 40.0f);
        setParameter (p, "mix", 70.0f);
        // The result is not asserted, because gtest's ASSERT macros cannot be used in a lambda
        // that returns a value. The preparation that follows takes over the requested index in any
        // case.
        pumpUntil ([&p] { return !p.isUpdatePending(); }, 10000);
        p.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        const auto fill = [&audio] (int offset)
        {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 512; ++n)
                    audio.setSample (c, n, 0.5f * std::sin (0.03f * (float) (n + offset)));
        };

        // Ten blocks, or 5120 samples, fill the filters, delays and oversamplers, so that the
        // release has some state to act on.
        for (int block = 0; block < 10; ++block)
        {
            fill (block * 512);
            p.processBlock (audio, midi);
        }

        for (int i = 0; i < releases; ++i)
            p.releaseResources();

        // The second pass starts again at phase 0 and without a new preparation, so a difference
        // between the runs can come only from the number of releases.
        std::vector<float> out;
        for (int block = 0; block < 10; ++block)
        {
            fill (block * 512);
            p.processBlock (audio, midi);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + 512);
        }
        return out;
    };

    // Compared bit for bit, with no tolerance: both runs do the same arithmetic on the same input.
    EXPECT_EQ (run (1), run (2));
}

//==================================================================================================
TEST (ProcessorShutdown, OnceShuttingDownItStoresNoRequestAndOutputsSilence)
{
    OrvexAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.parameterChanged ("bypass", 1.0f);
    ASSERT_TRUE (p.isBypassed());

    Access::beginShutdown (p);

    p.parameterChanged ("oversampling", 2.0f);
    EXPECT_EQ (Access::requested (p), 0);
    EXPECT_FALSE (p.isUpdatePending());
    // Called directly, because the gate has left no pending update that would lead to it.
    p.handleAsyncUpdate();
    EXPECT_EQ (Access::prepared (p), 0);

    juce::AudioBuffer<float> audio (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 256; ++n)
            audio.setSample (c, n, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    // The processor is bypassed and the input is a constant 0.5, so silence shows that the
    // shutdown gate comes before the bypass path, which would pass the signal on.
    EXPECT_EQ (audio.getMagnitude (0, 256), 0.0f);

    EXPECT_EQ (p.getOversamplingIndex(), 0);
    EXPECT_TRUE (p.isBypassed());
}

TEST (ProcessorEditor, CreatesAnEditorForTheProcessor)
{
    OrvexAudioProcessor p;
    // createEditor hands over ownership, hence the unique_ptr. It is declared after p so that an
    // editor is destroyed before the processor it refers to.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &p);
    editor.reset();

    std::unique_ptr<juce::AudioProcessorEditor> again (p.createEditor());
    EXPECT_NE (again, nullptr) << "a later request gets a new editor";
}

TEST (ProcessorState, SavedStateComesBackWithTheOversamplingChoice)
{
    juce::MemoryBlock saved;
    {
        OrvexAudioProcessor p;
        setParameter (p, "punch", 42.5f);
        setParameter (p, "xLowFreq", 150.0f);
        setParameter (p, "oversampling", 1.0f);
        p.parameters.state.setProperty ("presetName", "DRUM GLUE", nullptr);
        p.getStateInformation (saved);
    }

    OrvexAudioProcessor restored;
    // Prepared before the restore, so the restored choice has to arrive through the asynchronous
    // switch and not through a later preparation.
    restored.prepareToPlay (48000.0, 512);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_FLOAT_EQ (rawParameter (restored, "punch"), 42.5f);
    EXPECT_FLOAT_EQ (rawParameter (restored, "xLowFreq"), 150.0f);
    EXPECT_EQ (restored.currentPresetName, "DRUM GLUE");
    EXPECT_EQ (Access::requested (restored), 1);
    ASSERT_TRUE (pumpUntil ([&] { return !restored.isUpdatePending(); }, 10000));
    EXPECT_EQ (restored.getLatencySamples(), 31);

    // Damaged data changes nothing.
    const char junk[] = "VC2!not a state at all";
    restored.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_FLOAT_EQ (rawParameter (restored, "punch"), 42.5f);
    EXPECT_EQ (restored.currentPresetName, "DRUM GLUE");
}
} // namespace
} // namespace orvex::test
