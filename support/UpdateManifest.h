#pragma once

// The update service's answer: the record of a newer version and the reader of the JSON manifest.

#include "support/UpdateVersion.h"

#include <optional>

namespace Kelvoran::Update
{
/** A newer version announced by the update service. */
struct UpdateInfo
{
    Version version;
    juce::String notes;
    /** Download address: empty, or beginning with "https://" in any letter case. */
    juce::String url;
};

bool operator== (const UpdateInfo& a, const UpdateInfo& b);
bool operator!= (const UpdateInfo& a, const UpdateInfo& b);

/** Largest manifest, in bytes, that is read at all; a larger answer is refused unread. */
constexpr int maxManifestBytes = 64 * 1024;

/** Reads the service's manifest, a JSON object with the keys "version", "notes" and "url".
    Returns the update when its version is newer than the running one; a download address that is
    not https is dropped (the update is still returned). Returns nothing for anything that is not a
    well-formed JSON object of at most maxManifestBytes, for a key holding an object, an array or a
    boolean, and for a version that is not newer. Never throws. */
std::optional<UpdateInfo> parseUpdateManifest (const juce::String& body, const Version& running);

} // namespace Kelvoran::Update
