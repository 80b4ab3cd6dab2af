#include "engine/dsp/OutputCeiling.h"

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

    float* data[maxChannels] = {};
    for (size_t c = 0; c < channels; ++c)
        data[c] = block.getChannelPointer (c);

    float peak = 0.0f;

    for (size_t i = 0; i < numSamples; ++i)
    {
        // One ceiling step per sample, shared by all channels so that the image does not move.
        const float c = ceiling.getNextValue();

        for (size_t ch = 0; ch < channels; ++ch)
        {
            // c tanh (x / c): slope 1 at zero, and |y| < c for every x.
            const float y = c * std::tanh (data[ch][i] / c);
            data[ch][i] = y;
            peak = std::max (peak, std::abs (y));
        }
    }

    peakDb = juce::Decibels::gainToDecibels (peak, silentDb);
}
} // namespace orvex
