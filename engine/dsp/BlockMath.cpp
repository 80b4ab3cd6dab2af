#include "engine/dsp/BlockMath.h"

#include <algorithm>
#include <cmath>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(ORVEX_BLOCKMATH_LIBM)
#include <emmintrin.h>
#define ORVEX_BLOCKMATH_SSE2 1
#else
#define ORVEX_BLOCKMATH_SSE2 0
#endif

namespace orvex::blockmath
{
#if ORVEX_BLOCKMATH_SSE2
namespace
{
// The double kernels work on two values. Their relative errors before the final rounding to float
// are below 1e-14, far under float's 6e-8.

inline __m128d constant (double value) noexcept
{
    return _mm_set1_pd (value);
}

/** exp (x) as 2^k (1 + q), with q = expm1 (r) and r = x - k ln 2 in [-ln 2 / 2, ln 2 / 2]. Gives
    2^k in scale and q in fraction, so that callers can form exp or expm1 without cancellation.
    x must lie within about +-700; NaN propagates through q. */
inline void expPartsKernel (__m128d x, __m128d& scale, __m128d& fraction) noexcept
{
    // Round x / ln 2 to the nearest integer k with the 1.5 x 2^52 shifter: the low bits of t then
    // hold k, and (k + 1023) << 52 is the bit pattern of 2^k.
    const __m128d shifter = constant (6755399441055744.0);
    const __m128d t = _mm_add_pd (_mm_mul_pd (x, constant (1.4426950408889634074)), shifter);
    const __m128d k = _mm_sub_pd (t, shifter);
    scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (t), _mm_set_epi32 (0, 1023, 0, 1023)), 52));

    // Cody and Waite: ln 2 in two parts, so that k x ln2Hi is exact.
    const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (k, constant (6.93147180369123816490e-01))),
                                  _mm_mul_pd (k, constant (1.90821492927058770002e-10)));

    // expm1 (r) = r (1 + r/2! + r^2/3! + ... + r^10/11!); the first term left out is below 2e-16.
    __m128d p = constant (1.0 / 39916800.0);
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 3628800.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 362880.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 40320.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 5040.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 720.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 120.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 24.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0 / 6.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (0.5));
    p = _mm_add_pd (_mm_mul_pd (p, r), constant (1.0));
    fraction = _mm_mul_pd (p, r);
}

inline __m128d expKernel (__m128d x) noexcept
{
    __m128d scale, fraction;
    expPartsKernel (x, scale, fraction);
    return _mm_add_pd (scale, _mm_mul_pd (scale, fraction));
}

/** Natural logarithm of positive, normal values: x = 2^e m with m in [sqrt 1/2, sqrt 2), and
    log m = 2 atanh (s) with s = (m - 1) / (m + 1), |s| < 0.172. */
inline __m128d logKernel (__m128d x) noexcept
{
    const __m128i bits = _mm_castpd_si128 (x);

    // The exponent field as a double, through the 2^52 trick (SSE2 has no 64-bit integer conversion).
    const __m128i twoTo52 = _mm_set_epi32 (0x43300000, 0, 0x43300000, 0);
    __m128d e = _mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (_mm_srli_epi64 (bits, 52), twoTo52)), constant (4503599627370496.0 + 1023.0));

    const __m128i mantissaMask = _mm_set_epi32 (0x000FFFFF, -1, 0x000FFFFF, -1);
    const __m128i one = _mm_set_epi32 (0x3FF00000, 0, 0x3FF00000, 0);
    __m128d m = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, mantissaMask), one));

    const __m128d above = _mm_cmpgt_pd (m, constant (1.4142135623730951));
    m = _mm_mul_pd (m, _mm_or_pd (_mm_and_pd (above, constant (0.5)), _mm_andnot_pd (above, constant (1.0))));
    e = _mm_add_pd (e, _mm_and_pd (above, constant (1.0)));

    const __m128d s = _mm_div_pd (_mm_sub_pd (m, constant (1.0)), _mm_add_pd (m, constant (1.0)));
    const __m128d z = _mm_mul_pd (s, s);

    // atanh (s) / s = 1 + z/3 + z^2/5 + ... + z^8/17; the first term left out is below 1e-15.
    __m128d p = constant (1.0 / 17.0);
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0 / 15.0));
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0 / 13.0));
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0 / 11.0));
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0 / 9.0));
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0 / 7.0));
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0 / 5.0));
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0 / 3.0));
    p = _mm_add_pd (_mm_mul_pd (p, z), constant (1.0));

    const __m128d logM = _mm_mul_pd (_mm_add_pd (s, s), p);
    return _mm_add_pd (_mm_mul_pd (e, constant (0.69314718055994530942)), logM);
}

