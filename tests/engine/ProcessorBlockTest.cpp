// Block handling around the chain: oversized host blocks split into chunks, output scrubbing,
// empty blocks, and the audio thread's real-time rules (no allocation, no lock of our own).
#include "ProcessorTestSupport.h"

#include "helpers/RealtimeWatch.h"
#include "helpers/TempFolder.h"
#include "support/DiagSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <random>
#include <thread>

namespace orvex::test
{
namespace
{
using Access = OrvexAudioProcessorTestAccess;

// The wave depends only on the channel and on n + offset, so blocks whose offset grows by their
// own length join into one continuous signal. The channel index shifts the phase of the slow sine
// alone, which makes the two channels differ, and the peak cannot exceed 0.7.
void fillSignal (juce::AudioBuffer<float>& audio, int offset)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            const float t = (float) (n + offset);
            audio.setSample (c, n, 0.5f * std::sin (0.021f * t + (float) c) + 0.2f * std::sin (0.6f * t));
        }
}

/** Every parameter of the processor at a random plain value within its range. */
void moveEveryParameter (OrvexAudioProcessor& p, std::mt19937& random, bool includeOversampling)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // The realtime test sets the factor itself and waits for the pending update to finish, so
        // a random move here would disturb the index it has just checked.
        if (!includeOversampling && ranged->getParameterID() == "oversampling")
            continue;
        // This setter takes a normalised value from 0 to 1, so one unit draw reaches the whole
        // range of a parameter whatever its plain units are.
        ranged->setValueNotifyingHost (unit (random));
    }
}

// Copies the channel into a vector, so that EXPECT_EQ compares every sample exactly, with no
// tolerance.
std::vector<float> channelData (const juce::AudioBuffer<float>& audio, int channel)
{
    return { audio.getReadPointer (channel), audio.getReadPointer (channel) + audio.getNumSamples() };
}

TEST (ProcessorBlocks, SilencesNonFiniteAndRunawayOutputAndCountsIt)
{
    const float bad[]{ std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1.0e6f, -1.0e6f };
    // Floats just below 1,000,000 lie 0.0625 apart, so 999999.9375 is the largest one under the
    // limit. Together with the 1.0e6f above, it pins the limit to the exact value: a magnitude of
    // one million is silenced, the next smaller float passes unchanged.
    const float good[]{ 999999.9375f, -999999.9375f, 0.5f, 0.0f };

    {
        // Unprepared, the chain leaves the audio as it is, so the scrub alone acts on it.
        OrvexAudioProcessor p;
        juce::AudioBuffer<float> audio (2, 9);
        for (int c = 0; c < 2; ++c)
        {
            // Only channel 0 gets the bad values, so the expected count is 5 and not 10.
            for (int i = 0; i < 5; ++i)
                audio.setSample (c, i, c == 0 ? bad[i] : 0.25f);
            for (int i = 0; i < 4; ++i)
                audio.setSample (c, 5 + i, good[i]);
        }

        juce::MidiBuffer midi;
        p.processBlock (audio, midi);

        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (audio.getSample (0, i), 0.0f) << bad[i];
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (audio.getSample (0, 5 + i), good[i]);
        // Shares its sample index with the NaN on channel 0: the scrub works per sample and leaves
        // the other channel alone.
        EXPECT_EQ (audio.getSample (1, 0), 0.25f);
    }

    // Read after the scope above has closed, when the processor is already destroyed.
    EXPECT_TRUE (diagnosticsLog().contains ("the output contained 5 samples that were NaN, infinite or absurdly large"))
        << diagnosticsLog();
}

TEST (ProcessorBlocks, CountsBlocksLargerThanAnnounced)
{
    {
        OrvexAudioProcessor p;
        p.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> audio (2, 1000);
        fillSignal (audio, 0);
        juce::MidiBuffer midi;
        p.processBlock (audio, midi);
        EXPECT_TRUE (allFinite (audio));
    }

    // The count is of host blocks, not of chunks: 1000 samples at a prepared size of 256 need four
    // chunks but are reported as one block.
    EXPECT_TRUE (diagnosticsLog().contains ("the host sent 1 blocks larger than announced (up to 1000 samples, announced 256)"))
        << diagnosticsLog();
}

