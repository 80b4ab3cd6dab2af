// The whole plug-in, as a host drives it: stereo at 48 kHz in 512-sample blocks, at each oversampling
// factor, with every macro at 0 and at 100 %.
#include "BenchmarkSignal.h"
#include "engine/OrvexAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void setParameter (OrvexAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void chain (benchmark::State& state)
{
    const auto oversampling = (float) state.range (0);
    const auto macros = (float) state.range (1);

    OrvexAudioProcessor processor;
    for (const char* id : { "subBoost", "warmth", "punch", "luster", "air" })
        setParameter (processor, id, macros);
    setParameter (processor, "oversampling", oversampling);
    processor.prepareToPlay (rate, blockSize);

    // A few seconds of material, played over and over in place of fresh input.
    const auto source = orvex::bench::makeSignal (2, blockSize * 64);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, blockSize);
        position = (position + blockSize) % source.getNumSamples();

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.counters["realtime"] = orvex::bench::realtime ((double) state.iterations() * blockSize, rate);
    state.SetLabel (juce::String (1 << (int) oversampling).toStdString() + "x, macros " + std::to_string ((int) macros) + " %");
}

BENCHMARK (chain)->ArgNames ({ "oversampling", "macros" })->ArgsProduct ({ { 0, 1, 2 }, { 0, 100 } })->Unit (benchmark::kMicrosecond);
} // namespace