inline __m128 select (__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
}

inline __m128i select (__m128i mask, __m128i ifTrue, __m128i ifFalse) noexcept
{
    return _mm_or_si128 (_mm_and_si128 (mask, ifTrue), _mm_andnot_si128 (mask, ifFalse));
}

inline __m128 floatConstant (float value) noexcept
{
    return _mm_set1_ps (value);
}
inline __m128i intConstant (int value) noexcept
{
    return _mm_set1_epi32 (value);
}

/** The C library's tanhf, four at a time: tanh |x| = 1 - 2 / (expm1 (2|x|) + 2) from |x| = 1 on and
    -expm1 (-2|x|) / (expm1 (-2|x|) + 2) below, with its float expm1 (argument reduction by k ln 2
    in two parts, a rational approximation on [-ln2/2, ln2/2], reconstruction by the size of k), every
    branch evaluated and the lane's own one kept. The float arithmetic is the library's, step by step,
    so the results are bit for bit the ones of std::tanh (float) (checked for every float). */
inline __m128 tanhKernel (__m128 x) noexcept
{
    const __m128 one = floatConstant (1.0f), two = floatConstant (2.0f);
    const __m128i xBits = _mm_castps_si128 (x);
    const __m128i ix = _mm_and_si128 (xBits, intConstant (0x7fffffff));
    const __m128 ax = _mm_castsi128_ps (ix);
    const __m128i sign = _mm_andnot_si128 (intConstant (0x7fffffff), xBits);

    // expm1 (u) with u = 2|x| for |x| >= 1, u = -2|x| below.
    const __m128 large = _mm_castsi128_ps (_mm_cmpgt_epi32 (ix, intConstant (0x3f7fffff)));
    const __m128 u = select (large, _mm_mul_ps (two, ax), _mm_mul_ps (floatConstant (-2.0f), ax));
    const __m128i hu = _mm_and_si128 (_mm_castps_si128 (u), intConstant (0x7fffffff));
    const __m128 negative = _mm_cmplt_ps (u, _mm_setzero_ps());

    // Argument reduction, for |u| > ln2 / 2: k = +-1 up to 1.5 ln2, else k = (int) (u / ln2 +- 0.5).
    const __m128i reduce = _mm_cmpgt_epi32 (hu, intConstant (0x3eb17218));
    const __m128i nearOne = _mm_cmplt_epi32 (hu, intConstant (0x3F851592));
    const __m128 half = select (negative, floatConstant (-0.5f), floatConstant (0.5f));
    const __m128i kGeneral = _mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (floatConstant (1.4426950216e+00f), u), half));
    const __m128i kUnit = select (_mm_castps_si128 (negative), intConstant (-1), intConstant (1));
    const __m128i k = _mm_and_si128 (reduce, select (nearOne, kUnit, kGeneral));
    const __m128 kf = _mm_cvtepi32_ps (k);
    const __m128 hi = _mm_sub_ps (u, _mm_mul_ps (kf, floatConstant (6.9313812256e-01f)));
    const __m128 lo = _mm_mul_ps (kf, floatConstant (9.0580006145e-06f));
    const __m128 reduced = _mm_sub_ps (hi, lo);
    const __m128 reduceMask = _mm_castsi128_ps (reduce);
    const __m128 r = select (reduceMask, reduced, u);
    const __m128 c = _mm_and_ps (reduceMask, _mm_sub_ps (_mm_sub_ps (hi, reduced), lo));

    // The primary range.
    const __m128 hfx = _mm_mul_ps (floatConstant (0.5f), r);
    const __m128 hxs = _mm_mul_ps (r, hfx);
    __m128 q = _mm_mul_ps (hxs, floatConstant (-2.0109921195e-07f));
    q = _mm_mul_ps (hxs, _mm_add_ps (floatConstant (4.0082177293e-06f), q));
    q = _mm_mul_ps (hxs, _mm_add_ps (floatConstant (-7.9365076090e-05f), q));
    q = _mm_mul_ps (hxs, _mm_add_ps (floatConstant (1.5873016091e-03f), q));
    q = _mm_mul_ps (hxs, _mm_add_ps (floatConstant (-3.3333335072e-02f), q));
    const __m128 r1 = _mm_add_ps (one, q);
    const __m128 t = _mm_sub_ps (floatConstant (3.0f), _mm_mul_ps (r1, hfx));
    const __m128 e0 = _mm_mul_ps (hxs, _mm_div_ps (_mm_sub_ps (r1, t), _mm_sub_ps (floatConstant (6.0f), _mm_mul_ps (r, t))));

    // Reconstruction by k; only the cases that some lane needs are worked out.
    const __m128 isK0 = _mm_castsi128_ps (_mm_cmpeq_epi32 (k, _mm_setzero_si128()));
    const __m128 isKMinus1 = _mm_castsi128_ps (_mm_cmpeq_epi32 (k, intConstant (-1)));
    const __m128 isK1 = _mm_castsi128_ps (_mm_cmpeq_epi32 (k, intConstant (1)));
    const __m128 isFar = _mm_castsi128_ps (_mm_or_si128 (_mm_cmplt_epi32 (k, intConstant (-1)), _mm_cmpgt_epi32 (k, intConstant (56))));
    const __m128 isMid = _mm_andnot_ps (isFar, _mm_castsi128_ps (_mm_cmpgt_epi32 (k, intConstant (1))));
    const __m128 isMidLow = _mm_and_ps (isMid, _mm_castsi128_ps (_mm_cmplt_epi32 (k, intConstant (23))));
    const __m128 isMidHigh = _mm_andnot_ps (isMidLow, isMid);

    __m128 expm1 = _mm_setzero_ps();

    if (_mm_movemask_ps (isK0) != 0)
        expm1 = select (isK0, _mm_sub_ps (r, _mm_sub_ps (_mm_mul_ps (r, e0), hxs)), expm1);

    if (_mm_movemask_ps (_mm_andnot_ps (isK0, _mm_castsi128_ps (intConstant (-1)))) != 0)
    {
        const __m128 e = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (r, _mm_sub_ps (e0, c)), c), hxs);

        if (_mm_movemask_ps (isKMinus1) != 0)
            expm1 = select (isKMinus1, _mm_sub_ps (_mm_mul_ps (floatConstant (0.5f), _mm_sub_ps (r, e)), floatConstant (0.5f)), expm1);

        if (_mm_movemask_ps (isK1) != 0)
        {
            const __m128 resultK1 = select (_mm_cmplt_ps (r, floatConstant (-0.25f)),
                                            _mm_mul_ps (floatConstant (-2.0f), _mm_sub_ps (e, _mm_add_ps (r, floatConstant (0.5f)))),
                                            _mm_add_ps (one, _mm_mul_ps (two, _mm_sub_ps (r, e))));
            expm1 = select (isK1, resultK1, expm1);
        }

        const __m128i kShift = _mm_slli_epi32 (k, 23); // adds k to a float's exponent

        if (_mm_movemask_ps (isFar) != 0)
        {
            const __m128 farY = _mm_sub_ps (one, _mm_sub_ps (e, r));
            expm1 = select (isFar, _mm_sub_ps (_mm_castsi128_ps (_mm_add_epi32 (_mm_castps_si128 (farY), kShift)), one), expm1);
        }

        if (_mm_movemask_ps (isMid) != 0)
        {
            const __m128 twoToMinusK = _mm_castsi128_ps (_mm_slli_epi32 (_mm_sub_epi32 (intConstant (0x7f), k), 23));
            const __m128 midY = _mm_sub_ps (_mm_sub_ps (one, twoToMinusK), _mm_sub_ps (e, r)); // 1 - 2^-k is exact
            const __m128 highY = _mm_add_ps (_mm_sub_ps (r, _mm_add_ps (e, twoToMinusK)), one);
            const __m128 y = select (isMidLow, midY, highY);
            expm1 = select (_mm_or_ps (isMidLow, isMidHigh), _mm_castsi128_ps (_mm_add_epi32 (_mm_castps_si128 (y), kShift)), expm1);
        }
    }

    expm1 = select (_mm_castsi128_ps (_mm_cmplt_epi32 (hu, intConstant (0x33000000))), u, expm1); // |u| < 2^-25

    // tanh |x|, then the sign of x.
    const __m128 zLarge = _mm_sub_ps (one, _mm_div_ps (two, _mm_add_ps (expm1, two)));
    const __m128 zSmall = _mm_div_ps (_mm_sub_ps (_mm_setzero_ps(), expm1), _mm_add_ps (expm1, two));
    __m128 z = _mm_castsi128_ps (_mm_xor_si128 (_mm_castps_si128 (select (large, zLarge, zSmall)), sign));

    // Tiny, huge, infinite and NaN arguments, as the library treats them.
    const __m128 tiny = _mm_castsi128_ps (_mm_cmplt_epi32 (ix, intConstant (0x24000000)));
    z = select (tiny, _mm_mul_ps (x, _mm_add_ps (one, x)), z);
    const __m128 huge = _mm_castsi128_ps (_mm_cmpgt_epi32 (ix, intConstant (0x41afffff)));
    z = select (huge, _mm_castsi128_ps (_mm_or_si128 (_mm_castps_si128 (one), sign)), z);
    const __m128 notANumber = _mm_castsi128_ps (_mm_cmpgt_epi32 (ix, intConstant (0x7f800000)));
    z = select (notANumber, _mm_add_ps (x, x), z);
    return select (_mm_castsi128_ps (_mm_cmpeq_epi32 (ix, _mm_setzero_si128())), x, z);
}

