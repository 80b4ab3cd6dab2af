#include "engine/dsp/PunchCompressor.h"

#include "engine/dsp/BlockMath.h"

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

constexpr int chunkSize = 256; // samples per pass of the block loops (stack scratch)

/** The framework ballistics filter's coefficient: 0 for times under 1 us. */
float ballisticsCoefficient (float timeMs, double expFactor)
{
    return timeMs < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / timeMs);
}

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
        compressors[band].envelope.assign (spec.numChannels, 0.0f);
        attackCoeff[band] = detectorCoefficient (punchBandTable[band].attackMs, sampleRate);
        releaseCoeff[band] = detectorCoefficient (punchBandTable[band].releaseMs, sampleRate);
    }

    // Transparent until the chain sets the real amount.
    setAmount (0.0f);
}

void PunchCompressor::reset()
{
    for (auto& compressor : compressors)
        std::fill (compressor.envelope.begin(), compressor.envelope.end(), 0.0f);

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

        // The framework compressor's settings, with its arithmetic: threshold as a gain (floor -200
        // dB), inverses in float, ballistics exp (-2 pi 1000 / (rate x ms)) in double.
        auto& compressor = compressors[band];
        compressor.threshold = juce::Decibels::decibelsToGain (thresholdDb[band], -200.0f);
        compressor.thresholdInverse = 1.0f / compressor.threshold;
        compressor.ratioInverse = 1.0f / ratio[band];
        const double expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
        compressor.attackCoeff = ballisticsCoefficient (attackMs, expFactor);
        compressor.releaseCoeff = ballisticsCoefficient (row.releaseMs, expFactor);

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
    // The bands are independent. When their blocks match in size, as in the processing chain, they
    // run side by side, so that their sample-by-sample envelopes do not wait on each other.
    const juce::dsp::AudioBlock<float>* blocks[numBands] = { &low, &mid, &high };
    const bool matching = low.getNumChannels() == mid.getNumChannels() && low.getNumChannels() == high.getNumChannels() &&
                          low.getNumSamples() == mid.getNumSamples() && low.getNumSamples() == high.getNumSamples();

    if (matching)
    {
        processBands<numBands> (0, blocks);
        return;
    }

    for (size_t band = 0; band < (size_t) numBands; ++band)
        processBands<1> (band, blocks + band);
}

void PunchCompressor::processBand (int bandIndex, const juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::dsp::AudioBlock<float>* blocks[1] = { &block };
    processBands<1> ((size_t) bandIndex, blocks);
}

template <size_t count>
void PunchCompressor::processBands (size_t firstBand, const juce::dsp::AudioBlock<float>* const* blocks) noexcept
{
    const auto numChannels = std::min (blocks[0]->getNumChannels(), preparedChannels);
    const auto numSamples = blocks[0]->getNumSamples();

    // Meter detector on each band's input. One envelope per band runs through channel 0, then
    // channel 1, ...: a cheap estimate for the meter, not the compressor's own per-channel detector.
    if (numChannels > 0 && numSamples > 0)
    {
        float e[count], attack[count], release[count];
        for (size_t b = 0; b < count; ++b)
        {
            e[b] = detectorEnvelope[firstBand + b];
            attack[b] = attackCoeff[firstBand + b];
            release[b] = releaseCoeff[firstBand + b];
        }

        for (size_t c = 0; c < numChannels; ++c)
        {
            const float* data[count];
            for (size_t b = 0; b < count; ++b)
                data[b] = blocks[b]->getChannelPointer (c);

            for (size_t i = 0; i < numSamples; ++i)
            {
                for (size_t b = 0; b < count; ++b)
                {
                    const float level = std::abs (data[b][i]);
                    e[b] += (level - e[b]) * (e[b] < level ? attack[b] : release[b]);
                }
            }
        }

        for (size_t b = 0; b < count; ++b)
            detectorEnvelope[firstBand + b] = e[b];
    }

    for (size_t b = 0; b < count; ++b)
    {
        const auto band = firstBand + b;
        const float levelDb = juce::Decibels::gainToDecibels (detectorEnvelope[band], silentDb);
        gainReductionDb[band] = -std::max (0.0f, levelDb - thresholdDb[band]) * (1.0f - 1.0f / ratio[band]);
    }

    if (numChannels == 0)
    {
        for (size_t b = 0; b < count; ++b)
            bandLevelDb[firstBand + b] = silentDb;
        return;
    }

    float peak[count]{};

    for (size_t c = 0; c < numChannels; ++c)
    {
        float* data[count];
        for (size_t b = 0; b < count; ++b)
            data[b] = blocks[b]->getChannelPointer (c);

        compress<count> (firstBand, data, c, numSamples);

        for (size_t b = 0; b < count; ++b)
        {
            juce::FloatVectorOperations::multiply (data[b], makeupGain[firstBand + b], (int) numSamples);

            const auto range = juce::FloatVectorOperations::findMinAndMax (data[b], (int) numSamples);
            peak[b] = std::max ({ peak[b], -range.getStart(), range.getEnd() });
        }
    }

    for (size_t b = 0; b < count; ++b)
        bandLevelDb[firstBand + b] = numSamples > 0 ? juce::Decibels::gainToDecibels (peak[b], silentDb) : silentDb;
}

template <size_t count>
void PunchCompressor::compress (size_t firstBand, float* const* data, size_t channel, size_t numSamples) noexcept
{
    float envelopes[count][chunkSize];
    float gains[chunkSize];
    float level[count], threshold[count], attack[count], release[count];

    for (size_t b = 0; b < count; ++b)
    {
        const auto& compressor = compressors[firstBand + b];
        level[b] = compressor.envelope[channel];
        threshold[b] = compressor.threshold;
        attack[b] = compressor.attackCoeff;
        release[b] = compressor.releaseCoeff;
    }

    for (size_t start = 0; start < numSamples; start += (size_t) chunkSize)
    {
        const int n = (int) std::min ((size_t) chunkSize, numSamples - start);

        // Peak ballistics, sample by sample.
        bool anyAbove[count]{};
        for (int i = 0; i < n; ++i)
        {
            for (size_t b = 0; b < count; ++b)
            {
                const float input = std::abs (data[b][start + (size_t) i]);
                const float cte = input > level[b] ? attack[b] : release[b];
                level[b] = input + cte * (level[b] - input);
                envelopes[b][i] = level[b];
                anyAbove[b] |= !(level[b] < threshold[b]);
            }
        }

        // Gain computer: (envelope / threshold)^(1 / ratio - 1) above the threshold, 1 below.
        for (size_t b = 0; b < count; ++b)
        {
            if (!anyAbove[b])
                continue; // unity gain throughout

            const auto& compressor = compressors[firstBand + b];
            float* x = data[b] + start;
            const float* env = envelopes[b];

            for (int i = 0; i < n; ++i)
                gains[i] = env[i] * compressor.thresholdInverse;

            blockmath::pow (gains, compressor.ratioInverse - 1.0f, gains, n);

            for (int i = 0; i < n; ++i)
                x[i] = (env[i] < threshold[b] ? 1.0f : gains[i]) * x[i];
        }
    }

    for (size_t b = 0; b < count; ++b)
        compressors[firstBand + b].envelope[channel] = level[b];
}
} // namespace orvex
