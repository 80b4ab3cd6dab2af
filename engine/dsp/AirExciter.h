#pragma once

// The AIR stage: a harmonic exciter and a high shelf on the upper frequencies and, for stereo, a
// widening of the upper side signal with a bass-mono high-pass on the side signal.

#include "engine/dsp/Biquad.h"

#include <JuceHeader.h>

#include <vector>

namespace orvex
{
class AirExciter
{
public:
    /** Sizes the per-channel filters and clears all state; the block size is not needed. Sets
        amount 0, bass mono 120 Hz and air 8000 Hz until the next setParameters. */
    void prepare (double newSampleRate, int newNumChannels, int maxBlockSize);

    /** Clears every filter's state; coefficients and amount stay. */
    void reset() noexcept;

    /** Limits the amount to 0..1 and the frequencies to their ranges and designs every filter.
        Filter states carry over. Call once per block, before process. */
    void setParameters (float newAmount, float bassMonoHz, float airHz) noexcept;

    /** In place. At an amount of 1e-4 or less the block and all filter states stay untouched. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

private:
    double sampleRate = 48000.0;
    int numChannels = 2;
    float amount = 0.0f;

    std::vector<Biquad> shelf;             // high shelf at the air frequency
    std::vector<Biquad> exciterHighpass;   // feeds the exciter curve
    std::vector<Biquad> harmonicsHighpass; // keeps only the upper part of the generated harmonics
    Biquad bassMonoHighpass;               // on the side signal: the bass below it becomes mono
    Biquad sideHighpass;                   // selects the upper side signal for widening
};
} // namespace orvex
