// Every one of the 2^32 float bit patterns through the block tanh, on each SIMD target that the
// machine has, against the C library's tanhf: the results must be the same to the bit. Long (a
// minute or two on two cores), so it runs in the optimised build only.
#include "engine/dsp/BlockMath.h"
#include "helpers/EachSimdTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace orvex;

/** Calls work (begin, end) on slices of [0, count) on every core, and waits for all. */
template <typename Work>
void onEveryCore (size_t count, Work&& work)
{
    const size_t threads = std::max (1u, std::thread::hardware_concurrency());
    const size_t slice = (count + threads - 1) / threads;
    std::vector<std::thread> pool;
    for (size_t begin = 0; begin < count; begin += slice)
        pool.emplace_back ([&work, begin, end = std::min (count, begin + slice)] { work (begin, end); });
    for (auto& thread : pool)
        thread.join();
}

TEST (TanhEveryFloat, EveryTargetGivesTheLibrarysBitsForEveryFloat)
{
    const auto targets = simd::availableTargets();
    constexpr std::uint64_t allFloats = std::uint64_t (1) << 32;
    constexpr size_t chunk = size_t (1) << 22;

    std::vector<std::uint32_t> input (chunk), expected (chunk), actual (chunk);
    std::vector<std::uint64_t> mismatches (targets.size(), 0);
    std::vector<std::string> firstMismatch (targets.size());

    for (std::uint64_t start = 0; start < allFloats; start += chunk)
    {
        onEveryCore (chunk,
                     [&] (size_t begin, size_t end)
                     {
                         for (size_t i = begin; i < end; ++i)
                         {
                             input[i] = (std::uint32_t) (start + i);
                             float x, y;
                             std::memcpy (&x, &input[i], sizeof (x));
                             y = std::tanh (x);
                             std::memcpy (&expected[i], &y, sizeof (y));
                         }
                     });

        for (size_t t = 0; t < targets.size(); ++t)
        {
            const orvex::test::ScopedSimdTarget target (targets[t]);
            ASSERT_TRUE (target.wasChosen()) << targets[t];

            std::atomic<std::uint64_t> wrong{ 0 };
            onEveryCore (chunk,
                         [&] (size_t begin, size_t end)
                         {
                             blockmath::tanh (reinterpret_cast<const float*> (input.data() + begin),
                                              reinterpret_cast<float*> (actual.data() + begin), (int) (end - begin));
                             std::uint64_t count = 0;
                             for (size_t i = begin; i < end; ++i)
                                 count += actual[i] != expected[i] ? 1 : 0;
                             wrong += count;
                         });

            if (wrong > 0 && mismatches[t] == 0)
            {
                const auto at = (size_t) (std::mismatch (actual.begin(), actual.end(), expected.begin()).first - actual.begin());
                std::ostringstream text;
                text << std::hex << "tanh of bits 0x" << input[at] << " gave 0x" << actual[at] << ", the library 0x" << expected[at];
                firstMismatch[t] = text.str();
            }
            mismatches[t] += wrong;
        }
    }

    for (size_t t = 0; t < targets.size(); ++t)
        EXPECT_EQ (mismatches[t], 0u) << targets[t] << ": " << firstMismatch[t];
}
} // namespace
