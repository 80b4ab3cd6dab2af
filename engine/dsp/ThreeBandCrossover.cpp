#include "engine/dsp/ThreeBandCrossover.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVEX_CROSSOVER_SSE2 1
#else
#define ORVEX_CROSSOVER_SSE2 0
#endif

namespace orvex
{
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

#if ORVEX_CROSSOVER_SSE2
/** SvfStep on four lanes at once: each lane does exactly the scalar step's float operations. */
struct SvfStep4
{
    __m128 g, k, h;
    __m128 s1, s2;

    SvfStep4 (const float (&coefficients)[3], __m128 state1, __m128 state2) noexcept
        : g (_mm_set1_ps (coefficients[0]))
        , k (_mm_set1_ps (coefficients[1]))
        , h (_mm_set1_ps (coefficients[2]))
        , s1 (state1)
        , s2 (state2)
    {
    }

    void step (__m128 x, __m128& yH, __m128& yB, __m128& yL) noexcept
    {
        yH = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, s1)), s2), h);
        const __m128 gyH = _mm_mul_ps (g, yH);
        yB = _mm_add_ps (gyH, s1);
        s1 = _mm_add_ps (gyH, yB);
        const __m128 gyB = _mm_mul_ps (g, yB);
        yL = _mm_add_ps (gyB, s2);
        s2 = _mm_add_ps (gyB, yL);
    }
};

inline float lane (__m128 v, int index) noexcept
{
    alignas (16) float values[4];
    _mm_store_ps (values, v);
    return values[index];
}
#endif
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
    {
#if ORVEX_CROSSOVER_SSE2
        splitPair (c, input, low, mid, high, numSamples);
#else
        splitChannels<2> (c, input, low, mid, high, numSamples);
#endif
    }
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

#if ORVEX_CROSSOVER_SSE2
void ThreeBandCrossover::splitPair (size_t firstChannel, const juce::dsp::AudioBlock<float>& input, const juce::dsp::AudioBlock<float>& low,
                                    const juce::dsp::AudioBlock<float>& mid, const juce::dsp::AudioBlock<float>& high,
                                    size_t numSamples) noexcept
{
    // Two channels and the sections that share a cut-off and an input time in the lanes of one
    // register: the first section at f1 on [L, R], the second sections at f1 on [low-pass L, R,
    // high-pass L, R], the all-pass on the low band and the first section at f2 on [L, R, L, R], the
    // second sections at f2 likewise. Every lane does the scalar arithmetic, so the results are the
    // same to the bit.
    auto& left = channelState[firstChannel];
    auto& right = channelState[firstChannel + 1];
    const float f1[3] = { lowSection.g, lowSection.k, lowSection.h };
    const float f2[3] = { highSection.g, highSection.k, highSection.h };
    const __m128 r2 = _mm_set1_ps (highSection.r2);

    const auto pack = [] (const float (&a)[2], const float (&b)[2], const float (&c)[2], const float (&d)[2], int i)
    { return _mm_setr_ps (a[i], b[i], c[i], d[i]); };
    const float zero[2]{};

    SvfStep4 first1 (f1, pack (left.lowFirst, right.lowFirst, zero, zero, 0), pack (left.lowFirst, right.lowFirst, zero, zero, 1));
    SvfStep4 second1 (f1, pack (left.lowSecondLp, right.lowSecondLp, left.lowSecondHp, right.lowSecondHp, 0),
                      pack (left.lowSecondLp, right.lowSecondLp, left.lowSecondHp, right.lowSecondHp, 1));
    SvfStep4 first2 (f2, pack (left.lowBandAllpass, right.lowBandAllpass, left.highFirst, right.highFirst, 0),
                     pack (left.lowBandAllpass, right.lowBandAllpass, left.highFirst, right.highFirst, 1));
    SvfStep4 second2 (f2, pack (left.highSecondLp, right.highSecondLp, left.highSecondHp, right.highSecondHp, 0),
                      pack (left.highSecondLp, right.highSecondLp, left.highSecondHp, right.highSecondHp, 1));

    const float* inL = input.getChannelPointer (firstChannel);
    const float* inR = input.getChannelPointer (firstChannel + 1);
    float* lowL = low.getChannelPointer (firstChannel);
    float* lowR = low.getChannelPointer (firstChannel + 1);
    float* midL = mid.getChannelPointer (firstChannel);
    float* midR = mid.getChannelPointer (firstChannel + 1);
    float* highL = high.getChannelPointer (firstChannel);
    float* highR = high.getChannelPointer (firstChannel + 1);

    for (size_t i = 0; i < numSamples; ++i)
    {
        __m128 yH, yB, yL;
        first1.step (_mm_setr_ps (inL[i], inR[i], 0.0f, 0.0f), yH, yB, yL);

        // [low-pass input L, R, high-pass input L, R] = [yL, yH]
        second1.step (_mm_movelh_ps (yL, yH), yH, yB, yL);

        // [all-pass input (low-pass out) L, R, f2 input (high-pass out, t) L, R]
        first2.step (_mm_shuffle_ps (yL, yH, _MM_SHUFFLE (3, 2, 1, 0)), yH, yB, yL);
        const __m128 allpassed = _mm_add_ps (_mm_sub_ps (yL, _mm_mul_ps (r2, yB)), yH);

        // [low-pass input L, R, high-pass input L, R] from the f2 first section's lanes 2 and 3
        second2.step (_mm_movehl_ps (yH, yL), yH, yB, yL);

        const __m128 lowMid = _mm_movelh_ps (allpassed, yL); // [low L, low R, mid L, mid R]
        alignas (16) float out[4];
        _mm_store_ps (out, lowMid);
        lowL[i] = out[0];
        lowR[i] = out[1];
        midL[i] = out[2];
        midR[i] = out[3];
        _mm_store_ps (out, yH);
        highL[i] = out[2];
        highR[i] = out[3];
    }

    const auto unpack = [] (__m128 v1, __m128 v2, float (&a)[2], float (&b)[2], float (&c)[2], float (&d)[2])
    {
        a[0] = lane (v1, 0), b[0] = lane (v1, 1), c[0] = lane (v1, 2), d[0] = lane (v1, 3);
        a[1] = lane (v2, 0), b[1] = lane (v2, 1), c[1] = lane (v2, 2), d[1] = lane (v2, 3);
    };
    float unused1[2], unused2[2];
    unpack (first1.s1, first1.s2, left.lowFirst, right.lowFirst, unused1, unused2);
    unpack (second1.s1, second1.s2, left.lowSecondLp, right.lowSecondLp, left.lowSecondHp, right.lowSecondHp);
    unpack (first2.s1, first2.s2, left.lowBandAllpass, right.lowBandAllpass, left.highFirst, right.highFirst);
    unpack (second2.s1, second2.s2, left.highSecondLp, right.highSecondLp, left.highSecondHp, right.highSecondHp);
}
#endif

