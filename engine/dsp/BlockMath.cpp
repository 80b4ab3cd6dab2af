#include "engine/dsp/BlockMath.h"

#include <algorithm>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/dsp/BlockMath.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvex::blockmath::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The double kernels' relative errors before the final rounding to float are below 1e-14, far under
// float's 6e-8. Every kernel is a fixed sequence of lane-wise IEEE operations (no fused multiply-add,
// no approximate reciprocal), so each target gives the same bits.

/** exp (x) as 2^k (1 + q), with q = expm1 (r) and r = x - k ln 2 in [-ln 2 / 2, ln 2 / 2]. Gives
    2^k in scale and q in fraction, so that callers can form exp or expm1 without cancellation.
    x must lie within about +-700; NaN propagates through q. */
template <class D>
HWY_INLINE void expPartsKernel (D d, hn::Vec<D> x, hn::Vec<D>& scale, hn::Vec<D>& fraction)
{
    const hn::RebindToUnsigned<D> du;

    // Round x / ln 2 to the nearest integer k with the 1.5 x 2^52 shifter: the low bits of t then
    // hold k, and (k + 1023) << 52 is the bit pattern of 2^k.
    const auto shifter = hn::Set (d, 6755399441055744.0);
    const auto t = hn::Add (hn::Mul (x, hn::Set (d, 1.4426950408889634074)), shifter);
    const auto k = hn::Sub (t, shifter);
    scale = hn::BitCast (d, hn::ShiftLeft<52> (hn::Add (hn::BitCast (du, t), hn::Set (du, 1023u))));

    // Cody and Waite: ln 2 in two parts, so that k x ln2Hi is exact.
    const auto r =
        hn::Sub (hn::Sub (x, hn::Mul (k, hn::Set (d, 6.93147180369123816490e-01))), hn::Mul (k, hn::Set (d, 1.90821492927058770002e-10)));

    // expm1 (r) = r (1 + r/2! + r^2/3! + ... + r^10/11!); the first term left out is below 2e-16.
    auto p = hn::Set (d, 1.0 / 39916800.0);
    for (const double c :
         { 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0 })
        p = hn::Add (hn::Mul (p, r), hn::Set (d, c));
    fraction = hn::Mul (p, r);
}

template <class D>
HWY_INLINE hn::Vec<D> expKernel (D d, hn::Vec<D> x)
{
    hn::Vec<D> scale, fraction;
    expPartsKernel (d, x, scale, fraction);
    return hn::Add (scale, hn::Mul (scale, fraction));
}

/** Natural logarithm of positive, normal values: x = 2^e m with m in [sqrt 1/2, sqrt 2), and
    log m = 2 atanh (s) with s = (m - 1) / (m + 1), |s| < 0.172. */
template <class D>
HWY_INLINE hn::Vec<D> logKernel (D d, hn::Vec<D> x)
{
    const hn::RebindToUnsigned<D> du;
    const auto bits = hn::BitCast (du, x);

    // The exponent field as a double, through the 2^52 trick.
    const auto twoTo52 = hn::Set (du, 0x4330000000000000ull);
    auto e = hn::Sub (hn::BitCast (d, hn::Or (hn::ShiftRight<52> (bits), twoTo52)), hn::Set (d, 4503599627370496.0 + 1023.0));

    const auto one = hn::Set (d, 1.0);
    auto m = hn::BitCast (d, hn::Or (hn::And (bits, hn::Set (du, 0x000FFFFFFFFFFFFFull)), hn::BitCast (du, one)));

    const auto above = hn::Gt (m, hn::Set (d, 1.4142135623730951));
    m = hn::Mul (m, hn::IfThenElse (above, hn::Set (d, 0.5), one));
    e = hn::Add (e, hn::IfThenElseZero (above, one));

    const auto s = hn::Div (hn::Sub (m, one), hn::Add (m, one));
    const auto z = hn::Mul (s, s);

    // atanh (s) / s = 1 + z/3 + z^2/5 + ... + z^8/17; the first term left out is below 1e-15.
    auto p = hn::Set (d, 1.0 / 17.0);
    for (const double c : { 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 })
        p = hn::Add (hn::Mul (p, z), hn::Set (d, c));

    const auto logM = hn::Mul (hn::Add (s, s), p);
    return hn::Add (hn::Mul (e, hn::Set (d, 0.69314718055994530942)), logM);
}

