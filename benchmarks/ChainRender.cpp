// Renders a fixed, self-made program signal through the processor in-process and writes the raw
// output, so that two builds of the chain can be compared sample for sample: an optimisation of the
// DSP must leave the output unchanged up to float rounding.
//
//   OrvexChainRender out.f32 [--oversampling 0|1|2] [--macros 0..100] [--channels 1|2]
//                            [--blocks fixed|varied] [--automate] [--set id=value]...
//   OrvexChainRender --compare reference.f32 candidate.f32 [limitDb]
//
// The output file holds 32-bit floats, channel after channel. --compare prints the residual of the
// candidate against the reference (RMS of the difference over RMS of the reference, and peak of the
// difference over peak of the reference, in dB) and fails when either lies above the limit
// (default -100 dB).
#include "engine/OrvexAudioProcessor.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int maxBlock = 512;
constexpr double seconds = 8.0;

/** Kick, hi-hats, bass and a chord under a slow swell from about -50 dB to full level and back, so
    that every dynamics stage passes through its quiet and loud regions. */
juce::AudioBuffer<float> makeProgram (int numChannels)
{
    const int numSamples = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    std::mt19937 random (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / rate;
        const double beat = std::fmod (t, 0.5);
        const double tick = std::fmod (t, 0.125);
        const double swell = std::pow (10.0, -2.5 * (0.5 + 0.5 * std::cos (twoPi * t / seconds)));
        const double kick = 0.8 * std::sin (twoPi * (50.0 + 100.0 * std::exp (-30.0 * beat)) * beat) * std::exp (-8.0 * beat);
        const double bass = 0.25 * std::sin (twoPi * 55.0 * t);

        for (int c = 0; c < numChannels; ++c)
        {
            const double hats = 0.2 * noise (random) * std::exp (-60.0 * tick);
            const double chord =
                0.1 * (std::sin (twoPi * 220.0 * t + c) + std::sin (twoPi * 261.63 * t) + std::sin (twoPi * 329.63 * t - c));
            audio.setSample (c, n, (float) (swell * (kick + bass + hats + chord)));
        }
    }
    return audio;
}

void setParameter (OrvexAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        std::cerr << "no parameter " << id << "\n";
        std::exit (2);
    }
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

std::vector<float> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::vector<float> values (bytes.size() / sizeof (float));
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float));
    return values;
}

int compare (const std::string& referencePath, const std::string& candidatePath, double limitDb)
{
    const auto reference = readFile (referencePath);
    const auto candidate = readFile (candidatePath);
    if (reference.empty() || reference.size() != candidate.size())
    {
        std::cout << candidatePath << ": size differs from the reference\n";
        return 1;
    }

    double refSquares = 0.0, diffSquares = 0.0, refPeak = 0.0, diffPeak = 0.0;
    size_t identical = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        if (!std::isfinite (candidate[i]))
        {
            std::cout << candidatePath << ": non-finite sample at " << i << "\n";
            return 1;
        }
        const double d = (double) candidate[i] - (double) reference[i];
        refSquares += (double) reference[i] * reference[i];
        diffSquares += d * d;
        refPeak = std::max (refPeak, std::abs ((double) reference[i]));
        diffPeak = std::max (diffPeak, std::abs (d));
        identical += candidate[i] == reference[i];
    }

    const auto db = [] (double ratio) { return ratio > 0.0 ? 20.0 * std::log10 (ratio) : -400.0; };
    const double rmsDb = db (std::sqrt (diffSquares / std::max (refSquares, 1.0e-30)));
    const double peakDb = db (diffPeak / std::max (refPeak, 1.0e-30));
    const bool ok = rmsDb <= limitDb && peakDb <= limitDb;
    std::cout << candidatePath << ": residual rms " << rmsDb << " dB, peak " << peakDb << " dB, identical samples "
              << (100.0 * (double) identical / (double) reference.size()) << " %" << (ok ? "" : "  ABOVE LIMIT") << "\n";
    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "--compare")
        return compare (args[1], args[2], args.size() > 3 ? std::stod (args[3]) : -100.0);

    if (args.empty())
    {
        std::cerr << "usage: OrvexChainRender out.f32 [options] | --compare reference.f32 candidate.f32 [limitDb]\n";
        return 2;
    }

    std::string outPath;
    int oversampling = 0, numChannels = 2;
    float macros = 0.0f;
    bool varied = false, automate = false;
    std::vector<std::pair<juce::String, float>> settings;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto next = [&] { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (args[i] == "--oversampling")
            oversampling = std::stoi (next());
        else if (args[i] == "--macros")
            macros = std::stof (next());
        else if (args[i] == "--channels")
            numChannels = std::stoi (next());
        else if (args[i] == "--blocks")
            varied = next() == "varied";
        else if (args[i] == "--automate")
            automate = true;
        else if (args[i] == "--set")
        {
            const juce::String setting (next());
            settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false),
                                   setting.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        }
        else
            outPath = args[i];
    }

    OrvexAudioProcessor processor;
    processor.setPlayConfigDetails (numChannels, numChannels, rate, maxBlock);
    for (const char* id : { "subBoost", "warmth", "punch", "luster", "air" })
        setParameter (processor, id, macros);
    for (const auto& [id, value] : settings)
        setParameter (processor, id, value);
    setParameter (processor, "oversampling", (float) oversampling);
    processor.prepareToPlay (rate, maxBlock);

    auto audio = makeProgram (numChannels);
    const int numSamples = audio.getNumSamples();
    const int pattern[] = { 512, 480, 131, 7, 256, 1, 509, 64 };
    juce::MidiBuffer midi;
    int step = 0;
    const double eventPositions[] = { 0.25, 0.5, 0.62, 0.75 };
    int event = 0;

    for (int start = 0; start < numSamples;)
    {
        // Changes while playing, so that the ramps of drive, bias, ceiling, amounts, mix and bypass run.
        const double position = start / (double) numSamples;
        if (automate && event < 4 && position >= eventPositions[event])
        {
            if (event == 0)
            {
                setParameter (processor, "warmth", 30.0f);
                setParameter (processor, "punch", 60.0f);
                setParameter (processor, "luster", 50.0f);
                setParameter (processor, "air", 70.0f);
                setParameter (processor, "subBoost", 40.0f);
                setParameter (processor, "outCeiling", -6.0f);
                setParameter (processor, "mix", 60.0f);
            }
            else if (event == 1 || event == 2)
            {
                setParameter (processor, "bypass", event == 1 ? 1.0f : 0.0f);
            }
            else
            {
                setParameter (processor, "xLowFreq", 120.0f);
                setParameter (processor, "xHighFreq", 5000.0f);
                setParameter (processor, "airFreq", 12000.0f);
                setParameter (processor, "widthBassMono", 200.0f);
                setParameter (processor, "tapeBias", 80.0f);
                setParameter (processor, "tapeRolloff", 8000.0f);
                setParameter (processor, "inputGain", 9.0f);
            }
            ++event;
        }

        const int length = std::min (numSamples - start, varied ? pattern[step++ % 8] : maxBlock);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start, length);
        processor.processBlock (block, midi);
        start += length;
    }

    std::ofstream out (outPath, std::ios::binary);
    for (int c = 0; c < numChannels; ++c)
        out.write (reinterpret_cast<const char*> (audio.getReadPointer (c)), (std::streamsize) (sizeof (float) * (size_t) numSamples));
    return out ? 0 : 1;
}
