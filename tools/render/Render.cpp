// OrvexRender: renders audio through the built Orvex.vst3 as a host does, with a factory preset or
// parameter values given on the command line, and reports the levels before and after and the latency.
//
//   OrvexRender [--preset name] [--set id=value]... [--plugin bundle] [--block n] [input.wav] output.wav
//
// Without an input file it renders a built-in test signal of drums, bass and a chord. It reads only a
// regular file, never writes over its input, whatever path names it, and replaces only a regular
// file; a path names what the kernel finds under it (a linked folder's ".." is its target's parent).
// It is a console program: it shows no window and runs without a connection to the X server.
#include "engine/FactoryPresetTable.h"
#include "tools/hostkit/PluginHost.h"
#include "tools/render/InputFile.h"
#include "tools/render/OutputFile.h"
#include "tools/render/TestSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
constexpr double builtInSeconds = 8.0;
constexpr double builtInRate = 48000.0;
constexpr int readChunk = 65536;
constexpr double leadInSeconds = 0.5; // of silence before the audio, for the plug-in's gains to settle

// The exit codes besides 0: the render failed (the input, the plug-in or the output let it down), or
// the command line was refused and nothing was done.
constexpr int renderFailed = 1, commandRefused = 2;

/** One change to the plug-in's parameters; the changes are made in command-line order. */
struct Change
{
    const orvex::FactoryPreset* preset = nullptr; // a factory preset, or else
    juce::String setting;                         // "id=value"
};

struct Options
{
    juce::File plugin{ ORVEX_VST3_BUNDLE_PATH };
    juce::File input;
    juce::File output;
    juce::String unresolvedPath; // "cannot read x.wav: No such file or directory": the render fails with it
    std::vector<Change> changes;
    int blockSize = 512;
    int bits = 24;
    bool listParameters = false;
    bool listPresets = false;
};

void printUsage()
{
    std::cout << "Usage: OrvexRender [options] [input.wav] output.wav\n"
                 "Renders the input (or, without one, a built-in test signal of drums, bass and a\n"
                 "chord) through the Orvex VST3 plug-in and writes the result as a WAV file.\n\n"
                 "Options:\n"
                 "  --preset name    apply a factory preset (letter case ignored, e.g. --preset \"warm master\");\n"
                 "                   it sets every parameter but bypass\n"
                 "  --set id=value   set a parameter by id or name to a value as --list shows it,\n"
                 "                   with or without its unit, or to a step's name or its start\n"
                 "                   (e.g. --set punch=80 --set \"mix=50 %\" --set outCeiling=-1 --set oversampling=4x);\n"
                 "                   a value outside the parameter's range is set to the nearest end, with a note\n"
                 "                   --preset and --set act in the order given: a --set after a\n"
                 "                   --preset changes one of the preset's values\n"
                 "  --plugin path    the Orvex.vst3 bundle (default: the one of this build)\n"
                 "  --block n        host block size, 16 to 8192 (default 512)\n"
                 "  --bits n         output sample format: 16, 24 or 32 (float) (default 24)\n"
                 "  --list           list the plug-in's parameters with their ids and values (after any\n"
                 "                   --preset and --set) and exit\n"
                 "  --list-presets   list the factory presets with their categories and exit\n"
                 "  --help           this text\n";
}

/** The factory preset with this name, letter case ignored; null when there is none. */
const orvex::FactoryPreset* findPreset (const juce::String& name)
{
    for (int i = 0; i < orvex::getNumFactoryPresets(); ++i)
        if (const auto* preset = orvex::getFactoryPreset (i); name.trim().equalsIgnoreCase (preset->name))
            return preset;
    return nullptr;
}

int listPresets()
{
    std::cout << std::left << std::setw (16) << "CATEGORY"
              << "NAME\n";
    for (int i = 0; i < orvex::getNumFactoryPresets(); ++i)
    {
        const auto* preset = orvex::getFactoryPreset (i);
        std::cout << std::left << std::setw (16) << preset->category << preset->name << "\n";
    }
    return 0;
}

/** The file that a command-line path names, as the kernel reads it: relative to the current folder,
    with each symbolic link resolved before the ".." that follows it (the ".." of a linked folder is
    its target's parent), and a trailing slash naming a folder. Nothing when the kernel finds no file
    there, and `why` says why ("No such file or directory"). */
std::optional<juce::File> existingFile (const juce::String& path, juce::String& why)
{
    char resolved[PATH_MAX];
    if (::realpath (path.toRawUTF8(), resolved) == nullptr)
    {
        why = std::strerror (errno);
        return std::nullopt;
    }
    return juce::File (juce::String::fromUTF8 (resolved));
}

