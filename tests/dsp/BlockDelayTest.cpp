/*
 * Holds the block delay to a plain model that stores every input sample and looks back by index.
 * The main test feeds the same noise to the block delay, the model and JUCE's delay line, through
 * changes of delay, resets and uneven block sizes, and then compares the three outputs sample by
 * sample. Within a segment the order is reset, then set the delay, then process. The other tests
 * cover channels that advance separately, channels outside the prepared range, repeated
 * preparation and real-time use.
 */
#include "engine/dsp/BlockDelay.h"
#include "helpers/Measure.h"
#include "helpers/RealtimeWatch.h"

#include <JuceHeader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace orvex;
using namespace orvex::test;

namespace
{
/** The delay written out plainly: every input sample since the last reset, and the output read
    from delay samples back, 0 before the reset. */
class HistoryDelay
{
public:
    HistoryDelay (int numChannels, int maximum)
        : history ((size_t) numChannels)
        , maxDelay (maximum)
    {
    }

    // Leaves the history alone, so after a change the output continues with real earlier input at
    // the new distance instead of a gap of silence.
    void setDelay (int samples) { delay = std::clamp (samples, 0, maxDelay); }

    // Forgets the input but keeps the delay, so the next delay samples out are 0.
    void reset()
    {
        for (auto& channel : history)
            channel.clear();
    }

    // Stores x before reading, so a delay of 0 returns x itself. With a delay of 10 the first ten
    // calls give 0, and the eleventh finds 11 samples stored and returns the one at index 0.
    float next (int channel, float x)
    {
        auto& h = history[(size_t) channel];
        h.push_back (x);
        // The size is made signed first; in unsigned arithmetic an index before the start would
        // wrap to a huge value and pass the test below.
        const auto back = (long) h.size() - 1 - delay;
        return back >= 0 ? h[(size_t) back] : 0.0f;
    }

private:
    std::vector<std::vector<float>> history;
    int maxDelay;
    int delay = 0;
};

struct Segment
{
    int delay;       // set at the start of the segment (limited by the delays)
    int length;      // samples in the segment
    bool resetFirst; // reset at the start of the segment
};

struct DelayCase
{
    std::string name;
    int maxDelay;
    std::vector<Segment> segments;
    std::vector<int> blockSizes; // taken in turn
};

// The processor prepares its delays for 4096 samples; the oversamplers' latencies lie far below.
const DelayCase delayCases[] = {
    { "none", 4096, { { 0, 20000, false } }, { 512 } },
    { "longest, blocks around the ring's size", 4096, { { 4096, 30000, false } }, { 1, 7, 4096, 5121, 5122, 9000, 333 } },
    { "latencies of a factor switch",
      4096,
      { { 38, 6000, false }, { 31, 6000, false }, { 0, 3000, false }, { 38, 4000, false } },
      { 512, 37, 1, 600 } },
    { "switch with the history cleared", 4096, { { 31, 5000, false }, { 38, 5000, true }, { 0, 5000, true } }, { 256 } },
    { "change to the longest and back", 4096, { { 5, 3000, false }, { 4096, 8000, false }, { 2, 9000, false } }, { 700, 4097, 64 } },
    { "beyond the limits", 64, { { 65, 3000, false }, { -3, 3000, false }, { 64, 2000, true } }, { 1, 63, 64, 65, 1089, 2000 } },
    { "a ring without a delay", 0, { { 0, 4000, false }, { 9, 4000, false } }, { 3, 1024, 1025, 2049 } },
};

juce::AudioBuffer<float> noiseBlock (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
    {
        // A different last argument for each channel gives the channels different noise, so
        // samples taken from the wrong channel would not match.
        const auto noise = makeNoise (length, 0.5, (unsigned) (70 + c));
        buffer.copyFrom (c, 0, noise.data(), length);
    }
    return buffer;
}
} // namespace

