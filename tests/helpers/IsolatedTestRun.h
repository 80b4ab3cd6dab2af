#pragma once

// The body of every test executable's main: GoogleTest with a JUCE message manager, in a home folder
// of the process's own, so that logs, presets and stamp files never touch the real user's folders.
// Header only, because the host tests build on another JUCE configuration (the host kit) than the
// plug-in's library: include it after the JUCE headers of the executable's own configuration.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

/** The ids of this process's child processes that are still there (zombies included). */
inline std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc", error))
    {
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
        std::ifstream stat (entry.path() / "stat");
        std::string line;
        if (!std::getline (stat, line) || line.rfind (')') == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf (line.c_str() + line.rfind (')') + 1, " %c %ld", &state, &parent) == 2 && parent == (long) getpid())
            children.push_back ((pid_t) std::atol (entry.path().filename().c_str()));
    }
    return children;
}

/** Waits a moment for the processes that the framework started for this process (a desktop settings
    query, say) to end, and ends those that do not: one that outlived the tests could write into the
    home after it was removed, or be left running. */
inline void endChildProcesses()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    for (auto children = childProcesses(); !children.empty(); children = childProcesses())
    {
        const bool late = std::chrono::steady_clock::now() > deadline;
        for (const auto child : children)
        {
            if (late)
            {
                std::fprintf (stderr, "[ INFO ] ended child process %d, still running after the tests\n", (int) child);
                ::kill (child, SIGKILL);
                ::waitpid (child, nullptr, 0);
            }
            else
            {
                ::waitpid (child, nullptr, WNOHANG);
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

/** Removes the folder and everything in it, parts that a test made read-only included. */
inline void removeFolder (const std::string& folder)
{
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator (folder, ignored); it != std::filesystem::recursive_directory_iterator();
         it.increment (ignored))
        if (!it->is_symlink (ignored))
            std::filesystem::permissions (it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all (folder, ignored);
}

/** Runs every test in an isolated home under a JUCE message manager, then removes the home unless
    ORVEX_KEEP_TEST_HOME is set. */
inline int runIsolatedTests (int argc, char** argv, const char* homePrefix)
{
    // A death test's child runs this executable again and ends without coming back here: it stays in
    // the home of the test process that started it, which removes that home when it is done.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        deathTestChild = deathTestChild || std::string (argv[i]).rfind ("--gtest_internal_run_death_test", 0) == 0;

    ::testing::InitGoogleTest (&argc, argv);

    const auto home = deathTestChild ? std::string() : makeIsolatedHome (homePrefix);
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }

    endChildProcesses();
    if (!home.empty() && std::getenv ("ORVEX_KEEP_TEST_HOME") == nullptr)
        removeFolder (home);

    return result;
}
} // namespace orvex::test