/** The C library's tanhf, a vector at a time: tanh |x| = 1 - 2 / (expm1 (2|x|) + 2) from |x| = 1 on
    and -expm1 (-2|x|) / (expm1 (-2|x|) + 2) below, with its float expm1 (argument reduction by k ln 2
    in two parts, a rational approximation on [-ln2/2, ln2/2], reconstruction by the size of k), every
    branch that some lane needs evaluated and the lane's own one kept. The float arithmetic is the
    library's, step by step, so the results are bit for bit the ones of std::tanh (float). */
template <class D>
HWY_INLINE hn::Vec<D> tanhKernel (D d, hn::Vec<D> x)
{
    const hn::RebindToSigned<D> di;
    const auto intConstant = [di] (std::int32_t value) { return hn::Set (di, value); };
    const auto inFloat = [d] (auto mask) { return hn::RebindMask (d, mask); };

    const auto one = hn::Set (d, 1.0f), two = hn::Set (d, 2.0f);
    const auto xBits = hn::BitCast (di, x);
    const auto ix = hn::And (xBits, intConstant (0x7fffffff));
    const auto ax = hn::BitCast (d, ix);
    const auto sign = hn::AndNot (intConstant (0x7fffffff), xBits);

    // expm1 (u) with u = 2|x| for |x| >= 1, u = -2|x| below.
    const auto large = inFloat (hn::Gt (ix, intConstant (0x3f7fffff)));
    const auto u = hn::IfThenElse (large, hn::Mul (two, ax), hn::Mul (hn::Set (d, -2.0f), ax));
    const auto hu = hn::And (hn::BitCast (di, u), intConstant (0x7fffffff));
    const auto negative = hn::Lt (u, hn::Zero (d));

    // Argument reduction, for |u| > ln2 / 2: k = +-1 up to 1.5 ln2, else k = (int) (u / ln2 +- 0.5).
    // (Lanes where the conversion overflows are huge or NaN and get their result at the end.)
    const auto reduce = hn::Gt (hu, intConstant (0x3eb17218));
    const auto nearOne = hn::Lt (hu, intConstant (0x3F851592));
    const auto half = hn::IfThenElse (negative, hn::Set (d, -0.5f), hn::Set (d, 0.5f));
    const auto kGeneral = hn::ConvertTo (di, hn::Add (hn::Mul (hn::Set (d, 1.4426950216e+00f), u), half));
    const auto kUnit = hn::IfThenElse (hn::RebindMask (di, negative), intConstant (-1), intConstant (1));
    const auto k = hn::IfThenElseZero (reduce, hn::IfThenElse (nearOne, kUnit, kGeneral));
    const auto kf = hn::ConvertTo (d, k);
    const auto hi = hn::Sub (u, hn::Mul (kf, hn::Set (d, 6.9313812256e-01f)));
    const auto lo = hn::Mul (kf, hn::Set (d, 9.0580006145e-06f));
    const auto reduced = hn::Sub (hi, lo);
    const auto reduceMask = inFloat (reduce);
    const auto r = hn::IfThenElse (reduceMask, reduced, u);
    const auto c = hn::IfThenElseZero (reduceMask, hn::Sub (hn::Sub (hi, reduced), lo));

    // The primary range.
    const auto hfx = hn::Mul (hn::Set (d, 0.5f), r);
    const auto hxs = hn::Mul (r, hfx);
    auto q = hn::Mul (hxs, hn::Set (d, -2.0109921195e-07f));
    for (const float coefficient : { 4.0082177293e-06f, -7.9365076090e-05f, 1.5873016091e-03f, -3.3333335072e-02f })
        q = hn::Mul (hxs, hn::Add (hn::Set (d, coefficient), q));
    const auto r1 = hn::Add (one, q);
    const auto t = hn::Sub (hn::Set (d, 3.0f), hn::Mul (r1, hfx));
    const auto e0 = hn::Mul (hxs, hn::Div (hn::Sub (r1, t), hn::Sub (hn::Set (d, 6.0f), hn::Mul (r, t))));

    // Reconstruction by k; only the cases that some lane needs are worked out.
    const auto isK0 = inFloat (hn::Eq (k, hn::Zero (di)));
    const auto isKMinus1 = inFloat (hn::Eq (k, intConstant (-1)));
    const auto isK1 = inFloat (hn::Eq (k, intConstant (1)));
    const auto isFar = inFloat (hn::Or (hn::Lt (k, intConstant (-1)), hn::Gt (k, intConstant (56))));
    const auto isMid = hn::AndNot (isFar, inFloat (hn::Gt (k, intConstant (1))));
    const auto isMidLow = hn::And (isMid, inFloat (hn::Lt (k, intConstant (23))));

    auto expm1 = hn::Zero (d);

    if (!hn::AllFalse (d, isK0))
        expm1 = hn::IfThenElse (isK0, hn::Sub (r, hn::Sub (hn::Mul (r, e0), hxs)), expm1);

    if (!hn::AllTrue (d, isK0))
    {
        const auto e = hn::Sub (hn::Sub (hn::Mul (r, hn::Sub (e0, c)), c), hxs);

        if (!hn::AllFalse (d, isKMinus1))
            expm1 = hn::IfThenElse (isKMinus1, hn::Sub (hn::Mul (hn::Set (d, 0.5f), hn::Sub (r, e)), hn::Set (d, 0.5f)), expm1);

        if (!hn::AllFalse (d, isK1))
        {
            const auto resultK1 =
                hn::IfThenElse (hn::Lt (r, hn::Set (d, -0.25f)), hn::Mul (hn::Set (d, -2.0f), hn::Sub (e, hn::Add (r, hn::Set (d, 0.5f)))),
                                hn::Add (one, hn::Mul (two, hn::Sub (r, e))));
            expm1 = hn::IfThenElse (isK1, resultK1, expm1);
        }

        const auto kShift = hn::ShiftLeft<23> (k); // adds k to a float's exponent

        if (!hn::AllFalse (d, isFar))
        {
            const auto farY = hn::Sub (one, hn::Sub (e, r));
            expm1 = hn::IfThenElse (isFar, hn::Sub (hn::BitCast (d, hn::Add (hn::BitCast (di, farY), kShift)), one), expm1);
        }

        if (!hn::AllFalse (d, isMid))
        {
            const auto twoToMinusK = hn::BitCast (d, hn::ShiftLeft<23> (hn::Sub (intConstant (0x7f), k)));
            const auto midY = hn::Sub (hn::Sub (one, twoToMinusK), hn::Sub (e, r)); // 1 - 2^-k is exact
            const auto highY = hn::Add (hn::Sub (r, hn::Add (e, twoToMinusK)), one);
            const auto y = hn::IfThenElse (isMidLow, midY, highY);
            expm1 = hn::IfThenElse (isMid, hn::BitCast (d, hn::Add (hn::BitCast (di, y), kShift)), expm1);
        }
    }

    expm1 = hn::IfThenElse (inFloat (hn::Lt (hu, intConstant (0x33000000))), u, expm1); // |u| < 2^-25

    // tanh |x|, then the sign of x.
    const auto zLarge = hn::Sub (one, hn::Div (two, hn::Add (expm1, two)));
    const auto zSmall = hn::Div (hn::Sub (hn::Zero (d), expm1), hn::Add (expm1, two));
    auto z = hn::BitCast (d, hn::Xor (hn::BitCast (di, hn::IfThenElse (large, zLarge, zSmall)), sign));

    // Tiny, huge, infinite and NaN arguments, as the library treats them.
    z = hn::IfThenElse (inFloat (hn::Lt (ix, intConstant (0x24000000))), hn::Mul (x, hn::Add (one, x)), z);
    z = hn::IfThenElse (inFloat (hn::Gt (ix, intConstant (0x41afffff))), hn::BitCast (d, hn::Or (hn::BitCast (di, one), sign)), z);
    z = hn::IfThenElse (inFloat (hn::Gt (ix, intConstant (0x7f800000))), hn::Add (x, x), z);
    return hn::IfThenElse (inFloat (hn::Eq (ix, hn::Zero (di))), x, z);
}

