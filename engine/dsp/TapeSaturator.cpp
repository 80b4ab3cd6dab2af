#include "engine/dsp/TapeSaturator.h"

#include "engine/dsp/BlockMath.h"

#include <algorithm>
#include <cmath>

namespace orvex
{
namespace
{
constexpr double minSampleRate = 8000.0;
constexpr double rampSeconds = 0.05;
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double dcBlockerRadiansPerSecond = 50.26548245743669; // 2 pi x 8 Hz
constexpr float preparedRolloffHz = 12000.0f;
constexpr int chunkSize = 256; // samples per pass of the block loops (stack scratch)
} // namespace

void TapeSaturator::prepare (double newSampleRate, int newNumChannels, int /*maxBlockSize*/)
{
    sampleRate = std::max (minSampleRate, newSampleRate);
    numChannels = newNumChannels > 0 ? newNumChannels : 1;

    for (auto* state : { &memoryState, &dcOut, &dcIn, &rolloffState })
        state->assign ((size_t) numChannels, 0.0f);

    drive.reset (sampleRate, rampSeconds); // floor (0.05 x rate) steps; jumps to the target
    bias.reset (sampleRate, rampSeconds);

    dcCoeff = (float) (1.0 - dcBlockerRadiansPerSecond / sampleRate);

    // The real roll-off frequency arrives with the chain's next setParameters.
    setParameters (drive.getTargetValue(), bias.getTargetValue(), preparedRolloffHz);
}

void TapeSaturator::reset() noexcept
{
    for (auto* state : { &memoryState, &dcOut, &dcIn, &rolloffState })
        std::fill (state->begin(), state->end(), 0.0f);

    drive.setCurrentAndTargetValue (drive.getTargetValue());
    bias.setCurrentAndTargetValue (bias.getTargetValue());
}

void TapeSaturator::setParameters (float driveAmount, float biasAmount, float rolloffHz) noexcept
{
    drive.setTargetValue (juce::jlimit (0.0f, 1.0f, driveAmount));
    bias.setTargetValue (juce::jlimit (0.0f, 1.0f, biasAmount));

    // The coefficients follow the drive target, not the ramp: they change once per block.
    const double d = drive.getTargetValue();
    const double fs = sampleRate;

    // More drive, darker tape: the roll-off falls by up to 42 %.
    const double u = (double) rolloffHz * (1.0 - 0.42 * d);
    const double cutoffHz = u < 0.5 ? 0.5 : std::min (0.49 * fs, u);
    rolloffCoeff = (float) (1.0 - (double) std::exp ((float) (-twoPi * cutoffHz / fs)));

    // Memory time constant of 1 / rate seconds: 1/30 s at drive 0 down to 1/730 s at full drive.
    const double memoryRate = std::max (20.0, 700.0 * d + 30.0);
    const double memorySamples = std::max (1.0e-6, (1000.0 / memoryRate) * 0.001 * fs);
    memoryCoeff = (float) (1.0 - (double) std::exp ((float) (-1.0 / memorySamples)));

    memoryBlend = (float) (0.35 * d);
    driveDb = juce::Decibels::gainToDecibels ((float) (11.0 * d + 1.0));
}

void TapeSaturator::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    const auto channels = (size_t) std::min ({ (int) block.getNumChannels(), numChannels, maxChannels, (int) memoryState.size() });

    if (numSamples < 1 || channels < 1)
        return;

    // Per-sample curve settings of one chunk, then per channel: the curve for the whole chunk at
    // once, and the filters (the only part that must go sample by sample).
    float drives[chunkSize], gains[chunkSize], biases[chunkSize], offsets[chunkSize], norms[chunkSize];
    float shaped[chunkSize];

    for (size_t start = 0; start < numSamples; start += (size_t) chunkSize)
    {
        const int n = (int) std::min ((size_t) chunkSize, numSamples - start);

        if (drive.isSmoothing() || bias.isSmoothing())
        {
            // The ramps advance once per sample, shared by all channels.
            for (int i = 0; i < n; ++i)
            {
                const float d = drive.getNextValue();
                const float b = bias.getNextValue();
                drives[i] = d;
                gains[i] = 11.0f * d + 1.0f;
                biases[i] = 0.5f * b;
                offsets[i] = std::tanh (biases[i]); // keeps the biased curve through zero: no DC from silence
                norms[i] = 1.0f / std::pow (gains[i], 0.75f);
            }
        }
        else
        {
            // Settled: the same values for every sample, worked out once.
            const float d = drive.getTargetValue();
            const float k = 11.0f * d + 1.0f;
            const float h = 0.5f * bias.getTargetValue();
            std::fill (drives, drives + n, d);
            std::fill (gains, gains + n, k);
            std::fill (biases, biases + n, h);
            std::fill (offsets, offsets + n, std::tanh (h));
            std::fill (norms, norms + n, 1.0f / std::pow (k, 0.75f));
        }

        for (size_t c = 0; c < channels; ++c)
        {
            float* data = block.getChannelPointer (c) + start;

            for (int i = 0; i < n; ++i)
                shaped[i] = gains[i] * data[i] + biases[i];

            blockmath::tanh (shaped, shaped, n);

            float memory = memoryState[c];
            float prevOut = dcOut[c];
            float prevIn = dcIn[c];
            float rolloff = rolloffState[c];
            const float memoryK = memoryCoeff, blend = memoryBlend, dcK = dcCoeff, rolloffK = rolloffCoeff;

            for (int i = 0; i < n; ++i)
            {
                const float x = data[i];
                float s = shaped[i] - offsets[i]; // asymmetric curve that passes through zero

                // Smearing memory: blend part of the shaped signal towards its own low-passed copy.
                memory += (s - memory) * memoryK;
                s -= (s - memory) * blend;

                // DC blocker: the asymmetric curve makes DC from any signal.
                const float y = s - prevIn + dcK * prevOut;
                prevIn = s;
                prevOut = y;

                rolloff += (y - rolloff) * rolloffK;

                // Blend by the drive: at d = 0 this is x exactly.
                data[i] = (rolloff * norms[i] - x) * drives[i] + x;
            }

            memoryState[c] = memory;
            dcOut[c] = prevOut;
            dcIn[c] = prevIn;
            rolloffState[c] = rolloff;
        }
    }
}
} // namespace orvex
