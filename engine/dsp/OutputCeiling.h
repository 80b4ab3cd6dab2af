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

    /** In place: y = c tanh (x / c) with c the ceiling as a gain. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Output peak of the last block with samples, in dB (-100 for silence). */
    float getPeakDb() const noexcept { return peakDb; }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> ceiling{ 0.9f };
    double sampleRate = 48000.0;
    int numChannels = 2;
    float peakDb = -100.0f;
};
} // namespace orvex
