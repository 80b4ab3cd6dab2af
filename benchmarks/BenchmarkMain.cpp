// Entry point of the benchmarks: a JUCE message manager for the processor and the editor, and folders
// of its own so that benchmark runs leave nothing in the user's diagnostics or settings.
#include <JuceHeader.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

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

    {
        juce::ScopedJuceInitialiser_GUI juceInit;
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