/** The file that a command-line path names for a file that the render makes: its folder read as the
    kernel reads it, and its last name kept as it stands (what stands there, a symbolic link too, is
    what the render finds at the path). Folders that do not exist yet, which the render makes, keep
    their names; a ".." after one of them names nothing, as for the kernel. Nothing when the folder
    cannot be found, and `why` says why. The path's last name must be a file's: not ".", "..". */
std::optional<juce::File> newFile (const juce::String& path, juce::String& why)
{
    const auto nothing = [&why] (int error)
    {
        why = std::strerror (error);
        return std::nullopt;
    };

    const auto text = path.toStdString();
    const auto slash = text.rfind ('/');
    const auto name = slash == std::string::npos ? text : text.substr (slash + 1);
    auto folder = slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : text.substr (0, slash);
    if (name.empty())
        return nothing (ENOENT);

    std::string missing; // the folders to make, each followed by a slash
    char resolved[PATH_MAX];
    while (::realpath (folder.c_str(), resolved) == nullptr)
    {
        if (errno != ENOENT || folder == "." || folder == "/")
            return nothing (errno);

        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const auto cut = folder.rfind ('/');
        const auto last = cut == std::string::npos ? folder : folder.substr (cut + 1);
        folder = cut == std::string::npos ? std::string (".") : cut == 0 ? std::string ("/") : folder.substr (0, cut);
        if (last == "..")
            return nothing (ENOENT);
        if (last != ".")
            missing = last + "/" + missing;
    }

    auto full = std::string (resolved);
    if (full.back() != '/')
        full += '/';
    return juce::File (juce::String::fromUTF8 ((full + missing + name).c_str()));
}

/** Whether a path names a folder whatever stands there: it ends in a slash, or in "." or "..". */
bool namesAFolder (const juce::String& path)
{
    const auto last = path.fromLastOccurrenceOf ("/", false, false);
    return path.endsWithChar ('/') || last == "." || last == "..";
}

/** Whether the two paths name one file: the same device and inode when both exist (which sees through
    "./", "..", symbolic and hard links), otherwise the same canonical path. */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat statA
    {
    }, statB{};
    if (::stat (a.getFullPathName().toRawUTF8(), &statA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &statB) == 0)
        return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;

    std::error_code errorA, errorB;
    const auto canonicalA = std::filesystem::weakly_canonical (a.getFullPathName().toStdString(), errorA);
    const auto canonicalB = std::filesystem::weakly_canonical (b.getFullPathName().toStdString(), errorB);
    return !errorA && !errorB && canonicalA == canonicalB;
}

/** The whole text as a whole number ("512", "-3"); nothing for any other text ("512abc", "24.0", ""). */
std::optional<int> wholeNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    int value = 0;
    const auto [end, error] = std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);
    if (error != std::errc() || end != utf8.data() + utf8.size())
        return std::nullopt;
    return value;
}

