// The block maths against the C library and double-precision references, on every SIMD target the
// machine has: tanh to the bit, pow, log10 and 10^x within the units in the last place they promise
// and the same bits on every target, at every array length and in place.
#include "engine/dsp/BlockMath.h"
#include "helpers/EachSimdTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace orvex;
using orvex::test::forEachSimdTarget;

float fromBits (std::uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

/** Distance in units in the last place between two finite floats of the same sign. */
std::int64_t ulps (float a, float b)
{
    return std::llabs ((std::int64_t) bitsOf (a) - (std::int64_t) bitsOf (b));
}

/** Every stride-th float bit pattern from first to last (inclusive range), plus both ends. */
std::vector<float> floatSweep (std::uint32_t first, std::uint32_t last, std::uint32_t stride)
{
    std::vector<float> values;
    for (std::uint64_t bits = first; bits <= last; bits += stride)
        values.push_back (fromBits ((std::uint32_t) bits));
    values.push_back (fromBits (last));
    return values;
}

TEST (BlockMath, TanhGivesTheLibrarysResultsToTheBit)
{
    // Positive and negative finite floats, denormals and zeros among them, and the special values.
    auto inputs = floatSweep (0x00000000u, 0x7f7fffffu, 997);
    const auto negatives = floatSweep (0x80000000u, 0xff7fffffu, 1009);
    inputs.insert (inputs.end(), negatives.begin(), negatives.end());
    for (const float special : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min(), 9.0f, -9.0f, 0.55f, 1.0e-4f })
        inputs.push_back (special);

    forEachSimdTarget (
        [&] (const std::string&)
        {
            std::vector<float> out (inputs.size());
            blockmath::tanh (inputs.data(), out.data(), (int) inputs.size());

            int mismatches = 0;
            for (size_t i = 0; i < inputs.size() && mismatches < 10; ++i)
                if (bitsOf (out[i]) != bitsOf (std::tanh (inputs[i])))
                {
                    ++mismatches;
                    ADD_FAILURE() << "tanh (" << inputs[i] << ") = " << out[i] << ", library " << std::tanh (inputs[i]);
                }

            // A non-finite sample must stay non-finite, so that the chain sees it and recovers.
            float value = std::numeric_limits<float>::quiet_NaN();
            blockmath::tanh (&value, &value, 1);
            EXPECT_TRUE (std::isnan (value));
        });
}

struct UlpCase
{
    const char* what;
    std::function<void (const float*, float*, int)> block;
    std::function<double (double)> reference;
    std::vector<float> inputs;
    int maxUlps;
};

TEST (BlockMath, PowLog10AndExp10StayWithinTheirUnitsInTheLastPlace)
{
    const UlpCase cases[] = {
        // The compressor's gain computer raises levels from the noise floor to far above full scale to
        // powers of about -1 to 1.
        { "pow (x, -0.75)", [] (const float* in, float* out, int n) { blockmath::pow (in, -0.75f, out, n); },
          [] (double x) { return std::pow (x, (double) -0.75f); }, floatSweep (0x00800000u, 0x5f000000u, 4099), 1 },
        { "pow (x, 0.3)", [] (const float* in, float* out, int n) { blockmath::pow (in, 0.3f, out, n); },
          [] (double x) { return std::pow (x, (double) 0.3f); }, floatSweep (0x00800000u, 0x7f7fffffu, 4099), 1 },
        { "log10", [] (const float* in, float* out, int n) { blockmath::log10 (in, out, n); }, [] (double x) { return std::log10 (x); },
          floatSweep (0x00800000u, 0x7f7fffffu, 1021), 2 },
        { "exp10", [] (const float* in, float* out, int n) { blockmath::exp10 (in, out, n); }, [] (double x) { return std::pow (10.0, x); },
          [&]
          {
              std::vector<float> in;
              for (float x = -37.0f; x <= 38.0f; x += 0.00731f)
                  in.push_back (x);
              return in;
          }(),
          1 },
    };

    // The results of the first target, which every other one must repeat to the bit.
    std::vector<std::vector<float>> firstResults;

    forEachSimdTarget (
        [&] (const std::string&)
        {
            const bool first = firstResults.empty();
            for (size_t k = 0; k < std::size (cases); ++k)
            {
                const auto& c = cases[k];
                SCOPED_TRACE (c.what);
                std::vector<float> out (c.inputs.size());
                c.block (c.inputs.data(), out.data(), (int) c.inputs.size());

                std::int64_t worst = 0;
                for (size_t i = 0; i < c.inputs.size(); ++i)
                {
                    const auto expected = (float) c.reference ((double) c.inputs[i]);
                    ASSERT_TRUE (std::isfinite (out[i])) << c.inputs[i];
                    worst = std::max (worst, ulps (out[i], expected));
                    ASSERT_LE (worst, c.maxUlps) << "at " << c.inputs[i] << ": " << out[i] << " against " << expected;
                }

                if (first)
                    firstResults.push_back (out);
                else
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ (bitsOf (out[i]), bitsOf (firstResults[k][i])) << "at " << c.inputs[i];
            }
        });
}

TEST (BlockMath, Log10OfADenormalLevelStaysFarBelowAnyFloorInDecibels)
{
    // Levels decaying into the denormal range must still read as silence (-100 dB and below).
    const auto denormals = floatSweep (0x00000001u, 0x007fffffu, 4093);
    forEachSimdTarget (
        [&] (const std::string&)
        {
            std::vector<float> out (denormals.size());
            blockmath::log10 (denormals.data(), out.data(), (int) denormals.size());
            for (size_t i = 0; i < denormals.size(); ++i)
                ASSERT_LT (out[i], -37.9f) << denormals[i];
        });
}

TEST (BlockMath, EveryLengthAndInPlaceWorkGiveTheSameValues)
{
    // The kernels take a vector of up to 16 values at a time; the rest of an array goes through a
    // padded copy. The lengths cover every remainder of the widest vector.
    std::vector<float> source;
    for (int i = 0; i < 35; ++i)
        source.push_back (0.37f + 0.91f * (float) i);

    const std::function<void (const float*, float*, int)> functions[] = {
        [] (const float* in, float* out, int n) { blockmath::log10 (in, out, n); },
        [] (const float* in, float* out, int n) { blockmath::tanh (in, out, n); },
        [] (const float* in, float* out, int n) { blockmath::pow (in, 0.3f, out, n); },
        [] (const float* in, float* out, int n) { blockmath::exp10 (in, out, n); },
    };

    forEachSimdTarget (
        [&] (const std::string&)
        {
            for (const auto& function : functions)
            {
                std::vector<float> whole (source.size());
                function (source.data(), whole.data(), (int) source.size());

                for (int length = 0; length <= (int) source.size(); ++length)
                {
                    SCOPED_TRACE (length);
                    std::vector<float> out (source.size() + 1, -123.0f);
                    function (source.data(), out.data(), length);
                    for (int i = 0; i < length; ++i)
                        ASSERT_EQ (out[(size_t) i], whole[(size_t) i]);
                    for (size_t i = (size_t) length; i < out.size(); ++i)
                        ASSERT_EQ (out[i], -123.0f) << "written past the end at " << i;

                    auto inPlace = source;
                    function (inPlace.data(), inPlace.data(), length);
                    for (int i = 0; i < length; ++i)
                        ASSERT_EQ (inPlace[(size_t) i], whole[(size_t) i]);
                }
            }
        });
}
} // namespace
