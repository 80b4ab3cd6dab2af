// Audio through the hosted plug-in under the conditions a DAW creates: every common rate, block
// sizes from 1 to 4096 samples, automation of every parameter on every block, processing on a
// thread of its own, and blocks larger than the host announced; the plug-in's process call uses no
// heap at any block size.
#include "HostFixture.h"

#include "tests/helpers/RealtimeWatch.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace orvex::hosttest
{
namespace
{
/** A mix of a low tone, a high tone and noise, with a loud burst now and then. */
void fillTestSignal (juce::AudioBuffer<float>& audio, double sampleRate, std::mt19937& random, int offset)
{
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            const double t = (offset + n) / sampleRate;
            const float burst = ((offset + n) / 4096) % 5 == 0 ? 3.0f : 1.0f;
            const float value = 0.4f * (float) std::sin (2.0 * 3.141592653589793 * 55.0 * t) +
                                0.2f * (float) std::sin (2.0 * 3.141592653589793 * 5000.0 * t + channel) + noise (random);
            audio.setSample (channel, n, burst * value);
        }
    }
}

/** Moves every parameter of the plug-in (not the host bypass) to a random value. */
void automateEverything (juce::AudioPluginInstance& plugin, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto& list = plugin.getParameters();
    for (int i = 0; i < 17 && i < list.size(); ++i)
        list[i]->setValue (unit (random));
}

class HostProcessing : public HostedOrvex
{
};

/** The oversized blocks that the diagnostics log reports in its new part: how many, and the largest. */
std::pair<int, int> oversizedBlocksLogged (const juce::String& log)
{
    int count = 0, largest = 0;
    for (const auto& line : juce::StringArray::fromLines (log))
    {
        const auto from = line.indexOf ("the host sent ");
        if (from < 0 || !line.contains (" blocks larger than announced (up to "))
            continue;
        count += line.substring (from + 14).getIntValue();
        largest = std::max (largest, line.fromFirstOccurrenceOf ("(up to ", false, false).getIntValue());
    }
    return { count, largest };
}

juce::String diagnosticsLog()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kelvoran Audio/Logs/diagnostics.log")
        .loadFileAsString();
}

TEST_F (HostProcessing, StaysFiniteAtEveryRateAndBlockSizeWithAutomationOnEveryBlock)
{
    const int blockSizes[]{ 1, 2, 3, 16, 31, 64, 100, 256, 511, 512, 1000, 2048, 4096 };
    std::mt19937 random (7);

    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto plugin = load (rate, 4096);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, 4096);

        juce::AudioBuffer<float> audio (2, 4096);
        juce::MidiBuffer midi;
        int position = 0;

        for (int round = 0; round < 3; ++round)
        {
            for (const int size : blockSizes)
            {
                audio.setSize (2, size, false, false, true);
                fillTestSignal (audio, rate, random, position);
                automateEverything (*plugin, random);
                plugin->processBlock (audio, midi);
                position += size;

                ASSERT_TRUE (allFiniteAndBelow (audio, 100.0f)) << "block of " << size;
            }

            pumpMessages (5); // let an oversampling change take effect
        }

        plugin->releaseResources();
    }
}

TEST_F (HostProcessing, RunsBlocksOfOneSampleAndOfTheAnnouncedMaximum)
{
    for (const int size : { 1, 4096 })
    {
        SCOPED_TRACE (size);
        auto plugin = load (48000.0, size);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, size);

        for (const char* choice : { "1x", "2x", "4x" })
        {
            setValue (*plugin, "oversampling", choice);
            setValue (*plugin, "punch", "70");
            pumpMessages (20);

            std::mt19937 random (3);
            juce::AudioBuffer<float> audio (2, 24000);
            fillTestSignal (audio, 48000.0, random, 0);
            orvex::hostkit::processInBlocks (*plugin, audio, size, [&] (int, int) { automateEverything (*plugin, random); });

            EXPECT_TRUE (allFiniteAndBelow (audio, 100.0f)) << choice;
        }

        plugin->releaseResources();
    }
}

TEST_F (HostProcessing, ProcessesOnAThreadOtherThanTheMessageThread)
{
    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    std::atomic<bool> finite{ true };
    std::atomic<int> blocksDone{ 0 };
    constexpr int totalBlocks = 600;

    std::thread audioThread (
        [&]
        {
            juce::AudioBuffer<float> audio (2, 512);
            juce::MidiBuffer midi;
            std::mt19937 random (11);
            for (int block = 0; block < totalBlocks; ++block)
            {
                fillTestSignal (audio, 48000.0, random, block * 512);
                plugin->processBlock (audio, midi);
                if (!allFiniteAndBelow (audio, 100.0f))
                    finite = false;
                blocksDone = block + 1;
            }
        });

    // Meanwhile the message thread does what an editor and the host's automation do.
    const char* choices[]{ "2x", "4x", "1x" };
    int turn = 0;
    pumpUntil (
        [&]
        {
            setValue (*plugin, "oversampling", choices[turn++ % 3]);
            setValue (*plugin, "mix", juce::String (turn % 100));
            return blocksDone.load() >= totalBlocks;
        },
        120000);

    audioThread.join();
    EXPECT_EQ (blocksDone.load(), totalBlocks);
    EXPECT_TRUE (finite.load());

    setValue (*plugin, "oversampling", "4x");
    EXPECT_TRUE (waitForLatency (*plugin, 38, 512)) << "the switch still works afterwards";
    plugin->releaseResources();
}