std::optional<Options> parseArguments (const juce::StringArray& args, juce::String& error)
{
    Options options;
    juce::StringArray files;
    juce::String pluginPath;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto needValue = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return {};
            }
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            printUsage();
            return std::nullopt;
        }
        else if (arg == "--set")
            options.changes.push_back ({ nullptr, needValue() });
        else if (arg.startsWith ("--set="))
            options.changes.push_back ({ nullptr, arg.fromFirstOccurrenceOf ("=", false, false) });
        else if (arg == "--preset" || arg.startsWith ("--preset="))
        {
            const auto name = arg == "--preset" ? needValue() : arg.fromFirstOccurrenceOf ("=", false, false);
            const auto* preset = findPreset (name);
            if (preset != nullptr)
                options.changes.push_back ({ preset, {} });
            else if (error.isEmpty())
                error = "there is no factory preset \"" + name + "\" (--list-presets shows their names)";
        }
        else if (arg == "--plugin")
            pluginPath = needValue();
        else if (arg == "--block")
        {
            const auto value = needValue();
            const auto blockSize = wholeNumber (value);
            if (error.isEmpty() && (!blockSize.has_value() || *blockSize < 16 || *blockSize > 8192))
                error = "the block size must be a whole number from 16 to 8192, not \"" + value + "\"";
            options.blockSize = blockSize.value_or (0);
        }
        else if (arg == "--bits")
        {
            const auto value = needValue();
            const auto bits = wholeNumber (value);
            if (error.isEmpty() && bits != 16 && bits != 24 && bits != 32)
                error = "the sample format must be 16, 24 or 32 bits, not \"" + value + "\"";
            options.bits = bits.value_or (0);
        }
        else if (arg == "--list")
            options.listParameters = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg.startsWith ("--"))
            error = "unknown option " + arg;
        else
            files.add (arg);

        if (error.isNotEmpty())
            return std::nullopt;
    }

    if (!options.listParameters && !options.listPresets && (files.size() < 1 || files.size() > 2))
        error = "give an output file (and optionally an input file before it)";

    if (error.isNotEmpty())
        return std::nullopt;

    // Each path names the file that the kernel finds under it; one that names none fails the render,
    // as an input that cannot be read does, after the refusals of the command line.
    juce::String why;
    const auto unresolved = [&] (const juce::String& what)
    {
        if (options.unresolvedPath.isEmpty())
            options.unresolvedPath = what + ": " + why;
    };
    if (files.size() == 2)
    {
        struct stat status
        {
        };
        if (const auto input = existingFile (files[0], why))
            options.input = *input;
        else if (::stat (files[0].toRawUTF8(), &status) == 0 && !S_ISREG (status.st_mode))
            options.unresolvedPath = "cannot read " + files[0] + ": it is " + orvex::render::describeFileType (status.st_mode) +
                                     ", not a regular file"; // such as /dev/stdin when it is a pipe
        else
            unresolved ("cannot read " + files[0]);
    }
    if (pluginPath.isNotEmpty())
    {
        if (const auto plugin = existingFile (pluginPath, why))
            options.plugin = *plugin;
        else
            unresolved ("no plug-in at " + pluginPath);
    }
    if (files.size() >= 1)
    {
        const auto& output = files[files.size() - 1];
        if (namesAFolder (output))
        {
            error = "the output " + output +
                    " names a folder; a render replaces only a regular file, so it was left as it is: give another output file";
            return std::nullopt;
        }
        if (const auto file = newFile (output, why))
            options.output = *file;
        else
            unresolved ("cannot write " + output);
    }

    if (files.size() == 2 && options.input != juce::File() && options.output != juce::File() && isSameFile (options.input, options.output))
    {
        error = "the output " + files[1] + " is the input file " + files[0] +
                "; rendering would write over the input, so nothing was done: give another output file";
        return std::nullopt;
    }
    const auto obstacle = options.output == juce::File() ? juce::String() : orvex::render::OutputFile::obstacle (options.output);
    if (obstacle.isNotEmpty())
    {
        error = "the output " + files[files.size() - 1] + " is " + obstacle +
                "; a render replaces only a regular file, so it was left as it is: give another output file";
        return std::nullopt;
    }
    return options;
}

/** Peak and rms of everything that passed through it. */
struct LevelMeter
{
    void add (const juce::AudioBuffer<float>& audio, int start, int numSamples)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const auto* data = audio.getReadPointer (c, start);
            for (int n = 0; n < numSamples; ++n)
            {
                peak = std::max (peak, (double) std::abs (data[n]));
                sumOfSquares += (double) data[n] * data[n];
            }
        }
        count += (double) numSamples * audio.getNumChannels();
    }

    juce::String describe() const
    {
        const auto db = [] (double gain)
        { return gain > 0.0 ? juce::String (20.0 * std::log10 (gain), 1) + " dBFS" : juce::String ("-inf dBFS"); };
        return "peak " + db (peak) + ", rms " + db (count > 0.0 ? std::sqrt (sumOfSquares / count) : 0.0);
    }

    double peak = 0.0, sumOfSquares = 0.0, count = 0.0;
};

/** Whether the framework's WAV reader reads samples of this many bits: any other size it reads as
    silence. */
