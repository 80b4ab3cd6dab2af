/*
 * Reads text into three integers in one pass over its digits and points, and orders, compares and
 * prints versions by those integers, so 1.10.0 ranks above 1.9.0.
 */
#include "support/UpdateVersion.h"

#include <limits>
#include <tuple>

namespace Kelvoran::Update
{
bool Version::isNewerThan (const Version& other) const noexcept
{
    // A later number counts only when the earlier ones tie; equal versions give false.
    return std::tie (major, minor, patch) > std::tie (other.major, other.minor, other.patch);
}

juce::String Version::toString() const
{
    return juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch);
}

bool operator== (const Version& a, const Version& b) noexcept
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

bool operator!= (const Version& a, const Version& b) noexcept
{
    return !(a == b);
}

Version parseVersion (const juce::String& text)
{
    const auto kept = text.trim().retainCharacters ("0123456789.");

    int numbers[3] = { 0, 0, 0 };
    size_t index = 0;

    for (auto p = kept.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;

        // A point moves on even when no digit came before it: "1..4" reads 1.0.4.
        if (c == '.')
        {
            if (++index == 3)
                break; // a fourth number and anything after it are ignored

            continue;
        }

        // Saturate instead of overflowing: a manifest is outside input and may hold any digits.
        constexpr auto largest = std::numeric_limits<int>::max();
        const auto digit = static_cast<int> (c - '0');
        auto& n = numbers[index];
        // Tested before multiplying: at 214748364 a 7 still fits, an 8 gives the largest int, and
        // further digits leave it there.
        n = n > (largest - digit) / 10 ? largest : n * 10 + digit;
    }

    return { numbers[0], numbers[1], numbers[2] };
}

} // namespace Kelvoran::Update
