#pragma once

// Runs test code once on each instruction set that the DSP's vector code can take on this machine
// (see engine/dsp/SimdTargets.h), and puts the best one back afterwards, also when the code fails.

#include "engine/dsp/SimdTargets.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex::test
{
/** Sets one target for its lifetime, and the best one again at its end. */
class ScopedSimdTarget
{
public:
    explicit ScopedSimdTarget (const std::string& name)
        : chosen (simd::useTarget (name))
    {
    }
    ~ScopedSimdTarget() { simd::useTarget ({}); }

    ScopedSimdTarget (const ScopedSimdTarget&) = delete;
    ScopedSimdTarget& operator= (const ScopedSimdTarget&) = delete;

    bool wasChosen() const noexcept { return chosen; }

private:
    bool chosen;
};

/** Calls body (name) once per available target, with that target chosen and its name in the trace. */
template <typename Body>
void forEachSimdTarget (Body&& body)
{
    for (const auto& name : simd::availableTargets())
    {
        SCOPED_TRACE ("SIMD target " + name);
        const ScopedSimdTarget target (name);
        ASSERT_TRUE (target.wasChosen());
        body (name);
    }
}
} // namespace orvex::test
