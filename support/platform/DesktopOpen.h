#pragma once

// Opening a folder in the file browser or a web address in the browser, through the desktop's
// opener (xdg-open, found on PATH) started directly with its one argument: no shell ever sees the path
// or the address.

#include <JuceHeader.h>

namespace Kelvoran::Platform
{
/** True for an address that may be handed to the browser: "https://" (scheme in any letter case)
    followed by a host, with no blanks, control characters, quotes or back-slashes anywhere. */
bool isSafeWebAddress (const juce::String& address);

/** Opens the folder in the desktop's file browser. Returns false when the path is not absolute or
    the opener could not be started; what the opener does afterwards is not waited for. */
bool openFolder (const juce::File& folder);

/** Opens the address in the default web browser when isSafeWebAddress accepts it; returns false,
    starting nothing, for any other address or when the opener could not be started. */
bool openWebAddress (const juce::String& address);

} // namespace Kelvoran::Platform
