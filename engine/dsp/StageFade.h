#pragma once

// The fade of a stage that is skipped below a threshold amount: when the stage goes from running to
// skipped or back, its output is crossfaded with its input over 20 ms instead of switching within
// one sample.

#include <JuceHeader.h>

namespace orvex
{
class StageFade
{
public:
    /** Sets the 20 ms ramp for this rate. The next setRunning takes its value at once (the stage
        starts running or skipped, without a fade). */
    void prepare (double sampleRate) noexcept;

    /** Forgets the current state: the next setRunning takes its value at once again. */
    void reset() noexcept;

    /** Whether the stage should be heard from now on; starts a fade when that changes. Once per
        block, before the stage runs. */
    void setRunning (bool shouldRun) noexcept;

    /** True while a fade is in progress: the stage has to run, and its output is blended. */
    bool isFading() const noexcept { return gain.isSmoothing(); }

    /** True when the stage is heard fully and no fade runs: its output is used as it is. */
    bool isFullyIn() const noexcept { return !gain.isSmoothing() && gain.getCurrentValue() >= 1.0f; }

    /** True when the stage is skipped and no fade runs: it need not run at all. */
    bool isFullyOut() const noexcept { return !gain.isSmoothing() && gain.getCurrentValue() <= 0.0f; }

    /** The share of the stage's output for the next numSamples samples, one step per sample. */
    void nextGains (float* gains, int numSamples) noexcept;

    /** The stage's input and output mixed by a share from nextGains; at 0 and 1 the input or the
        output itself. */
    static float blend (float input, float output, float share) noexcept
    {
        if (share >= 1.0f)
            return output;
        if (share <= 0.0f)
            return input;
        return input + share * (output - input);
    }

    static constexpr double fadeSeconds = 0.02;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain{ 0.0f };
    bool settled = false; // false until the first setRunning after prepare or reset
};
} // namespace orvex
