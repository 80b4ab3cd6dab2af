#include "engine/dsp/LusterDynamics.h"

#include "engine/dsp/BlockMath.h"

#include <algorithm>
#include <cmath>

namespace orvex
{
namespace
{
struct LusterBand
{
    float downThresholdDb, downRatio, upThresholdDb, upRatio;
    double attackMs, releaseMs;
    float trimDb;
    float activityWeight;
};

constexpr LusterBand lusterBandTable[3] = {
    { -22.0f, 4.0f, -38.0f, 2.0f, 25.0, 200.0, 1.5f, 0.25f }, // low, below 88.3 Hz
    { -24.0f, 5.0f, -36.0f, 2.8f, 6.0, 90.0, -1.0f, 0.35f },  // mid
    { -27.0f, 6.0f, -34.0f, 4.0f, 1.2, 30.0, 3.5f, 0.40f },   // high, above 2500 Hz
};

constexpr float lowCrossoverHz = 88.3f;
constexpr float highCrossoverHz = 2500.0f;
constexpr double amountRampSeconds = 0.02;
constexpr float maxUpwardDb = 24.0f;
constexpr int chunkSize = 256; // samples per pass of the block loops (stack scratch)

/** One-pole smoothing coefficient for a time constant in milliseconds. */
float onePoleCoefficient (double milliseconds, double sampleRate)
{
    const double samples = std::max (1.0e-6, milliseconds * 0.001 * sampleRate);
    return (float) (1.0 - (double) std::exp ((float) (-1.0 / samples)));
}
} // namespace

void LusterDynamics::prepare (double newSampleRate, int newNumChannels, int maxBlockSize)
{
    sampleRate = std::max (8000.0, newSampleRate);
    numChannels = newNumChannels > 0 ? newNumChannels : 1;
    const int blockSize = std::max (128, maxBlockSize);

    bandCrossover.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    bandCrossover.setFrequencies (lowCrossoverHz, highCrossoverHz);

    for (auto& buffer : bandBuffers)
        buffer.setSize (numChannels, blockSize, false, false, true);

    for (int b = 0; b < 3; ++b)
    {
        const auto& row = lusterBandTable[b];
        attackCoeff[b] = onePoleCoefficient (row.attackMs, sampleRate);
        releaseCoeff[b] = onePoleCoefficient (row.releaseMs, sampleRate);
        gainReleaseCoeff[b] = releaseCoeff[b];
        // Gain reductions follow four times faster than the detector rises, within 0.2..3 ms.
        gainAttackCoeff[b] = onePoleCoefficient (juce::jlimit (0.2, 3.0, row.attackMs / 4.0), sampleRate);
    }

    amountSmoothed.reset ((int) std::floor (amountRampSeconds * sampleRate));
    amountSmoothed.setTargetValue (amount);

    clearState();
}

void LusterDynamics::reset() noexcept
{
    clearState();
}

void LusterDynamics::clearState() noexcept
{
    bandCrossover.reset();

    for (auto& state : bandState)
        state = {};

    for (auto& buffer : bandBuffers)
        buffer.clear(); // does nothing when already marked clear

    activity.store (0.0f);
}

void LusterDynamics::setAmount (float newAmount) noexcept
{
    amount = juce::jlimit (0.0f, 1.0f, newAmount);
    amountSmoothed.setTargetValue (amount);
}

void LusterDynamics::process (const juce::dsp::AudioBlock<float>& block)
{
    const int numSamples = (int) block.getNumSamples();
    const int numUsed = std::min ({ (int) block.getNumChannels(), numChannels, maxChannels });

    if (numSamples <= 0 || numUsed <= 0)
        return;

    // Only a caller that breaks the prepared block size gets here; the processing chain never does.
    if (numSamples > bandBuffers[0].getNumSamples())
        for (auto& buffer : bandBuffers)
            buffer.setSize (numChannels, numSamples, false, false, true);

    float* bands[3][maxChannels]{};
    for (int b = 0; b < 3; ++b)
        for (int c = 0; c < numUsed; ++c)
            bands[b][c] = bandBuffers[(size_t) b].getWritePointer (c);

    const auto input = block.getSubsetChannelBlock (0, (size_t) numUsed);
    const juce::dsp::AudioBlock<float> low (bands[0], (size_t) numUsed, (size_t) numSamples);
    const juce::dsp::AudioBlock<float> mid (bands[1], (size_t) numUsed, (size_t) numSamples);
    const juce::dsp::AudioBlock<float> high (bands[2], (size_t) numUsed, (size_t) numSamples);

    bandCrossover.split (input, low, mid, high);

    // A chunk at a time: the band gains go sample by sample where they depend on themselves (the
    // detector and the gain smoother), and as whole arrays where they do not (the level in dB, the
    // gain computer, the gain as a factor).
    float amounts[chunkSize], levels[chunkSize], values[chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);

        for (int i = 0; i < n; ++i)
            amounts[i] = amountSmoothed.getNextValue(); // advanced once per sample

        for (int b = 0; b < 3; ++b)
        {
            const auto& row = lusterBandTable[b];
            auto& state = bandState[(size_t) b];
            float* channels[maxChannels];
            for (int c = 0; c < numUsed; ++c)
                channels[c] = bands[b][c] + start;

            // Linked detection: one level per band from the loudest channel.
            float envelope = state.envelope;
            const float attack = attackCoeff[b], release = releaseCoeff[b];
            for (int i = 0; i < n; ++i)
            {
                float peak = 0.0f;
                for (int c = 0; c < numUsed; ++c)
                    peak = std::max (peak, std::abs (channels[c][i]));

                envelope += (peak - envelope) * (peak > envelope ? attack : release);
                levels[i] = envelope;
            }
            state.envelope = envelope;

            // The level in dB as juce::Decibels::gainToDecibels has it: -100 for silence and below.
            blockmath::log10 (levels, values, n);
            for (int i = 0; i < n; ++i)
                levels[i] = levels[i] > 0.0f ? std::max (-100.0f, values[i] * 20.0f) : -100.0f;

            // Target gain in dB per sample; the upward part is kept for the activity meter.
            float upDb = state.upwardDb;
            for (int i = 0; i < n; ++i)
            {
                const float levelDb = levels[i];
                const float downDb = levelDb > row.downThresholdDb ? (1.0f / row.downRatio - 1.0f) * (levelDb - row.downThresholdDb) : 0.0f;

                // Upward gain, at most 24 dB, faded out between -55 and -70 dB so that noise and
                // silence are not pulled up.
                upDb = 0.0f;
                if (levelDb < row.upThresholdDb)
                {
                    const float fade = juce::jlimit (0.0f, 1.0f, (levelDb + 70.0f) / 15.0f);
                    upDb = fade * std::min (maxUpwardDb, (row.upThresholdDb - levelDb) * (1.0f - 1.0f / row.upRatio));
                }

                values[i] = downDb + upDb + row.trimDb;
            }
            state.upwardDb = upDb;

            // A falling gain follows quickly, a rising gain with the release time.
            float gainDb = state.gainDb;
            const float fall = gainAttackCoeff[b], rise = gainReleaseCoeff[b];
            for (int i = 0; i < n; ++i)
            {
                const float targetDb = values[i];
                gainDb += (targetDb - gainDb) * (gainDb > targetDb ? fall : rise);
                levels[i] = gainDb;
            }
            state.gainDb = gainDb;

            // juce::Decibels::decibelsToGain: 10^(dB / 20), 0 at -100 dB and below.
            for (int i = 0; i < n; ++i)
                values[i] = levels[i] * 0.05f;
            blockmath::exp10 (values, values, n);

            for (int i = 0; i < n; ++i)
            {
                const float g = levels[i] > -100.0f ? values[i] : 0.0f;
                values[i] = (1.0f - amounts[i]) + g * amounts[i];
            }

            for (int c = 0; c < numUsed; ++c)
                for (int i = 0; i < n; ++i)
                    channels[c][i] *= values[i];
        }
    }

    sumBands (low, mid, high, input);

    float weighted = 0.0f;
    for (int b = 0; b < 3; ++b)
        weighted += lusterBandTable[b].activityWeight * bandState[(size_t) b].upwardDb;

    activity.store (weighted * amountSmoothed.getCurrentValue());
}
} // namespace orvex
