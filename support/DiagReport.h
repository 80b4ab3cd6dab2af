#pragma once

// The diagnostics report: one plain text for support with the product, the computer, the host, the
// state of the log writes, the tails of both logs and the crash reports present.

#include <JuceHeader.h>

namespace Kelvoran::Diag
{
/** Builds the report (CR LF line ends, the home folder masked). Writes and logs nothing. */
juce::String buildReport (const juce::String& productTag, const juce::String& version);

/** The last count non-blank lines of the file joined by CR LF, or "(none)" when it does not exist. */
juce::String lastLines (const juce::File& file, int count);

/** The text with every occurrence of the user's home folder path (in any letter case) replaced by
    "%USERPROFILE%". A missing home, or a home that is the root folder, masks nothing. */
juce::String maskUserProfile (const juce::String& text);

} // namespace Kelvoran::Diag
