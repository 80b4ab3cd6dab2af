#include "engine/dsp/SimdTargets.h"

#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/dsp/SimdTargets.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvex::simd::HWY_NAMESPACE
{
/** The target that this copy of the function was compiled for. */
std::int64_t compiledTarget()
{
    return HWY_TARGET;
}
} // namespace orvex::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvex::simd
{
HWY_EXPORT (compiledTarget);

namespace
{
// The restriction set by useTarget (0 for none): Highway keeps it but cannot report it.
std::int64_t restriction = 0;

void restrictTo (std::int64_t targets)
{
    restriction = targets;
    hwy::SetSupportedTargetsForTest (targets);
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
}

/** Every target that this build has and this machine runs, best first, whatever the restriction. */
std::vector<std::int64_t> allTargets()
{
    hwy::SetSupportedTargetsForTest (0);
    auto targets = hwy::SupportedAndGeneratedTargets();
    restrictTo (restriction);
    return targets;
}
} // namespace

void chooseTarget()
{
    if (!hwy::GetChosenTarget().IsInitialized())
        HWY_DYNAMIC_DISPATCH (compiledTarget)();
}

std::vector<std::string> availableTargets()
{
    std::vector<std::string> names;
    for (const auto target : allTargets())
        names.push_back (hwy::TargetName (target));
    return names;
}

std::string activeTarget()
{
    return hwy::TargetName (HWY_DYNAMIC_DISPATCH (compiledTarget)());
}

bool useTarget (const std::string& name)
{
    if (name.empty())
    {
        restrictTo (0);
        return true;
    }

    for (const auto target : allTargets())
    {
        if (name == hwy::TargetName (target))
        {
            restrictTo (target);
            return true;
        }
    }

    return false;
}
} // namespace orvex::simd
#endif