TEST (BlockDelay, GivesTheInputFromDelaySamplesBackThroughChangesAndResets)
{
    // Per case, in place and from one buffer into another: the block delay against the plain
    // history, and, where its limits are the same (a maximum of 3 or more), against the framework's
    // delay line driven sample by sample as the processor drove it before.
    constexpr int channels = 3;

    for (const auto& c : delayCases)
    {
        for (const bool inPlace : { true, false })
        {
            int total = 0;
            for (const auto& s : c.segments)
                total += s.length;

            const auto input = noiseBlock (channels, total);
            juce::AudioBuffer<float> output (channels, total);
            // JUCE leaves the samples of a new buffer uninitialised. Clearing gives any sample the
            // delay failed to write a known value; the other two buffers are filled completely by
            // the loop below.
            output.clear();
            juce::AudioBuffer<float> expected (channels, total);
            juce::AudioBuffer<float> framework (channels, total);

            BlockDelay delay;
            delay.prepare (channels, c.maxDelay);
            HistoryDelay model (channels, c.maxDelay);

            // Only the case with a maximum of 0 goes without this comparison. Its line still runs,
            // but the result is not looked at.
            const bool withFramework = c.maxDelay >= 3;
            juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> line (c.maxDelay);
            line.prepare ({ 48000.0, 512, (juce::uint32) channels });

            int pos = 0;
            // Carries on across segments, so a new segment takes the next size in the list rather
            // than starting again with the first.
            size_t nextBlock = 0;
            for (const auto& s : c.segments)
            {
                // All three are reset at the same sample and before the new delay is set, so each
                // starts the segment with an empty history.
                if (s.resetFirst)
                {
                    delay.reset();
                    model.reset();
                    line.reset();
                }

                delay.setDelay (s.delay);
                model.setDelay (s.delay);
                // Limited here to the range the other two apply themselves, so all three run with
                // the same delay: with a maximum of 64, a request for 65 becomes 64 and -3 becomes
                // 0.
                line.setDelay ((float) std::clamp (s.delay, 0, c.maxDelay));
                EXPECT_EQ (delay.getDelay(), std::clamp (s.delay, 0, c.maxDelay)) << c.name;

                for (const int end = pos + s.length; pos < end;)
                {
                    // Blocks are cut at the segment's end so that the delay changes at exactly
                    // that sample. With sizes 512, 37, 1 and 600, five rounds cover 5750 of 6000
                    // samples, the next 512 is cut to 250, and the following segment begins with
                    // 37.
                    const int n = std::min (c.blockSizes[nextBlock++ % c.blockSizes.size()], end - pos);
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        float* out = output.getWritePointer (ch, pos);
                        const float* in = input.getReadPointer (ch, pos);
                        if (inPlace)
                        {
                            // The input is copied into the output first and processed there, which
                            // leaves input intact for the model and the framework's line.
                            std::copy (in, in + n, out);
                            delay.process (ch, out, out, n);
                        }
                        else
                        {
                            delay.process (ch, in, out, n);
                        }

                        for (int i = 0; i < n; ++i)
                        {
                            expected.setSample (ch, pos + i, model.next (ch, in[i]));
                            // Push comes before pop, as in the model, so that a delay of 0 gives
                            // back the sample just pushed.
                            line.pushSample (ch, in[i]);
                            framework.setSample (ch, pos + i, line.popSample (ch));
                        }
                    }
                    pos += n;
                }
            }

            for (int ch = 0; ch < channels; ++ch)
            {
                for (int n = 0; n < total; ++n)
                {
                    // The comparison is exact: a whole-sample delay only moves values and has no
                    // rounding to allow for.
                    ASSERT_EQ (output.getSample (ch, n), expected.getSample (ch, n))
                        << c.name << (inPlace ? ", in place" : "") << ", channel " << ch << ", sample " << n;
                    if (withFramework)
                    {
                        ASSERT_EQ (framework.getSample (ch, n), expected.getSample (ch, n))
                            << c.name << ", channel " << ch << ", sample " << n;
                    }
                }
            }
        }
    }
}

