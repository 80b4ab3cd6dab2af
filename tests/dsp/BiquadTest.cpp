#include "engine/dsp/Biquad.h"
#include "helpers/Measure.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace
{
std::vector<float> impulseOf (BiquadCoefficients c, int length = 1 << 16)
{
    Biquad section;
    section.setCoefficients (c);
    return impulseResponse ([&] (float* data, int n) { section.process (data, n); }, length);
}

struct ShelfCase
{
    bool high;
    double f0, sampleRate, gainDb;
};
} // namespace

TEST (Biquad, DefaultSectionIsTheIdentity)
{
    Biquad section;
    const auto noise = makeNoise (1000);
    auto out = noise;
    section.process (out.data(), (int) out.size());
    EXPECT_EQ (out, noise);
}

TEST (Biquad, HighPassIsButterworthAtItsCorner)
{
    for (double rate : { 44100.0, 48000.0 * 4, 192000.0 * 4 })
    {
        const auto ir = impulseOf (designHighPass (120.0, rate), 1 << 18);
        // 2Q = 1.4142 is a Butterworth section: -3.01 dB at the corner, -12 dB per octave below.
        EXPECT_NEAR (magnitudeDbAt (ir, 120.0, rate), -3.0103, 0.01) << rate;
        EXPECT_NEAR (magnitudeDbAt (ir, 15.0, rate), gainToDb (1.0 / std::sqrt (1.0 + std::pow (120.0 / 15.0, 4.0))), 0.05) << rate;
        EXPECT_NEAR (magnitudeDbAt (ir, 10000.0, rate), 0.0, 0.01) << rate;
    }
}

TEST (Biquad, ShelvesReachTheirGainAndMeetHalfwayAtTheCorner)
{
    const ShelfCase cases[] = {
        { false, 95.0, 48000.0, 9.0 },
        { false, 95.0, 192000.0, 4.5 },
        { true, 8000.0, 96000.0, 9.5 },
        { true, 3000.0, 44100.0, -6.0 },
    };

    for (const auto& c : cases)
    {
        const auto coefficients =
            c.high ? designHighShelf (c.f0, c.sampleRate, c.gainDb, 0.75) : designLowShelf (c.f0, c.sampleRate, c.gainDb, 0.75);
        const auto ir = impulseOf (coefficients, 1 << 17);
        const double shelfEnd = c.high ? 0.49 * c.sampleRate : 2.0;
        const double flatEnd = c.high ? 50.0 : 0.45 * c.sampleRate;

        EXPECT_NEAR (magnitudeDbAt (ir, shelfEnd, c.sampleRate), c.gainDb, 0.1) << c.f0;
        EXPECT_NEAR (magnitudeDbAt (ir, flatEnd, c.sampleRate), 0.0, 0.1) << c.f0;
        EXPECT_NEAR (magnitudeDbAt (ir, c.f0, c.sampleRate), c.gainDb / 2.0, 0.05) << c.f0;
    }
}
