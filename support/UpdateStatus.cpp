#include "support/UpdateStatus.h"

#include <cstring>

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

bool isLocalServiceAddress (const juce::String& address)
{
    for (const auto* prefix : { "http://127.0.0.1:", "http://localhost:" })
    {
        if (!address.startsWith (prefix))
            continue;

        const auto port = address.substring (static_cast<int> (std::strlen (prefix)));

        return port.length() >= 1 && port.length() <= 5 && port.containsOnly ("0123456789") && port.getIntValue() >= 1 &&
               port.getIntValue() <= 65535;
    }

    return false;
}

juce::String defaultServiceAddress()
{
    const auto local = juce::SystemStats::getEnvironmentVariable (localServiceVariable, {});

    if (isLocalServiceAddress (local))
        return local;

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
