#pragma once

// The PUNCH stage: one compressor per band of the wet split, whose threshold, ratio, attack and
// make-up gain follow a single macro amount, with gain-reduction and level meters per band.

#include <JuceHeader.h>

#include <array>

namespace orvex
{
class PunchCompressor
{
public:
    static constexpr int numBands = 3; // 0 low, 1 mid, 2 high

    /** Prepares the three compressors and the meter detectors at the spec's rate, then sets amount 0
        (transparent) until the next setAmount. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the compressors' envelopes and the meter detectors; meters read silence. */
    void reset();

    /** Amount 0..1 (limited): each band's threshold, ratio and attack move between their end points
        and the make-up gain follows. Takes effect from the next sample. */
    void setAmount (float amount) noexcept;

    /** Compresses the three band blocks in place, low, mid, high in that order. */
    void process (const juce::dsp::AudioBlock<float>& low, const juce::dsp::AudioBlock<float>& mid,
                  const juce::dsp::AudioBlock<float>& high) noexcept;

    /** One band of process: meter detector, compression, make-up, output level. */
    void processBand (int band, const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Output peak of the band's last block in dB, -100 for silence. */
    float getBandLevelDb (int band) const noexcept { return bandLevelDb[(size_t) band]; }

    /** Estimated gain reduction of the band in dB, 0 or negative. */
    float getGainReductionDb (int band) const noexcept { return gainReductionDb[(size_t) band]; }

private:
    using Bands = std::array<float, numBands>;

    std::array<juce::dsp::Compressor<float>, numBands> compressors;
    Bands makeupGain{};
    Bands thresholdDb{};
    Bands ratio{};
    Bands detectorEnvelope{};
    Bands bandLevelDb{};
    Bands gainReductionDb{};
    Bands attackCoeff{};
    Bands releaseCoeff{};
    double sampleRate = 48000.0;

    // Channels the compressors hold state for; 0 until prepare.
    size_t preparedChannels = 0;
};
} // namespace orvex
