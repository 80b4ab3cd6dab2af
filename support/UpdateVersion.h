#pragma once

// A release number of the plug-in (major.minor.patch): read from loose text, written, and ordered.

#include <JuceHeader.h>

namespace Kelvoran::Update
{
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    /** True when this version comes after the other one (major first, then minor, then patch). */
    bool isNewerThan (const Version& other) const noexcept;

    /** The three numbers in plain decimal, joined by points ("1.10.0"). */
    juce::String toString() const;
};

bool operator== (const Version& a, const Version& b) noexcept;
bool operator!= (const Version& a, const Version& b) noexcept;

/** Reads a version from text after dropping every character other than digits and points, so
    "release 2.10" reads 2.10.0 and "1.2.3-rc1" reads 1.2.31. Missing or empty numbers count 0; a
    number too large for an int is held at the largest int. */
Version parseVersion (const juce::String& text);

} // namespace Kelvoran::Update
