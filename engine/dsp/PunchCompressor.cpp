#include "engine/dsp/PunchCompressor.h"

#include <algorithm>
#include <cmath>

namespace orvex
{
namespace
{
struct PunchBand
{
    float thresholdAtZeroDb, thresholdAtOneDb, ratioAtOne, attackMs, releaseMs;
};

// One row per band (low, mid, high): the amount moves threshold, ratio and attack from the first
// end point (amount 0) to the second (amount 1); the release stays.
constexpr PunchBand punchBandTable[PunchCompressor::numBands] = {
    { -2.0f, -20.0f, 3.4f, 8.0f, 220.0f },
    { -4.0f, -26.0f, 4.2f, 4.0f, 110.0f },
    { -7.0f, -32.0f, 5.0f, 0.8f, 55.0f },
};

constexpr float minAttackMs = 0.2f;
constexpr float silentDb = -100.0f;

/** One-pole coefficient of a time constant in milliseconds at the rate. */
float detectorCoefficient (float timeMs, double sampleRate)
{
    const double samples = std::max (1.0e-6, (double) timeMs * 0.001 * sampleRate);
    return (float) (1.0 - (double) std::exp ((float) (-1.0 / samples)));
}
} // namespace

void PunchCompressor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    preparedChannels = spec.numChannels;

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        compressors[band].prepare (spec);
        compressors[band].reset();
        attackCoeff[band] = detectorCoefficient (punchBandTable[band].attackMs, sampleRate);
        releaseCoeff[band] = detectorCoefficient (punchBandTable[band].releaseMs, sampleRate);
    }

    // Transparent until the chain sets the real amount.
    setAmount (0.0f);
}

void PunchCompressor::reset()
{
    for (auto& compressor : compressors)
        compressor.reset();

    detectorEnvelope.fill (0.0f);
    bandLevelDb.fill (silentDb);
    gainReductionDb.fill (0.0f);
}

void PunchCompressor::setAmount (float amount) noexcept
{
    const float a = juce::jlimit (0.0f, 1.0f, amount);

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        const auto& row = punchBandTable[band];

        thresholdDb[band] = row.thresholdAtZeroDb + (row.thresholdAtOneDb - row.thresholdAtZeroDb) * a;
        ratio[band] = 1.0f + (row.ratioAtOne - 1.0f) * a;
        const float attackMs = std::max (minAttackMs, row.attackMs * (1.0f - 0.75f * a));

        auto& compressor = compressors[band];
        compressor.setThreshold (thresholdDb[band]);
        compressor.setRatio (ratio[band]);
        compressor.setAttack (attackMs);
        compressor.setRelease (row.releaseMs);

        attackCoeff[band] = detectorCoefficient (attackMs, sampleRate);
        releaseCoeff[band] = detectorCoefficient (row.releaseMs, sampleRate);

        // Automatic make-up: 60 % of the reduction a full-scale signal would get.
        const float makeupDb = 0.6f * (1.0f - 1.0f / ratio[band]) * -thresholdDb[band];
        makeupGain[band] = juce::Decibels::decibelsToGain (makeupDb);
    }
}

void PunchCompressor::process (const juce::dsp::AudioBlock<float>& low, const juce::dsp::AudioBlock<float>& mid,
                               const juce::dsp::AudioBlock<float>& high) noexcept
{
    processBand (0, low);
    processBand (1, mid);
    processBand (2, high);
}

void PunchCompressor::processBand (int bandIndex, const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto band = (size_t) bandIndex;
    const auto numChannels = std::min (block.getNumChannels(), preparedChannels);
    const auto numSamples = block.getNumSamples();

    // Meter detector on the band's input. One envelope runs through channel 0, then channel 1, ...:
    // a cheap estimate for the meter, not the compressor's own per-channel detector.
    if (numChannels > 0 && numSamples > 0)
    {
        float e = detectorEnvelope[band];
        const float attack = attackCoeff[band];
        const float release = releaseCoeff[band];

        for (size_t c = 0; c < numChannels; ++c)
        {
            const float* data = block.getChannelPointer (c);

            for (size_t i = 0; i < numSamples; ++i)
            {
                const float level = std::abs (data[i]);
                e += (level - e) * (e < level ? attack : release);
            }
        }

        detectorEnvelope[band] = e;
    }

    const float levelDb = juce::Decibels::gainToDecibels (detectorEnvelope[band], silentDb);
    gainReductionDb[band] = -std::max (0.0f, levelDb - thresholdDb[band]) * (1.0f - 1.0f / ratio[band]);

    if (numChannels == 0)
    {
        bandLevelDb[band] = silentDb;
        return;
    }

    auto& compressor = compressors[band];
    const float makeup = makeupGain[band];
    float peak = 0.0f;

    for (size_t c = 0; c < numChannels; ++c)
    {
        float* data = block.getChannelPointer (c);
        const auto channel = (int) c;

        for (size_t i = 0; i < numSamples; ++i)
            data[i] = compressor.processSample (channel, data[i]);

        juce::FloatVectorOperations::multiply (data, makeup, (int) numSamples);

        const auto range = juce::FloatVectorOperations::findMinAndMax (data, (int) numSamples);
        peak = std::max ({ peak, -range.getStart(), range.getEnd() });
    }

    bandLevelDb[band] = numSamples > 0 ? juce::Decibels::gainToDecibels (peak, silentDb) : silentDb;
}
} // namespace orvex
