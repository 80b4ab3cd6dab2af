#pragma once

// Tape-style saturation: an asymmetric tanh curve with a short smearing memory, a DC blocker and a
// drive-dependent high-frequency roll-off, blended with the input by the drive amount.

#include <JuceHeader.h>

#include <vector>

namespace orvex
{
class TapeSaturator
{
public:
    /** One process call handles at most this many channels. */
    static constexpr int maxChannels = 8;

    /** Sizes and clears the per-channel state for this rate (at least 8000 Hz) and channel count (at
        least 1), sets the 50 ms ramps and recomputes the coefficients with a 12 kHz roll-off until the
        next setParameters. The block size is not needed. */
    void prepare (double newSampleRate, int newNumChannels, int maxBlockSize);

    /** Clears the filters and ends any ramp at its target. */
    void reset() noexcept;

    /** Drive and bias amounts 0..1 (limited; changes ramp over 50 ms once prepared) and the roll-off
        frequency in Hz, which the drive lowers by up to 42 %. */
    void setParameters (float driveAmount, float biasAmount, float rolloffHz) noexcept;

    /** In place, over at most the prepared channels; at drive 0 the output equals the input. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Meter: 20 log10 (11 x drive + 1), from the drive last set. */
    float getDriveDb() const noexcept { return driveDb; }

private:
    double sampleRate = 48000.0;
    int numChannels = 2;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> drive{ 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bias{ 0.0f };
    std::vector<float> memoryState; // one-pole low-pass of the shaped signal
    std::vector<float> dcOut;       // DC blocker: previous output
    std::vector<float> dcIn;        // DC blocker: previous input
    std::vector<float> rolloffState;
    float memoryCoeff = 0.05f;
    float memoryBlend = 0.0f;
    float dcCoeff = 0.999f;
    float rolloffCoeff = 1.0f;
    float driveDb = 0.0f;
};
} // namespace orvex
