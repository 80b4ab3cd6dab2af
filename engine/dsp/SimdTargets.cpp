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
} // namespace

void chooseTarget()
{
    if (!hwy::GetChosenTarget().IsInitialized())
        HWY_DYNAMIC_DISPATCH (compiledTarget)();
}

std::vector<std::string> availableTargets()
{
    hwy::SetSupportedTargetsForTest (0);
    std::vector<std::string> names;
    for (const auto target : hwy::SupportedAndGeneratedTargets())
        names.push_back (hwy::TargetName (target));
    hwy::SetSupportedTargetsForTest (restriction);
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

    hwy::SetSupportedTargetsForTest (0);
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        if (name == hwy::TargetName (target))
        {
            restrictTo (target);
            return true;
        }
    }

    hwy::SetSupportedTargetsForTest (restriction);
    return false;
}
} // namespace orvex::simd
#endif
