#include "engine/dsp/ThreeBandCrossover.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#ifndef ORVEX_CROSSOVER_LANES_DECLARED
#define ORVEX_CROSSOVER_LANES_DECLARED
namespace orvex
{
/** Names the crossover's section and state types for its per-target vector code. */
struct CrossoverLanes
{
    using Section = ThreeBandCrossover::Section;
    using ChannelState = ThreeBandCrossover::ChannelState;
};
} // namespace orvex
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/dsp/ThreeBandCrossover.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvex::crossover::HWY_NAMESPACE
{
using Section = CrossoverLanes::Section;
using ChannelState = CrossoverLanes::ChannelState;

#if HWY_TARGET == HWY_SCALAR
// One lane: the crossover's scalar code does the work, with the same arithmetic.
bool SplitPair (const Section&, const Section&, ChannelState&, ChannelState&, const float* const*, float* const*, float* const*,
                float* const*, size_t)
{
    return false;
}

bool AllpassPair (const Section&, const Section&, ChannelState&, ChannelState&, float* const*, size_t)
{
    return false;
}
#else
namespace hn = hwy::HWY_NAMESPACE;
using Lanes = hn::FixedTag<float, 4>;
using Vec4 = hn::Vec<Lanes>;

/** The scalar SvfStep on four lanes at once: each lane does exactly its float operations, in its order. */
struct SvfStep4
{
    Vec4 g, k, h;
    Vec4 s1, s2;

    SvfStep4 (const Section& section, Vec4 state1, Vec4 state2)
        : g (hn::Set (Lanes(), section.g))
        , k (hn::Set (Lanes(), section.k))
        , h (hn::Set (Lanes(), section.h))
        , s1 (state1)
        , s2 (state2)
    {
    }

    HWY_INLINE void step (Vec4 x, Vec4& yH, Vec4& yB, Vec4& yL)
    {
        yH = hn::Mul (hn::Sub (hn::Sub (x, hn::Mul (k, s1)), s2), h);
        const auto gyH = hn::Mul (g, yH);
        yB = hn::Add (gyH, s1);
        s1 = hn::Add (gyH, yB);
        const auto gyB = hn::Mul (g, yB);
        yL = hn::Add (gyB, s2);
        s2 = hn::Add (gyB, yL);
    }
};

HWY_INLINE Vec4 pack (float a, float b, float c, float d)
{
    HWY_ALIGN float values[4] = { a, b, c, d };
    return hn::Load (Lanes(), values);
}

/** [a, b, 0, 0], put together in registers: a load of values that were just stored one by one would
    wait for the stores to complete, which holds up the sample loop. */
HWY_INLINE Vec4 pair (float a, float b)
{
    const Lanes d;
    return hn::ConcatLowerLower (d, hn::Zero (d), hn::InterleaveLower (d, hn::Set (d, a), hn::Set (d, b)));
}

/** [a[i], b[i], c[i], d[i]]: state value i of four sections, one section per lane. */
HWY_INLINE Vec4 packState (const float (&a)[2], const float (&b)[2], const float (&c)[2], const float (&d)[2], int i)
{
    return pack (a[i], b[i], c[i], d[i]);
}

/** The inverse of packState: v1 holds the four sections' first state values, v2 their second ones. */
HWY_INLINE void unpackState (Vec4 v1, Vec4 v2, float (&a)[2], float (&b)[2], float (&c)[2], float (&d)[2])
{
    HWY_ALIGN float values[4];
    hn::Store (v1, Lanes(), values);
    a[0] = values[0], b[0] = values[1], c[0] = values[2], d[0] = values[3];
    hn::Store (v2, Lanes(), values);
    a[1] = values[0], b[1] = values[1], c[1] = values[2], d[1] = values[3];
}

/** The crossover's split of two channels. The sections that share a cut-off and an input time sit in
    the lanes of one vector: the first section at f1 on [L, R], the second sections at f1 on [low-pass
    L, R, high-pass L, R], the all-pass on the low band and the first section at f2 on [L, R, L, R],
    the second sections at f2 likewise. Every lane does the scalar step's arithmetic, so the results
    are the same to the bit. */
bool SplitPair (const Section& f1, const Section& f2, ChannelState& left, ChannelState& right, const float* const* in, float* const* low,
                float* const* mid, float* const* high, size_t numSamples)
{
    const Lanes d;
    const auto r2 = hn::Set (d, f2.r2);
    const float zero[2]{};

    SvfStep4 first1 (f1, packState (left.lowFirst, right.lowFirst, zero, zero, 0),
                     packState (left.lowFirst, right.lowFirst, zero, zero, 1));
    SvfStep4 second1 (f1, packState (left.lowSecondLp, right.lowSecondLp, left.lowSecondHp, right.lowSecondHp, 0),
                      packState (left.lowSecondLp, right.lowSecondLp, left.lowSecondHp, right.lowSecondHp, 1));
    SvfStep4 first2 (f2, packState (left.lowBandAllpass, right.lowBandAllpass, left.highFirst, right.highFirst, 0),
                     packState (left.lowBandAllpass, right.lowBandAllpass, left.highFirst, right.highFirst, 1));
    SvfStep4 second2 (f2, packState (left.highSecondLp, right.highSecondLp, left.highSecondHp, right.highSecondHp, 0),
                      packState (left.highSecondLp, right.highSecondLp, left.highSecondHp, right.highSecondHp, 1));

    for (size_t i = 0; i < numSamples; ++i)
    {
        Vec4 yH, yB, yL;
        first1.step (pair (in[0][i], in[1][i]), yH, yB, yL);

        // [low-pass input L, R, high-pass input L, R] = [yL, yH]
        second1.step (hn::ConcatLowerLower (d, yH, yL), yH, yB, yL);

        // [all-pass input (low-pass out) L, R, f2 input (high-pass out, t) L, R]
        first2.step (hn::ConcatUpperLower (d, yH, yL), yH, yB, yL);
        const auto allpassed = hn::Add (hn::Sub (yL, hn::Mul (r2, yB)), yH);

        // [low-pass input L, R, high-pass input L, R] from the f2 first section's lanes 2 and 3
        second2.step (hn::ConcatUpperUpper (d, yH, yL), yH, yB, yL);

        HWY_ALIGN float out[4];
        hn::Store (hn::ConcatLowerLower (d, yL, allpassed), d, out); // [low L, low R, mid L, mid R]
        low[0][i] = out[0];
        low[1][i] = out[1];
        mid[0][i] = out[2];
        mid[1][i] = out[3];
        hn::Store (yH, d, out);
        high[0][i] = out[2];
        high[1][i] = out[3];
    }

    float unused1[2], unused2[2];
    unpackState (first1.s1, first1.s2, left.lowFirst, right.lowFirst, unused1, unused2);
    unpackState (second1.s1, second1.s2, left.lowSecondLp, right.lowSecondLp, left.lowSecondHp, right.lowSecondHp);
    unpackState (first2.s1, first2.s2, left.lowBandAllpass, right.lowBandAllpass, left.highFirst, right.highFirst);
    unpackState (second2.s1, second2.s2, left.highSecondLp, right.highSecondLp, left.highSecondHp, right.highSecondHp);
    return true;
}

/** The crossover's two all-passes on two channels, in lanes 0 and 1. */
bool AllpassPair (const Section& f1, const Section& f2, ChannelState& left, ChannelState& right, float* const* data, size_t numSamples)
{
    const Lanes d;
    const auto r2First = hn::Set (d, f1.r2), r2Second = hn::Set (d, f2.r2);
    const float zero[2]{};

    SvfStep4 allpass1 (f1, packState (left.compAllpass1, right.compAllpass1, zero, zero, 0),
                       packState (left.compAllpass1, right.compAllpass1, zero, zero, 1));
    SvfStep4 allpass2 (f2, packState (left.compAllpass2, right.compAllpass2, zero, zero, 0),
                       packState (left.compAllpass2, right.compAllpass2, zero, zero, 1));

    for (size_t i = 0; i < numSamples; ++i)
    {
        Vec4 yH, yB, yL;
        allpass1.step (pair (data[0][i], data[1][i]), yH, yB, yL);
        const auto x = hn::Add (hn::Sub (yL, hn::Mul (r2First, yB)), yH);
        allpass2.step (x, yH, yB, yL);
        const auto y = hn::Add (hn::Sub (yL, hn::Mul (r2Second, yB)), yH);

        HWY_ALIGN float out[4];
        hn::Store (y, d, out);
        data[0][i] = out[0];
        data[1][i] = out[1];
    }

    float unused1[2], unused2[2];
    unpackState (allpass1.s1, allpass1.s2, left.compAllpass1, right.compAllpass1, unused1, unused2);
    unpackState (allpass2.s1, allpass2.s2, left.compAllpass2, right.compAllpass2, unused1, unused2);
    return true;
}
#endif
} // namespace orvex::crossover::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvex
{
namespace crossover
{
HWY_EXPORT (SplitPair);
HWY_EXPORT (AllpassPair);
} // namespace crossover

namespace
{
/** One step of a second-order TPT state-variable section, the building block of the framework's
    Linkwitz-Riley filter, with the same single-precision arithmetic in the same order. The state
    lives in locals for the length of a block loop. */
struct SvfStep
{
    float g = 0.0f, k = 0.0f, h = 0.0f; // k = R2 + g
    float s1 = 0.0f, s2 = 0.0f;

    void step (float x, float& yH, float& yB, float& yL) noexcept
    {
        yH = (x - k * s1 - s2) * h;
        yB = g * yH + s1;
        s1 = g * yH + yB;
        yL = g * yB + s2;
        s2 = g * yB + yL;
    }
};

/** The framework filter's flush of tiny (and non-finite) state values to zero. */
inline void snapToZero (float (&state)[2]) noexcept
{
    for (auto& value : state)
        if (!(value < -1.0e-8f || value > 1.0e-8f))
            value = 0.0f;
}
} // namespace

ThreeBandCrossover::Section ThreeBandCrossover::designSection (float cutoffHz, double rate) noexcept
{
    // As the framework's Linkwitz-Riley filter designs it, including where it rounds to float.
    Section section;
    section.g = (float) std::tan (juce::MathConstants<double>::pi * cutoffHz / rate);
    section.r2 = (float) std::sqrt (2.0);
    section.h = (float) (1.0 / (1.0 + section.r2 * section.g + section.g * section.g));
    section.k = section.r2 + section.g;
    return section;
}

void ThreeBandCrossover::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    channelState.assign (spec.numChannels, ChannelState{});

    // The stored values are the ones limited against the previous rate: limit them again.
    setFrequencies (lowHz, highHz);
}