/** Runs a two-double kernel on four floats and rounds its results. */
template <typename Kernel>
inline __m128 inDouble (__m128 values, Kernel&& kernel) noexcept
{
    const __m128 low = _mm_cvtpd_ps (kernel (_mm_cvtps_pd (values)));
    const __m128 high = _mm_cvtpd_ps (kernel (_mm_cvtps_pd (_mm_movehl_ps (values, values))));
    return _mm_movelh_ps (low, high);
}

/** Runs a four-float kernel over an array; the last few values go through a padded copy, so that
    every value takes the same path wherever it lies in the block. */
template <typename Kernel>
inline void forEachValue (const float* in, float* out, int numValues, Kernel&& kernel) noexcept
{
    int i = 0;
    for (; i + 4 <= numValues; i += 4)
        _mm_storeu_ps (out + i, kernel (_mm_loadu_ps (in + i)));

    if (i < numValues)
    {
        float padded[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
        std::copy (in + i, in + numValues, padded);
        _mm_storeu_ps (padded, kernel (_mm_loadu_ps (padded)));
        std::copy (padded, padded + (numValues - i), out + i);
    }
}
} // namespace

void tanh (const float* in, float* out, int numValues) noexcept
{
    forEachValue (in, out, numValues, [] (__m128 x) { return tanhKernel (x); });
}

