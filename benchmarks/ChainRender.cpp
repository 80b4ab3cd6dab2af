// Renders a fixed, self-made program signal through the processor in-process and writes the raw
// output, so that two builds of the chain can be compared sample for sample: an optimisation of the
// DSP must leave the output unchanged up to float rounding.
//
//   OrvexChainRender out.f32 [--oversampling 0|1|2] [--macros 0..100] [--channels 1|2]
//                            [--blocks fixed|varied] [--automate] [--set id=value]...
//   OrvexChainRender out.f32 --case name
//   OrvexChainRender --list-cases
//   OrvexChainRender --render-all folder
//   OrvexChainRender --compare reference.f32 candidate.f32 [limitDb]
//   OrvexChainRender --compare-all referenceFolder candidateFolder [limitDb]
//   OrvexChainRender --list-simd-targets
//   OrvexChainRender --help
//
// --simd-target name (with a render or --render-all) runs the DSP's vector code on one instruction
// set ("AVX3", "AVX2", "SSE4", "SSSE3" or "SCALAR", as far as this machine has it) in place of the
// best; every target must render the same bits. Options may stand before or after the output file;
// anything the tool does not know, or a second output file, is refused with the usage (exit 2)
// before anything is written.
//
// The named cases are the fixed set that a change of the DSP is checked with: --render-all writes
// each as <folder>/<name>.f32, and --compare-all compares every case of two such folders.
//
// The output file holds 32-bit floats, channel after channel. --compare prints the residual of the
// candidate against the reference (RMS of the difference over RMS of the reference, and peak of the
// difference over peak of the reference, in dB) and fails when either lies above the limit
// (default -100 dB).
#include "engine/OrvexAudioProcessor.h"
#include "engine/dsp/SimdTargets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int maxBlock = 512;
constexpr double seconds = 8.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** What goes in: the program below, or one of the plain signals that single out a stage. */
enum class Signal
{
    program,   // kick, hi-hats, bass and a chord under a swell
    fullNoise, // white noise at full scale, each channel its own
    sine50,    // a 50 Hz sine at half scale on every channel
    side60     // 60 Hz on both channels a quarter period apart: mid and side content at 60 Hz
};

/** Changes while playing. */
enum class Automation
{
    none,
    everything, // amounts, ceiling, mix, bypass, then the frequencies, bias, roll-off and input gain
    ceiling,    // the ceiling down to -6 dB, to -12 dB (which the parameter holds at -6 dB), then up to -3 dB
    subToZero,  // SUB to 0 and back, once quickly (within a ramp) and once slowly
    airToZero   // AIR likewise
};

struct Settings
{
    int oversampling = 0;
    float macros = 0.0f;
    int numChannels = 2;
    bool varied = false;
    Signal signal = Signal::program;
    Automation automation = Automation::none;
    std::vector<std::pair<juce::String, float>> values;
};

/** Kick, hi-hats, bass and a chord under a slow swell from about -50 dB to full level and back, so
    that every dynamics stage passes through its quiet and loud regions. */