void ThreeBandCrossover::reset()
{
    std::fill (channelState.begin(), channelState.end(), ChannelState{});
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

    lowSection = designSection (f1, sampleRate);
    highSection = designSection (f2, sampleRate);
}

void ThreeBandCrossover::split (const juce::dsp::AudioBlock<float>& input, const juce::dsp::AudioBlock<float>& low,
                                const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high)
{
    const auto numChannels =
        std::min ({ input.getNumChannels(), low.getNumChannels(), mid.getNumChannels(), high.getNumChannels(), channelState.size() });
    const auto numSamples = std::min ({ input.getNumSamples(), low.getNumSamples(), mid.getNumSamples(), high.getNumSamples() });

    // Two channels side by side where there are two, so that their recursions overlap.
    size_t c = 0;
    for (; c + 2 <= numChannels; c += 2)
        splitPair (c, input, low, mid, high, numSamples);
    if (c < numChannels)
        splitChannels<1> (c, input, low, mid, high, numSamples);

    // Sample-by-sample processing leaves denormal tails in the state when the input goes silent.
    for (auto& state : channelState)
        for (auto* section : { &state.lowFirst, &state.lowSecondLp, &state.lowSecondHp, &state.lowBandAllpass, &state.highFirst,
                               &state.highSecondLp, &state.highSecondHp })
            snapToZero (*section);
}