/** Runs a kernel over an array, a vector of d at a time; the last few values go through a padded
    copy, so that every value takes the same path wherever it lies in the block. */
template <class D, class Kernel>
HWY_INLINE void forEachValue (D d, const float* in, float* out, int numValues, const Kernel& kernel)
{
    const int lanes = (int) hn::Lanes (d);
    int i = 0;
    for (; i + lanes <= numValues; i += lanes)
        hn::StoreU (kernel (hn::LoadU (d, in + i)), d, out + i);

    if (i < numValues)
    {
        HWY_ALIGN float padded[HWY_MAX_BYTES / sizeof (float)];
        std::fill (padded, padded + lanes, 1.0f);
        std::copy (in + i, in + numValues, padded);
        hn::Store (kernel (hn::Load (d, padded)), d, padded);
        std::copy (padded, padded + (numValues - i), out + i);
    }
}

// The double kernels run on full vectors of doubles, fed by as many floats (half a vector).
using DoubleTag = hn::ScalableTag<double>;
using FloatsForDoubles = hn::Rebind<float, DoubleTag>;

/** Runs a double kernel on floats and rounds its results once. */
template <class Kernel>
HWY_INLINE hn::Vec<FloatsForDoubles> inDouble (hn::Vec<FloatsForDoubles> values, const Kernel& kernel)
{
    const DoubleTag dd;
    const FloatsForDoubles df;
    return hn::DemoteTo (df, kernel (dd, hn::PromoteTo (dd, values)));
}

