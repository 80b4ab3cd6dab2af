#include "support/UpdateStamp.h"

#include "support/SwallowExceptions.h"
#include "support/platform/Platform.h"

#include <limits>

namespace Kelvoran::Update
{
namespace
{
// A stamp is one number; anything longer than this is damaged, and only its start is looked at.
constexpr size_t maxStampBytes = 64;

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

// Anything but a regular file (a FIFO, a device) counts as no stamp, like a file that cannot be read.
juce::int64 readStamp (const juce::File& stamp)
{
    if (!stamp.existsAsFile())
        return 0;

    const auto read = Platform::readRegularFile (stamp.getFullPathName().toRawUTF8(), maxStampBytes, false);
    return leadingInteger (static_cast<const char*> (read.data.getData()), read.data.getSize());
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
    return swallowExceptions (
        [&]
        {
            const auto stamp = updateStampFile (productId);

            if (stamp == juce::File())
                return false;

            // now - stamp > interval, written so that no stamp value can overflow the subtraction.
            return readStamp (stamp) < nowMsSince1970 - updateCheckIntervalMs;
        },
        [] { return false; });
}

void stampUpdateCheck (const juce::String& productId)
{
    stampUpdateCheck (productId, juce::Time::currentTimeMillis());
}

void stampUpdateCheck (const juce::String& productId, juce::int64 nowMsSince1970)
{
    swallowExceptions (
        [&]
        {
            const auto stamp = updateStampFile (productId);

            if (stamp == juce::File())
                return;

            stamp.getParentDirectory().createDirectory();

            // Written through a temporary file and a rename, so another process never reads half a number.
            stamp.replaceWithText (juce::String (nowMsSince1970), false, false, nullptr);
        });
}

} // namespace Kelvoran::Update