void pow (const float* base, float exponent, float* out, int numValues) noexcept
{
    const __m128d y = _mm_set1_pd ((double) exponent);
    forEachValue (base, out, numValues,
                  [y] (__m128 x) { return inDouble (x, [y] (__m128d v) { return expKernel (_mm_mul_pd (y, logKernel (v))); }); });
}

void log10 (const float* in, float* out, int numValues) noexcept
{
    // The C library's own formulation: x = 2^k m with m in [0.5, 2), and log10 x = k log10 2 +
    // log m / ln 10 in float arithmetic, with log10 2 in two parts; only log m is computed in double
    // and rounded. So the results equal the library's log10f itself, not only its accuracy.
    const __m128 ivln10 = _mm_set1_ps (4.3429449201e-01f);
    const __m128 log10TwoHi = _mm_set1_ps (3.0102920532e-01f);
    const __m128 log10TwoLo = _mm_set1_ps (7.9034151668e-07f);

    forEachValue (in, out, numValues,
                  [=] (__m128 x)
                  {
                      const __m128i bits = _mm_castps_si128 (x);
                      const __m128i k = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
                      const __m128i below = _mm_srli_epi32 (k, 31); // 1 where k < 0: m in [0.5, 1)
                      const __m128i mantissa = _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)),
                                                             _mm_slli_epi32 (_mm_sub_epi32 (_mm_set1_epi32 (0x7f), below), 23));
                      const __m128 y = _mm_cvtepi32_ps (_mm_add_epi32 (k, below));
                      const __m128 logM = inDouble (_mm_castsi128_ps (mantissa), [] (__m128d v) { return logKernel (v); });
                      const __m128 z = _mm_add_ps (_mm_mul_ps (y, log10TwoLo), _mm_mul_ps (ivln10, logM));
                      return _mm_add_ps (z, _mm_mul_ps (y, log10TwoHi));
                  });
}

void exp10 (const float* in, float* out, int numValues) noexcept
{
    forEachValue (in, out, numValues,
                  [] (__m128 x)
                  { return inDouble (x, [] (__m128d v) { return expKernel (_mm_mul_pd (v, constant (2.30258509299404568402))); }); });
}

#else

void tanh (const float* in, float* out, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        out[i] = std::tanh (in[i]);
}

void pow (const float* base, float exponent, float* out, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        out[i] = std::pow (base[i], exponent);
}

void log10 (const float* in, float* out, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        out[i] = std::log10 (in[i]);
}

void exp10 (const float* in, float* out, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        out[i] = std::pow (10.0f, in[i]);
}

#endif
} // namespace orvex::blockmath
