#pragma once

// The PUNCH stage: one compressor per band of the wet split, whose threshold, ratio, attack and
// make-up gain follow a single macro amount, with gain-reduction and level meters per band.

#include <JuceHeader.h>

#include <array>
#include <vector>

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

    /** One band's compressor: the framework compressor's peak ballistics and gain computer, with
        its arithmetic, run a block at a time. */
    struct BandCompressor
    {
        float threshold = 1.0f;        // linear
        float thresholdInverse = 1.0f; // 1 / threshold
        float ratioInverse = 1.0f;     // 1 / ratio
        float attackCoeff = 0.0f;      // ballistics coefficient while the level rises
        float releaseCoeff = 0.0f;     // ... and while it falls
        std::vector<float> envelope;   // one per prepared channel
    };

    std::array<BandCompressor, numBands> compressors;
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

    /** Processes count bands whose blocks share their channel and sample counts, side by side. */
    template <size_t count>
    void processBands (size_t firstBand, const juce::dsp::AudioBlock<float>* const* blocks) noexcept;

    /** The compressors of count bands on one channel of each, in place. */
    template <size_t count>
    void compress (size_t firstBand, float* const* data, size_t channel, size_t numSamples) noexcept;
};
} // namespace orvex
