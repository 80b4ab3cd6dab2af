#pragma once

// The AIR stage: a harmonic exciter and a high shelf on the upper frequencies and, for stereo, a
// widening of the upper side signal with a bass-mono high-pass on the side signal.

#include "engine/dsp/Biquad.h"
#include "engine/dsp/StageFade.h"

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

    /** Clears every filter's state; coefficients and amount stay. The next process starts running or
        skipped, as its amount says, without a fade. */
    void reset() noexcept;

    /** Limits the amount to 0..1 and the frequencies to their ranges and designs every filter.
        Filter states carry over. Call once per block, before process. */
    void setParameters (float newAmount, float bassMonoHz, float airHz) noexcept;

    /** In place. At an amount of 1e-4 or less the module is skipped and the block stays untouched.
        When the module goes from running to skipped or back, its output is crossfaded with its
        input over 20 ms; skipped, its filters are cleared, so that it starts again from silence. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

private:
    /** The exciter, shelf and mid/side stage on the block's first numUsed channels, in place. */
    void processStage (const juce::dsp::AudioBlock<float>& block, int numUsed) noexcept;

    void clearFilters() noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    float amount = 0.0f;

    std::vector<Biquad> shelf;             // high shelf at the air frequency
    std::vector<Biquad> exciterHighpass;   // feeds the exciter curve
    std::vector<Biquad> harmonicsHighpass; // keeps only the upper part of the generated harmonics
    Biquad bassMonoHighpass;               // on the side signal: the bass below it becomes mono
    Biquad sideHighpass;                   // selects the upper side signal for widening

    StageFade fade;               // between skipped and running
    std::vector<float> fadeInput; // the input of each channel's piece of a fading block
};
} // namespace orvex
