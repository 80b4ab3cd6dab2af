/*
 * Runs pairs of second-order sections over two channels at once and computes the filter
 * coefficients those sections use. The kernels in the per-target namespace are built once for each
 * vector target, and the public processPair functions dispatch at run time to the one that suits
 * the processor. A kernel loads both sections' coefficients and state into vector lanes, steps
 * through the samples, then writes the state back so that the next block continues from it. The
 * design functions are plain scalar code, built once, and expect a corner above 0 and below half
 * the sample rate.
 */
#include "engine/dsp/Biquad.h"

#include <cmath>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it must keep naming this
// very file as the include path finds it; after a move or rename the other targets would not be
// built from this code.
#define HWY_TARGET_INCLUDE "engine/dsp/Biquad.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvex::biquad::HWY_NAMESPACE
{
#if HWY_TARGET == HWY_SCALAR
// One lane: the plain sections, a channel at a time.
void ProcessPair (Biquad& first, Biquad& second, float* firstData, float* secondData, int numSamples)
{
    first.process (firstData, numSamples);
    second.process (secondData, numSamples);
}

void ProcessPairCascade (Biquad& first, Biquad& second, Biquad& firstNext, Biquad& secondNext, float* firstData, float* secondData,
                         int numSamples)
{
    // The channels share no state, so one can run to its end before the other starts. Within a
    // channel each sample passes both sections before the next sample.
    for (int n = 0; n < numSamples; ++n)
        firstData[n] = firstNext.process (first.process (firstData[n]));
    for (int n = 0; n < numSamples; ++n)
        secondData[n] = secondNext.process (second.process (secondData[n]));
}

void ProcessPairAdding (Biquad& first, Biquad& second, const float* firstSide, const float* secondSide, float gain, Biquad& firstNext,
                        Biquad& secondNext, float* firstData, float* secondData, int numSamples)
{
    for (int n = 0; n < numSamples; ++n)
        firstData[n] = firstNext.process (firstData[n] + gain * first.process (firstSide[n]));
    for (int n = 0; n < numSamples; ++n)
        secondData[n] = secondNext.process (secondData[n] + gain * second.process (secondSide[n]));
}
#else
namespace hn = hwy::HWY_NAMESPACE;
using Lanes = hn::FixedTag<double, 2>;
using Floats = hn::Rebind<float, Lanes>;
using Vec2 = hn::Vec<Lanes>;
using FloatVec2 = hn::Vec<Floats>;

/** [a, b], put together in registers: a load of values that were just stored one by one would wait
    for the stores to complete, which holds up the sample loop. */
HWY_INLINE FloatVec2 pairOf (float a, float b)
{
    const Floats df;
    return hn::InterleaveLower (df, hn::Set (df, a), hn::Set (df, b));
}

/** Two sections' coefficients and state in the two lanes. */
struct SectionLanes
{
    // Working copies: process changes only z1 and z2 here, and the Biquad objects keep their old
    // state until storeState is called.
    Vec2 b0, b1, b2, a1, a2, z1, z2;

    static Vec2 pack (double first, double second)
    {
        // hn::Load needs an address aligned to the vector, hence HWY_ALIGN; index 0 becomes the
        // first channel's lane.
        HWY_ALIGN double values[2] = { first, second };
        return hn::Load (Lanes(), values);
    }

    SectionLanes (const Biquad& first, const Biquad& second)
        : b0 (pack (first.b0, second.b0))
        , b1 (pack (first.b1, second.b1))
        , b2 (pack (first.b2, second.b2))
        , a1 (pack (first.a1, second.a1))
        , a2 (pack (first.a2, second.a2))
        , z1 (pack (first.z1, second.z1))
        , z2 (pack (first.z2, second.z2))
    {
    }

    /** Biquad::process in each lane: the input and output are floats, the arithmetic double. */
    HWY_INLINE FloatVec2 process (FloatVec2 input)
    {
        const Lanes d;
        const auto x = hn::PromoteTo (d, input);
        const auto out = hn::Add (hn::Mul (b0, x), z1);
        // The order matters: out needs the old z1, and the new z1 needs the old z2, so z2 is
        // replaced last. Multiplication and addition stay separate because a fused MulAdd rounds
        // once instead of twice and could break the bit-for-bit match with Biquad::process.
        z1 = hn::Add (hn::Sub (hn::Mul (b1, x), hn::Mul (a1, out)), z2);
        z2 = hn::Sub (hn::Mul (b2, x), hn::Mul (a2, out));
        return hn::DemoteTo (Floats(), out);
    }

    // Only the state goes back, since the coefficients never change during a run. The two sections
    // must be different objects; with the same one passed twice, the second lane's state would
    // overwrite the first's.
    void storeState (Biquad& first, Biquad& second) const
    {
        HWY_ALIGN double values[2];
        hn::Store (z1, Lanes(), values);
        first.z1 = values[0], second.z1 = values[1];
        hn::Store (z2, Lanes(), values);
        first.z2 = values[0], second.z2 = values[1];
    }
};

/** Replaces each pair [firstData[n], secondData[n]] with step (pair, n). */
template <class Step>
HWY_INLINE void forEachSample (float* firstData, float* secondData, int numSamples, const Step& step)
{
    const Floats df;
    for (int n = 0; n < numSamples; ++n)
    {
        HWY_ALIGN float values[2];
        // Both inputs are read before either output is stored, so working in place is fine. A step
        // that reads other buffers at n does so before this sample's result is written.
        hn::Store (step (pairOf (firstData[n], secondData[n]), n), df, values);
        firstData[n] = values[0];
        secondData[n] = values[1];
    }
}

void ProcessPair (Biquad& first, Biquad& second, float* firstData, float* secondData, int numSamples)
{
    SectionLanes sections (first, second);
    forEachSample (firstData, secondData, numSamples, [&] (FloatVec2 x, int) { return sections.process (x); });
    sections.storeState (first, second);
}

void ProcessPairCascade (Biquad& first, Biquad& second, Biquad& firstNext, Biquad& secondNext, float* firstData, float* secondData,
                         int numSamples)
{
    SectionLanes sections (first, second), next (firstNext, secondNext);
    // The first section's output is rounded to float before it enters the next one, just as with
    // two scalar process calls; keeping it in double would change the low bits.
    forEachSample (firstData, secondData, numSamples, [&] (FloatVec2 x, int) { return next.process (sections.process (x)); });
    sections.storeState (first, second);
    next.storeState (firstNext, secondNext);
}

void ProcessPairAdding (Biquad& first, Biquad& second, const float* firstSide, const float* secondSide, float gain, Biquad& firstNext,
                        Biquad& secondNext, float* firstData, float* secondData, int numSamples)
{
    SectionLanes sections (first, second), next (firstNext, secondNext);
    const auto gains = hn::Set (Floats(), gain);
    forEachSample (firstData, secondData, numSamples,
                   [&] (FloatVec2 x, int n)
                   {
                       const auto filtered = sections.process (pairOf (firstSide[n], secondSide[n]));
                       // Gain and sum are computed in float, before process widens the result to
                       // double, matching the scalar expression.
                       return next.process (hn::Add (x, hn::Mul (gains, filtered)));
                   });
    sections.storeState (first, second);
    next.storeState (firstNext, secondNext);
}
#endif
} // namespace orvex::biquad::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvex
{
namespace biquad
{
// Each export builds a table of the function's per-target versions, from which
// HWY_DYNAMIC_DISPATCH picks. It belongs in the HWY_ONCE part, which is built a single time after
// all targets.
HWY_EXPORT (ProcessPair);
HWY_EXPORT (ProcessPairCascade);
HWY_EXPORT (ProcessPairAdding);
} // namespace biquad

void processPair (Biquad& first, Biquad& second, float* firstData, float* secondData, int numSamples) noexcept
{
    HWY_DYNAMIC_DISPATCH (biquad::ProcessPair) (first, second, firstData, secondData, numSamples);
}

void processPairCascade (Biquad& first, Biquad& second, Biquad& firstNext, Biquad& secondNext, float* firstData, float* secondData,
                         int numSamples) noexcept
{
    HWY_DYNAMIC_DISPATCH (biquad::ProcessPairCascade) (first, second, firstNext, secondNext, firstData, secondData, numSamples);
}

void processPairAdding (Biquad& first, Biquad& second, const float* firstSide, const float* secondSide, float gain, Biquad& firstNext,
                        Biquad& secondNext, float* firstData, float* secondData, int numSamples) noexcept
{
    HWY_DYNAMIC_DISPATCH (biquad::ProcessPairAdding)
    (first, second, firstSide, secondSide, gain, firstNext, secondNext, firstData, secondData, numSamples);
}

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** The cookbook's shelf alpha: sin (w0) / 2 * sqrt ((A + 1/A) (1/S - 1) + 2). */
double shelfAlpha (double A, double w0, double slope)
{
    // With slope 1 the first term vanishes and the result is sin (w0) / sqrt (2). Slopes above 0
    // and up to 1 keep the root's argument at 2 or more; a steeper slope with a large gain can
    // make it negative, which gives NaN.
    return std::sin (w0) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
}
} // namespace