bool isReadableSampleSize (int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

/** How the input's samples are to be read: 0 as its format chunk gives them; the size of their
    containers (a frame's bytes shared among its channels) when the samples fill fewer bits than that,
    such as 12-bit samples in 16-bit containers or 24-bit ones in 32-bit containers (a sample lies
    left-justified in its container, so the container's value is the sample's); or -1 when no reader
    here reads them, and `why` says why. */
int bitsToReadAs (const orvex::render::WavLayout& wav, juce::String& why)
{
    if (wav.formatProblem.isNotEmpty())
    {
        why = wav.formatProblem;
        return -1;
    }
    if (!wav.hasFormat || wav.numChannels <= 0)
        return 0; // the reader refuses a file that it cannot make sense of

    const auto bits = wav.bitsPerSample;
    if (wav.sampleFormat == 3)
    {
        if (bits == 32)
            return 0;
        why = "its samples are " + juce::String (bits) + "-bit floating point numbers, which the tool does not read";
        return -1;
    }
    if (wav.sampleFormat != 1)
        return 0; // not integer samples: the reader takes what it knows and refuses the rest

    const bool hasContainers = wav.blockAlign > 0 && wav.blockAlign % wav.numChannels == 0;
    const int containerBits = hasContainers ? 8 * wav.blockAlign / wav.numChannels : 0;
    if (hasContainers && bits > 0 && bits < containerBits)
    {
        if (isReadableSampleSize (containerBits))
            return containerBits;
    }
    else if (isReadableSampleSize (bits))
    {
        return 0;
    }
    why = "its samples of " + juce::String (bits) + " bits come in frames of " + juce::String (wav.blockAlign) + " bytes for " +
          juce::String (wav.numChannels) + (wav.numChannels == 1 ? " channel" : " channels") + ", which the tool does not read";
    return -1;
}

/** Where the audio comes from: a WAV file read piece by piece, or the built-in signal. */
struct Source
{
    std::unique_ptr<orvex::render::InputFile> file; // the input, which the reader's stream reads
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> builtIn;
    juce::int64 length = 0; // the frames to render
    juce::int64 position = 0;

    int numChannels() const { return reader != nullptr ? (int) reader->numChannels : builtIn.getNumChannels(); }
    double sampleRate() const { return reader != nullptr ? reader->sampleRate : builtInRate; }

    /** Fills the buffer's first numSamples samples from the current position; past the end, silence. */
    void read (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        buffer.clear (0, numSamples);
        const auto available = (int) std::max<juce::int64> (0, std::min<juce::int64> (numSamples, length - position));
        if (available > 0)
        {
            if (reader != nullptr)
                reader->read (&buffer, 0, available, position, true, true);
            else
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.copyFrom (c, 0, builtIn, c, (int) position, available);
        }
        position += numSamples;
    }
};

/** Prepares the plug-in and runs it on a lead-in of silence, so that every run of the same command
    starts the audio from the same state; returns the latency, or -1 when it changed after all.

    Orvex builds its chain at the oversampling that its parameter asks for when it is prepared: the
    switch that a change of the parameter starts on the plug-in's message thread (a thread of its own
    in a host without a window) then finds the chain built and changes nothing. The host reads the
    plug-in's latency as it prepares it, but before the plug-in prepares itself; so the plug-in is
    prepared a second time, from the start, and the host has the latency of the first. However long
    the message threads take, the audio starts after that preparation and the same number of silent
    blocks. */
int prepareAndLeadIn (juce::AudioPluginInstance& plugin, double rate, int numChannels, int blockSize)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // time for a switch on its way to land first
    plugin.prepareToPlay (rate, blockSize);
    plugin.releaseResources();
    plugin.prepareToPlay (rate, blockSize);
    const int latency = plugin.getLatencySamples();

    juce::AudioBuffer<float> silence (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int block = (int) std::ceil (leadInSeconds * rate / blockSize); block > 0; --block)
    {
        silence.clear();
        plugin.processBlock (silence, midi);
    }

    // A switch that landed after all would show as a change of the latency.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return plugin.getLatencySamples() == latency ? latency : -1;
}

/** "NAME = value unit", as a host shows a parameter. */
juce::String describe (const juce::AudioProcessorParameter& parameter)
{
    return (parameter.getName (64) + " = " + parameter.getCurrentValueAsText() + " " + parameter.getLabel()).trimEnd();
}

/** The shortest text that reads back as exactly this float, in plain decimal notation ("1.9", "-0.5",
    "12000"). */
juce::String plainText (float value)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed);
    return juce::String (text, (size_t) (result.ptr - text));
}

/** Whether the plug-in shows the parameter at this plain value: for a parameter with named steps, the
    name of the step with this index; otherwise a number that equals the value to the precision shown
    (which is the parameter's own step, so a neighbouring step would show differently). */
bool showsValue (const juce::AudioProcessorParameter& parameter, float value)
{
    const auto shown = parameter.getCurrentValueAsText().trim();
    const auto steps = orvex::hostkit::stepNames (parameter);
    if (!steps.isEmpty())
        return value >= 0.0f && value == std::floor (value) && shown == steps[(int) value];

    if (!shown.containsOnly ("0123456789+-.") || !shown.containsAnyOf ("0123456789"))
        return false;
    const int decimals = shown.containsChar ('.') ? shown.length() - 1 - shown.indexOfChar ('.') : 0;
    return std::abs (shown.getDoubleValue() - (double) value) < 0.5 * std::pow (10.0, -decimals);
}

