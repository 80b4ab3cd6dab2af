#include "support/UpdateStatus.h"

#ifndef ORVEX_UPDATE_BASE_URL
#error "ORVEX_UPDATE_BASE_URL (the update service's base address) must be defined by the build"
#endif

namespace Kelvoran::Update
{
namespace
{
constexpr bool isHttpsAddress (const char* address)
{
    for (const char* prefix = "https://"; *prefix != 0; ++prefix, ++address)
        if (*address != *prefix)
            return false;

    return true;
}

static_assert (isHttpsAddress (ORVEX_UPDATE_BASE_URL), "ORVEX_UPDATE_BASE_URL must be an https:// address");
} // namespace

juce::String defaultServiceAddress()
{
    return juce::String (ORVEX_UPDATE_BASE_URL).trim().trimCharactersAtEnd ("/");
}

UpdateStatus::UpdateStatus (const juce::String& productIdToUse, const juce::String& currentVersionToUse,
                            const juce::String& serviceAddressToUse)
    : productId (productIdToUse)
    , currentVersion (currentVersionToUse)
    , serviceAddress (serviceAddressToUse.trim().trimCharactersAtEnd ("/"))
{
}

void UpdateStatus::storeLatestUpdate (const UpdateInfo& update)
{
    const juce::ScopedLock lock (updateLock);
    latestUpdate = update;
}

std::optional<UpdateInfo> UpdateStatus::getLatestUpdate() const
{
    const juce::ScopedLock lock (updateLock);
    return latestUpdate;
}

} // namespace Kelvoran::Update