TEST_F (HostProcessing, BlocksOfAnySizeAreProcessedWholeWithTheChannelsApartAndNoHeapCall)
{
    // Prepared for 512 samples, the host sends blocks of one sample, of odd sizes, of the announced
    // size and larger, each with parameter changes: a tone on the left, silence on the right. The
    // result must be what the same audio gives in blocks of 512, the log must count each larger block
    // once, and the plug-in's process call must neither allocate nor free memory.
    // The log writes one text at most three times in ten minutes: the layouts end on different sizes,
    // and a repeated run of this test in one process on sizes of its own.
    static int earlierRuns = 0;
    const int shorter = 8 * earlierRuns++;

    struct Case
    {
        const char* what;
        juce::AudioChannelSet layout;
        bool separateBuffers;
        int largestBlock;
    };
    const Case cases[] = {
        { "stereo, in place", juce::AudioChannelSet::stereo(), false, 4096 - shorter },
        { "stereo, separate input and output", juce::AudioChannelSet::stereo(), true, 4096 - shorter },
        { "mono, in place", juce::AudioChannelSet::mono(), false, 3000 - shorter },
        { "mono, separate input and output", juce::AudioChannelSet::mono(), true, 3000 - shorter },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto logBefore = diagnosticsLog().length();
        {
            auto plugin = load (48000.0, 512);
            auto reference = load (48000.0, 512);
            ASSERT_TRUE (plugin != nullptr && reference != nullptr);
            for (auto* instance : { plugin.get(), reference.get() })
            {
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (c.layout);
                layout.outputBuses.add (c.layout);
                ASSERT_TRUE (instance->setBusesLayout (layout));
                instance->prepareToPlay (48000.0, 512);
            }
            const int channels = c.layout.size();
            Vst3Processor direct (*plugin, channels, 4096);
            ASSERT_TRUE (direct.isValid());

            int position = 0, blockNumber = 0;
            for (const int size : { 520, 600, c.largestBlock, 1, 17, 511, 512 })
            {
                SCOPED_TRACE (size);
                juce::AudioBuffer<float> audio (channels, size);
                audio.clear();
                for (int n = 0; n < size; ++n)
                    audio.setSample (0, n,
                                     0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (position + n) / 48000.0));
                position += size;

                // Automation within the block: the plug-in takes each parameter's last point, the
                // reference the same values through its host before its first block of 512.
                BlockParameterChanges changes;
                const double punch = 0.2 + 0.1 * (blockNumber % 5), mix = 1.0 - 0.05 * (blockNumber % 3);
                ++blockNumber;
                ASSERT_TRUE (changes.add ("punch", 0, 0.9) && changes.add ("punch", size - 1, punch) && changes.add ("mix", size / 2, mix));
                parameter (*reference, "punch").setValue ((float) punch);
                parameter (*reference, "mix").setValue ((float) mix);

                auto expected = audio;
                orvex::hostkit::processInBlocks (*reference, expected, 512);

                bool processed = false;
                std::string heapCalls;
                {
                    orvex::test::RealtimeWatch watch;
                    processed = direct.process (audio, c.separateBuffers, &changes);
                    if (watch.allocations() + watch.deallocations() > 0)
                        heapCalls = watch.describe();
                }
                ASSERT_TRUE (processed);
                EXPECT_EQ (heapCalls, "") << "the plug-in's process call used the heap";

                float difference = 0.0f;
                for (int channel = 0; channel < channels; ++channel)
                    for (int n = 0; n < size; ++n)
                        difference = std::max (difference, std::abs (audio.getSample (channel, n) - expected.getSample (channel, n)));
                EXPECT_LE (difference, 1.0e-6f) << "the block differs from the same audio in blocks of 512";

                if (size >= 100)
                {
                    EXPECT_GT (audio.getMagnitude (0, 0, size), 0.1f) << "the tone comes through";
                }
                if (channels == 2)
                {
                    EXPECT_LT (audio.getMagnitude (1, 0, size), 1.0e-4f) << "the silent channel stays silent";
                }
            }

            plugin->releaseResources();
            reference->releaseResources();
        }

        // Both instances are gone, so the session has made its last report.
        const auto log = diagnosticsLog().substring (logBefore);
        const auto [count, largest] = oversizedBlocksLogged (log);
        EXPECT_EQ (count, 3) << "each block once\n" << log;
        EXPECT_EQ (largest, c.largestBlock);
    }
}
} // namespace
} // namespace orvex::hosttest