TEST (BlockDelay, ChannelsKeepTheirOwnPlaceAndUnpreparedOnesAreSilent)
{
    // A channel that misses a block falls behind the others by that block, as with the framework's
    // delay line; a channel beyond the prepared ones comes out silent.
    BlockDelay delay;
    delay.prepare (2, 100);
    delay.setDelay (10);
    HistoryDelay model (2, 100);
    model.setDelay (10);

    const auto input = noiseBlock (2, 3000);
    juce::AudioBuffer<float> output (2, 3000);
    int pos = 0;
    for (int block = 0; block < 30; ++block, pos += 100)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // The right channel misses blocks 1, 4, 7 and so on. In block 2 its first ten outputs
            // are therefore the last ten inputs of block 0, while the left channel's come from
            // block 1. The model agrees because its history grows only when next is called.
            if (ch == 1 && block % 3 == 1)
                continue; // the right channel skips this block

            delay.process (ch, input.getReadPointer (ch, pos), output.getWritePointer (ch, pos), 100);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ (output.getSample (ch, pos + i), model.next (ch, input.getSample (ch, pos + i))) << ch << ", " << pos + i;
        }
    }

    std::vector<float> stray (64, 1.0f);
    // The buffer starts at 1 throughout, so it can read 0 afterwards only if the call writes
    // silence instead of returning without touching it.
    delay.process (2, stray.data(), stray.data(), 64);
    // The input is noise here, so passing it through would show as a peak above 0.
    delay.process (-1, input.getReadPointer (0), stray.data(), 64);
    EXPECT_EQ (peak (stray), 0.0);
}

TEST (BlockDelay, PreparingClearsAndKeepsTheDelayWithinTheNewMaximum)
{
    BlockDelay delay;
    delay.prepare (1, 4096);
    delay.setDelay (300);

    std::vector<float> ones (1000, 1.0f);
    delay.process (0, ones.data(), ones.data(), 1000);
    // A delay of 300 puts 300 zeros at indices 0 to 299, and the first input sample comes out at
    // index 300.
    ASSERT_EQ (ones[299], 0.0f);
    ASSERT_EQ (ones[300], 1.0f);

    // A new preparation starts from silence with the delay it had.
    delay.prepare (1, 4096);
    EXPECT_EQ (delay.getDelay(), 300);
    std::vector<float> twos (301, 2.0f);
    // The line held ones before it was prepared again. Had they survived, index 299 would give 1
    // instead of 0.
    delay.process (0, twos.data(), twos.data(), 301);
    EXPECT_EQ (twos[299], 0.0f);
    EXPECT_EQ (twos[300], 2.0f);

    // The delay of 300 no longer fits and is lowered to the new maximum.
    delay.prepare (1, 50);
    EXPECT_EQ (delay.getMaximumDelay(), 50);
    EXPECT_EQ (delay.getDelay(), 50);
    // A negative maximum counts as 0, which takes the delay down to 0 with it.
    delay.prepare (1, -5);
    EXPECT_EQ (delay.getMaximumDelay(), 0);
    EXPECT_EQ (delay.getDelay(), 0);
}

TEST (BlockDelay, ProcessingSettingAndResettingAreRealtimeSafe)
{
    BlockDelay delay;
    delay.prepare (2, 4096);
    // Allocated before the watch starts, so that only the delay's own calls are observed.
    auto buffer = noiseBlock (2, 12000);

    std::string seen;
    {
        RealtimeWatch watch;
        int pos = 0;
        // Each number serves as both delay and block length, so 4097 and 5121 also ask for more
        // than the prepared maximum. Together they take 9768 of the 12000 samples.
        for (const int n : { 0, 1, 512, 4097, 5121, 37 })
        {
            delay.setDelay (n);
            for (int ch = 0; ch < 2; ++ch)
                delay.process (ch, buffer.getReadPointer (ch, pos), buffer.getWritePointer (ch, pos), n);
            pos += n;
        }
        delay.reset();
        // Read while the watch is still alive and after the reset, so the reset is covered too.
        // The expectation stands outside the scope, which keeps the test framework's own work out
        // of the result.
        seen = watch.describe();
    }

    EXPECT_EQ (seen, "clean");
}