template <size_t count>
void ThreeBandCrossover::splitChannels (size_t firstChannel, const juce::dsp::AudioBlock<float>& input,
                                        const juce::dsp::AudioBlock<float>& low, const juce::dsp::AudioBlock<float>& mid,
                                        const juce::dsp::AudioBlock<float>& high, size_t numSamples) noexcept
{
    const auto& f1 = lowSection;
    const auto& f2 = highSection;
    const float r2 = f2.r2;

    const float* in[count];
    float *lowOut[count], *midOut[count], *highOut[count];
    SvfStep first1[count], lowpass1[count], highpass1[count], allpass2[count], first2[count], lowpass2[count], highpass2[count];

    for (size_t k = 0; k < count; ++k)
    {
        const auto c = firstChannel + k;
        in[k] = input.getChannelPointer (c);
        lowOut[k] = low.getChannelPointer (c);
        midOut[k] = mid.getChannelPointer (c);
        highOut[k] = high.getChannelPointer (c);

        const auto& state = channelState[c];
        first1[k] = { f1.g, f1.k, f1.h, state.lowFirst[0], state.lowFirst[1] };
        lowpass1[k] = { f1.g, f1.k, f1.h, state.lowSecondLp[0], state.lowSecondLp[1] };
        highpass1[k] = { f1.g, f1.k, f1.h, state.lowSecondHp[0], state.lowSecondHp[1] };
        allpass2[k] = { f2.g, f2.k, f2.h, state.lowBandAllpass[0], state.lowBandAllpass[1] };
        first2[k] = { f2.g, f2.k, f2.h, state.highFirst[0], state.highFirst[1] };
        lowpass2[k] = { f2.g, f2.k, f2.h, state.highSecondLp[0], state.highSecondLp[1] };
        highpass2[k] = { f2.g, f2.k, f2.h, state.highSecondHp[0], state.highSecondHp[1] };
    }

    for (size_t i = 0; i < numSamples; ++i)
    {
        for (size_t k = 0; k < count; ++k)
        {
            float yH, yB, yL;
            float lowLp, t, unused1, unused2;

            // Fourth-order low-pass and high-pass at f1: a shared first section, then one each.
            first1[k].step (in[k][i], yH, yB, yL);
            lowpass1[k].step (yL, unused1, unused2, lowLp);
            highpass1[k].step (yH, t, unused1, unused2);

            // The low band passes the all-pass at f2 so that its phase matches mid + high.
            float aH, aB, aL;
            allpass2[k].step (lowLp, aH, aB, aL);
            lowOut[k][i] = aL - r2 * aB + aH;

            // Mid and high: low-pass and high-pass at f2 of the signal above f1.
            float midLp, highHp;
            first2[k].step (t, yH, yB, yL);
            lowpass2[k].step (yL, unused1, unused2, midLp);
            highpass2[k].step (yH, highHp, unused1, unused2);
            midOut[k][i] = midLp;
            highOut[k][i] = highHp;
        }
    }

    for (size_t k = 0; k < count; ++k)
    {
        auto& state = channelState[firstChannel + k];
        state.lowFirst[0] = first1[k].s1, state.lowFirst[1] = first1[k].s2;
        state.lowSecondLp[0] = lowpass1[k].s1, state.lowSecondLp[1] = lowpass1[k].s2;
        state.lowSecondHp[0] = highpass1[k].s1, state.lowSecondHp[1] = highpass1[k].s2;
        state.lowBandAllpass[0] = allpass2[k].s1, state.lowBandAllpass[1] = allpass2[k].s2;
        state.highFirst[0] = first2[k].s1, state.highFirst[1] = first2[k].s2;
        state.highSecondLp[0] = lowpass2[k].s1, state.highSecondLp[1] = lowpass2[k].s2;
        state.highSecondHp[0] = highpass2[k].s1, state.highSecondHp[1] = highpass2[k].s2;
    }
}

