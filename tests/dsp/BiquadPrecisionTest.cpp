// The shared biquad against a long-double reference of the same designs, at the oversampled rates
// where single-precision sections with 20-120 Hz corners break down.

#include "engine/dsp/Biquad.h"
#include "helpers/Measure.h"
#include "helpers/ReferenceBiquad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvex;
using namespace orvex::test;

namespace
{
enum class Design
{
    highPass,
    lowShelf
};

struct SectionCase
{
    std::string name;
    Design design;
    double f0;
    double gainDb; // shelves only
};

// The bass-mono high-pass at its lowest and its default corner, and the two sections of the sub
// stage at full weight.
const SectionCase sectionCases[] = {
    { "bass-mono high-pass 20 Hz", Design::highPass, 20.0, 0.0 },
    { "bass-mono high-pass 120 Hz", Design::highPass, 120.0, 0.0 },
    { "sub high-pass 26 Hz", Design::highPass, 26.0, 0.0 },
    { "sub low shelf 95 Hz +9 dB", Design::lowShelf, 95.0, 9.0 },
};

const double oversampledRates[] = { 192000.0 * 4, 48000.0 * 4 };

BiquadCoefficients productDesign (const SectionCase& c, double rate)
{
    return c.design == Design::highPass ? designHighPass (c.f0, rate) : designLowShelf (c.f0, rate, c.gainDb, 0.75);
}

ReferenceBiquad referenceDesign (const SectionCase& c, double rate)
{
    return c.design == Design::highPass ? referenceHighPass (c.f0, rate) : referenceShelf (false, c.f0, rate, c.gainDb, 0.75);
}

/** What a single-precision transposed direct form II section of the same design does. */
struct FloatSection
{
    float b0, b1, b2, a1, a2, z1 = 0.0f, z2 = 0.0f;

    explicit FloatSection (const ReferenceBiquad& r)
        : b0 ((float) r.b0)
        , b1 ((float) r.b1)
        , b2 ((float) r.b2)
        , a1 ((float) r.a1)
        , a2 ((float) r.a2)
    {
    }

    float process (float x)
    {
        const float out = b0 * x + z1;
        z1 = b1 * x - a1 * out + z2;
        z2 = b2 * x - a2 * out;
        return out;
    }
};

struct NoiseRun
{
    double residualDb; // rms (output - reference) over rms (reference), last half of the run
    double meanOffset; // mean (output) - mean (reference), last half of the run
};

/** Runs noise through the chain of sections with process and through the long-double reference. */
template <typename Process>
NoiseRun runNoise (std::vector<ReferenceBiquad> reference, Process&& process, int numSamples)
{
    const auto noise = makeNoise (numSamples, 0.5, 7);
    const int start = numSamples / 2;
    double diff = 0.0, ref = 0.0, sumOut = 0.0, sumRef = 0.0;

    for (int n = 0; n < numSamples; ++n)
    {
        long double r = noise[(size_t) n];
        for (auto& section : reference)
            r = section.process (r);

        const double y = process (noise[(size_t) n]);

        if (n >= start)
        {
            diff += (y - (double) r) * (y - (double) r);
            ref += (double) (r * r);
            sumOut += y;
            sumRef += (double) r;
        }
    }

    const double count = numSamples - start;
    return { 10.0 * std::log10 (diff / ref), (sumOut - sumRef) / count };
}
} // namespace

TEST (BiquadPrecision, SectionsMatchTheirDesignFrom10HzTo20kHzAtOversampledRates)
{
    const double frequencies[] = { 10, 15, 20, 26, 32, 45, 60, 95, 120, 180, 300, 600, 1200, 3000, 7000, 12000, 20000 };

    for (double rate : oversampledRates)
    {
        for (const auto& c : sectionCases)
        {
            Biquad section;
            section.setCoefficients (productDesign (c, rate));
            // Long enough for the slowest section (20 Hz) to decay far below float resolution.
            const int length = (int) (0.45 * rate);
            const auto ir = impulseResponse ([&] (float* data, int n) { section.process (data, n); }, length);
            const auto reference = referenceDesign (c, rate);

            for (double f : frequencies)
                EXPECT_NEAR (magnitudeDbAt (ir, f, rate), reference.magnitudeDb (f, rate), 0.01)
                    << c.name << " at " << rate << " Hz, " << f << " Hz";
        }
    }
}

TEST (BiquadPrecision, LongNoiseRunHasNoDriftDcOrRoundingNoise)
{
    for (double rate : oversampledRates)
    {
        const int numSamples = (int) (4.0 * rate);

        // The sub stage as it runs: high-pass, then shelf.
        {
            const auto hp = referenceDesign (sectionCases[2], rate);
            const auto shelf = referenceDesign (sectionCases[3], rate);
            Biquad first, second;
            first.setCoefficients (productDesign (sectionCases[2], rate));
            second.setCoefficients (productDesign (sectionCases[3], rate));

            const auto run = runNoise (
                { hp, shelf }, [&] (float x) { return (double) second.process (first.process (x)); }, numSamples);
            EXPECT_LT (run.residualDb, -130.0) << "sub stage at " << rate;
            EXPECT_NEAR (run.meanOffset, 0.0, 1.0e-9) << "sub stage at " << rate;

            // The same measurement on single-precision sections of the same design shows the fault
            // (drift at 192 kHz x 4, rounding noise far above float resolution at 48 kHz x 4).
            FloatSection floatFirst (hp), floatSecond (shelf);
            const auto floatRun = runNoise (
                { hp, shelf }, [&] (float x) { return (double) floatSecond.process (floatFirst.process (x)); }, numSamples);
            EXPECT_GT (floatRun.residualDb, -80.0) << "float sub stage at " << rate;
        }

        for (const auto& c : { sectionCases[0], sectionCases[1] })
        {
            Biquad section;
            section.setCoefficients (productDesign (c, rate));

            const auto run = runNoise (
                { referenceDesign (c, rate) }, [&] (float x) { return (double) section.process (x); }, numSamples);
            EXPECT_LT (run.residualDb, -130.0) << c.name << " at " << rate;
            EXPECT_NEAR (run.meanOffset, 0.0, 1.0e-9) << c.name << " at " << rate;
        }
    }
}
