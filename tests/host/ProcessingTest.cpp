// Audio through the hosted plug-in under the conditions a DAW creates: every common rate, block
// sizes from 1 to 4096 samples, automation of every parameter on every block, and processing on a
// thread of its own.
#include "HostFixture.h"

#include <atomic>
#include <random>
#include <thread>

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
} // namespace
} // namespace orvex::hosttest
