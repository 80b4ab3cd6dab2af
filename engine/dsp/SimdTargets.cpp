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
/** Lets the vector code run only on the given targets (all for 0), from the next call on. */
void restrictTo (std::int64_t targets)
{
    hwy::SetSupportedTargetsForTest (targets);
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
}

/** Every target that this build has and this machine runs, best first, whatever the restriction.
    Highway lists only the targets that a restriction leaves, so the list is made once, at the first
    call: useTarget calls this before it restricts anything. (Making it lets Highway settle on the best
    target if nothing has chosen one yet, which is the choice that the first vector call would make.) */
const std::vector<std::int64_t>& allTargets()
{
    static const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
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
