#pragma once

// LUSTER: three-band dynamics with downward compression of loud passages, upward expansion of quiet
// ones and a fixed tonal trim per band, faded in by one macro amount.

#include "engine/dsp/ThreeBandCrossover.h"

#include <JuceHeader.h>

#include <array>
#include <atomic>

namespace orvex
{
class LusterDynamics
{
public:
    /** At most this many channels are processed per call. */
    static constexpr int maxChannels = 8;

    /** Prepares the band split and the band buffers for blocks of up to maxBlockSize samples (at
        least 128), computes the time constants and clears all state. The amount is kept and
        reaches its target at once. */
    void prepare (double newSampleRate, int newNumChannels, int maxBlockSize);

    /** Clears the filters, detectors, gains, band buffers and the activity; keeps the amount. */
    void reset() noexcept;

    /** The amount, limited to 0..1, is reached by a linear ramp of 20 ms. */
    void setAmount (float newAmount) noexcept;

    /** In place. Allocates only when the block is longer than the prepared block size. */
    void process (const juce::dsp::AudioBlock<float>& block);

    /** Weighted upward gain of the last block in dB (0..24) times the amount, for the meter. */
    float getActivity() const noexcept { return activity.load(); }

private:
    struct BandState
    {
        float envelope = 0.0f; // detector, linear
        float gainDb = 0.0f;   // smoothed band gain
        float upwardDb = 0.0f; // current upward gain
    };

    void clearState() noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    float amount = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoothed;
    ThreeBandCrossover bandCrossover;
    std::array<juce::AudioBuffer<float>, 3> bandBuffers; // low, mid, high
    std::array<BandState, 3> bandState{};
    float attackCoeff[3]{};
    float releaseCoeff[3]{};
    float gainAttackCoeff[3]{};  // while the gain falls
    float gainReleaseCoeff[3]{}; // while the gain rises
    std::atomic<float> activity{ 0.0f };
};
} // namespace orvex
