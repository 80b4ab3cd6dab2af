#pragma once

// Splits a signal into low, mid and high bands with fourth-order Linkwitz-Riley filters at two
// cut-offs, and offers the same phase response on its own so that an unsplit path can be matched.

#include <JuceHeader.h>

namespace orvex
{
class ThreeBandCrossover
{
public:
    /** Sets the filter types, sizes and clears the per-channel state, and re-applies the stored
        effective cut-offs, limited again against the new rate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the filter state; cut-offs, types and rate stay. */
    void reset();

    /** Limits the requested cut-offs (f1 at least 20 Hz, f2 at least 1.2 x f1, both at most
        0.45 x rate) and applies them to the filters. */
    void setFrequencies (float requestedLowHz, float requestedHighHz);

    /** Overwrites the three band blocks with the bands of the input, over the channels and samples
        that all four blocks share. The input is left unchanged. low + mid + high equals the input
        through processAllpasses. */
    void split (const juce::dsp::AudioBlock<float>& input, const juce::dsp::AudioBlock<float>& low, const juce::dsp::AudioBlock<float>& mid,
                const juce::dsp::AudioBlock<float>& high);

    /** In place: the all-pass at f1, then the all-pass at f2 (the phase of a split and sum). */
    void processAllpasses (const juce::dsp::AudioBlock<float>& block);

    /** Effective cut-offs after limiting, in Hz. */
    float getLowFrequency() const noexcept { return lowHz; }
    float getHighFrequency() const noexcept { return highHz; }

private:
    using Filter = juce::dsp::LinkwitzRileyFilter<float>;

    Filter lowpass1;     // low band: low-pass at f1
    Filter highpass1;    // everything above f1
    Filter lowpass2;     // mid band: low-pass at f2 of the signal above f1
    Filter highpass2;    // high band: high-pass at f2 of the signal above f1
    Filter allpass2;     // all-pass at f2 on the low band, so that it lines up with mid + high
    Filter compAllpass1; // compensation all-pass at f1
    Filter compAllpass2; // compensation all-pass at f2

    float lowHz = 200.0f;
    float highHz = 3500.0f;
    double sampleRate = 48000.0;

    // Channels whose filter state exists; 0 until prepare, so that nothing is processed before it.
    size_t preparedChannels = 0;
};

/** Overwrites out with low + mid + high, channel by channel over out's channels. */
void sumBands (const juce::dsp::AudioBlock<float>& low, const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high,
               const juce::dsp::AudioBlock<float>& out);

} // namespace orvex
