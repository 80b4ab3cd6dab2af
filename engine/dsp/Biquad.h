#pragma once

// One second-order filter section (transposed direct form II), two channels of such sections in the
// lanes of one vector, and the Audio EQ Cookbook designs that the sub stage and the AIR module share.
//
// Coefficients and state are double precision. The sections run at oversampled rates with corner
// frequencies as low as 20 Hz: at 192 kHz x 4, 1 + a1 + a2 of such a high-pass is below float's
// resolution, so single-precision coefficients put a pole on z = 1 and the state drifts. In double
// the same designs are exact to well below the noise floor, for about the same per-sample cost.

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

/** Runs first over firstData and second over secondData (two channels, one section each, numSamples
    each), with the two sections in the two double lanes of one vector where the processor has them.
    Each lane does exactly Biquad::process's arithmetic, so data and state end up the same to the bit
    as first.process (firstData, numSamples) and second.process (secondData, numSamples) give. */
void processPair (Biquad& first, Biquad& second, float* firstData, float* secondData, int numSamples) noexcept;

/** Two sections in a row on each of two channels, in one pass so that the two recursions overlap:
    firstData through first and then firstNext, secondData through second and then secondNext. The
    same to the bit as processPair with first and second, then with firstNext and secondNext. */
void processPairCascade (Biquad& first, Biquad& second, Biquad& firstNext, Biquad& secondNext, float* firstData, float* secondData,
                         int numSamples) noexcept;

/** On two channels, per sample: data = next.process (data + gain * section.process (side)), with the
    float multiply and add as written; first, firstSide and firstNext belong to firstData, the second
    ones to secondData. In one pass, and the same to the bit as processPair over the sides, the float
    arithmetic, then processPair over the data. The sides are left unchanged. */
void processPairAdding (Biquad& first, Biquad& second, const float* firstSide, const float* secondSide, float gain, Biquad& firstNext,
                        Biquad& secondNext, float* firstData, float* secondData, int numSamples) noexcept;

/** Cookbook high-pass at f0 with alpha = sin (w0) / twoQ (twoQ = 1.4142 is a Butterworth section). */
BiquadCoefficients designHighPass (double f0, double sampleRate, double twoQ = 1.4142);

/** Cookbook low shelf at f0 with the gain in dB and the shelf slope S. */
BiquadCoefficients designLowShelf (double f0, double sampleRate, double gainDb, double slope);

/** Cookbook high shelf at f0 with the gain in dB and the shelf slope S. */
BiquadCoefficients designHighShelf (double f0, double sampleRate, double gainDb, double slope);

} // namespace orvex
