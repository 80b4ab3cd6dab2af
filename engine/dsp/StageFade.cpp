/*
 * Turns a run-or-skip choice into one gain per sample: setRunning sets the target and nextGains
 * walks the ramp.
 */
#include "engine/dsp/StageFade.h"

#include <algorithm>

namespace orvex
{
void StageFade::prepare (double sampleRate) noexcept
{
    gain.reset (std::max (1.0, sampleRate), fadeSeconds);
    settled = false;
}

void StageFade::reset() noexcept
{
    gain.setCurrentAndTargetValue (gain.getTargetValue());
    settled = false;
}

void StageFade::setRunning (bool shouldRun) noexcept
{
    const float target = shouldRun ? 1.0f : 0.0f;
    if (!settled)
    {
        gain.setCurrentAndTargetValue (target);
        settled = true;
        return;
    }
    // A repeated target leaves a running ramp alone; a reversed one starts a full-length ramp from
    // the gain reached so far.
    gain.setTargetValue (target);
}

void StageFade::nextGains (float* gains, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        gains[i] = gain.getNextValue();
}
} // namespace orvex
