// Entry point of the benchmarks: a JUCE message manager for the processor and the editor, and folders
// of its own so that benchmark runs leave nothing in the user's diagnostics or settings.
//
// --simd_target=NAME runs the DSP's vector code on one instruction set ("AVX3", "AVX2", "SSE4",
// "SSSE3" or "SCALAR", as far as the machine has it) in place of the best one; the context printed
// before the figures names the target that ran.
#include "engine/dsp/SimdTargets.h"
#include "tests/helpers/OfflineUpdateService.h"

#include <JuceHeader.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main (int argc, char** argv)
{
    // A home of its own as well: an editor opened by a benchmark stamps its update check there.
    const auto logs = juce::File::createTempFile ("orvex-benchmark-logs");
    const auto home = juce::File::createTempFile ("orvex-benchmark-home");
    logs.createDirectory();
    home.createDirectory();
    setenv ("KELVORAN_LOG_FOLDER", logs.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");
    orvex::test::keepUpdateChecksOffTheNetwork(); // the update check of an editor stays on this computer

    // Our own flag, taken out before the library reads the rest.
    constexpr const char* targetFlag = "--simd_target=";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], targetFlag, std::strlen (targetFlag)) != 0)
            continue;

        const std::string name (argv[i] + std::strlen (targetFlag));
        if (!orvex::simd::useTarget (name))
        {
            std::cerr << "no SIMD target " << name << " on this machine; it has:";
            for (const auto& available : orvex::simd::availableTargets())
                std::cerr << " " << available;
            std::cerr << "\n";
            return 1;
        }
        std::copy (argv + i + 1, argv + argc, argv + i);
        --argc;
        --i;
    }

    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        benchmark::AddCustomContext ("simd_target", orvex::simd::activeTarget());
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    logs.deleteRecursively();
    home.deleteRecursively();
    return 0;
}
