#include "engine/dsp/AirExciter.h"

#include "engine/dsp/BlockMath.h"

#include <algorithm>
#include <cmath>

namespace orvex
{
namespace
{
constexpr float bypassAmount = 1.0e-4f;
constexpr double shelfMaxGainDb = 9.5;
constexpr double shelfSlope = 0.75;
constexpr double minAirHz = 2500.0;
constexpr double minExciterHz = 1800.0;
constexpr double minBassMonoHz = 20.0;
constexpr double maxBassMonoHz = 400.0;
constexpr float harmonicsMix = 0.55f;
constexpr float sideBoost = 0.65f;
constexpr int chunkSize = 256; // samples per pass of the block loops (stack scratch)
constexpr int maxPairChannels = 2;
} // namespace

void AirExciter::prepare (double newSampleRate, int newNumChannels, int /*maxBlockSize*/)
{
    sampleRate = std::max (8000.0, newSampleRate);
    numChannels = newNumChannels > 0 ? newNumChannels : 1;

    shelf.assign ((size_t) numChannels, Biquad{});
    exciterHighpass.assign ((size_t) numChannels, Biquad{});
    harmonicsHighpass.assign ((size_t) numChannels, Biquad{});
    fadeInput.assign ((size_t) (numChannels * chunkSize), 0.0f);
    fade.prepare (sampleRate);

    // Neutral settings until the processing chain hands over the real ones with the next block.
    setParameters (0.0f, 120.0f, 8000.0f);
    reset();
}

void AirExciter::reset() noexcept
{
    clearFilters();
    fade.reset();
}

void AirExciter::clearFilters() noexcept
{
    for (auto* filters : { &shelf, &exciterHighpass, &harmonicsHighpass })
        for (auto& section : *filters)
            section.resetState();

    bassMonoHighpass.resetState();
    sideHighpass.resetState();
}

void AirExciter::setParameters (float newAmount, float bassMonoHz, float airHz) noexcept
{
    amount = juce::jlimit (0.0f, 1.0f, newAmount);

    const double fs = sampleRate;
    // No corner may reach Nyquist; with rates of 8 kHz and more the limits below already keep
    // every corner under 0.45 fs, so this is only a guard.
    const double top = 0.98 * std::max (1.0, fs / 2.0);

    const double requestedAir = airHz;
    const double airF = requestedAir < minAirHz ? minAirHz : std::min (requestedAir, 0.45 * fs);
    const double exciterF = requestedAir < minAirHz ? minExciterHz : std::max (minExciterHz, 0.55 * airF);

    const double requestedBassMono = bassMonoHz;
    const double bassMonoF = requestedBassMono < minBassMonoHz ? minBassMonoHz : std::min (requestedBassMono, maxBassMonoHz);

    const auto shelfCoefficients = designHighShelf (std::min (top, airF), fs, shelfMaxGainDb * (double) amount, shelfSlope);
    const auto exciterCoefficients = designHighPass (std::min (top, exciterF), fs);
    const auto airCoefficients = designHighPass (std::min (top, airF), fs);

    for (size_t c = 0; c < shelf.size(); ++c)
    {
        shelf[c].setCoefficients (shelfCoefficients);
        exciterHighpass[c].setCoefficients (exciterCoefficients);
        harmonicsHighpass[c].setCoefficients (airCoefficients);
    }

    sideHighpass.setCoefficients (airCoefficients);
    bassMonoHighpass.setCoefficients (designHighPass (std::min (top, bassMonoF), fs));
}

void AirExciter::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    // Below the threshold the module is off altogether, bass mono included.
    fade.setRunning (amount > bypassAmount);
    if (fade.isFullyOut())
        return;

    const int numUsed = std::min ((int) block.getNumChannels(), numChannels);
    const int numSamples = (int) block.getNumSamples();

    if (numUsed <= 0 || numSamples <= 0)
        return;

