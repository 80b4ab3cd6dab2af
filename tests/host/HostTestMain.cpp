// GoogleTest entry point of the host tests. Like the shared test main it gives the process a home
// folder of its own and a JUCE message manager, but it builds on the host kit (JUCE's VST3 hosting)
// instead of the plug-in's library: the plug-in under test is loaded from its bundle.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::string makeIsolatedHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-host-test-home-XXXXXX").string();
    if (mkdtemp (pattern.data()) == nullptr)
        return {};

    setenv ("HOME", pattern.c_str(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");
    unsetenv ("KELVORAN_LOG_FOLDER");
    return pattern;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home = makeIsolatedHome();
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