TEST (ProcessorBlocks, SplitsAnOversizedBlockIntoChunksOfThePreparedSize)
{
    // A block larger than announced gives the same output as the host sending it in chunks of the
    // announced size: 1000 samples after a 256-sample preparation run as 256, 256, 256 and 232.
    struct Case
    {
        int prepared;
        int block;
        std::vector<int> chunks;
    };
    // 257 leaves a chunk of a single sample. The last case lists forty chunks of 100, which is
    // 4000 samples; the remaining 96 are handled after the loop.
    const Case cases[]{ { 256, 1000, { 256, 256, 256, 232 } }, { 256, 257, { 256, 1 } }, { 100, 4096, std::vector<int> (40, 100) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.block);
        OrvexAudioProcessor whole, chunked;
        for (auto* p : { &whole, &chunked })
        {
            setParameter (*p, "punch", 80.0f);
            setParameter (*p, "warmth", 50.0f);
            setParameter (*p, "air", 60.0f);
            setParameter (*p, "subBoost", 70.0f);
            setParameter (*p, "mix", 80.0f);
            p->prepareToPlay (44100.0, c.prepared);
        }

        juce::AudioBuffer<float> audio (2, c.block);
        fillSignal (audio, 0);
        // Must be copied before the processing below, which overwrites its buffer in place.
        juce::AudioBuffer<float> expected (audio);
        juce::MidiBuffer midi;

        whole.processBlock (audio, midi);

        int start = 0;
        for (const int size : c.chunks)
        {
            // Refers to the samples of expected from start on instead of copying them, so the
            // processed chunk lands directly in its place there.
            juce::AudioBuffer<float> chunk (expected.getArrayOfWritePointers(), 2, start, size);
            chunked.processBlock (chunk, midi);
            start += size;
        }
        if (start < c.block)
        {
            juce::AudioBuffer<float> rest (expected.getArrayOfWritePointers(), 2, start, c.block - start);
            chunked.processBlock (rest, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (channelData (audio, ch), channelData (expected, ch));
    }
}

TEST (ProcessorBlocks, TakesEmptyBlocks)
{
    OrvexAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> noSamples (2, 0);
    p.processBlock (noSamples, midi);
    juce::AudioBuffer<float> noChannels (0, 512);
    p.processBlock (noChannels, midi);

    // An ordinary block afterwards shows that the empty ones left the processor able to play on.
    juce::AudioBuffer<float> audio (2, 512);
    fillSignal (audio, 0);
    p.processBlock (audio, midi);
    EXPECT_TRUE (allFinite (audio));
}

//==================================================================================================
TEST (ProcessorRealtime, ProcessBlockStaysRealtimeSafeWhileEveryParameterMoves)
{
    OrvexAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    // The fixed seed repeats the same parameter moves on each run, so a failing block can be
    // reproduced.
    std::mt19937 random (5);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> audio (2, 1000);

    for (int index = 0; index < 3; ++index)
    {
        setParameter (p, "oversampling", (float) index);
        // The new factor takes effect through an asynchronous update, so the test lets it finish
        // before checking the index and starting the blocks.
        ASSERT_TRUE (pumpUntil ([&p] { return !p.isUpdatePending(); }, 10000));
        ASSERT_EQ (Access::prepared (p), index);

        for (int block = 0; block < 40; ++block)
        {
            // Host blocks of every size up to the announced one, and now and then a larger one.
            const int size = block % 10 == 9 ? 1000 : 1 + (block * 37) % 256;
            // The last argument keeps the existing allocation, which was made for 1000 samples.
            // Blocks 9, 19, 29 and 39 use all of it; block 7, for example, takes 1 + 259 % 256 = 4
            // samples.
            audio.setSize (2, size, false, false, true);
            fillSignal (audio, block * 256);
            moveEveryParameter (p, random, false);

            // Starts only after the resizing, filling and parameter moves, so that the watch
            // covers the audio call and not the test's own preparation.
            RealtimeWatch watch;
            p.processBlock (audio, midi);
            ASSERT_TRUE (watch.isClean()) << watch.describe() << ", oversampling " << index << ", block " << block << " of " << size;
        }
    }
}

TEST (ProcessorRealtime, ProcessBlockRunsWhileAnotherThreadHoldsTheDiagnosticsLock)
{
    OrvexAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    // The diagnostics keep the only lock of our own that an audio block could reach (notes, session
    // file); the audio thread must never wait for it.
    std::future<void> audioThread;
    bool finishedWhileHeld = false;
    {
        const juce::ScopedLock held (Kelvoran::Diag::sessionState().lock);

        // The explicit async policy forces a separate thread. A deferred task would not start
        // during wait_for, and its status would never be ready.
        audioThread = std::async (std::launch::async,
                                  [&p]
                                  {
                                      juce::AudioBuffer<float> audio (2, 512);
                                      juce::MidiBuffer midi;
                                      for (int block = 0; block < 200; ++block)
                                      {
                                          fillSignal (audio, block * 512);
                                          p.processBlock (audio, midi);
                                      }
                                  });

        // The bounded wait turns a blocked audio thread into a failed expectation: after 60
        // seconds the result stays false, and the end of the scope releases the lock.
        finishedWhileHeld = audioThread.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    }

    // Waits outside the lock's scope, so a thread that was blocked on the lock can still finish.
    // Waiting inside it would hang the test in just the case it is meant to detect.
    audioThread.wait();
    EXPECT_TRUE (finishedWhileHeld);
}
} // namespace
} // namespace orvex::test
