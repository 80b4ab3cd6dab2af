#include "engine/dsp/OutputCeiling.h"

#include "engine/dsp/BlockMath.h"

#include <algorithm>
#include <cmath>

namespace orvex
{
namespace
{
constexpr double minSampleRate = 8000.0;
constexpr double rampSeconds = 0.05;
constexpr float minCeilingDb = -12.0f;
constexpr float maxCeilingDb = 0.0f;
constexpr float silentDb = -100.0f;
constexpr int chunkSize = 256; // samples per pass of the block loops (stack scratch)

/** The ceilings of the next numValues samples, each the smallest of group steps of the ramp (group 1:
    one step per sample). A ramp that has ended gives its target throughout. */
void nextCeilings (OutputCeiling::CeilingRamp& ramp, float* ceilings, int numValues, int group) noexcept
{
    if (!ramp.isSmoothing())
    {
        std::fill (ceilings, ceilings + numValues, ramp.getTargetValue());
        return;
    }

    for (int i = 0; i < numValues; ++i)
    {
        float c = ramp.getNextValue();
        for (int step = 1; step < group; ++step)
            c = std::min (c, ramp.getNextValue());
        ceilings[i] = c;
    }
}
} // namespace

void OutputCeiling::prepare (double newSampleRate, int newNumChannels, int /*maxBlockSize*/)
{
    sampleRate = std::max (minSampleRate, newSampleRate);
    numChannels = newNumChannels > 0 ? newNumChannels : 1;
    ceiling.reset (sampleRate, rampSeconds); // floor (0.05 x rate) steps; jumps to the target
    peakDb = silentDb;
}

void OutputCeiling::reset() noexcept
{
    ceiling.setCurrentAndTargetValue (ceiling.getTargetValue());
    peakDb = silentDb;
}

void OutputCeiling::setCeiling (float ceilingDb) noexcept
{
    ceiling.setTargetValue (juce::Decibels::decibelsToGain (juce::jlimit (minCeilingDb, maxCeilingDb, ceilingDb)));
}

void OutputCeiling::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    const auto channels = (size_t) std::min ({ (int) block.getNumChannels(), numChannels, maxChannels });

    if (numSamples < 1 || channels < 1)
        return;

    // Four running maxima, so that the peak search does not wait on itself; max is exact in any order.
    float peaks[4] = {};
    float ceilings[chunkSize];
    float shaped[chunkSize];

    for (size_t start = 0; start < numSamples; start += (size_t) chunkSize)
    {
        const int n = (int) std::min ((size_t) chunkSize, numSamples - start);

        // One ceiling step per sample, shared by all channels so that the image does not move.
        nextCeilings (ceiling, ceilings, n, 1);

        for (size_t ch = 0; ch < channels; ++ch)
        {
            float* data = block.getChannelPointer (ch) + start;

            // c tanh (x / c): slope 1 at zero, and |y| < c for every x.
            for (int i = 0; i < n; ++i)
                shaped[i] = data[i] / ceilings[i];

            blockmath::tanh (shaped, shaped, n);

            for (int i = 0; i < n; ++i)
            {
                const float y = ceilings[i] * shaped[i];
                data[i] = y;
                peaks[i & 3] = std::max (peaks[i & 3], std::abs (y));
            }
        }
    }

    const float peak = std::max ({ peaks[0], peaks[1], peaks[2], peaks[3] });
    peakDb = juce::Decibels::gainToDecibels (peak, silentDb);
}

void OutputCeiling::holdDownsampled (const juce::dsp::AudioBlock<float>& block, int factor, CeilingRamp rampOfBlock) const noexcept
{
    const auto numSamples = block.getNumSamples();
    const auto channels = (size_t) std::min ({ (int) block.getNumChannels(), numChannels, maxChannels });

    if (numSamples < 1 || channels < 1 || factor < 1)
        return;

    // The block's ceilings again, step by step as process took them: at each sample the lowest of
    // its factor oversampled samples.
    float ceilings[chunkSize];

    for (size_t start = 0; start < numSamples; start += (size_t) chunkSize)
    {
        const int n = (int) std::min ((size_t) chunkSize, numSamples - start);
        nextCeilings (rampOfBlock, ceilings, n, factor);

        for (size_t ch = 0; ch < channels; ++ch)
        {
            float* data = block.getChannelPointer (ch) + start;
            for (int i = 0; i < n; ++i)
                data[i] = juce::jlimit (-ceilings[i], ceilings[i], data[i]);
        }
    }
}
} // namespace orvex
