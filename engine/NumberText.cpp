#include "engine/NumberText.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace orvex
{
namespace
{
bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<double> leadingFiniteNumber (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* start = utf8.c_str();
    const char* const end = start + utf8.size();

    bool negative = false;
    if (start != end && (*start == '+' || *start == '-'))
    {
        negative = *start == '-';
        ++start;
    }

    // A digit first, or a point and a digit: this keeps out "nan" and "inf", which the reader below
    // would take, and a second sign.
    if (start == end || !(isDigit (*start) || (*start == '.' && start + 1 != end && isDigit (start[1]))))
        return std::nullopt;

    // Independent of the process's locale, unlike strtod: a host may have set a decimal comma.
    double value = 0.0;
    const auto [stop, error] = std::from_chars (start, end, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
    {
        // Beyond a double, or so small that it rounds to nothing: only a negative exponent makes the latter.
        const auto exponent = std::find_if (start, stop, [] (char c) { return c == 'e' || c == 'E'; });
        if (exponent == stop || exponent + 1 == stop || exponent[1] != '-')
            return std::nullopt;
        value = 0.0;
    }
    else if (error != std::errc() || !std::isfinite (value))
    {
        return std::nullopt;
    }

    return negative ? -value : value;
}

} // namespace orvex