void ThreeBandCrossover::processAllpasses (const juce::dsp::AudioBlock<float>& block)
{
    const auto numChannels = std::min (block.getNumChannels(), channelState.size());
    const auto numSamples = block.getNumSamples();

    const auto& f1 = lowSection;
    const auto& f2 = highSection;

    size_t first = 0;
#if ORVEX_CROSSOVER_SSE2
    // Two channels in the lanes of one register, each lane with the scalar arithmetic.
    for (; first + 2 <= numChannels; first += 2)
    {
        auto& left = channelState[first];
        auto& right = channelState[first + 1];
        const float c1[3] = { f1.g, f1.k, f1.h };
        const float c2[3] = { f2.g, f2.k, f2.h };
        const __m128 r2First = _mm_set1_ps (f1.r2), r2Second = _mm_set1_ps (f2.r2);
        SvfStep4 allpass1 (c1, _mm_setr_ps (left.compAllpass1[0], right.compAllpass1[0], 0.0f, 0.0f),
                           _mm_setr_ps (left.compAllpass1[1], right.compAllpass1[1], 0.0f, 0.0f));
        SvfStep4 allpass2 (c2, _mm_setr_ps (left.compAllpass2[0], right.compAllpass2[0], 0.0f, 0.0f),
                           _mm_setr_ps (left.compAllpass2[1], right.compAllpass2[1], 0.0f, 0.0f));
        float* dataL = block.getChannelPointer (first);
        float* dataR = block.getChannelPointer (first + 1);

        for (size_t i = 0; i < numSamples; ++i)
        {
            __m128 yH, yB, yL;
            allpass1.step (_mm_setr_ps (dataL[i], dataR[i], 0.0f, 0.0f), yH, yB, yL);
            const __m128 x = _mm_add_ps (_mm_sub_ps (yL, _mm_mul_ps (r2First, yB)), yH);
            allpass2.step (x, yH, yB, yL);
            const __m128 y = _mm_add_ps (_mm_sub_ps (yL, _mm_mul_ps (r2Second, yB)), yH);
            alignas (16) float out[4];
            _mm_store_ps (out, y);
            dataL[i] = out[0];
            dataR[i] = out[1];
        }

        left.compAllpass1[0] = lane (allpass1.s1, 0), right.compAllpass1[0] = lane (allpass1.s1, 1);
        left.compAllpass1[1] = lane (allpass1.s2, 0), right.compAllpass1[1] = lane (allpass1.s2, 1);
        left.compAllpass2[0] = lane (allpass2.s1, 0), right.compAllpass2[0] = lane (allpass2.s1, 1);
        left.compAllpass2[1] = lane (allpass2.s2, 0), right.compAllpass2[1] = lane (allpass2.s2, 1);
    }
#endif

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
