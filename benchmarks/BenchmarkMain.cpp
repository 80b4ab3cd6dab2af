// Entry point of the benchmarks: a JUCE message manager for the processor, and a log folder of its
// own so that benchmark runs leave nothing in the user's diagnostics.
#include <JuceHeader.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    const auto logs = juce::File::createTempFile ("orvex-benchmark-logs");
    logs.createDirectory();
    setenv ("KELVORAN_LOG_FOLDER", logs.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    logs.deleteRecursively();
    return 0;
}
