#pragma once

// The request to the update service: fetches and reads the manifest of an UpdateStatus's product.

#include "support/UpdateStatus.h"

#include <atomic>

namespace Kelvoran::Update
{
/** Time limits of one fetch. */
struct FetchLimits
{
    /** Connection time-out; an answer slower than 100 bytes per second for this long also ends it. */
    int connectionTimeoutMs = 8000;
    /** Hard limit on the whole request, so a trickling server cannot hold the thread. */
    int totalTimeMs = 20000;
};

/** GETs serviceAddress + "/updates/" + productId + ".json" (http or https only, no redirects) and
    returns the update it announces when that is newer than the running version. Returns nothing
    on any failure: no connection, time-out, a status other than 200, a body larger than
    maxManifestBytes, cut short or not a manifest. Blocks: call it on a background thread. Never
    throws and logs nothing. */
std::optional<UpdateInfo> fetchUpdate (const UpdateStatus& status);
std::optional<UpdateInfo> fetchUpdate (const UpdateStatus& status, const FetchLimits& limits);

/** The same, ended early (returning nothing) once another thread sets the flag: within about a
    second while it waits on the network, and before it starts when the flag is already set. */
std::optional<UpdateInfo> fetchUpdate (const UpdateStatus& status, const FetchLimits& limits, const std::atomic<bool>& cancelled);

} // namespace Kelvoran::Update
