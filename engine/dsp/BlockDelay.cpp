#include "engine/dsp/BlockDelay.h"

#include <algorithm>
#include <cstring>

namespace orvex
{
void BlockDelay::prepare (int numChannels, int maxDelaySamples)
{
    maxDelay = std::max (0, maxDelaySamples);
    ringSize = maxDelay + 1 + pieceSamples;
    delay = std::min (delay, maxDelay);

    channels.resize ((size_t) std::max (1, numChannels));
    for (auto& channel : channels)
        channel.ring.assign ((size_t) ringSize, 0.0f);

    reset();
}

void BlockDelay::setDelay (int delaySamples) noexcept
{
    delay = std::clamp (delaySamples, 0, maxDelay);
}

void BlockDelay::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.ring.begin(), channel.ring.end(), 0.0f);
        channel.writePosition = 0;
    }
}

void BlockDelay::process (int channel, const float* input, float* output, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (channel < 0 || channel >= (int) channels.size())
    {
        std::fill (output, output + numSamples, 0.0f);
        return;
    }

    auto& state = channels[(size_t) channel];
    float* const ring = state.ring.data();
    int write = state.writePosition;

    // The ring holds the last ringSize input samples. A piece of at most ringSize - delay samples
    // is written first and then read back from delay samples earlier: the oldest sample it reads
    // is still there, and an in-place block is read before it is overwritten.
    while (numSamples > 0)
    {
        const int piece = std::min (numSamples, ringSize - delay);

        const int firstIn = std::min (piece, ringSize - write);
        std::memcpy (ring + write, input, (size_t) firstIn * sizeof (float));
        std::memcpy (ring, input + firstIn, (size_t) (piece - firstIn) * sizeof (float));

        int read = write - delay;
        if (read < 0)
            read += ringSize;

        const int firstOut = std::min (piece, ringSize - read);
        std::memcpy (output, ring + read, (size_t) firstOut * sizeof (float));
        std::memcpy (output + firstOut, ring, (size_t) (piece - firstOut) * sizeof (float));

        write += piece;
        if (write >= ringSize)
            write -= ringSize;

        input += piece;
        output += piece;
        numSamples -= piece;
    }

    state.writePosition = write;
}
} // namespace orvex
