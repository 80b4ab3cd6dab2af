#pragma once

// Splits a signal into low, mid and high bands with fourth-order Linkwitz-Riley filters at two
// cut-offs, and offers the same phase response on its own so that an unsplit path can be matched.

#include <JuceHeader.h>

#include <vector>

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
    // The per-target vector code (in the .cpp) steps the sections and states below.
    friend struct CrossoverLanes;

    /** Coefficients of one second-order TPT state-variable section at a cut-off, as the framework's
        Linkwitz-Riley filter computes them; k = R2 + g, hoisted out of the sample loop. */
    struct Section
    {
        float g = 0.0f, r2 = 0.0f, h = 0.0f, k = 0.0f;
    };

    /** One channel's state: two values per section. The split's low-pass and high-pass at a cut-off
        share their first section (same input, same coefficients, so the same state), which is
        therefore kept once. */
    struct ChannelState
    {
        float lowFirst[2]{};       // f1, first section of lowpass1 and highpass1
        float lowSecondLp[2]{};    // f1, second section of lowpass1
        float lowSecondHp[2]{};    // f1, second section of highpass1
        float highFirst[2]{};      // f2, first section of lowpass2 and highpass2
        float highSecondLp[2]{};   // f2, second section of lowpass2
        float highSecondHp[2]{};   // f2, second section of highpass2
        float lowBandAllpass[2]{}; // f2, allpass2 on the low band
        float compAllpass1[2]{};   // f1, processAllpasses
        float compAllpass2[2]{};   // f2, processAllpasses
    };

    static Section designSection (float cutoffHz, double rate) noexcept;

    /** split for count channels from firstChannel on, side by side. */
    template <size_t count>
    void splitChannels (size_t firstChannel, const juce::dsp::AudioBlock<float>& input, const juce::dsp::AudioBlock<float>& low,
                        const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high, size_t numSamples) noexcept;

    /** split for the two channels from firstChannel on, with their sections in the lanes of one
        vector where the processor's code has four float lanes, else splitChannels<2>. */
    void splitPair (size_t firstChannel, const juce::dsp::AudioBlock<float>& input, const juce::dsp::AudioBlock<float>& low,
                    const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high, size_t numSamples) noexcept;

    Section lowSection;  // f1
    Section highSection; // f2

    float lowHz = 200.0f;
    float highHz = 3500.0f;
    double sampleRate = 48000.0;

    // One entry per prepared channel; empty until prepare, so that nothing is processed before it.
    std::vector<ChannelState> channelState;
};

/** Overwrites out with low + mid + high, channel by channel over out's channels. */
void sumBands (const juce::dsp::AudioBlock<float>& low, const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high,
               const juce::dsp::AudioBlock<float>& out);

} // namespace orvex
