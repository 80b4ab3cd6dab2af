#pragma once

// An environment variable set (or removed) for the life of an object, and put back as it was when the
// object goes, also when a test ends early. Free of JUCE, so tests of every configuration can use it.

#include <cstdlib>
#include <optional>
#include <string>

namespace orvex::test
{
class ScopedEnvironmentVariable
{
public:
    /** Sets the variable to the value, or removes it when there is none (std::nullopt). */
    ScopedEnvironmentVariable (const char* nameToSet, const std::optional<std::string>& value)
        : name (nameToSet)
    {
        if (const char* before = std::getenv (nameToSet))
            saved = before;

        put (value);
    }

    ~ScopedEnvironmentVariable() { put (saved); }

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    void put (const std::optional<std::string>& value) const
    {
        if (value.has_value())
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
    }

    std::string name;
    std::optional<std::string> saved;
};

} // namespace orvex::test
