#pragma once

// The last stage of the wet chain: a tanh soft clipper whose output never exceeds the ceiling, with
// the output peak of each block for the meters.

#include <JuceHeader.h>

namespace orvex
{
class OutputCeiling
{
public:
    /** One process call handles at most this many channels. */
    static constexpr int maxChannels = 8;

    /** Sets the 50 ms ramp for ceiling changes at this rate (at least 8000 Hz) and clears the meter.
        The block size is not needed. */
    void prepare (double newSampleRate, int newNumChannels, int maxBlockSize);

    /** Ends any ramp at its target and clears the meter. */
    void reset() noexcept;

    /** Ceiling in dBFS, limited to -12..0 dB; changes ramp linearly over 50 ms once prepared. */
    void setCeiling (float ceilingDb) noexcept;

    /** The ceiling as a gain, step by step: one step per oversampled sample. */
    using CeilingRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** The ramp as the next process call will start it: the ceilings that call uses, in order. Take it
        after setCeiling and before process, to hand to holdDownsampled for the same block. */
    CeilingRamp getRampForNextBlock() const noexcept { return ceiling; }

    /** In place: y = c tanh (x / c) with c the ceiling as a gain. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** For a block that process clipped, starting from rampOfBlock (see getRampForNextBlock), once it
        has been down-sampled by the factor: sets every sample whose magnitude lies beyond the ceiling
        that process used at its place (the smallest of its factor oversampled samples) to that
        ceiling, and leaves every other sample as it is. */
    void holdDownsampled (const juce::dsp::AudioBlock<float>& block, int factor, CeilingRamp rampOfBlock) const noexcept;

    /** Output peak of the last block with samples, in dB (-100 for silence). */
    float getPeakDb() const noexcept { return peakDb; }

private:
    CeilingRamp ceiling{ 0.9f };
    double sampleRate = 48000.0;
    int numChannels = 2;
    float peakDb = -100.0f;
};
} // namespace orvex
