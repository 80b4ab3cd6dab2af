#pragma once

// One second-order filter section (transposed direct form II) and the Audio EQ Cookbook designs
// that the sub stage and the AIR module share.
//
// Coefficients and state are double precision. The sections run at oversampled rates with corner
// frequencies as low as 20 Hz: at 192 kHz x 4, 1 + a1 + a2 of such a high-pass is below float's
// resolution, so single-precision coefficients put a pole on z = 1 and the state drifts. In double
// the same designs are exact to well below the noise floor, for about the same per-sample cost.

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVEX_BIQUAD_PAIR 1
#else
#define ORVEX_BIQUAD_PAIR 0
#endif

namespace orvex
{
/** Normalised coefficients of one section: b0, b1, b2 and a1, a2, all divided by a0. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0; // feed-forward
    double a1 = 0.0, a2 = 0.0;           // feedback
    double z1 = 0.0, z2 = 0.0;           // state

    /** Takes new coefficients and keeps the state. */
    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    void resetState() noexcept { z1 = z2 = 0.0; }

    float process (float input) noexcept
    {
        const double x = input;
        const double out = b0 * x + z1;
        z1 = b1 * x - a1 * out + z2;
        z2 = b2 * x - a2 * out;
        return (float) out;
    }

    void process (float* data, int numSamples) noexcept
    {
        for (int n = 0; n < numSamples; ++n)
            data[n] = process (data[n]);
    }
};

#if ORVEX_BIQUAD_PAIR
/** Two sections (usually one per channel) stepped together in the two double lanes of one SSE2
    register. Each lane does exactly Biquad::process's arithmetic, so the results are the same to the
    bit; the state is loaded from and stored back into the two records around a block loop. */
struct BiquadPair
{
    __m128d b0, b1, b2, a1, a2, z1, z2;

    BiquadPair (const Biquad& first, const Biquad& second) noexcept
        : b0 (_mm_setr_pd (first.b0, second.b0))
        , b1 (_mm_setr_pd (first.b1, second.b1))
        , b2 (_mm_setr_pd (first.b2, second.b2))
        , a1 (_mm_setr_pd (first.a1, second.a1))
        , a2 (_mm_setr_pd (first.a2, second.a2))
        , z1 (_mm_setr_pd (first.z1, second.z1))
        , z2 (_mm_setr_pd (first.z2, second.z2))
    {
    }

    /** Two float inputs in, two float outputs out (in the low two lanes of the float registers). */
    __m128 process (__m128 input) noexcept
    {
        const __m128d x = _mm_cvtps_pd (input);
        const __m128d out = _mm_add_pd (_mm_mul_pd (b0, x), z1);
        z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, out)), z2);
        z2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, out));
        return _mm_cvtpd_ps (out);
    }

    void storeState (Biquad& first, Biquad& second) const noexcept
    {
        _mm_storel_pd (&first.z1, z1);
        _mm_storeh_pd (&second.z1, z1);
        _mm_storel_pd (&first.z2, z2);
        _mm_storeh_pd (&second.z2, z2);
    }
};
#endif

/** Cookbook high-pass at f0 with alpha = sin (w0) / twoQ (twoQ = 1.4142 is a Butterworth section). */
BiquadCoefficients designHighPass (double f0, double sampleRate, double twoQ = 1.4142);

/** Cookbook low shelf at f0 with the gain in dB and the shelf slope S. */
BiquadCoefficients designLowShelf (double f0, double sampleRate, double gainDb, double slope);

/** Cookbook high shelf at f0 with the gain in dB and the shelf slope S. */
BiquadCoefficients designHighShelf (double f0, double sampleRate, double gainDb, double slope);

} // namespace orvex
