/*
 * Checks the gain ramp that fades a processing stage in and out. Each test drives a fade through
 * prepare, then setRunning, and reads its state or pulls per-sample gains, which move the ramp
 * forward. The cases cover the immediate first state, ramp length and reversal, the exact ends of
 * the blend, and realtime safety.
 */
#include "engine/dsp/StageFade.h"
#include "helpers/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvex;
using namespace orvex::test;

namespace
{
std::vector<float> nextGains (StageFade& fade, int numSamples)
{
    std::vector<float> gains ((size_t) numSamples);
    fade.nextGains (gains.data(), numSamples);
    return gains;
}
} // namespace

TEST (StageFade, TheFirstStateAfterPreparingOrResettingTakesEffectAtOnce)
{
    for (const bool running : { false, true })
    {
        StageFade fade;
        fade.prepare (48000.0);
        fade.setRunning (running);
        EXPECT_FALSE (fade.isFading());
        EXPECT_EQ (fade.isFullyIn(), running);
        EXPECT_EQ (fade.isFullyOut(), !running);

        fade.setRunning (!running);
        EXPECT_TRUE (fade.isFading());

        // Reset in mid-fade drops the ramp, so the next setRunning counts as a first state again.
        fade.reset();
        fade.setRunning (running);
        EXPECT_FALSE (fade.isFading());
        EXPECT_EQ (fade.isFullyIn(), running);
    }
}

TEST (StageFade, SwitchesRampLinearlyOver20MillisecondsAndTurnBackFromWhereTheyAre)
{
    struct Case
    {
        double rate;
        int steps; // floor (0.02 x rate)
    };
    for (const auto& c : { Case{ 48000.0, 960 }, Case{ 96000.0, 1920 }, Case{ 192000.0, 3840 }, Case{ 44100.0, 882 } })
    {
        SCOPED_TRACE (c.rate);
        StageFade fade;
        fade.prepare (c.rate);
        // This first state lands at once on gain 0, so the switch on the next line ramps over the
        // full range.
        fade.setRunning (false);
        fade.setRunning (true);

        const auto up = nextGains (fade, c.steps + 10);
        // A constant float step, added once per sample, drifts by up to half an ulp (2^-25) per step.
        for (int n = 0; n < c.steps; ++n)
            ASSERT_NEAR (up[(size_t) n], (n + 1.0) / c.steps, 1.0e-6 + std::ldexp (1.0, -25) * (n + 1)) << n;
        EXPECT_EQ (up[(size_t) c.steps - 1], 1.0f) << "the ramp ends on its target";
        EXPECT_EQ (up.back(), 1.0f);
        EXPECT_TRUE (fade.isFullyIn());

        // Off again, and on while fading: the ramp turns back from where it is, without a jump.
        fade.setRunning (false);
        // A quarter of the ramp down: at 48 kHz 240 of 960 steps leave 0.75; at 44.1 kHz 220 of
        // 882 leave about 0.7506, hence the 1e-3 tolerance.
        const auto down = nextGains (fade, c.steps / 4);
        fade.setRunning (true);
        const auto back = nextGains (fade, 1);
        EXPECT_NEAR (down.back(), 0.75, 1.0e-3);
        EXPECT_GT (back[0], down.back());
        EXPECT_LT (back[0] - down.back(), 1.0f / (float) c.steps);
    }
}

TEST (StageFade, BlendGivesTheInputOrTheOutputItselfAtTheEnds)
{
    const float input = 0.3f, output = -0.1234567f;
    // Compared exactly, since a form such as input + g * (output - input) could round at gain 1.
    EXPECT_EQ (StageFade::blend (input, output, 0.0f), input);
    EXPECT_EQ (StageFade::blend (input, output, 1.0f), output);
    EXPECT_FLOAT_EQ (StageFade::blend (input, output, 0.25f), 0.75f * input + 0.25f * output);
}

TEST (StageFade, RampsAreRealtimeSafe)
{
    StageFade fade;
    fade.prepare (96000.0);
    float gains[512];

    // Watching starts after prepare, so only switching and ramping are covered.
    RealtimeWatch watch;
    for (int block = 0; block < 20; ++block)
    {
        // Off for one block, on for two: a 1920-sample ramp outlasts both, so switches after the
        // first ramp begins come mid-fade.
        fade.setRunning (block % 3 != 0);
        fade.nextGains (gains, 512);
    }
    ASSERT_TRUE (watch.isClean()) << watch.describe();
}
