#pragma once

// A delay of a whole number of samples for several channels, a block at a time: each channel keeps
// its input since the last reset in a ring and reads it back from the delay's number of samples ago,
// silence before the reset.

#include <vector>

namespace orvex
{
class BlockDelay
{
public:
    /** Allocates the rings for numChannels channels (at least one) and delays of up to
        maxDelaySamples (at least 0), and clears them. The delay is kept, limited to the new maximum. */
    void prepare (int numChannels, int maxDelaySamples);

    /** Sets the delay, limited to 0..the maximum. It takes effect at the next sample: the output then
        reads the kept input from that many samples back, so that a change repeats or skips input,
        and reads silence where that goes back past the last reset. */
    void setDelay (int delaySamples) noexcept;

    int getDelay() const noexcept { return delay; }
    int getMaximumDelay() const noexcept { return maxDelay; }

    /** Clears the kept input of every channel. */
    void reset() noexcept;

    /** Delays numSamples samples of one channel from input to output, which may be the same array
        (in place) but must not overlap otherwise. A channel beyond the prepared ones comes out
        silent. */
    void process (int channel, const float* input, float* output, int numSamples) noexcept;

private:
    /** Samples of a ring beyond the longest delay: a block goes through in pieces of at least this
        many samples, each a few copies of contiguous runs. */
    static constexpr int pieceSamples = 1024;

    struct Channel
    {
        std::vector<float> ring;
        int writePosition = 0;
    };

    std::vector<Channel> channels;
    int ringSize = pieceSamples;
    int maxDelay = 0;
    int delay = 0;
};
} // namespace orvex
