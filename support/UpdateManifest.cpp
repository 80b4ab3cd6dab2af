#include "support/UpdateManifest.h"

#include "support/SwallowExceptions.h"

namespace Kelvoran::Update
{
namespace
{
// The framework's JSON reader recurses once per nesting level and accumulates numbers without
// overflow checks (64-bit integer part, int exponent). A manifest is outside input, so those are
// bounded here before the reader sees the text. Fraction digits are not accumulated (the reader keeps
// the first 18 significant digits and skips the rest), so a fraction may be as long as it likes.
constexpr int maxNestingDepth = 32;
constexpr size_t maxIntegerDigits = 18; // 19 digits can overflow a 64-bit accumulator
constexpr size_t maxExponentDigits = 4; // doubles end near 1e308 anyway

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isExponentMark (char c) noexcept
{
    return c == 'e' || c == 'E';
}

/** Checks the shape the reader will meet: one object, closed, nothing but white space after it,
    strings in double quotes only, a digit right after every minus sign (as JSON writes numbers),
    nesting, integer parts and exponents within the bounds above. The reader itself checks the
    grammar. */
bool hasSafeShape (const char* text, size_t size) noexcept
{
    size_t i = 0;

    while (i < size && isSpace (text[i]))
        ++i;

    if (i == size || text[i] != '{')
        return false;

    int depth = 0;

    while (i < size)
    {
        const auto c = text[i];

        if (c == '"')
        {
            for (++i; i < size && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;

            if (i >= size)
                return false; // the string never ends

            ++i;
            continue;
        }

        if (isDigit (c))
        {
            const auto start = i;

            while (i < size && isDigit (text[i]))
                ++i;

            const auto signedExponent =
                start >= 2 && (text[start - 1] == '+' || text[start - 1] == '-') && isExponentMark (text[start - 2]);
            const auto inExponent = signedExponent || (start >= 1 && isExponentMark (text[start - 1]));
            // Only a point after a digit starts a fraction: in "-.5" the reader accumulates the
            // digits after the point as an integer.
            const auto inFraction = start >= 2 && text[start - 1] == '.' && isDigit (text[start - 2]);

            if (!inFraction && i - start > (inExponent ? maxExponentDigits : maxIntegerDigits))
                return false;

            continue;
        }

        if (c == '{' || c == '[')
        {
            if (++depth > maxNestingDepth)
                return false;
        }
        else if (c == '}' || c == ']')
        {
            if (--depth == 0)
            {
                ++i;
                break;
            }
        }
        else if (c == '\'')
        {
            return false; // not JSON, though the framework's reader would take it
        }
        else if (c == '-' && (i + 1 == size || !isDigit (text[i + 1])))
        {
            // After a minus the reader skips blanks and takes the next character for a digit, whatever
            // it is ("-x5" reads as -725), so the digit runs counted above would not bound the number.
            return false;
        }

        ++i;
    }

    if (depth != 0)
        return false;

    while (i < size && isSpace (text[i]))
        ++i;

    return i == size;
}

/** The text form of a manifest value: empty for a missing key or null, the text of a string or
    number; nothing for a boolean, object or array, whose text forms mean nothing here. */
std::optional<juce::String> textForm (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return juce::String();

    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();

    return std::nullopt;
}
} // namespace

bool operator== (const UpdateInfo& a, const UpdateInfo& b)
{
    return a.version == b.version && a.notes == b.notes && a.url == b.url;
}

bool operator!= (const UpdateInfo& a, const UpdateInfo& b)
{
    return !(a == b);
}

std::optional<UpdateInfo> parseUpdateManifest (const juce::String& body, const Version& running)
{
    return swallowExceptions (
        [&]() -> std::optional<UpdateInfo>
        {
            const auto size = body.getNumBytesAsUTF8();

            if (size > static_cast<size_t> (maxManifestBytes) || !hasSafeShape (body.toRawUTF8(), size))
                return std::nullopt;

            juce::var parsed;

            if (juce::JSON::parse (body, parsed).failed() || parsed.isArray())
                return std::nullopt;

            auto* object = parsed.getDynamicObject();

            if (object == nullptr)
                return std::nullopt;

            const auto& properties = object->getProperties();
            const auto versionText = textForm (properties[juce::Identifier ("version")]);
            const auto notes = textForm (properties[juce::Identifier ("notes")]);
            auto url = textForm (properties[juce::Identifier ("url")]);

            if (!versionText || !notes || !url)
                return std::nullopt;

            const auto version = parseVersion (*versionText);

            if (!version.isNewerThan (running))
                return std::nullopt;

            // The address is opened in the user's browser: only a secure one is kept. The update
            // itself is still worth announcing without it.
            if (url->isNotEmpty() && !url->startsWithIgnoreCase ("https://"))
                url->clear();

            return UpdateInfo{ version, *notes, *url };
        },
        [] { return std::optional<UpdateInfo>(); });
}

} // namespace Kelvoran::Update
