#include "engine/dsp/TapeSaturator.h"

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

    float* data[maxChannels] = {};
    for (size_t c = 0; c < channels; ++c)
        data[c] = block.getChannelPointer (c);

    float* memory = memoryState.data();
    float* prevOut = dcOut.data();
    float* prevIn = dcIn.data();
    float* rolloff = rolloffState.data();

    for (size_t i = 0; i < numSamples; ++i)
    {
        // The ramps advance once per sample, shared by all channels.
        const float d = drive.getNextValue();
        const float b = bias.getNextValue();

        const float k = 11.0f * d + 1.0f;
        const float h = 0.5f * b;
        const float offset = std::tanh (h); // keeps the biased curve through zero: no DC from silence
        const float norm = 1.0f / std::pow (k, 0.75f);

        for (size_t c = 0; c < channels; ++c)
        {
            const float x = data[c][i];

            float s = std::tanh (k * x + h) - offset;

            // Smearing memory: blend part of the shaped signal towards its own low-passed copy.
            memory[c] += (s - memory[c]) * memoryCoeff;
            s -= (s - memory[c]) * memoryBlend;

            // DC blocker: the asymmetric curve makes DC from any signal.
            const float y = s - prevIn[c] + dcCoeff * prevOut[c];
            prevIn[c] = s;
            prevOut[c] = y;

            rolloff[c] += (y - rolloff[c]) * rolloffCoeff;

            // Blend by the drive: at d = 0 this is x exactly.
            data[c][i] = (rolloff[c] * norm - x) * d + x;
        }
    }
}
} // namespace orvex