juce::AudioBuffer<float> makeProgram (int numChannels)
{
    const int numSamples = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    std::mt19937 random (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);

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

juce::AudioBuffer<float> makeSignal (Signal signal, int numChannels)
{
    if (signal == Signal::program)
        return makeProgram (numChannels);

    const int numSamples = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numSamples; ++n)
        {
            const double t = n / rate;
            float value = 0.0f;
            if (signal == Signal::fullNoise)
                value = noise (random);
            else if (signal == Signal::sine50)
                value = (float) (0.5 * std::sin (twoPi * 50.0 * t));
            else
                value = (float) (0.5 * std::sin (twoPi * 60.0 * t + 0.5 * juce::MathConstants<double>::pi * c));
            audio.setSample (c, n, value);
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

/** One change of the automation, applied before the first block that starts at or after the position
    (a share of the render). */
struct Event
{
    double position;
    std::vector<std::pair<const char*, float>> values;
};

std::vector<Event> eventsOf (Automation automation)
{
    switch (automation)
    {
        case Automation::none:
            return {};
        case Automation::everything:
            return { { 0.25,
                       { { "warmth", 30.0f },
                         { "punch", 60.0f },
                         { "luster", 50.0f },
                         { "air", 70.0f },
                         { "subBoost", 40.0f },
                         { "outCeiling", -6.0f },
                         { "mix", 60.0f } } },
                     { 0.5, { { "bypass", 1.0f } } },
                     { 0.62, { { "bypass", 0.0f } } },
                     { 0.75,
                       { { "xLowFreq", 120.0f },
                         { "xHighFreq", 5000.0f },
                         { "airFreq", 12000.0f },
                         { "widthBassMono", 200.0f },
                         { "tapeBias", 80.0f },
                         { "tapeRolloff", 8000.0f },
                         { "inputGain", 9.0f } } } };
        case Automation::ceiling:
            return { { 0.25, { { "outCeiling", -6.0f } } }, { 0.5, { { "outCeiling", -12.0f } } }, { 0.75, { { "outCeiling", -3.0f } } } };
        case Automation::subToZero:
        case Automation::airToZero:
        {
            // The second step comes one block after the first, while the 20 ms fade still runs.
            const char* id = automation == Automation::subToZero ? "subBoost" : "air";
            const double oneBlock = maxBlock / (seconds * rate);
            return {
                { 0.2, { { id, 0.0f } } }, { 0.2 + oneBlock, { { id, 0.02f } } }, { 0.5, { { id, 0.0f } } }, { 0.75, { { id, 0.02f } } }
            };
        }
    }
    return {};
}

juce::AudioBuffer<float> render (const Settings& settings)
{
    OrvexAudioProcessor processor;
    const int numChannels = settings.numChannels;
    processor.setPlayConfigDetails (numChannels, numChannels, rate, maxBlock);
    for (const char* id : { "subBoost", "warmth", "punch", "luster", "air" })
        setParameter (processor, id, settings.macros);
    for (const auto& [id, value] : settings.values)
        setParameter (processor, id, value);
    setParameter (processor, "oversampling", (float) settings.oversampling);
    processor.prepareToPlay (rate, maxBlock);

    auto audio = makeSignal (settings.signal, numChannels);
    const int numSamples = audio.getNumSamples();
    const int pattern[] = { 512, 480, 131, 7, 256, 1, 509, 64 };
    const auto events = eventsOf (settings.automation);
    juce::MidiBuffer midi;
    int step = 0;
    size_t event = 0;

    for (int start = 0; start < numSamples;)
    {
        const double position = start / (double) numSamples;
        for (; event < events.size() && position >= events[event].position; ++event)
            for (const auto& [id, value] : events[event].values)
                setParameter (processor, id, value);

        const int length = std::min (numSamples - start, settings.varied ? pattern[step++ % 8] : maxBlock);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start, length);
        processor.processBlock (block, midi);
        start += length;
    }
    return audio;
}

bool writeFile (const std::string& path, const juce::AudioBuffer<float>& audio)
{
    std::ofstream out (path, std::ios::binary);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        out.write (reinterpret_cast<const char*> (audio.getReadPointer (c)),
                   (std::streamsize) (sizeof (float) * (size_t) audio.getNumSamples()));
    return (bool) out;
}

struct NamedCase
{
    std::string name;
    Settings settings;
};

/** The cases a change of the DSP is checked with: each factor with the macros at 0 and 100 %, the
    automation of everything with varying block sizes, mono, 50 %, a hot input with unusual settings,
    and, at each factor, hot program and noise into the ceiling and SUB and AIR switched off and on. */
std::vector<NamedCase> namedCases()
{
    std::vector<NamedCase> cases;
    const char* const factors[]{ "1x", "2x", "4x" };

    for (int os = 0; os < 3; ++os)
        for (const float macros : { 0.0f, 100.0f })
        {
            Settings s;
            s.oversampling = os;
            s.macros = macros;
            cases.push_back ({ std::string ("macros") + (macros > 0.0f ? "100-" : "0-") + factors[os], s });
        }

    for (int os = 0; os < 3; ++os)
    {
        Settings s;
        s.oversampling = os;
        s.varied = true;
        s.automation = Automation::everything;
        cases.push_back ({ std::string ("automate-varied-") + factors[os], s });
    }

    {
        Settings s;
        s.oversampling = 1;
        s.macros = 100.0f;
        s.numChannels = 1;
        cases.push_back ({ "mono-2x", s });
    }
    {
        Settings s;
        s.oversampling = 1;
        s.macros = 50.0f;
        cases.push_back ({ "macros50-2x", s });
    }
    {
        Settings s;
        s.oversampling = 2;
        s.macros = 100.0f;
        s.values = {
            { "inputGain", 12.0f }, { "tapeBias", 100.0f }, { "outCeiling", -12.0f }, { "xLowFreq", 500.0f }, { "xHighFreq", 600.0f }
        };
        cases.push_back ({ "hot-details-4x", s });
    }

    for (int os = 0; os < 3; ++os)
    {
        const std::vector<std::pair<juce::String, float>> wet{ { "outputGain", 0.0f }, { "mix", 100.0f } };

        Settings program;
        program.oversampling = os;
        program.values = wet;
        program.values.insert (program.values.end(), { { "inputGain", 12.0f }, { "air", 60.0f }, { "outCeiling", -0.5f } });
        cases.push_back ({ std::string ("ceiling-program-") + factors[os], program });

        Settings noise;
        noise.oversampling = os;
        noise.signal = Signal::fullNoise;
        noise.automation = Automation::ceiling;
        noise.values = wet;
        noise.values.insert (noise.values.end(), { { "inputGain", 12.0f }, { "outCeiling", -0.5f } });
        cases.push_back ({ std::string ("ceiling-noise-") + factors[os], noise });

        Settings sub;
        sub.oversampling = os;
        sub.signal = Signal::sine50;
        sub.automation = Automation::subToZero;
        sub.values = { { "subBoost", 0.02f } };
        cases.push_back ({ std::string ("sub-to-zero-") + factors[os], sub });

        Settings air;
        air.oversampling = os;
        air.signal = Signal::side60;
        air.automation = Automation::airToZero;
        air.values = { { "air", 0.02f } };
        cases.push_back ({ std::string ("air-to-zero-") + factors[os], air });
    }
    return cases;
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

std::string caseFile (const std::string& folder, const std::string& name)
{
    return folder + "/" + name + ".f32";
}

constexpr const char* usage = "Usage: OrvexChainRender [--simd-target name] out.f32 [options]   render the program signal\n"
                              "       OrvexChainRender [--simd-target name] out.f32 --case name [options]\n"
                              "       OrvexChainRender [--simd-target name] --render-all folder  every named case, as folder/<case>.f32\n"
                              "       OrvexChainRender --compare reference.f32 candidate.f32 [limitDb]\n"
                              "       OrvexChainRender --compare-all referenceFolder candidateFolder [limitDb]\n"
                              "       OrvexChainRender --list-cases | --list-simd-targets | --help\n"
                              "\n"
                              "Options of a render:\n"
                              "  --oversampling 0|1|2   1x, 2x or 4x (default 0)\n"
                              "  --macros 0..100        every macro at this amount in % (default 0)\n"
                              "  --channels 1|2         mono or stereo (default 2)\n"
                              "  --blocks fixed|varied  512-sample blocks, or a pattern of sizes from 1 to 512 (default fixed)\n"
                              "  --automate             change every parameter while playing\n"
                              "  --set id=value         a parameter's plain value (e.g. --set outCeiling=-3), after the macros\n"
                              "  --case name            one of the named cases (--list-cases); options after it change it\n"
                              "  --simd-target name     run the vector code on one instruction set (--list-simd-targets)\n"
                              "\n"
                              "--compare fails when the residual (RMS or peak, relative to the reference) lies above limitDb\n"
                              "(default -100).\n";

/** What the command line asks for. */
struct Command
{
    enum class Mode
    {
        render,
        renderAll,
        compare,
        compareAll,
        listCases,
        listTargets,
        help
    };

    Mode mode = Mode::render;
    std::string simdTarget;
    Settings settings;
    bool hasRenderOptions = false;
    std::vector<std::string> files; // the arguments that are not options, in order
    double limitDb = -100.0;
};

/** A whole-number value of an option, within the given range; nothing otherwise. */
std::optional<int> parseInt (const std::string& text, int lowest, int highest)
{
    int value = 0;
    const auto end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

/** A finite decimal number, within the given range; nothing otherwise. */
std::optional<double> parseNumber (const std::string& text, double lowest, double highest)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite (value) || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

/** Reads the arguments into a command; on a mistake, returns nothing and says what is wrong. Options
    may come in any order around the output file, but there is exactly one output file. */
std::optional<Command> parseCommandLine (const std::vector<std::string>& args, std::string& error)
{
    Command command;
    if (std::find_if (args.begin(), args.end(), [] (const std::string& arg) { return arg == "--help" || arg == "-h"; }) != args.end())
    {
        command.mode = Command::Mode::help;
        return command;
    }

    std::vector<std::string> modes;

    for (size_t i = 0; i < args.size() && error.empty(); ++i)
    {
        const auto& arg = args[i];
        const auto value = [&]() -> std::string
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return {};
            }
            return args[++i];
        };
        const auto setMode = [&] (Command::Mode mode)
        {
            command.mode = mode;
            modes.push_back (arg);
        };
        const auto renderInt = [&] (int& target, int lowest, int highest, const char* accepted)
        {
            command.hasRenderOptions = true;
            const auto text = value();
            if (const auto number = parseInt (text, lowest, highest))
                target = *number;
            else if (error.empty())
                error = arg + " takes " + accepted + ", not \"" + text + "\"";
        };

        if (arg == "--list-cases")
            setMode (Command::Mode::listCases);
        else if (arg == "--list-simd-targets")
            setMode (Command::Mode::listTargets);
        else if (arg == "--compare")
            setMode (Command::Mode::compare);
        else if (arg == "--compare-all")
            setMode (Command::Mode::compareAll);
        else if (arg == "--render-all")
        {
            setMode (Command::Mode::renderAll);
            command.files.push_back (value());
        }
        else if (arg == "--simd-target")
            command.simdTarget = value();
        else if (arg == "--oversampling")
            renderInt (command.settings.oversampling, 0, 2, "0, 1 or 2");
        else if (arg == "--channels")
            renderInt (command.settings.numChannels, 1, 2, "1 or 2");
        else if (arg == "--macros")
        {
            command.hasRenderOptions = true;
            const auto text = value();
            if (const auto number = parseNumber (text, 0.0, 100.0))
                command.settings.macros = (float) *number;
            else if (error.empty())
                error = "--macros takes a number from 0 to 100, not \"" + text + "\"";
        }
        else if (arg == "--blocks")
        {
            command.hasRenderOptions = true;
            const auto text = value();
            if (text == "fixed" || text == "varied")
                command.settings.varied = text == "varied";
            else if (error.empty())
                error = "--blocks takes fixed or varied, not \"" + text + "\"";
        }
        else if (arg == "--automate")
        {
            command.hasRenderOptions = true;
            command.settings.automation = Automation::everything;
        }
        else if (arg == "--set")
        {
            command.hasRenderOptions = true;
            const auto text = value();
            const auto equals = text.find ('=');
            const auto number = equals == std::string::npos ? std::nullopt : parseNumber (text.substr (equals + 1), -1.0e9, 1.0e9);
            if (number.has_value() && equals > 0)
                command.settings.values.emplace_back (juce::String (text.substr (0, equals)), (float) *number);
            else if (error.empty())
                error = "--set takes id=number (e.g. --set outCeiling=-3), not \"" + text + "\"";
        }
        else if (arg == "--case")
        {
            command.hasRenderOptions = true;
            const auto name = value();
            const auto cases = namedCases();
            const auto found = std::find_if (cases.begin(), cases.end(), [&name] (const NamedCase& c) { return c.name == name; });
            if (found != cases.end())
                command.settings = found->settings;
            else if (error.empty())
                error = "there is no case \"" + name + "\" (see --list-cases)";
        }
        else if (arg.size() > 1 && arg[0] == '-' && !parseNumber (arg, -1.0e9, 1.0e9).has_value())
            error = "unknown option " + arg;
        else
            command.files.push_back (arg);
    }

    if (!error.empty())
        return std::nullopt;

    if (modes.size() > 1)
    {
        error = modes[0] + " and " + modes[1] + " cannot be used together";
        return std::nullopt;
    }

    const auto renders = command.mode == Command::Mode::render || command.mode == Command::Mode::renderAll;
    if (command.hasRenderOptions && command.mode != Command::Mode::render)
        error = "the options of a single render do not go with " + modes[0];
    else if (!command.simdTarget.empty() && !renders)
        error = "--simd-target goes with a render or --render-all only";
    else if (const auto targets = orvex::simd::availableTargets();
             !command.simdTarget.empty() && std::find (targets.begin(), targets.end(), command.simdTarget) == targets.end())
        error = "no SIMD target " + command.simdTarget + " here (see --list-simd-targets)";
    else if (command.mode == Command::Mode::compare || command.mode == Command::Mode::compareAll)
    {
        if (command.files.size() < 2 || command.files.size() > 3)
            error = modes[0] + " takes two files or folders and, optionally, a limit in dB";
        else if (command.files.size() == 3)
        {
            if (const auto limit = parseNumber (command.files[2], -400.0, 0.0))
                command.limitDb = *limit;
            else
                error = "the limit must be a number of dB from -400 to 0, not \"" + command.files[2] + "\"";
        }
    }
    else if (command.mode == Command::Mode::renderAll)
    {
        if (command.files.size() != 1)
            error = "--render-all takes one folder and nothing else, but got: " + command.files.back();
    }
    else if (command.mode == Command::Mode::render)
    {
        if (command.files.empty())
            error = "give the output file";
        else if (command.files.size() > 1)
            error = "give one output file, not " + std::to_string (command.files.size()) + ": " + command.files[0] + ", " +
                    command.files[1] + (command.files.size() > 2 ? ", ..." : "");
    }
    else if (!command.files.empty())
    {
        error = modes[0] + " takes no file, but got " + command.files[0];
    }

    if (!error.empty())
        return std::nullopt;
    return command;
}
} // namespace