void TanhBlock (const float* in, float* out, int numValues)
{
    const hn::ScalableTag<float> d;
    forEachValue (d, in, out, numValues, [d] (auto x) { return tanhKernel (d, x); });
}

void PowBlock (const float* base, float exponent, float* out, int numValues)
{
    const DoubleTag dd;
    const auto y = hn::Set (dd, (double) exponent);
    forEachValue (FloatsForDoubles(), base, out, numValues,
                  [y] (auto x) { return inDouble (x, [y] (auto d, auto v) { return expKernel (d, hn::Mul (y, logKernel (d, v))); }); });
}

void Log10Block (const float* in, float* out, int numValues)
{
    // The C library's own formulation: x = 2^k m with m in [0.5, 2), and log10 x = k log10 2 +
    // log m / ln 10 in float arithmetic, with log10 2 in two parts; only log m is computed in double
    // and rounded. So the results equal the library's log10f itself, not only its accuracy.
    const FloatsForDoubles df;
    const hn::RebindToSigned<FloatsForDoubles> di;
    const hn::RebindToUnsigned<FloatsForDoubles> du;
    const auto ivln10 = hn::Set (df, 4.3429449201e-01f);
    const auto log10TwoHi = hn::Set (df, 3.0102920532e-01f);
    const auto log10TwoLo = hn::Set (df, 7.9034151668e-07f);

    forEachValue (df, in, out, numValues,
                  [=] (auto x)
                  {
                      const auto bits = hn::BitCast (du, x);
                      const auto k = hn::BitCast (di, hn::Sub (hn::ShiftRight<23> (bits), hn::Set (du, 127u)));
                      const auto below = hn::BitCast (di, hn::ShiftRight<31> (hn::BitCast (du, k))); // 1 where k < 0: m in [0.5, 1)
                      const auto mantissa = hn::Or (hn::And (hn::BitCast (di, bits), hn::Set (di, 0x007fffff)),
                                                    hn::ShiftLeft<23> (hn::Sub (hn::Set (di, 0x7f), below)));
                      const auto y = hn::ConvertTo (df, hn::Add (k, below));
                      const auto logM = inDouble (hn::BitCast (df, mantissa), [] (auto d, auto v) { return logKernel (d, v); });
                      const auto z = hn::Add (hn::Mul (y, log10TwoLo), hn::Mul (ivln10, logM));
                      return hn::Add (z, hn::Mul (y, log10TwoHi));
                  });
}

void Exp10Block (const float* in, float* out, int numValues)
{
    forEachValue (FloatsForDoubles(), in, out, numValues,
                  [] (auto x) {
                      return inDouble (x, [] (auto d, auto v) { return expKernel (d, hn::Mul (v, hn::Set (d, 2.30258509299404568402))); });
                  });
}
} // namespace orvex::blockmath::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvex::blockmath
{
HWY_EXPORT (TanhBlock);
HWY_EXPORT (PowBlock);
HWY_EXPORT (Log10Block);
HWY_EXPORT (Exp10Block);

void tanh (const float* in, float* out, int numValues) noexcept
{
    HWY_DYNAMIC_DISPATCH (TanhBlock) (in, out, numValues);
}

void pow (const float* base, float exponent, float* out, int numValues) noexcept
{
    HWY_DYNAMIC_DISPATCH (PowBlock) (base, exponent, out, numValues);
}

void log10 (const float* in, float* out, int numValues) noexcept
{
    HWY_DYNAMIC_DISPATCH (Log10Block) (in, out, numValues);
}

void exp10 (const float* in, float* out, int numValues) noexcept
{
    HWY_DYNAMIC_DISPATCH (Exp10Block) (in, out, numValues);
}
} // namespace orvex::blockmath
#endif