/** Sets the row's values on the plug-in as a user would type them into the host (the step's name for
    the oversampling choice, the number for the others) and reads each back from the plug-in. */
bool applyPreset (juce::AudioPluginInstance& plugin, const orvex::FactoryPreset& preset, bool echo)
{
    if (echo)
        std::cout << "preset:  " << preset.name << "\n";

    for (int column = 0; column < orvex::numFactoryPresetValues; ++column)
    {
        const juce::String id (orvex::factoryPresetParameterIds[column]);
        const float value = orvex::getFactoryPresetValue (preset, column);
        auto* parameter = orvex::hostkit::findParameter (plugin, id);
        if (parameter == nullptr)
        {
            std::cerr << "OrvexRender: the plug-in has no parameter \"" << id << "\" for the preset " << preset.name << "\n";
            return false;
        }

        const auto steps = orvex::hostkit::stepNames (*parameter);
        const auto text = steps.isEmpty() ? plainText (value) : steps[(int) value];
        if (!orvex::hostkit::setParameterFromText (*parameter, text) || !showsValue (*parameter, value))
        {
            std::cerr << "OrvexRender: the preset " << preset.name << " sets " << parameter->getName (64) << " to " << plainText (value)
                      << ", but the plug-in shows " << parameter->getCurrentValueAsText() << "\n";
            return false;
        }
        if (echo)
            std::cout << "  " << describe (*parameter) << "\n";
    }
    return true;
}

/** The plug-in parameter id that --list shows and --set takes: the id by which Orvex declares the
    parameter; for a parameter that the plug-in does not declare (the host bypass that the VST3 layer
    adds), the VST3 parameter id that the host sees. */
juce::String parameterId (juce::AudioProcessorParameter& parameter)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter);
    if (hosted == nullptr)
        return {};

    const auto vst3Id = hosted->getParameterID();
    if (vst3Id == orvex::hostkit::vst3ParameterId ("bypass"))
        return "bypass";
    for (const auto* id : orvex::factoryPresetParameterIds)
        if (vst3Id == orvex::hostkit::vst3ParameterId (id))
            return id;
    return vst3Id;
}

/** The parameter with this id or name, or with this VST3 parameter id as --list shows it. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& idOrName)
{
    if (auto* parameter = orvex::hostkit::findParameter (plugin, idOrName))
        return parameter;
    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            hosted != nullptr && hosted->getParameterID() == idOrName)
            return parameter;
    return nullptr;
}

/** Whether the whole text is a decimal number ("80", "-0.5", "1e3"). */
bool isNumber (const juce::String& text)
{
    if (!text.containsOnly ("0123456789+-.eE"))
        return false;
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    return !utf8.empty() && end == utf8.c_str() + utf8.size() && std::isfinite (value);
}

/** The lowest and highest plain values of a continuous parameter, read from its own texts at either
    end; nothing for a parameter with named steps. */
std::optional<juce::Range<double>> plainRange (const juce::AudioProcessorParameter& parameter)
{
    const auto lowest = parameter.getText (0.0f, 64).trim(), highest = parameter.getText (1.0f, 64).trim();
    if (!orvex::hostkit::stepNames (parameter).isEmpty() || !isNumber (lowest) || !isNumber (highest))
        return std::nullopt;
    return juce::Range<double> (lowest.getDoubleValue(), highest.getDoubleValue());
}

/** What --set takes for this parameter, for an error message. */
juce::String acceptedValues (const juce::AudioProcessorParameter& parameter)
{
    const auto steps = orvex::hostkit::stepNames (parameter);
    if (!steps.isEmpty())
        return "give one of " + steps.joinIntoString (", ") + ", or the start of one (\"" + steps[steps.size() - 1].substring (0, 2) +
               "\")";

    const auto label = parameter.getLabel().trim();
    const auto example = parameter.getText (0.5f, 64).trim();
    const auto unit = label.isEmpty() ? juce::String() : " " + label;
    juce::String text = "give a number";
    if (const auto range = plainRange (parameter))
        text << " from " << parameter.getText (0.0f, 64).trim() << " to " << parameter.getText (1.0f, 64).trim() << unit;
    if (label.isNotEmpty())
        text << ", with or without the unit (\"" << example << "\" or \"" << example << unit << "\")";
    return text;
}

/** The text of a step name or a number that the typed value stands for; empty when it stands for no
    value of the parameter. A step is named by its name or the start of it, letter case ignored
    ("4x HQ", "4x", "on"), or else by its index; a number may carry the parameter's unit, as --list
    shows it ("-1 dBFS", "50%", "300 Hz"). */
