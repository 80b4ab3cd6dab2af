#pragma once

// One plug-in instance's update check: its fixed inputs and the newest update a check has found.

#include "support/UpdateManifest.h"

namespace Kelvoran::Update
{
/** Names a service on this computer (a local test server) to ask in place of the vendor's. */
constexpr const char* localServiceVariable = "KELVORAN_UPDATE_SERVICE";

/** True only for "http://127.0.0.1:<port>" and "http://localhost:<port>" (port 1 to 65535, nothing
    after it): the only addresses the variable above may name, so it can never send a user's checks
    to another computer. */
bool isLocalServiceAddress (const juce::String& address);

/** The service's base address: the local service that the variable above names, when it names one
    it may; otherwise the address this build was configured with (https, no trailing slash). */
juce::String defaultServiceAddress();

/** Shared between the processor and a running check (through shared pointers), so a check that
    ends after the processor has gone still writes into a live record. Thread-safe. */
class UpdateStatus
{
public:
    /** The service address defaults to the build's setting; a trailing slash is dropped. The
        manifest is read from serviceAddress + "/updates/" + productId + ".json". */
    UpdateStatus (const juce::String& productIdToUse, const juce::String& currentVersionToUse,
                  const juce::String& serviceAddressToUse = defaultServiceAddress());

    UpdateStatus (const UpdateStatus&) = delete;
    UpdateStatus& operator= (const UpdateStatus&) = delete;

    // Fixed at construction, so read from any thread without the lock.
    const juce::String productId;
    const juce::String currentVersion;
    const juce::String serviceAddress;

    /** Replaces the stored update (a check found one). */
    void storeLatestUpdate (const UpdateInfo& update);

    /** A copy of the newest update found so far; empty until a check finds one. */
    std::optional<UpdateInfo> getLatestUpdate() const;

private:
    juce::CriticalSection updateLock;
    std::optional<UpdateInfo> latestUpdate;
};

} // namespace Kelvoran::Update