    if (fade.isFullyIn())
    {
        processStage (block, numUsed);
        return;
    }

    // Switched on or off: the module runs on (on the way out at its amount of 1e-4 or less) and its
    // output fades against its input, a piece of the block at a time.
    float gains[chunkSize];
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        const auto piece = block.getSubBlock ((size_t) start, (size_t) n);

        for (int c = 0; c < numUsed; ++c)
            std::copy_n (piece.getChannelPointer ((size_t) c), n, fadeInput.data() + c * chunkSize);

        processStage (piece, numUsed);
        fade.nextGains (gains, n);

        for (int c = 0; c < numUsed; ++c)
        {
            float* data = piece.getChannelPointer ((size_t) c);
            const float* input = fadeInput.data() + c * chunkSize;
            for (int i = 0; i < n; ++i)
                data[i] = StageFade::blend (input[i], data[i], gains[i]);
        }
    }

    // Faded out: the module starts from silence when it comes back.
    if (fade.isFullyOut())
        clearFilters();
}

void AirExciter::processStage (const juce::dsp::AudioBlock<float>& block, int numUsed) noexcept
{
    const float a = amount;
    const int numSamples = (int) block.getNumSamples();

    // Soft clip normalised to reach 1 at a full-scale input.
    const float k = 3.5f * a + 1.5f;
    const float norm = 1.0f / std::tanh (k);
    const float harmonicsGain = harmonicsMix * a;

    float highs[maxPairChannels][chunkSize], curve[maxPairChannels][chunkSize];

    for (int first = 0; first < numUsed;)
    {
        // Two channels side by side where there are two (each lane with Biquad::process's own
        // arithmetic), else one.
        const int count = first + 2 <= numUsed ? 2 : 1;

        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const int n = std::min (chunkSize, numSamples - start);

            if (count == 1)
            {
                const float* data = block.getChannelPointer ((size_t) first) + start;
                for (int i = 0; i < n; ++i)
                    highs[0][i] = exciterHighpass[(size_t) first].process (data[i]);
            }
            else
            {
                std::copy_n (block.getChannelPointer ((size_t) first) + start, n, highs[0]);
                std::copy_n (block.getChannelPointer ((size_t) first + 1) + start, n, highs[1]);
                processPair (exciterHighpass[(size_t) first], exciterHighpass[(size_t) first + 1], highs[0], highs[1], n);
            }

            for (int c = 0; c < count; ++c)
            {
                for (int i = 0; i < n; ++i)
                    curve[c][i] = k * highs[c][i];

                blockmath::tanh (curve[c], curve[c], n);

                // The square adds even harmonics, the soft clip minus the plain signal odd ones.
                for (int i = 0; i < n; ++i)
                {
                    const float h = highs[c][i];
                    curve[c][i] = 0.22f * h * h + norm * curve[c][i] - h;
                }
            }

            if (count == 1)
            {
                float* data = block.getChannelPointer ((size_t) first) + start;
                auto& harmonicsFilter = harmonicsHighpass[(size_t) first];
                auto& shelfFilter = shelf[(size_t) first];
                for (int i = 0; i < n; ++i)
                {
                    const float e = harmonicsFilter.process (curve[0][i]);
                    data[i] = shelfFilter.process (data[i] + harmonicsGain * e);
                }
            }
            else
            {
                const auto c = (size_t) first;
                processPairAdding (harmonicsHighpass[c], harmonicsHighpass[c + 1], curve[0], curve[1], harmonicsGain, shelf[c],
                                   shelf[c + 1], block.getChannelPointer (c) + start, block.getChannelPointer (c + 1) + start, n);
            }
        }

        first += count;
    }

    if (numUsed == 1)
        return;

    const float widthGain = sideBoost * a;
    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;

        float s = bassMonoHighpass.process (side);
        s = s + widthGain * sideHighpass.process (s);

        left[i] = mid + s;
        right[i] = mid - s;
    }
}
} // namespace orvex
