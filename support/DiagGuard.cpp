#include "support/DiagGuard.h"

#include "support/SwallowExceptions.h"

#include <exception>
#include <limits>

namespace Kelvoran::Diag
{
namespace
{
// Texts from outside (an exception's what(), a caller's name) need not be valid UTF-8; keep what can
// be kept rather than losing the line.
juce::String textOf (const char* text)
{
    if (text == nullptr)
        return {};

    if (juce::CharPointer_UTF8::isValidString (text, std::numeric_limits<int>::max()))
        return juce::String::fromUTF8 (text);

    juce::String ascii;

    for (auto* c = text; *c != 0; ++c)
        ascii << (((unsigned char) *c < 128) ? juce::String::charToString ((juce::juce_wchar) *c) : juce::String ("?"));

    return ascii;
}

// what is null for an exception that is not a std::exception. Building the message may itself run out
// of memory; that must not let anything escape the guard either.
void logFailure (const juce::String& tag, const char* name, const char* what)
{
    swallowExceptions (
        [&]
        {
            if (what != nullptr)
                log (tag, Level::error, "exception in " + textOf (name) + ": " + textOf (what));
            else
                log (tag, Level::error, "unknown exception in " + textOf (name));
        });
}
} // namespace

bool runGuarded (const juce::String& tag, const char* name, const std::function<void()>& work)
{
    return swallowExceptions (
        [&]
        {
            try
            {
                work();
                return true;
            }
            catch (const std::exception& e)
            {
                const char* what = e.what();
                logFailure (tag, name, what != nullptr ? what : "");
                return false;
            }
        },
        [&]
        {
            logFailure (tag, name, nullptr);
            return false;
        });
}

} // namespace Kelvoran::Diag
