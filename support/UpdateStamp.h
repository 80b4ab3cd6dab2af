#pragma once

// The once-a-day limit of the update check: a per-user stamp file holding the time of the last attempt.

#include <JuceHeader.h>

namespace Kelvoran::Update
{
/** Time that must pass after an attempt before the next check is due (24 hours). */
constexpr juce::int64 updateCheckIntervalMs = 86400000;

/** True for a usable product id: 1 to 64 ASCII letters, digits, '-' and '_'. The id becomes part
    of a file name and of the manifest address, so nothing else is accepted. */
bool isValidProductId (const juce::String& productId);

/** The maker's folder under the user's application-data folder, where the stamp files live. */
juce::File updateDataFolder();

/** The stamp file of a product: "update-check-" + product id + ".dat" in updateDataFolder().
    The empty File for an invalid product id. */
juce::File updateStampFile (const juce::String& productId);

/** True when more than 24 hours have passed since the stamped attempt. A missing, unreadable or
    damaged stamp counts as 0, so the check is due; a stamp in the future holds the check off
    until 24 hours after it. False for an invalid product id. Reads a few bytes of one file. */
bool isUpdateCheckDue (const juce::String& productId);
bool isUpdateCheckDue (const juce::String& productId, juce::int64 nowMsSince1970);

/** Records an attempt now: creates the folder if needed and replaces the stamp's content with the
    time in decimal milliseconds since 1970 UTC. Failures are ignored. */
void stampUpdateCheck (const juce::String& productId);
void stampUpdateCheck (const juce::String& productId, juce::int64 nowMsSince1970);

} // namespace Kelvoran::Update
