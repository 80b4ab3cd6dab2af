#include "support/UpdateStamp.h"

#include <cxxabi.h>
#include <limits>

namespace Kelvoran::Update
{
namespace
{
// A stamp is one number; anything longer than this is damaged, and only its start is looked at.
constexpr int maxStampBytes = 64;

/** The integer at the start of the text after any white space, held at the int64 limits instead
    of overflowing; 0 when there is none. */
juce::int64 leadingInteger (const char* text, size_t size) noexcept
{
    size_t i = 0;

    while (i < size && juce::CharacterFunctions::isWhitespace (text[i]))
        ++i;

    const auto negative = i < size && text[i] == '-';

    if (i < size && (text[i] == '-' || text[i] == '+'))
        ++i;

    constexpr auto largest = std::numeric_limits<juce::int64>::max();
    juce::int64 value = 0;

    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const auto digit = static_cast<juce::int64> (text[i] - '0');
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }

    return negative ? -value : value;
}

juce::int64 readStamp (const juce::File& stamp)
{
    if (!stamp.existsAsFile())
        return 0;

    juce::FileInputStream in (stamp);

    if (in.failedToOpen())
        return 0;

    char buffer[maxStampBytes] = {};
    const auto bytesRead = in.read (buffer, maxStampBytes);

    if (bytesRead <= 0)
        return 0;

    return leadingInteger (buffer, static_cast<size_t> (bytesRead));
}
} // namespace

bool isValidProductId (const juce::String& productId)
{
    return productId.isNotEmpty() && productId.length() <= 64 &&
           productId.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
}

juce::File updateDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelvoran Audio");
}

juce::File updateStampFile (const juce::String& productId)
{
    if (!isValidProductId (productId))
        return {};

    return updateDataFolder().getChildFile ("update-check-" + productId + ".dat");
}

bool isUpdateCheckDue (const juce::String& productId)
{
    return isUpdateCheckDue (productId, juce::Time::currentTimeMillis());
}

bool isUpdateCheckDue (const juce::String& productId, juce::int64 nowMsSince1970)
{
    try
    {
        const auto stamp = updateStampFile (productId);

        if (stamp == juce::File())
            return false;

        // now - stamp > interval, written so that no stamp value can overflow the subtraction.
        return readStamp (stamp) < nowMsSince1970 - updateCheckIntervalMs;
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
        return false;
    }
}

void stampUpdateCheck (const juce::String& productId)
{
    stampUpdateCheck (productId, juce::Time::currentTimeMillis());
}

void stampUpdateCheck (const juce::String& productId, juce::int64 nowMsSince1970)
{
    try
    {
        const auto stamp = updateStampFile (productId);

        if (stamp == juce::File())
            return;

        stamp.getParentDirectory().createDirectory();

        // Written through a temporary file and a rename, so another process never reads half a number.
        stamp.replaceWithText (juce::String (nowMsSince1970), false, false, nullptr);
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
    }
}

} // namespace Kelvoran::Update
