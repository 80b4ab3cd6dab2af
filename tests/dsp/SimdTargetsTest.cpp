// Choosing the instruction set of the DSP's vector code: every available target can be chosen and is
// the one that then runs, an unknown name changes nothing, an empty one puts the best back, listing
// the targets changes nothing, and a new processor has the choice made before its first block.
#include "engine/OrvexAudioProcessor.h"
#include "engine/dsp/SimdTargets.h"
#include "helpers/EachSimdTarget.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
using namespace orvex;

TEST (SimdTargets, EachAvailableTargetRunsWhenChosenAndTheBestRunsOtherwise)
{
    const auto targets = simd::availableTargets();
    ASSERT_FALSE (targets.empty());

    // The portable fallback is always built and always runs, after every real instruction set.
    EXPECT_EQ (targets.back(), "SCALAR");
    EXPECT_EQ (std::count (targets.begin(), targets.end(), "SCALAR"), 1);

    EXPECT_EQ (simd::activeTarget(), targets.front());

    for (const auto& name : targets)
    {
        ASSERT_TRUE (simd::useTarget (name)) << name;
        EXPECT_EQ (simd::activeTarget(), name);
        // The list does not shrink under a restriction.
        EXPECT_EQ (simd::availableTargets(), targets);
    }

    ASSERT_TRUE (simd::useTarget (""));
    EXPECT_EQ (simd::activeTarget(), targets.front());
}

TEST (SimdTargets, AnUnknownNameIsRefusedAndLeavesTheChoiceAsItWas)
{
    const orvex::test::ScopedSimdTarget fallback ("SCALAR");
    ASSERT_TRUE (fallback.wasChosen());

    for (const char* name : { "AVX9", "scalar", "NEON", " SCALAR" })
    {
        EXPECT_FALSE (simd::useTarget (name)) << name;
        EXPECT_EQ (simd::activeTarget(), "SCALAR") << name;
    }
}

TEST (SimdTargets, ListingTheTargetsLeavesTheChoiceAloneWhileTheVectorCodeRuns)
{
    // A tool or test may list the targets on one thread while the DSP runs on another: the list
    // must not disturb the choice, not even for a moment.
    if (simd::availableTargets().size() < 2)
        GTEST_SKIP() << "one target only: no other choice to fall back to";

    const orvex::test::ScopedSimdTarget fallback ("SCALAR");
    ASSERT_TRUE (fallback.wasChosen());

    std::atomic<bool> listing{ true };
    std::thread lister (
        [&listing]
        {
            for (int i = 0; i < 20000; ++i)
                if (simd::availableTargets().empty())
                    break;
            listing.store (false);
        });

    int calls = 0, elsewhere = 0;
    while (listing.load())
    {
        ++calls;
        if (simd::activeTarget() != "SCALAR")
            ++elsewhere;
    }
    lister.join();

    EXPECT_EQ (elsewhere, 0) << "of " << calls << " calls";
    EXPECT_EQ (simd::activeTarget(), "SCALAR");
}

TEST (SimdTargets, ANewProcessorHasTheTargetChosenBeforeItsFirstBlock)
{
    // In a process of its own (the death-test machinery starts this executable again), where no
    // vector code has run yet.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            if (hwy::GetChosenTarget().IsInitialized())
                std::_Exit (2); // chosen before anything asked: the check below would prove nothing
            OrvexAudioProcessor processor;
            std::_Exit (hwy::GetChosenTarget().IsInitialized() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
} // namespace