juce::String valueText (const juce::AudioProcessorParameter& parameter, const juce::String& typed)
{
    const auto text = typed.trim();
    if (text.isEmpty())
        return {};

    const auto steps = orvex::hostkit::stepNames (parameter);
    if (!steps.isEmpty())
    {
        for (const auto& step : steps)
            if (step.startsWithIgnoreCase (text))
                return step;
        if (text.containsOnly ("0123456789") && text.getIntValue() < steps.size() && text.length() <= 2)
            return steps[text.getIntValue()];
        return {};
    }

    auto number = text;
    const auto label = parameter.getLabel().trim();
    if (label.isNotEmpty() && number.endsWithIgnoreCase (label))
        number = number.dropLastCharacters (label.length()).trimEnd();
    return isNumber (number) ? number : juce::String();
}

/** Sets a parameter from "id=value"; says so when the value lies outside the parameter's range and
    was set to the nearest end of it. */
bool applySetting (juce::AudioPluginInstance& plugin, const juce::String& setting, bool echo)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto typed = setting.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* parameter = findParameter (plugin, id);
    if (parameter == nullptr)
    {
        std::cerr << "OrvexRender: the plug-in has no parameter \"" << id << "\" (--list shows their ids and names)\n";
        return false;
    }

    const auto text = valueText (*parameter, typed);
    if (!setting.containsChar ('=') || text.isEmpty() || !orvex::hostkit::setParameterFromText (*parameter, text))
    {
        std::cerr << "OrvexRender: \"" << typed << "\" is no value of " << parameter->getName (64) << ": " << acceptedValues (*parameter)
                  << "\n";
        return false;
    }

    if (const auto range = plainRange (*parameter);
        range.has_value() && !range->contains (text.getDoubleValue()) && text.getDoubleValue() != range->getEnd())
        std::cout << "note: " << typed << " lies outside the range of " << parameter->getName (64) << " ("
                  << parameter->getText (0.0f, 64).trim() << " to " << parameter->getText (1.0f, 64).trim() << " "
                  << parameter->getLabel().trim() << "): set to "
                  << (parameter->getCurrentValueAsText() + " " + parameter->getLabel()).trim() << "\n";
    if (echo)
        std::cout << describe (*parameter) << "\n";
    return true;
}

/** Makes the changes in command-line order. Returns 0 when all were made, or else the exit code: a
    --set that names no parameter or no value of it is a refused command line, a factory preset that
    the plug-in does not show as it was set a failed render. */
int applyChanges (juce::AudioPluginInstance& plugin, const std::vector<Change>& changes, bool echo)
{
    for (const auto& change : changes)
    {
        if (change.preset != nullptr && !applyPreset (plugin, *change.preset, echo))
            return renderFailed;
        if (change.preset == nullptr && !applySetting (plugin, change.setting, echo))
            return commandRefused;
    }
    return 0;
}

/** One line a parameter: the id that --set takes, then "NAME = value unit" and the names of its steps. */
int listParameters (juce::AudioPluginInstance& plugin)
{
    std::cout << std::left << std::setw (16) << "ID"
              << "NAME = VALUE\n";
    for (auto* parameter : plugin.getParameters())
    {
        const auto steps = orvex::hostkit::stepNames (*parameter);
        std::cout << std::left << std::setw (16) << parameterId (*parameter) << describe (*parameter);
        if (!steps.isEmpty())
            std::cout << "  (" << steps.joinIntoString (", ") << ")";
        if (parameter == plugin.getBypassParameter() && parameterId (*parameter) != "bypass")
            std::cout << "  the host's bypass, added by the VST3 layer";
        std::cout << "\n";
    }
    return 0;
}

