#include "engine/dsp/ThreeBandCrossover.h"

#include <algorithm>

namespace orvex
{
void ThreeBandCrossover::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    using Type = juce::dsp::LinkwitzRileyFilterType;
    lowpass1.setType (Type::lowpass);
    highpass1.setType (Type::highpass);
    lowpass2.setType (Type::lowpass);
    highpass2.setType (Type::highpass);
    allpass2.setType (Type::allpass);
    compAllpass1.setType (Type::allpass);
    compAllpass2.setType (Type::allpass);

    for (auto* filter : { &lowpass1, &highpass1, &lowpass2, &highpass2, &allpass2, &compAllpass1, &compAllpass2 })
        filter->prepare (spec);

    preparedChannels = spec.numChannels;

    // The stored values are the ones limited against the previous rate: limit them again.
    setFrequencies (lowHz, highHz);
}

void ThreeBandCrossover::reset()
{
    for (auto* filter : { &lowpass1, &highpass1, &lowpass2, &highpass2, &allpass2, &compAllpass1, &compAllpass2 })
        filter->reset();
}

void ThreeBandCrossover::setFrequencies (float requestedLowHz, float requestedHighHz)
{
    const auto limit = (float) (0.45 * sampleRate);

    float f1 = 20.0f;
    float f2Floor = 24.0f;

    if (!(requestedLowHz < 20.0f))
    {
        f1 = std::min (requestedLowHz, limit);
        f2Floor = 1.2f * f1;
    }

    float f2 = requestedHighHz < f2Floor ? f2Floor : std::min (requestedHighHz, limit);

    // Only a low cut-off above 0.375 x rate raises f2 past the limit; a cut-off near or above
    // Nyquist would make the filters unstable, so f2 then stays at the limit (never below f1).
    if (f2 > limit)
        f2 = std::max (limit, f1);

    lowHz = f1;
    highHz = f2;

    lowpass1.setCutoffFrequency (f1);
    highpass1.setCutoffFrequency (f1);
    compAllpass1.setCutoffFrequency (f1);

    lowpass2.setCutoffFrequency (f2);
    highpass2.setCutoffFrequency (f2);
    allpass2.setCutoffFrequency (f2);
    compAllpass2.setCutoffFrequency (f2);
}

void ThreeBandCrossover::split (const juce::dsp::AudioBlock<float>& input, const juce::dsp::AudioBlock<float>& low,
                                const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high)
{
    const auto numChannels =
        std::min ({ input.getNumChannels(), low.getNumChannels(), mid.getNumChannels(), high.getNumChannels(), preparedChannels });
    const auto numSamples = std::min ({ input.getNumSamples(), low.getNumSamples(), mid.getNumSamples(), high.getNumSamples() });

    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto ch = (int) c;
        const float* in = input.getChannelPointer (c);
        float* lowOut = low.getChannelPointer (c);
        float* midOut = mid.getChannelPointer (c);
        float* highOut = high.getChannelPointer (c);

        for (size_t i = 0; i < numSamples; ++i)
        {
            const float x = in[i];
            const float t = highpass1.processSample (ch, x);
            // The low band passes the all-pass at f2 so that its phase matches mid + high.
            lowOut[i] = allpass2.processSample (ch, lowpass1.processSample (ch, x));
            midOut[i] = lowpass2.processSample (ch, t);
            highOut[i] = highpass2.processSample (ch, t);
        }
    }

    // Sample-by-sample processing leaves denormal tails in the state when the input goes silent.
    for (auto* filter : { &lowpass1, &highpass1, &lowpass2, &highpass2, &allpass2 })
        filter->snapToZero();
}

void ThreeBandCrossover::processAllpasses (const juce::dsp::AudioBlock<float>& block)
{
    const auto numChannels = std::min (block.getNumChannels(), preparedChannels);
    const auto numSamples = block.getNumSamples();

    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto ch = (int) c;
        float* data = block.getChannelPointer (c);

        for (size_t i = 0; i < numSamples; ++i)
            data[i] = compAllpass2.processSample (ch, compAllpass1.processSample (ch, data[i]));
    }

    compAllpass1.snapToZero();
    compAllpass2.snapToZero();
}

void sumBands (const juce::dsp::AudioBlock<float>& low, const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high,
               const juce::dsp::AudioBlock<float>& out)
{
    const auto numChannels = std::min ({ out.getNumChannels(), low.getNumChannels(), mid.getNumChannels(), high.getNumChannels() });
    const auto lowMidCount = (int) std::min ({ low.getNumSamples(), mid.getNumSamples(), out.getNumSamples() });
    const auto highCount = (int) std::min (high.getNumSamples(), out.getNumSamples());

    for (size_t c = 0; c < numChannels; ++c)
    {
        float* dest = out.getChannelPointer (c);
        juce::FloatVectorOperations::add (dest, low.getChannelPointer (c), mid.getChannelPointer (c), lowMidCount);
        juce::FloatVectorOperations::add (dest, high.getChannelPointer (c), highCount);
    }
}
} // namespace orvex
