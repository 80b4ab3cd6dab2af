#include "engine/dsp/Biquad.h"

#include <cmath>

namespace orvex
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** The cookbook's shelf alpha: sin (w0) / 2 * sqrt ((A + 1/A) (1/S - 1) + 2). */
double shelfAlpha (double A, double w0, double slope)
{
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
    c.b0 = ((1.0 + cosW) / 2.0) / a0;
    c.b1 = -(1.0 + cosW) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

BiquadCoefficients designLowShelf (double f0, double sampleRate, double gainDb, double slope)
{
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
