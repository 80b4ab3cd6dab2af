#pragma once

// Reference second-order sections for tests: the Audio EQ Cookbook high-pass and shelves designed
// in long double, a direct-form-I recursion in long double and the exact frequency response of a
// design. Kept apart from the product's own filter code so that tests compare against an
// independent computation.

#include <cmath>
#include <complex>

namespace orvex::test
{
struct ReferenceBiquad
{
    long double b0 = 1.0L, b1 = 0.0L, b2 = 0.0L, a1 = 0.0L, a2 = 0.0L;
    long double x1 = 0.0L, x2 = 0.0L, y1 = 0.0L, y2 = 0.0L;

    /** y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. */
    long double process (long double x)
    {
        const long double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    /** The transfer function on the unit circle at the frequency. */
    std::complex<double> response (double frequency, double sampleRate) const
    {
        const long double w = 6.283185307179586476925286766559L * frequency / sampleRate;
        const std::complex<long double> z1 = std::polar (1.0L, -w);
        const std::complex<long double> z2 = z1 * z1;
        const auto h = (b0 + b1 * z1 + b2 * z2) / (1.0L + a1 * z1 + a2 * z2);
        return { (double) h.real(), (double) h.imag() };
    }

    double magnitudeDb (double frequency, double sampleRate) const
    {
        return 20.0 * std::log10 (std::abs (response (frequency, sampleRate)));
    }
};

namespace reference_detail
{
constexpr long double twoPi = 6.283185307179586476925286766559L;

inline ReferenceBiquad normalise (long double b0, long double b1, long double b2, long double a0, long double a1, long double a2)
{
    ReferenceBiquad s;
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
    return s;
}
} // namespace reference_detail

/** High-pass with alpha = sin (w0) / twoQ. */
inline ReferenceBiquad referenceHighPass (double f0, double sampleRate, double twoQ = 1.4142)
{
    const long double w = reference_detail::twoPi * f0 / sampleRate;
    const long double c = std::cos (w);
    const long double alpha = std::sin (w) / (long double) twoQ;
    return reference_detail::normalise ((1.0L + c) / 2.0L, -(1.0L + c), (1.0L + c) / 2.0L, 1.0L + alpha, -2.0L * c, 1.0L - alpha);
}

/** Low shelf (high when high is true) with the gain in dB and the shelf slope S. */
inline ReferenceBiquad referenceShelf (bool high, double f0, double sampleRate, double gainDb, double slope)
{
    const long double A = std::pow (10.0L, (long double) gainDb / 40.0L);
    const long double w = reference_detail::twoPi * f0 / sampleRate;
    const long double c = std::cos (w);
    const long double alpha = std::sin (w) / 2.0L * std::sqrt ((A + 1.0L / A) * (1.0L / (long double) slope - 1.0L) + 2.0L);
    const long double r = 2.0L * std::sqrt (A) * alpha;

    if (high)
        return reference_detail::normalise (A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c),
                                            A * ((A + 1) + (A - 1) * c - r), (A + 1) - (A - 1) * c + r, 2 * ((A - 1) - (A + 1) * c),
                                            (A + 1) - (A - 1) * c - r);

    return reference_detail::normalise (A * ((A + 1) - (A - 1) * c + r), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - r),
                                        (A + 1) + (A - 1) * c + r, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - r);
}
} // namespace orvex::test
