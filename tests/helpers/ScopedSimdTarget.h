#pragma once

// Runs the DSP's vector code on one instruction-set target for the lifetime of the guard, and on the
// best one again afterwards, so that a test can check every target the machine offers.

#include "engine/dsp/SimdTargets.h"

#include <string>

namespace orvex::test
{
class ScopedSimdTarget
{
public:
    explicit ScopedSimdTarget (const std::string& name)
        : selected (orvex::simd::useTarget (name))
    {
    }

    ~ScopedSimdTarget() { orvex::simd::useTarget (""); }

    ScopedSimdTarget (const ScopedSimdTarget&) = delete;
    ScopedSimdTarget& operator= (const ScopedSimdTarget&) = delete;

    /** False when the target is not available here (and nothing changed). */
    bool isSelected() const noexcept { return selected; }

private:
    bool selected;
};
} // namespace orvex::test