int render (const Options& options)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (options.unresolvedPath.isNotEmpty())
    {
        std::cerr << "OrvexRender: " << options.unresolvedPath << "\n";
        return renderFailed;
    }

    Source source;
    if (options.input != juce::File())
    {
        const auto name = options.input.getFileName();
        const auto path = options.input.getFullPathName();
        source.file = std::make_unique<orvex::render::InputFile> (options.input);
        if (const auto problem = source.file->problem(); problem.isNotEmpty())
        {
            std::cerr << "OrvexRender: cannot read " << path << ": " << problem << "\n";
            return renderFailed;
        }

        const auto& wav = source.file->layout();
        juce::String unreadable;
        const int bits = bitsToReadAs (wav, unreadable);
        if (wav.isWave && bits >= 0)
            source.reader.reset (juce::WavAudioFormat().createReaderFor (source.file->createReaderStream (bits).release(), true));
        if (source.reader != nullptr && !isReadableSampleSize ((int) source.reader->bitsPerSample))
            unreadable = "its samples of " + juce::String (source.reader->bitsPerSample) + " bits cannot be read";
        if (source.reader == nullptr || unreadable.isNotEmpty())
        {
            std::cerr << "OrvexRender: cannot read " << path << " as a WAV file" << (unreadable.isEmpty() ? "" : ": ") << unreadable
                      << "\n";
            return renderFailed;
        }
        if (const auto failure = source.file->readFailure(); failure.isNotEmpty())
        {
            std::cerr << "OrvexRender: cannot read " << path << ": " << failure << "\n";
            return renderFailed;
        }
        if (source.numChannels() < 1 || source.numChannels() > 2)
        {
            std::cerr << "OrvexRender: Orvex takes mono or stereo; " << name << " has " << source.numChannels() << " channels\n";
            return renderFailed;
        }

        const auto bytesPerFrame = (juce::int64) (source.reader->numChannels * source.reader->bitsPerSample / 8);
        const auto claimed = source.reader->lengthInSamples;
        const auto framesHeld = wav.hasData && bytesPerFrame > 0 ? wav.dataBytesHeld / bytesPerFrame : 0;
        source.length = std::min (claimed, framesHeld);
        if (source.length == 0 && framesHeld > 0 && wav.dataSize > 0 && !options.listParameters)
        {
            // The framework's reader stops at a chunk that it cannot step over (an unknown one of size 0).
            std::cerr << "OrvexRender: cannot read " << path << " as a WAV file: the reader stops before its data chunk\n";
            return renderFailed;
        }
        if (source.length == 0 && !options.listParameters)
        {
            const auto why = !wav.hasData        ? "it has no data chunk"
                             : wav.dataSize == 0 ? "its data chunk has a size of 0"
                                                 : "its data chunk holds no whole frame";
            std::cerr << "OrvexRender: " << name << " holds no audio (" << why << "): there is nothing to render, so nothing was written\n";
            return renderFailed;
        }
        if (wav.dataPastRiffEnd)
            std::cerr << "OrvexRender: " << name
                      << " gives a RIFF size that ends before its data chunk: rendering the frames of the data chunk\n";
        if (wav.hasData && wav.hasCutChunk)
            std::cerr << "OrvexRender: " << name << " ends inside "
                      << (wav.cutChunkId.isEmpty() ? juce::String ("a chunk") : "its \"" + wav.cutChunkId + "\" chunk")
                      << " after the audio (cut short?): that chunk is left out\n";
        if (source.length < claimed)
            std::cerr << "OrvexRender: " << name << " holds " << source.length << " frames, but its header claims " << claimed
                      << ": rendering the " << source.length << " frames it holds\n";
    }
    else if (!options.listParameters)
    {
        source.builtIn = orvex::render::makeTestSignal (builtInRate, builtInSeconds);
        source.length = source.builtIn.getNumSamples();
    }

    const double rate = source.sampleRate();
    const int channels = options.listParameters ? 2 : source.numChannels();

    orvex::hostkit::PluginHost host;
    juce::String error;
    auto plugin = host.createInstance (options.plugin, rate, options.blockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "OrvexRender: " << error << "\n";
        return renderFailed;
    }

    if (options.listParameters)
    {
        const int failure = applyChanges (*plugin, options.changes, false);
        return failure != 0 ? failure : listParameters (*plugin);
    }

    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    if (!plugin->setBusesLayout (buses))
    {
        std::cerr << "OrvexRender: the plug-in refused a " << channels << "-channel layout\n";
        return renderFailed;
    }

    if (const int failure = applyChanges (*plugin, options.changes, true); failure != 0)
        return failure;

    const int latency = prepareAndLeadIn (*plugin, rate, channels, options.blockSize);
    if (latency < 0)
    {
        std::cerr << "OrvexRender: the plug-in's latency changed after it was prepared, so nothing was rendered\n";
        return renderFailed;
    }

    // An input that has changed since it was read is refused before the output is touched.
    if (source.file != nullptr)
        if (const auto failure = source.file->readFailure(); failure.isNotEmpty())
        {
            std::cerr << "OrvexRender: cannot read " << options.input.getFullPathName() << ": " << failure << "\n";
            return renderFailed;
        }

    // The render goes to a temporary file that takes the output's place once it is whole; until then a
    // previous output stays as it is. The writer, made after the file, goes before it on every return.
    orvex::render::OutputFile outputFile (options.output);
    const auto why = [&] { return outputFile.error().isEmpty() ? juce::String() : ": " + outputFile.error(); };
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        juce::WavAudioFormat wav;
        auto stream = outputFile.createStream();
        if (stream != nullptr)
            writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, options.bits, {}, 0));
        if (writer == nullptr)
        {
            std::cerr << "OrvexRender: cannot write " << options.output.getFullPathName() << why() << "\n";
            return renderFailed;
        }
        stream.release(); // the writer owns it now
    }

    // The output is delayed by the latency, as a host without delay compensation would record it;
    // like an export with compensation, the first latency samples are dropped and as many are
    // rendered past the end.
    const juce::int64 total = source.length;
    const bool showProgress = total > (juce::int64) (30.0 * rate);
    LevelMeter inputLevels, outputLevels;
    juce::AudioBuffer<float> chunk (channels, readChunk);
    juce::int64 written = 0, skipped = 0;
    int lastPercent = -1;

    while (written < total)
    {
        source.read (chunk, readChunk);
        if (source.file != nullptr)
            if (const auto failure = source.file->readFailure(); failure.isNotEmpty())
            {
                std::cerr << "OrvexRender: reading " << options.input.getFullPathName() << " failed: " << failure << "\n";
                return renderFailed;
            }
        const int fresh = (int) std::max<juce::int64> (0, std::min<juce::int64> (readChunk, total - (source.position - readChunk)));
        inputLevels.add (chunk, 0, fresh);

        orvex::hostkit::processInBlocks (*plugin, chunk, options.blockSize);

        const int skip = (int) std::min<juce::int64> (readChunk, latency - skipped);
        skipped += skip;
        const int count = (int) std::min<juce::int64> (readChunk - skip, total - written);
        if (count > 0)
        {
            if (!writer->writeFromAudioSampleBuffer (chunk, skip, count))
            {
                std::cerr << "OrvexRender: writing " << options.output.getFullPathName() << " failed" << why() << "\n";
                return renderFailed;
            }
            outputLevels.add (chunk, skip, count);
            written += count;
        }

        const int percent = (int) (100 * written / std::max<juce::int64> (1, total));
        if (showProgress && percent / 5 != lastPercent / 5)
        {
            std::cerr << "\rrendering " << percent << " %" << std::flush;
            lastPercent = percent;
        }
    }
    if (showProgress)
        std::cerr << "\n";

    writer.reset();
    if (!outputFile.commit())
    {
        std::cerr << "OrvexRender: writing " << options.output.getFullPathName() << " failed" << why() << "\n";
        return renderFailed;
    }
    plugin->releaseResources();

    const bool clipped = options.bits != 32 && outputLevels.peak > 1.0;
    std::cout << "input:   " << (options.input == juce::File() ? juce::String ("built-in test signal") : options.input.getFileName())
              << ", " << channels << " ch, " << rate << " Hz, " << juce::String ((double) total / rate, 2) << " s\n"
              << "         " << inputLevels.describe() << "\n"
              << "output:  " << options.output.getFullPathName() << "\n"
              << "         " << outputLevels.describe() << (clipped ? "  (clipped by the file's format; use --bits 32)" : "") << "\n"
              << "latency: " << latency << " samples (compensated in the file)\n";
    return 0;
}

