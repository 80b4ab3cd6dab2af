#pragma once

// The body of every test executable's main: GoogleTest with a JUCE message manager, in a home folder
// of the process's own, so that logs, presets and stamp files never touch the real user's folders.
// Header only, because the host tests build on another JUCE configuration (the host kit) than the
// plug-in's library: include it after the JUCE headers of the executable's own configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvex::test
{
/** Makes a temporary folder the process's HOME, with no XDG or log folder overrides; returns its
    path, or an empty string when it could not be made. */
inline std::string makeIsolatedHome (const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string (prefix) + "-XXXXXX")).string();
    if (mkdtemp (pattern.data()) == nullptr)
        return {};

    setenv ("HOME", pattern.c_str(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");
    unsetenv ("KELVORAN_LOG_FOLDER");
    return pattern;
}

/** Runs every test in an isolated home under a JUCE message manager, then removes the home unless
    ORVEX_KEEP_TEST_HOME is set. */
inline int runIsolatedTests (int argc, char** argv, const char* homePrefix)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home = makeIsolatedHome (homePrefix);
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }

    if (!home.empty() && std::getenv ("ORVEX_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    return result;
}
} // namespace orvex::test
