#pragma once

// The whole update check in one include: version, manifest, once-a-day stamp, status and fetch.

#include "support/UpdateVersion.h"
#include "support/UpdateManifest.h"
#include "support/UpdateStamp.h"
#include "support/UpdateStatus.h"
#include "support/UpdateFetch.h"