int main (int argc, char** argv)
{
    std::string error;
    const auto command = parseCommandLine ({ argv + 1, argv + argc }, error);
    if (!command.has_value())
    {
        std::cerr << "OrvexChainRender: " << error << "\n\n" << usage;
        return 2;
    }

    switch (command->mode)
    {
        case Command::Mode::help:
            std::cout << usage;
            return 0;

        case Command::Mode::listTargets:
            for (const auto& name : orvex::simd::availableTargets())
                std::cout << name << "\n";
            return 0;

        case Command::Mode::listCases:
            for (const auto& c : namedCases())
                std::cout << c.name << "\n";
            return 0;

        case Command::Mode::compare:
            return compare (command->files[0], command->files[1], command->limitDb);

        case Command::Mode::compareAll:
        {
            int failed = 0;
            for (const auto& c : namedCases())
                failed += compare (caseFile (command->files[0], c.name), caseFile (command->files[1], c.name), command->limitDb);
            std::cout << failed << " of " << namedCases().size() << " cases above the limit\n";
            return failed == 0 ? 0 : 1;
        }

        case Command::Mode::render:
        case Command::Mode::renderAll:
            break;
    }

    if (!command->simdTarget.empty() && !orvex::simd::useTarget (command->simdTarget))
    {
        std::cerr << "OrvexChainRender: no SIMD target " << command->simdTarget << " here (see --list-simd-targets)\n";
        return 2;
    }

    if (command->mode == Command::Mode::renderAll)
    {
        const auto& folder = command->files[0];
        juce::File::getCurrentWorkingDirectory().getChildFile (folder).createDirectory();
        for (const auto& c : namedCases())
            if (!writeFile (caseFile (folder, c.name), render (c.settings)))
            {
                std::cerr << "OrvexChainRender: could not write " << caseFile (folder, c.name) << "\n";
                return 1;
            }
        return 0;
    }

    if (!writeFile (command->files[0], render (command->settings)))
    {
        std::cerr << "OrvexChainRender: could not write " << command->files[0] << "\n";
        return 1;
    }
    return 0;
}