BiquadCoefficients designHighPass (double f0, double sampleRate, double twoQ)
{
    const double w0 = twoPi * f0 / sampleRate;
    const double cosW = std::cos (w0);
    const double alpha = std::sin (w0) / twoQ;
    const double a0 = 1.0 + alpha;

    BiquadCoefficients c;
    // b0 + b1 + b2 is 0, so a constant input is removed, while the gain at half the sample rate is
    // 1. For a corner at a quarter of the sample rate and the default twoQ, cosW is 0, alpha
    // 0.7071 and a0 1.7071, giving b0 = b2 = 0.2929, b1 = -0.5858, a1 = 0 and a2 = 0.1716.
    c.b0 = ((1.0 + cosW) / 2.0) / a0;
    c.b1 = -(1.0 + cosW) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

BiquadCoefficients designLowShelf (double f0, double sampleRate, double gainDb, double slope)
{
    // A is the square root of the linear shelf gain, hence 40 and not 20: 6 dB gives A = 1.413,
    // and the gain at 0 Hz comes out as A * A = 1.995. At half the sample rate it is 1.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * f0 / sampleRate;
    const double cosW = std::cos (w0);
    const double r = 2.0 * std::sqrt (A) * shelfAlpha (A, w0, slope);
    const double a0 = (A + 1.0) + (A - 1.0) * cosW + r;

    BiquadCoefficients c;
    c.b0 = A * ((A + 1.0) - (A - 1.0) * cosW + r) / a0;
    c.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cosW) / a0;
    c.b2 = A * ((A + 1.0) - (A - 1.0) * cosW - r) / a0;
    c.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cosW) / a0;
    c.a2 = ((A + 1.0) + (A - 1.0) * cosW - r) / a0;
    return c;
}

BiquadCoefficients designHighShelf (double f0, double sampleRate, double gainDb, double slope)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * f0 / sampleRate;
    const double cosW = std::cos (w0);
    const double r = 2.0 * std::sqrt (A) * shelfAlpha (A, w0, slope);
    // The low shelf with the sign of each cosW term flipped, which moves the gain of A * A to half
    // the sample rate and leaves 1 at 0 Hz. At 0 dB, A is 1 and the b coefficients equal 1, a1 and
    // a2, so a section with cleared state passes its input unchanged.
    const double a0 = (A + 1.0) - (A - 1.0) * cosW + r;

    BiquadCoefficients c;
    c.b0 = A * ((A + 1.0) + (A - 1.0) * cosW + r) / a0;
    c.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW) / a0;
    c.b2 = A * ((A + 1.0) + (A - 1.0) * cosW - r) / a0;
    c.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosW) / a0;
    c.a2 = ((A + 1.0) - (A - 1.0) * cosW - r) / a0;
    return c;
}
} // namespace orvex
#endif