void ThreeBandCrossover::splitPair (size_t firstChannel, const juce::dsp::AudioBlock<float>& input, const juce::dsp::AudioBlock<float>& low,
                                    const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high,
                                    size_t numSamples) noexcept
{
    const auto second = firstChannel + 1;
    const float* in[2] = { input.getChannelPointer (firstChannel), input.getChannelPointer (second) };
    float* lowOut[2] = { low.getChannelPointer (firstChannel), low.getChannelPointer (second) };
    float* midOut[2] = { mid.getChannelPointer (firstChannel), mid.getChannelPointer (second) };
    float* highOut[2] = { high.getChannelPointer (firstChannel), high.getChannelPointer (second) };

    // Every lane does the scalar arithmetic, so either way the results are the same to the bit.
    if (!HWY_DYNAMIC_DISPATCH (crossover::SplitPair) (lowSection, highSection, channelState[firstChannel], channelState[second], in, lowOut,
                                                      midOut, highOut, numSamples))
        splitChannels<2> (firstChannel, input, low, mid, high, numSamples);
}

void ThreeBandCrossover::processAllpasses (const juce::dsp::AudioBlock<float>& block)
{
    const auto numChannels = std::min (block.getNumChannels(), channelState.size());
    const auto numSamples = block.getNumSamples();

    const auto& f1 = lowSection;
    const auto& f2 = highSection;

    size_t first = 0;
    // Two channels in lanes of one vector, each lane with the scalar arithmetic; on the one-lane
    // target the scalar loop below takes them.
    for (; first + 2 <= numChannels; first += 2)
    {
        float* data[2] = { block.getChannelPointer (first), block.getChannelPointer (first + 1) };
        if (!HWY_DYNAMIC_DISPATCH (crossover::AllpassPair) (f1, f2, channelState[first], channelState[first + 1], data, numSamples))
            break;
    }

    for (size_t c = first; c < numChannels; ++c)
    {
        float* data = block.getChannelPointer (c);
        auto& state = channelState[c];

        SvfStep allpass1{ f1.g, f1.k, f1.h, state.compAllpass1[0], state.compAllpass1[1] };
        SvfStep allpass2{ f2.g, f2.k, f2.h, state.compAllpass2[0], state.compAllpass2[1] };

        for (size_t i = 0; i < numSamples; ++i)
        {
            float yH, yB, yL;
            allpass1.step (data[i], yH, yB, yL);
            const float x = yL - f1.r2 * yB + yH;
            allpass2.step (x, yH, yB, yL);
            data[i] = yL - f2.r2 * yB + yH;
        }

        state.compAllpass1[0] = allpass1.s1, state.compAllpass1[1] = allpass1.s2;
        state.compAllpass2[0] = allpass2.s1, state.compAllpass2[1] = allpass2.s2;
    }

    for (auto& state : channelState)
    {
        snapToZero (state.compAllpass1);
        snapToZero (state.compAllpass2);
    }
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
#endif
