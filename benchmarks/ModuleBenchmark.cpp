// Each DSP module of the wet chain alone, at the 4x rate of a 48 kHz host (192 kHz, blocks of 2048
// samples, stereo), at full amount. The realtime counter refers to the host's 48 kHz.
#include "BenchmarkSignal.h"
#include "engine/dsp/AirExciter.h"
#include "engine/dsp/LusterDynamics.h"
#include "engine/dsp/OutputCeiling.h"
#include "engine/dsp/PunchCompressor.h"
#include "engine/dsp/TapeSaturator.h"
#include "engine/dsp/ThreeBandCrossover.h"

#include <benchmark/benchmark.h>

namespace
{
// The oversampled rate must stay four times hostRate: both realtime counters divide osBlock by a
// literal 4.0 to get back to host samples.
constexpr double hostRate = 48000.0;
constexpr double osRate = 4.0 * hostRate;
// 2048 samples at 192 kHz last as long as 512 at 48 kHz, about 10.67 ms of audio.
constexpr int osBlock = 2048;
constexpr int channels = 2;

/** Runs process (block) over fresh copies of a signal and reports the real-time factor. */
template <typename Process>
void runModule (benchmark::State& state, Process&& process)
{
    // Sixteen different blocks, so a module whose cost depends on the signal is not timed on one
    // block alone.
    const auto source = orvex::bench::makeSignal (channels, osBlock * 16);
    juce::AudioBuffer<float> buffer (channels, osBlock);
    int position = 0;

    for (auto _ : state)
    {
        // The modules work in place, so without a fresh copy each pass would process its own
        // previous output. The copy is inside the timed loop and counts towards every result.
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, source, c, position, osBlock);
        // Steps through 0, 2048 and so on up to 30720; then 30720 + 2048 = 32768 wraps to 0. The
        // source has to hold a whole number of blocks, or the last copy would run past its end.
        position = (position + osBlock) % source.getNumSamples();

        // The block only refers to the buffer's samples, so whatever process writes ends up in
        // buffer.
        juce::dsp::AudioBlock<float> block (buffer);
        process (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Each iteration stands for 2048 / 4 = 512 host samples, so 1000 iterations count as 512000
    // samples, or 10.67 s of audio at 48 kHz.
    state.counters["realtime"] = orvex::bench::realtime ((double) state.iterations() * osBlock / 4.0, hostRate);
}

void tapeSaturator (benchmark::State& state)
{
    orvex::TapeSaturator tape;
    tape.prepare (osRate, channels, osBlock);
    tape.setParameters (1.0f, 0.35f, 12000.0f);
    runModule (state,
               [&] (juce::dsp::AudioBlock<float>& block)
               {
                   // Setting the parameters is timed with the processing, here with the values
                   // already in force, so this measures a repeated set and not a change.
                   tape.setParameters (1.0f, 0.35f, 12000.0f);
                   tape.process (block);
               });
}

void crossoverSplitAndSum (benchmark::State& state)
{
    orvex::ThreeBandCrossover crossover;
    crossover.prepare ({ osRate, (juce::uint32) osBlock, (juce::uint32) channels });
    // Allocated before the timed loop, so only the filtering and summing are measured.
    juce::AudioBuffer<float> low (channels, osBlock), mid (channels, osBlock), high (channels, osBlock);
    runModule (state,
               [&] (juce::dsp::AudioBlock<float>& block)
               {
                   crossover.setFrequencies (200.0f, 3500.0f);
                   const juce::dsp::AudioBlock<float> l (low), m (mid), h (high);
                   crossover.split (block, l, m, h);
                   orvex::sumBands (l, m, h, block);
               });
}

void punchCompressor (benchmark::State& state)
{
    orvex::PunchCompressor punch;
    punch.prepare ({ osRate, (juce::uint32) osBlock, (juce::uint32) channels });
    juce::AudioBuffer<float> mid (channels, osBlock), high (channels, osBlock);
    runModule (state,
               [&] (juce::dsp::AudioBlock<float>& block)
               {
                   punch.setAmount (1.0f);
                   // The three bands: the signal itself stands in for each of them.
                   const juce::dsp::AudioBlock<float> m (mid), h (high);
                   // Mid and high are refilled on every pass, so nothing a call leaves in them
                   // reaches the next one. Both copies are part of the measured time.
                   m.copyFrom (block);
                   h.copyFrom (block);
                   punch.process (block, m, h);
               });
}

void lusterDynamics (benchmark::State& state)
{
    orvex::LusterDynamics luster;
    luster.prepare (osRate, channels, osBlock);
    runModule (state,
               [&] (juce::dsp::AudioBlock<float>& block)
               {
                   luster.setAmount (1.0f);
                   luster.process (block);
               });
}

void airExciter (benchmark::State& state)
{
    orvex::AirExciter air;
    air.prepare (osRate, channels, osBlock);
    runModule (state,
               [&] (juce::dsp::AudioBlock<float>& block)
               {
                   air.setParameters (1.0f, 120.0f, 8000.0f);
                   air.process (block);
               });
}

void outputCeiling (benchmark::State& state)
{
    orvex::OutputCeiling ceiling;
    ceiling.prepare (osRate, channels, osBlock);
    runModule (state,
               [&] (juce::dsp::AudioBlock<float>& block)
               {
                   ceiling.setCeiling (-0.5f);
                   ceiling.process (block);
               });
}

/** Up- and down-sampling by 4 at the host rate (512 samples in, 2048 at the oversampled rate). */
void oversampling4x (benchmark::State& state)
{
    // The 2 is an exponent: two half-band stages give 2 x 2 = 4 times the rate. The last argument
    // asks for a whole-sample latency.
    juce::dsp::Oversampling<float> oversampler (channels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true);
    // Takes the largest block at the host rate, 512 samples, and has to run before the first
    // processSamplesUp.
    oversampler.initProcessing (osBlock / 4);
    const auto source = orvex::bench::makeSignal (channels, osBlock);
    juce::AudioBuffer<float> buffer (channels, osBlock / 4);

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, source, c, 0, osBlock / 4);
        juce::dsp::AudioBlock<float> block (buffer);
        // The returned block lies in the oversampler's own memory, and processSamplesDown filters
        // from there back into block, so the up call must come first. Nothing is processed in
        // between: the time is that of the filters alone.
        auto up = oversampler.processSamplesUp (block);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        oversampler.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime"] = orvex::bench::realtime ((double) state.iterations() * osBlock / 4.0, hostRate);
}

// Times are per iteration, and one iteration is 10.67 ms of audio, so about 10667 microseconds
// would be exactly real time.
BENCHMARK (tapeSaturator)->Unit (benchmark::kMicrosecond);
BENCHMARK (crossoverSplitAndSum)->Unit (benchmark::kMicrosecond);
BENCHMARK (punchCompressor)->Unit (benchmark::kMicrosecond);
BENCHMARK (lusterDynamics)->Unit (benchmark::kMicrosecond);
BENCHMARK (airExciter)->Unit (benchmark::kMicrosecond);
BENCHMARK (outputCeiling)->Unit (benchmark::kMicrosecond);
BENCHMARK (oversampling4x)->Unit (benchmark::kMicrosecond);
} // namespace