/** Messages that can no longer be written (their reader, such as `head`, has gone) are dropped, and
    the render goes on: the write to the broken pipe fails instead of ending the process. A handler
    that does nothing, rather than ignoring the signal, leaves a program that the process starts with
    the default action; a signal that whoever started the process ignores stays ignored. */
void keepRenderingWhenMessagesCannotBeWritten()
{
    struct sigaction current
    {
    };
    if (::sigaction (SIGPIPE, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        return;

    struct sigaction handler
    {
    };
    handler.sa_handler = [] (int) {};
    sigemptyset (&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    ::sigaction (SIGPIPE, &handler, nullptr);
}
} // namespace

int main (int argc, char** argv)
{
    // A console host needs no X server. The framework connects to one whenever it can (to ":0" when
    // DISPLAY is empty), and then listens to the desktop's settings and forks helper programs for
    // them; a display name that names no display keeps this process (and the plug-in it loads) off X.
    setenv ("DISPLAY", "none", 1);
    keepRenderingWhenMessagesCannotBeWritten();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto options = parseArguments (args, error);
    if (!options.has_value())
    {
        if (error.isEmpty())
            return 0;
        std::cerr << "OrvexRender: " << error << "\n(run with --help for the options)\n";
        return commandRefused;
    }

    if (options->listPresets)
        return listPresets();

    return render (*options);
}
