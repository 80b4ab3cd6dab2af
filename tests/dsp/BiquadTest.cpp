/*
 * Checks the biquad by measurement and by comparison of bits. The design tests set coefficients on
 * a new section, take its impulse response and compare the level in dB at chosen frequencies with
 * the value the design calls for. The pair test gives two runs the same coefficients, state and
 * input: one goes through the two-channel functions in blocks, the other through plain sections
 * sample by sample. Output and state of both must agree after every block, on each available SIMD
 * target.
 */
#include "engine/dsp/Biquad.h"
#include "engine/dsp/SimdTargets.h"
#include "helpers/Measure.h"
#include "helpers/EachSimdTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

using namespace orvex;
using namespace orvex::test;

namespace
{
// The levels are measured from these samples alone, so length must cover the section's decay. Low
// corners at high rates need more samples, which is why the callers below pass more than the
// default 65536.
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

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == does. T must
// be 4 or 8 bytes wide, because the copy takes the size of the chosen integer.
template <typename T>
auto bitsOf (T value)
{
    std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t> bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

/** Index of the first sample whose bits differ, or -1. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (bitsOf (a[i]) != bitsOf (b[i]))
            return (long) i;
    // When the common part agrees, a difference in length counts as a difference at the end of the
    // shorter one: sizes 3 and 5 give 3.
    return a.size() == b.size() ? -1 : (long) std::min (a.size(), b.size());
}
} // namespace

TEST (Biquad, DefaultSectionIsTheIdentity)
{
    Biquad section;
    const auto noise = makeNoise (1000);
    auto out = noise;
    // Works in place on a copy, so noise stays as the reference. The comparison is exact, with no
    // tolerance for rounding.
    section.process (out.data(), (int) out.size());
    EXPECT_EQ (out, noise);
}

TEST (Biquad, HighPassIsButterworthAtItsCorner)
{
    for (double rate : { 44100.0, 48000.0 * 4, 192000.0 * 4 })
    {
        // 1 << 18 samples last about 0.34 s at 768 kHz, many time constants of a 120 Hz section.
        const auto ir = impulseOf (designHighPass (120.0, rate), 1 << 18);
        // 2Q = 1.4142 is a Butterworth section: -3.01 dB at the corner, -12 dB per octave below.
        EXPECT_NEAR (magnitudeDbAt (ir, 120.0, rate), -3.0103, 0.01) << rate;
        // The Butterworth magnitude is 1 / sqrt (1 + (corner / f)^4). At 15 Hz the ratio is 8, so
        // the gain is 1 / sqrt (4097), about -36.1 dB, or three octaves at 12 dB.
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
        // The frequency deep inside the shelf, where the full gain is reached: 2 Hz for a low
        // shelf, just below Nyquist for a high one (47040 Hz at 96 kHz).
        const double shelfEnd = c.high ? 0.49 * c.sampleRate : 2.0;
        // The opposite end of the spectrum, which the shelf must leave at 0 dB.
        const double flatEnd = c.high ? 50.0 : 0.45 * c.sampleRate;

        EXPECT_NEAR (magnitudeDbAt (ir, shelfEnd, c.sampleRate), c.gainDb, 0.1) << c.f0;
        EXPECT_NEAR (magnitudeDbAt (ir, flatEnd, c.sampleRate), 0.0, 0.1) << c.f0;
        // Halfway is meant in decibels: a 9 dB shelf stands at 4.5 dB at its corner, a -6 dB one
        // at -3 dB.
        EXPECT_NEAR (magnitudeDbAt (ir, c.f0, c.sampleRate), c.gainDb / 2.0, 0.05) << c.f0;
    }
}

TEST (Biquad, PairProcessingEqualsPlainSectionsToTheBitOnEveryTarget)
{
    // Sections as the sub and AIR stages run them: the 26 Hz high-pass at the highest oversampled rate
    // (poles closest to z = 1) beside the boosting low shelf, a cut and a boost, and a section beside
    // the identity. The second section of a cascade is the other channel's.
    struct Case
    {
        BiquadCoefficients first, second;
    };
    const Case cases[] = {
        { designHighPass (26.0, 768000.0, 1.4142), designLowShelf (95.0, 768000.0, 9.0, 0.75) },
        { designHighShelf (8000.0, 96000.0, 9.5, 0.75), designHighShelf (3000.0, 44100.0, -6.0, 0.75) },
        { designHighPass (4400.0, 44100.0), BiquadCoefficients{} },
    };

    enum class Operation
    {
        single,  // processPair
        cascade, // processPairCascade
        adding   // processPairAdding
    };

    // Odd block lengths, an empty one, and a quiet tail after full-scale noise, so that the state runs
    // down to tiny values.
    const int blockSizes[] = { 1, 7, 256, 0, 1023, 64 };
    const int length = 9000, loudLength = 6000;
    const float gain = 0.3f;
    std::vector<float> inputs[] = { makeNoise (length, 1.0, 5), makeNoise (length, 0.25, 6) };
    const std::vector<float> sides[] = { makeNoise (length, 2.0, 7), makeNoise (length, 0.5, 8) };
    // The first channel fades to a tiny signal and the second to exact zeros, so the two sections
    // of a pair run down differently side by side.
    for (int i = loudLength; i < length; ++i)
        inputs[0][(size_t) i] *= 1.0e-30f, inputs[1][(size_t) i] = 0.0f;

    const auto targets = simd::availableTargets();
    ASSERT_FALSE (targets.empty());

    for (const auto& target : targets)
    {
        ScopedSimdTarget scoped (target);
        ASSERT_TRUE (scoped.wasChosen()) << target;
        // Without this check a target that did not take effect would have another one's code
        // tested under its name.
        ASSERT_EQ (simd::activeTarget(), target);

        for (size_t c = 0; c < std::size (cases); ++c)
        {
            for (const auto operation : { Operation::single, Operation::cascade, Operation::adding })
            {
                // [channel]: the paired run's sections and data, then the plain run's.
                Biquad sections[2], next[2];
                // The second stage takes the two designs crosswise, so each channel passes through
                // both designs in opposite order and a mix-up of channels or stages changes the
                // output.
                sections[0].setCoefficients (cases[c].first);
                sections[1].setCoefficients (cases[c].second);
                next[0].setCoefficients (cases[c].second);
                next[1].setCoefficients (cases[c].first);
                sections[0].z1 = 1.0e-3, sections[0].z2 = -4.0e-4; // state carried over from earlier processing
                sections[1].z1 = -2.0e-3, sections[1].z2 = 5.0e-4;
                next[1].z1 = 0.25;

                // The copies are taken after coefficients and state are set, so both runs start
                // from identical sections. Anything set on sections or next below this point would
                // have to be set on the copies too.
                Biquad plainSections[2] = { sections[0], sections[1] }, plainNext[2] = { next[0], next[1] };
                std::vector<float> data[2] = { inputs[0], inputs[1] }, plainData[2] = { inputs[0], inputs[1] };

                for (int pos = 0, block = 0; pos < length; ++block)
                {
                    // The last block is cut to what is left. The six sizes add up to 1351, so six
                    // rounds cover 8106 samples and the final 1023 becomes 630. The empty block
                    // leaves pos where it is, but block still advances, so the loop goes on.
                    const int n = std::min (blockSizes[(size_t) block % std::size (blockSizes)], length - pos);
                    float* d[2] = { data[0].data() + pos, data[1].data() + pos };
                    const float* side[2] = { sides[0].data() + pos, sides[1].data() + pos };

                    if (operation == Operation::single)
                        processPair (sections[0], sections[1], d[0], d[1], n);
                    else if (operation == Operation::cascade)
                        processPairCascade (sections[0], sections[1], next[0], next[1], d[0], d[1], n);
                    else
                        processPairAdding (sections[0], sections[1], side[0], side[1], gain, next[0], next[1], d[0], d[1], n);

                    for (size_t ch = 0; ch < 2; ++ch)
                    {
                        float* plain = plainData[ch].data() + pos;
                        for (int i = 0; i < n; ++i)
                        {
                            // These expressions define what the pair functions must compute. In
                            // the adding operation the first section filters the side signal, and
                            // its output times gain joins the data before the second section.
                            if (operation == Operation::single)
                                plain[i] = plainSections[ch].process (plain[i]);
                            else if (operation == Operation::cascade)
                                plain[i] = plainNext[ch].process (plainSections[ch].process (plain[i]));
                            else
                                plain[i] = plainNext[ch].process (plain[i] + gain * plainSections[ch].process (side[ch][i]));
                        }
                    }
                    pos += n;

                    const auto where = target + ", case " + std::to_string (c) + ", operation " + std::to_string ((int) operation) +
                                       ", after sample " + std::to_string (pos);
                    for (size_t ch = 0; ch < 2; ++ch)
                    {
                        // State is compared as well as output, since a wrong state might show in
                        // the samples only in a later block.
                        ASSERT_EQ (bitsOf (sections[ch].z1), bitsOf (plainSections[ch].z1)) << where << ", channel " << ch;
                        ASSERT_EQ (bitsOf (sections[ch].z2), bitsOf (plainSections[ch].z2)) << where << ", channel " << ch;
                        ASSERT_EQ (bitsOf (next[ch].z1), bitsOf (plainNext[ch].z1)) << where << ", channel " << ch;
                        ASSERT_EQ (bitsOf (next[ch].z2), bitsOf (plainNext[ch].z2)) << where << ", channel " << ch;
                        // Compares the whole arrays, not just this block. Samples after pos are
                        // still the untouched input in both, so a write past the block's end is
                        // caught too.
                        ASSERT_EQ (firstDifference (data[ch], plainData[ch]), -1) << where << ", channel " << ch;
                    }
                }
            }
        }
    }
}
