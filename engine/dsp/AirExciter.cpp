#include "engine/dsp/AirExciter.h"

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
} // namespace

void AirExciter::prepare (double newSampleRate, int newNumChannels, int /*maxBlockSize*/)
{
    sampleRate = std::max (8000.0, newSampleRate);
    numChannels = newNumChannels > 0 ? newNumChannels : 1;

    shelf.assign ((size_t) numChannels, Biquad{});
    exciterHighpass.assign ((size_t) numChannels, Biquad{});
    harmonicsHighpass.assign ((size_t) numChannels, Biquad{});

    // Neutral settings until the processing chain hands over the real ones with the next block.
    setParameters (0.0f, 120.0f, 8000.0f);
    reset();
}

void AirExciter::reset() noexcept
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
    const float a = amount;

    // Below the threshold the module is off altogether, bass mono included, and its filters keep
    // their state for when the amount comes back.
    if (a <= bypassAmount)
        return;

    const int numUsed = std::min ((int) block.getNumChannels(), numChannels);
    const int numSamples = (int) block.getNumSamples();

    if (numUsed <= 0 || numSamples <= 0)
        return;

    // Soft clip normalised to reach 1 at a full-scale input.
    const float k = 3.5f * a + 1.5f;
    const float norm = 1.0f / std::tanh (k);
    const float harmonicsGain = harmonicsMix * a;

    for (int c = 0; c < numUsed; ++c)
    {
        float* data = block.getChannelPointer ((size_t) c);
        auto& exciterFilter = exciterHighpass[(size_t) c];
        auto& harmonicsFilter = harmonicsHighpass[(size_t) c];
        auto& shelfFilter = shelf[(size_t) c];

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            const float h = exciterFilter.process (x);
            // The square adds even harmonics, the soft clip minus the plain signal odd ones.
            float e = 0.22f * h * h + norm * std::tanh (k * h) - h;
            e = harmonicsFilter.process (e);
            data[i] = shelfFilter.process (x + harmonicsGain * e);
        }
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
