// The render tool end to end: a WAV file in, the rendered WAV file out, aligned with the input.
#include "HostFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex::hosttest
{
namespace
{
using namespace std::string_literals;

/** Runs the render tool and fails the test when the run was not clean: when the tool, or anything it
    started, had to be killed. */
ProcessRun runTool (const juce::StringArray& arguments, const juce::File& workingFolder = {}, const juce::StringArray& environment = {})
{
    juce::StringArray command{ ORVEX_RENDER_TOOL_PATH };
    command.addArray (arguments);
    auto run = runProcess (command, workingFolder, 180000, environment);
    EXPECT_TRUE (run.problem.isEmpty()) << run.problem << "\n" << run.output;
    return run;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

/** How a WAV file's format chunk gives its integer samples: their bits in frames of `blockAlign`
    bytes, in the plain format; with validBits, in the extensible format, which gives both. */
struct SampleLayout
{
    int channels = 2, blockAlign = 4, bits = 16;
    int validBits = 0;     // 0: the plain format
    int formatChunks = 1;  // the format chunk written this many times
    int lastChunkBits = 0; // with several: the last one's bits, when not `bits`
};

/** A 48 kHz WAV file (16-bit stereo unless the layout says otherwise): a format chunk and, with a data
    size, a data chunk of that size followed by `dataBytes` bytes of audio, each 0x40 (every sample
    about half scale, whatever its size); the RIFF size covers the whole file. */
juce::MemoryBlock wavFileBytes (std::optional<juce::uint32> dataSize, int dataBytes = 0, const SampleLayout& layout = {})
{
    const int formatSize = layout.validBits != 0 ? 40 : 16;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + (8 + formatSize) * layout.formatChunks + (dataSize.has_value() ? 8 + dataBytes : 0));
    out.write ("WAVE", 4);
    for (int chunk = 1; chunk <= layout.formatChunks; ++chunk)
    {
        out.write ("fmt ", 4);
        out.writeInt (formatSize);
        out.writeShort ((short) (layout.validBits != 0 ? 0xfffe : 1)); // integer samples
        out.writeShort ((short) layout.channels);
        out.writeInt (48000);
        out.writeInt (48000 * layout.blockAlign);
        out.writeShort ((short) layout.blockAlign);
        out.writeShort ((short) (chunk > 1 && layout.lastChunkBits != 0 ? layout.lastChunkBits : layout.bits));
        if (layout.validBits != 0)
        {
            out.writeShort (22);
            out.writeShort ((short) layout.validBits);
            out.writeInt (0); // no channel mask
            const unsigned char integerSamples[]{ 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
            out.write (integerSamples, sizeof (integerSamples));
        }
    }
    if (dataSize.has_value())
    {
        out.write ("data", 4);
        out.writeInt ((int) *dataSize);
        out.writeRepeatedByte (0x40, (size_t) dataBytes);
    }
    return out.getMemoryBlock();
}

/** Each entry of the folder, hidden ones too, as lstat sees it (type and permissions, inode, device
    numbers, size, time of the last change) with a symbolic link's target, in name order: two equal
    listings mean that nothing in the folder was added, removed, replaced or written. */
std::vector<std::string> folderListing (const juce::File& folder)
{
    std::vector<std::string> entries;
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return entries;
    while (const auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        const auto path = folder.getFullPathName().toStdString() + "/" + name;
        struct stat status
        {
        };
        ::lstat (path.c_str(), &status);
        char target[4096];
        const auto targetLength = ::readlink (path.c_str(), target, sizeof (target));
        entries.push_back (name + " mode " + std::to_string (status.st_mode) + " inode " + std::to_string (status.st_ino) + " device " +
                           std::to_string (::major (status.st_rdev)) + "," + std::to_string (::minor (status.st_rdev)) + " size " +
                           std::to_string (status.st_size) + " changed " + std::to_string (status.st_mtim.tv_sec) + "." +
                           std::to_string (status.st_mtim.tv_nsec) + " target " +
                           std::string (target, (size_t) std::max<ssize_t> (0, targetLength)));
    }
    ::closedir (dir);
    std::sort (entries.begin(), entries.end());
    return entries;
}

/** One line of the tool's parameter list (--list): "id  NAME = value unit  (steps)". */
struct ListedParameter
{
    juce::String id, name, value;
};

std::vector<ListedParameter> listedParameters (const juce::String& output)
{
    std::vector<ListedParameter> listed;
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (!line.contains (" = ") || line.startsWith ("ID "))
            continue;
        const auto id = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false).trimStart();
        listed.push_back ({ id, rest.upToFirstOccurrenceOf (" = ", false, false),
                            rest.fromFirstOccurrenceOf (" = ", false, false).upToFirstOccurrenceOf ("  ", false, false) });
    }
    return listed;
}

/** What the tool's parameter list shows for the (first) parameter with this name: the value and its
    unit, without the names of the steps; empty when no line names it. */
juce::String shownValue (const juce::String& output, const juce::String& name)
{
    for (const auto& parameter : listedParameters (output))
        if (parameter.name == name)
            return parameter.value;
    return {};
}

/** The names of the parameters that a factory preset sets, in the order of the preset table's columns. */
constexpr std::array<const char*, 16> presetParameterNames{ "SUB / WEIGHT",
                                                            "TAPE / DRIVE",
                                                            "PUNCH",
                                                            "LUSTER",
                                                            "AIR",
                                                            "Input Gain",
                                                            "Output Gain",
                                                            "Dry / Wet",
                                                            "Oversampling",
                                                            "Tape Bias / Asymmetry",
                                                            "Tape HF Rolloff",
                                                            "Low / Mid Crossover",
                                                            "Mid / High Crossover",
                                                            "Bass Mono Below",
                                                            "Air Exciter Freq",
                                                            "Output Ceiling" };

class RenderTool : public ::testing::Test
{
protected:
    RenderTool() { folder.createDirectory(); }
    ~RenderTool() override { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("orvex-render-test");
};

TEST (ProcessRun, EndsTheWholeGroupAndSaysWhenItHadTo)
{
    // A process that leaves a child behind, holding its output; a process that outlives the time-out;
    // and one that ends cleanly. Nothing of any of them may be left.
    const auto marker = "orvex-run-test-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30));
    const auto leftBehind = runProcess ({ "/bin/bash", "-c", "exec -a " + marker + " sleep 60 & echo started" });
    EXPECT_TRUE (leftBehind.output.contains ("started")) << leftBehind.output;
    EXPECT_EQ (leftBehind.exitCode, 0);
    EXPECT_TRUE (leftBehind.problem.contains ("still running after it ended and were killed")) << leftBehind.problem;

    const auto tooLong = runProcess ({ "/bin/bash", "-c", "exec -a " + marker + " sleep 60" }, {}, 300);
    EXPECT_EQ (tooLong.exitCode, -1);
    EXPECT_TRUE (tooLong.problem.contains ("did not end within")) << tooLong.problem;

    const auto clean = runProcess ({ "/bin/sh", "-c", "echo \"$ORVEX_RUN_TEST\"; exit 3" }, {}, 60000, { "ORVEX_RUN_TEST=seen" });
    EXPECT_EQ (clean.exitCode, 3);
    EXPECT_EQ (clean.output, "seen\n");
    EXPECT_TRUE (clean.problem.isEmpty()) << clean.problem;

    const auto search = runProcess ({ "/usr/bin/pgrep", "-a", "-f", "^" + marker });
    EXPECT_EQ (search.exitCode, 1) << "still running: " << search.output;
}

TEST_F (RenderTool, BypassedRenderGivesTheInputBackAlignedAtEveryFactor)
{
    for (const int channels : { 1, 2 })
    {
        for (const char* choice : { "1x", "2x", "4x" })
        {
            SCOPED_TRACE (juce::String (channels) + " channels, " + choice);
            std::mt19937 random (5);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
            juce::AudioBuffer<float> input (channels, 44100 + 123);
            for (int c = 0; c < channels; ++c)
                for (int n = 0; n < input.getNumSamples(); ++n)
                    input.setSample (c, n, noise (random));

            const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
            writeWav (in, input, 44100.0);

            const auto run = runTool ({ "--set", "bypass=on", "--set", juce::String ("oversampling=") + choice, "--set", "punch=90",
                                        "--bits", "32", in.getFullPathName(), out.getFullPathName() });
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto latency = choice[0] == '4' ? "38" : choice[0] == '2' ? "31" : "0";
            EXPECT_TRUE (run.output.contains (juce::String ("latency: ") + latency + " samples")) << run.output;

            double rate = 0.0;
            const auto output = readWav (out, rate);
            EXPECT_EQ (rate, 44100.0);
            ASSERT_EQ (output.getNumChannels(), channels);
            ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
            for (int c = 0; c < channels; ++c)
                for (int n = 0; n < input.getNumSamples(); ++n)
                    ASSERT_EQ (output.getSample (c, n), input.getSample (c, n)) << "channel " << c << ", sample " << n;
        }
    }
}

TEST_F (RenderTool, RendersTheBuiltInSignalAndReportsItsLevels)
{
    const auto out = folder.getChildFile ("built-in.wav");
    const auto run = runTool ({ "--set", "punch=70", "--set", "Dry / Wet=80", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("built-in test signal")) << run.output;
    EXPECT_TRUE (run.output.contains ("Dry / Wet = 80.00 %")) << run.output;
    EXPECT_TRUE (run.output.contains ("peak ")) << run.output;

    double rate = 0.0;
    const auto output = readWav (out, rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_GT (output.getNumSamples(), 48000);
    EXPECT_GT (output.getRMSLevel (0, 0, output.getNumSamples()), 0.01f);
    EXPECT_LE (output.getMagnitude (0, output.getNumSamples()), 1.0f);
}

TEST_F (RenderTool, RefusesWhatItCannotDoAndSaysWhy)
{
    const auto out = folder.getChildFile ("x.wav");
    const auto notAudio = folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not a wave file");

    // WAV files that hold no frames: no data chunk, an empty one, a size of 0 before the bytes of
    // frames, and a data chunk that the file cuts inside its first frame; and one whose frames the
    // WAV reader does not reach.
    const auto noAudio = [this] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file.getFullPathName();
    };
    const auto noDataChunk = noAudio ("no-data-chunk.wav", wavFileBytes (std::nullopt));
    const auto emptyData = noAudio ("empty-data.wav", wavFileBytes (0));
    const auto zeroDataSize = noAudio ("zero-data-size.wav", wavFileBytes (0, 4000));
    const auto partOfAFrame = noAudio ("part-of-a-frame.wav", wavFileBytes (4000, 3));
    auto emptyChunkFirst = wavFileBytes (4000, 4000); // an unknown chunk of size 0 after the format chunk
    emptyChunkFirst.insert ("none\0\0\0\0", 8, 36);
    emptyChunkFirst[4] = (char) (emptyChunkFirst[4] + 8);
    const auto unreachedData = noAudio ("unreached-data.wav", emptyChunkFirst);
    const auto missing = folder.getChildFile ("missing.wav").getFullPathName();
    const auto packedSamples = noAudio ("packed.wav", wavFileBytes (4800, 4800, { 2, 3, 12 }));             // two 12-bit samples in 3 bytes
    const auto twoFormats = noAudio ("two-formats.wav", wavFileBytes (4800, 4800, { 2, 4, 16, 0, 2, 12 })); // the reader takes the last

    // Inputs that are no regular file, which a read may never finish or cannot go back over: a folder,
    // a FIFO without a writer (its open would wait for one), a symbolic link to it, a socket and a
    // device whose reads never end.
    const auto aFolder = folder.getChildFile ("folder.wav");
    ASSERT_TRUE (aFolder.createDirectory());
    const auto aFifo = folder.getChildFile ("fifo.wav");
    ASSERT_EQ (::mkfifo (aFifo.getFullPathName().toRawUTF8(), 0666), 0) << std::strerror (errno);
    const auto linkToFifo = folder.getChildFile ("link-to-fifo.wav");
    ASSERT_TRUE (aFifo.createSymbolicLink (linkToFifo, true));
    const auto aSocket = folder.getChildFile ("socket.wav");
    const int socketFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (socketFd, 0);
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    aSocket.getFullPathName().copyToUTF8 (socketAddress.sun_path, sizeof (socketAddress.sun_path));
    ASSERT_EQ (::bind (socketFd, reinterpret_cast<const sockaddr*> (&socketAddress), sizeof (socketAddress)), 0) << std::strerror (errno);
    const auto notAFile = [] (const juce::File& file, const char* what)
    { return "cannot read " + file.getFullPathName() + ": it is " + what + ", not a regular file"; };

    // A command line that the tool refuses exits with 2, also where only the plug-in can tell (a
    // parameter or value that it does not have); a render that fails exits with 1.
    struct Case
    {
        juce::StringArray arguments;
        juce::String message;
        int exitCode;
    };
    const Case cases[]{
        { { "--set", "loudness=3", out.getFullPathName() }, "no parameter \"loudness\"", 2 },
        { { "--set", "punch=lots", out.getFullPathName() }, "is no value of PUNCH: give a number from 0.00 to 100.00 %", 2 },
        { { "--set", "punch=50 dB", out.getFullPathName() },
          "\"50 dB\" is no value of PUNCH: give a number from 0.00 to 100.00 %, with or without the unit",
          2 },
        { { "--set", "outCeiling=", out.getFullPathName() }, "is no value of Output Ceiling: give a number from -6.00 to 0.00 dBFS", 2 },
        { { "--set", "oversampling=8x", out.getFullPathName() }, "is no value of Oversampling: give one of 1x (OFF), 2x, 4x HQ", 2 },
        { { "--set", "punch=lots", "--list" }, "is no value of PUNCH", 2 },
        { { notAudio.getFullPathName(), out.getFullPathName() }, "cannot read", 1 },
        { { missing, out.getFullPathName() }, "cannot read " + missing + ": No such file or directory", 1 },
        { { noDataChunk, out.getFullPathName() },
          "no-data-chunk.wav holds no audio (it has no data chunk): there is nothing to render, so nothing was written",
          1 },
        { { emptyData, out.getFullPathName() }, "empty-data.wav holds no audio (its data chunk has a size of 0)", 1 },
        { { zeroDataSize, out.getFullPathName() }, "zero-data-size.wav holds no audio (its data chunk has a size of 0)", 1 },
        { { partOfAFrame, out.getFullPathName() }, "part-of-a-frame.wav holds no audio (its data chunk holds no whole frame)", 1 },
        { { unreachedData, out.getFullPathName() },
          "cannot read " + unreachedData + " as a WAV file: the reader stops before its data chunk",
          1 },
        { { packedSamples, out.getFullPathName() },
          "cannot read " + packedSamples + " as a WAV file: its samples of 12 bits come in frames of 3 bytes for 2 channels",
          1 },
        { { twoFormats, out.getFullPathName() }, "cannot read " + twoFormats + " as a WAV file: its format chunks disagree", 1 },
        { { aFolder.getFullPathName(), out.getFullPathName() }, notAFile (aFolder, "a folder"), 1 },
        { { aFifo.getFullPathName(), out.getFullPathName() }, notAFile (aFifo, "a FIFO"), 1 },
        { { linkToFifo.getFullPathName(), out.getFullPathName() }, notAFile (aFifo, "a FIFO"), 1 },
        { { aSocket.getFullPathName(), out.getFullPathName() }, notAFile (aSocket, "a socket"), 1 },
        { { "/dev/zero", out.getFullPathName() }, notAFile (juce::File ("/dev/zero"), "a character device"), 1 },
        { { "--preset", "Warm Mastering", out.getFullPathName() }, "no factory preset \"Warm Mastering\" (--list-presets", 2 },
        { { "--preset", "WARM MASTER", "--set", "warmth=hot", out.getFullPathName() }, "is no value of TAPE / DRIVE", 2 },
        { { out.getFullPathName(), "--preset" }, "--preset needs a value", 2 },
        { { out.getFullPathName(), "--block" }, "--block needs a value", 2 },
        { { "--block", "3", out.getFullPathName() }, "the block size must be a whole number from 16 to 8192, not \"3\"", 2 },
        { { "--block", "512abc", out.getFullPathName() }, "the block size must be a whole number from 16 to 8192, not \"512abc\"", 2 },
        { { "--block", "", out.getFullPathName() }, "the block size must be a whole number from 16 to 8192, not \"\"", 2 },
        { { "--bits", "24x", out.getFullPathName() }, "the sample format must be 16, 24 or 32 bits, not \"24x\"", 2 },
        { { "--bits", "24.0", out.getFullPathName() }, "the sample format must be 16, 24 or 32 bits, not \"24.0\"", 2 },
        { {}, "give an output file", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_FALSE (out.exists());
    }

    // The folder's removal stops at a socket.
    ::close (socketFd);
    ::unlink (aSocket.getFullPathName().toRawUTF8());
}

TEST_F (RenderTool, APresetByNameSetsEveryValueOfItsRowAndLeavesBypassAlone)
{
    // Each case first moves some parameters away from the row's values, so a value the preset failed
    // to set would show.
    struct Case
    {
        juce::StringArray arguments;
        const char* bypass;
        std::array<const char*, 16> shown; // the row's values as the plug-in shows them
    };
    const Case cases[]{
        { { "--set", "bypass=on", "--set", "tapeRolloff=2000", "--set", "warmth=90", "--preset", "Warm Master" },
          "On",
          { "12.00 %", "38.00 %", "18.00 %", "10.00 %", "12.00 %", "0.00 dB", "0.50 dB", "100.00 %", "4x HQ", "40.00 %", "11000 Hz",
            "200 Hz", "3200 Hz", "120 Hz", "7500 Hz", "-0.50 dBFS" } },
        { { "--set", "mix=10", "--set", "outCeiling=-6", "--preset", "room crush" },
          "Off",
          { "8.00 %", "40.00 %", "40.00 %", "74.00 %", "20.00 %", "0.00 dB", "1.90 dB", "55.00 %", "2x", "40.00 %", "10000 Hz", "200 Hz",
            "3500 Hz", "120 Hz", "8000 Hz", "-0.50 dBFS" } },
        { { "--set", "inputGain=-7", "--set", "oversampling=1x", "--preset", "loud & punchy master" },
          "Off",
          { "10.00 %", "30.00 %", "52.00 %", "26.00 %", "22.00 %", "0.00 dB", "-1.50 dB", "100.00 %", "4x HQ", "35.00 %", "13000 Hz",
            "180 Hz", "3500 Hz", "120 Hz", "8500 Hz", "-0.30 dBFS" } },
        { { "--set", "bypass=on", "--set", "air=50", "--preset", "LO-FI TAPE" },
          "On",
          { "8.00 %", "78.00 %", "20.00 %", "14.00 %", "0.00 %", "0.00 dB", "3.50 dB", "100.00 %", "2x", "60.00 %", "4800 Hz", "220 Hz",
            "3000 Hz", "120 Hz", "6000 Hz", "-0.50 dBFS" } },
        // "INIT" is the defaults: the preset sets them even where they are the defaults already.
        { { "--set", "punch=99", "--set", "oversampling=4x", "--set", "xHighFreq=7000", "--preset", "init" },
          "Off",
          { "0.00 %", "0.00 %", "0.00 %", "0.00 %", "0.00 %", "0.00 dB", "0.00 dB", "100.00 %", "1x (OFF)", "35.00 %", "12000 Hz", "200 Hz",
            "3500 Hz", "120 Hz", "8000 Hz", "-0.50 dBFS" } },
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.add ("--list");
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        for (size_t i = 0; i < presetParameterNames.size(); ++i)
            EXPECT_EQ (shownValue (run.output, presetParameterNames[i]), c.shown[i]) << presetParameterNames[i];
        EXPECT_EQ (shownValue (run.output, "Bypass"), c.bypass);
    }
}

TEST_F (RenderTool, ASetAfterThePresetOverridesOneOfItsValues)
{
    const auto listed = runTool ({ "--preset", "ROOM CRUSH", "--set", "outputGain=-3", "--set", "Dry / Wet=80", "--list" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_EQ (shownValue (listed.output, "Output Gain"), "-3.00 dB");
    EXPECT_EQ (shownValue (listed.output, "Dry / Wet"), "80.00 %");
    EXPECT_EQ (shownValue (listed.output, "LUSTER"), "74.00 %"); // the rest of the preset stays
    EXPECT_EQ (shownValue (listed.output, "Oversampling"), "2x");

    // The render's latency shows the oversampling factor that the plug-in really runs at: 31 samples
    // at 2x, 38 at 4x, none at 1x. A --set before the preset is undone by it.
    juce::AudioBuffer<float> input (2, 4800);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < input.getNumSamples(); ++n)
            input.setSample (c, n, 0.25f * std::sin (0.05f * (float) n));
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, 48000.0);

    struct Case
    {
        juce::StringArray arguments;
        int latency;
    };
    const Case cases[]{
        { { "--preset", "warm master" }, 38 },
        { { "--preset", "room crush" }, 31 },
        { { "--preset", "warm master", "--set", "oversampling=1x" }, 0 },
        { { "--preset", "room crush", "--set", "oversampling=4x" }, 38 },
        { { "--set", "oversampling=4x", "--preset", "room crush" }, 31 },
    };
    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.addArray ({ in.getFullPathName(), out.getFullPathName() });
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("latency: " + juce::String (c.latency) + " samples")) << run.output;
        EXPECT_TRUE (out.existsAsFile());
    }
}

TEST_F (RenderTool, ListsTheFactoryPresetsWithTheirCategories)
{
    const auto run = runTool ({ "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // After the heading, one preset a line: its category in the first 16 characters, then its name.
    auto lines = juce::StringArray::fromLines (run.output.trimEnd());
    ASSERT_GT (lines.size(), 1) << run.output;
    lines.remove (0);
    ASSERT_EQ (lines.size(), 33) << run.output;

    struct Case
    {
        int row;
        const char* category;
        const char* name;
    };
    const Case cases[]{ { 0, "", "INIT" },
                        { 1, "MASTER", "MASTER GLUE & GLOSS" },
                        { 9, "MIX BUS", "DENSE & GLUED" },
                        { 15, "BASS & 808", "808 SUB BOOST" },
                        { 23, "SYNTHS & KEYS", "SYNTH SHEEN" },
                        { 32, "CREATIVE", "MAX ORVEX" } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (lines[c.row].substring (0, 16).trim(), c.category) << lines[c.row];
        EXPECT_EQ (lines[c.row].substring (16), c.name) << lines[c.row];
    }
}
TEST_F (RenderTool, NeverWritesOverItsInputWhateverPathNamesIt)
{
    // A 16-bit original in folder/sub, reached also through a symbolic link, a hard link and linked
    // folders. A render over it would replace it with a 24-bit file.
    const auto sub = folder.getChildFile ("sub");
    ASSERT_TRUE (sub.createDirectory());
    const auto in = sub.getChildFile ("in.wav");
    juce::AudioBuffer<float> input (2, 4800);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < input.getNumSamples(); ++n)
            input.setSample (c, n, 0.5f * std::sin (0.01f * (float) (n + c)));
    writeWav (in, input, 48000.0, 16);
    juce::MemoryBlock original;
    ASSERT_TRUE (in.loadFileAsData (original));

    ASSERT_TRUE (in.createSymbolicLink (folder.getChildFile ("link.wav"), true));
    ASSERT_TRUE (sub.createSymbolicLink (folder.getChildFile ("linked-folder"), true));
    ASSERT_TRUE (sub.getChildFile ("inner").createDirectory());
    ASSERT_TRUE (sub.getChildFile ("inner").createSymbolicLink (folder.getChildFile ("into-sub"), true));
    ASSERT_EQ (::link (in.getFullPathName().toRawUTF8(), folder.getChildFile ("hard.wav").getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* input;
        juce::String output; // both as typed in folder/sub
    };
    const Case cases[]{
        { "in.wav", "in.wav" },
        { "in.wav", "./in.wav" },
        { "in.wav", "../sub/in.wav" },
        { "in.wav", "../sub/.././sub/in.wav" },
        { "in.wav", in.getFullPathName() },
        { "in.wav", "../link.wav" },             // a symbolic link to the input
        { "../link.wav", "in.wav" },             // the input through a symbolic link
        { "in.wav", "../hard.wav" },             // another name of the same file
        { "in.wav", "../linked-folder/in.wav" }, // through a linked folder
        { "in.wav", "../into-sub/../in.wav" },   // the ".." of a link to sub/inner is sub
        { "../into-sub/../in.wav", "in.wav" },
    };

    for (const auto& c : cases)
    {
        const juce::StringArray arguments{ "--set", "punch=80", "--set", "oversampling=2x", c.input, c.output };
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runTool (arguments, sub);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("is the input file")) << run.output;
        EXPECT_TRUE (run.output.contains ("give another output file")) << run.output;

        juce::MemoryBlock after;
        ASSERT_TRUE (in.loadFileAsData (after));
        EXPECT_TRUE (after == original) << "the input was changed";
        EXPECT_TRUE (folder.getChildFile ("link.wav").isSymbolicLink());
    }

    // Another file beside it is written, and the input stays as it is.
    const auto run = runTool ({ "in.wav", "./out.wav" }, sub);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (sub.getChildFile ("out.wav").existsAsFile());
    juce::MemoryBlock after;
    ASSERT_TRUE (in.loadFileAsData (after));
    EXPECT_TRUE (after == original);
}

TEST_F (RenderTool, ReadsEachPathAsTheFileSystemDoes)
{
    // In folder: "link" to real/inner, so that "link/.." is real; beside it, the files that the same
    // paths would name if ".." were taken by their text.
    const auto real = folder.getChildFile ("real");
    ASSERT_TRUE (real.getChildFile ("inner").createDirectory());
    ASSERT_TRUE (real.getChildFile ("inner").createSymbolicLink (folder.getChildFile ("link"), true));
    ASSERT_TRUE (juce::File (ORVEX_VST3_BUNDLE_PATH).createSymbolicLink (real.getChildFile ("Orvex.vst3"), true));

    juce::AudioBuffer<float> longer (1, 4800), shorter (1, 2400);
    longer.clear();
    shorter.clear();
    writeWav (real.getChildFile ("in.wav"), longer, 48000.0);
    writeWav (folder.getChildFile ("in.wav"), shorter, 48000.0);
    ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("a file that no path names"));
    const auto besideReal = [this]
    {
        auto entries = folderListing (folder);
        entries.erase (
            std::remove_if (entries.begin(), entries.end(), [] (const std::string& entry) { return entry.rfind ("real ", 0) == 0; }),
            entries.end());
        return entries;
    };
    const auto untouched = besideReal();

    struct Case
    {
        juce::StringArray arguments; // in folder
        juce::File written;
        int frames;
    };
    const Case cases[]{
        { { "link/../in.wav", "real/from-link.wav" }, real.getChildFile ("from-link.wav"), 4800 },
        { { "in.wav", "link/../out.wav" }, real.getChildFile ("out.wav"), 2400 },
        { { "--plugin", "link/../Orvex.vst3", "in.wav", "real/with-plugin.wav" }, real.getChildFile ("with-plugin.wav"), 2400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runTool (c.arguments, folder);
        EXPECT_EQ (besideReal(), untouched);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        ASSERT_TRUE (c.written.existsAsFile());
        double rate = 0.0;
        EXPECT_EQ (readWav (c.written, rate).getNumSamples(), c.frames);
    }
}

TEST_F (RenderTool, ReplacesOnlyARegularFileAndLeavesAnythingElseAsItWas)
{
    juce::AudioBuffer<float> input (2, 4800);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < input.getNumSamples(); ++n)
            input.setSample (c, n, 0.5f * std::sin (0.01f * (float) n));
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, input, 48000.0);

    const auto creationMask = ::umask (0);
    ::umask (creationMask);
    const bool root = ::geteuid() == 0;

    // What stands at the output path before the render, each in a folder of its own.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& out)> make;
        const char* refusal;     // null: the render writes the output
        const char* suffix = ""; // typed after the output's path
        mode_t mode = 0;         // the output's permissions after the render; 0: a new file's
    };
    const Case cases[]{
        { "nothing", [] (const juce::File&) {}, nullptr },
        { "a regular file", [] (const juce::File& out) { ASSERT_TRUE (out.replaceWithText ("an older render")); }, nullptr },
        { "a private regular file",
          [] (const juce::File& out)
          {
              ASSERT_TRUE (out.replaceWithText ("an older render"));
              ASSERT_EQ (::chmod (out.getFullPathName().toRawUTF8(), 0600), 0);
          },
          nullptr, "", 0600 },
        { "a device",
          [] (const juce::File& out)
          { ASSERT_EQ (::mknod (out.getFullPathName().toRawUTF8(), S_IFCHR | 0666, ::makedev (1, 3)), 0) << std::strerror (errno); },
          "is a character device" },
        { "a FIFO",
          [] (const juce::File& out) { ASSERT_EQ (::mkfifo (out.getFullPathName().toRawUTF8(), 0666), 0) << std::strerror (errno); },
          "is a FIFO" },
        { "a folder", [] (const juce::File& out) { ASSERT_TRUE (out.createDirectory()); }, "is a folder" },
        { "a symbolic link",
          [] (const juce::File& out)
          {
              const auto other = out.getSiblingFile ("other.wav");
              ASSERT_TRUE (other.replaceWithText ("another file"));
              ASSERT_TRUE (other.createSymbolicLink (out, true));
          },
          "is a symbolic link" },
        // A trailing slash names a folder, whatever stands there.
        { "a regular file, named as a folder", [] (const juce::File& out) { ASSERT_TRUE (out.replaceWithText ("an older render")); },
          "names a folder", "/" },
        { "nothing, named as a folder", [] (const juce::File&) {}, "names a folder", "/" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (juce::String (c.what) == "a device" && !root)
        {
            std::cout << "note: not root, so no device node can be made: that case is left out\n";
            continue;
        }

        const auto caseFolder = folder.getChildFile (juce::String (c.what).replaceCharacter (' ', '-'));
        ASSERT_TRUE (caseFolder.createDirectory());
        const auto out = caseFolder.getChildFile ("out.wav");
        c.make (out);
        const auto before = folderListing (caseFolder);

        const auto typed = out.getFullPathName() + c.suffix;
        const auto run = runTool ({ in.getFullPathName(), typed });
        if (c.refusal != nullptr)
        {
            EXPECT_EQ (run.exitCode, 2) << run.output;
            EXPECT_TRUE (run.output.contains ("the output " + typed + " " + c.refusal)) << run.output;
            EXPECT_TRUE (run.output.contains ("so it was left as it is: give another output file")) << run.output;
            EXPECT_EQ (folderListing (caseFolder), before);
            continue;
        }

        // A new file in place of what was there, with the permissions of the file it replaced, or as a
        // newly made file is (the umask applies); and no other file left in the folder.
        ASSERT_EQ (run.exitCode, 0) << run.output;
        struct stat status
        {
        };
        ASSERT_EQ (::lstat (out.getFullPathName().toRawUTF8(), &status), 0);
        EXPECT_TRUE (S_ISREG (status.st_mode));
        EXPECT_EQ (status.st_mode & 07777, c.mode != 0 ? c.mode : 0666 & ~creationMask);
        ASSERT_EQ (folderListing (caseFolder).size(), 1u);
        double rate = 0.0;
        EXPECT_EQ (readWav (out, rate).getNumSamples(), input.getNumSamples());
    }
}

TEST_F (RenderTool, AFailedOrInterruptedRenderLeavesThePreviousOutputAsItWas)
{
    // Two minutes of a tone at 22.05 kHz through a heavy preset: a render that runs for a while.
    juce::AudioBuffer<float> input (1, 120 * 22050);
    for (int n = 0; n < input.getNumSamples(); ++n)
        input.setSample (0, n, 0.25f * std::sin (0.05f * (float) n));
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, input, 22050.0, 16);

    // A signal sent as soon as a second file stands in the folder, while the render runs, to the tool
    // started with every signal at its default action (a shell starts a background job with SIGINT
    // and SIGQUIT ignored) and without a core file.
    const auto signalWhileRendering = [] (const juce::String& signal)
    {
        return "ulimit -c 0; env --default-signal \"$0\" \"$@\" & tool=$!; "
               "while kill -0 $tool 2>/dev/null && [ $(ls -A | wc -l) -lt 2 ]; do sleep 0.01; done; kill -" +
               signal + " $tool; wait $tool";
    };

    // Each script runs the tool ("$0" "$@") in a folder that holds the previous output alone.
    struct Case
    {
        const char* what;
        juce::String script;
        int exitCode;
        const char* message;                // after "writing <output>", or null
        const char* inputMessage = nullptr; // after "reading <folder>/shrinking.wav", or null
    };
    const Case cases[]{
        // Past the file size limit (1000 blocks of 512 or 1024 bytes) with SIGXFSZ ignored, a write
        // fails with EFBIG, as one on a full disk fails with ENOSPC.
        { "a write fails", "trap '' XFSZ; ulimit -f 1000; exec \"$0\" \"$@\"", 1, " failed: File too large" },
        // SIGTERM as soon as a second file stands in the folder, while the render runs.
        { "the tool is terminated",
          "\"$0\" \"$@\" & tool=$!; while kill -0 $tool 2>/dev/null && [ $(ls -A | wc -l) -lt 2 ]; do sleep 0.01; done; "
          "kill -TERM $tool; wait $tool",
          128 + SIGTERM, nullptr },
        // Every other signal whose default action ends the process: Ctrl-\, a user's and a real-time
        // one, and the file size limit passed with SIGXFSZ at its default action.
        { "the tool is quit", signalWhileRendering ("QUIT"), 128 + SIGQUIT, nullptr },
        { "the tool gets SIGUSR1", signalWhileRendering ("USR1"), 128 + SIGUSR1, nullptr },
        { "the tool gets a real-time signal", signalWhileRendering (juce::String (SIGRTMIN + 4)), 128 + SIGRTMIN + 4, nullptr },
        { "the file size limit is passed", "ulimit -c 0; ulimit -f 1000; env --default-signal \"$0\" \"$@\"", 128 + SIGXFSZ, nullptr },
        // A copy of the input cut short while the render reads it: the rest is not read as silence.
        { "the input shrinks",
          "cp \"$3\" ../shrinking.wav; \"$0\" \"$1\" \"$2\" ../shrinking.wav \"$4\" & tool=$!; "
          "while kill -0 $tool 2>/dev/null && [ $(ls -A | wc -l) -lt 2 ]; do sleep 0.01; done; "
          "truncate -s 100000 ../shrinking.wav; wait $tool",
          1, nullptr, " failed: it came up short (the file changed while it was read)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto caseFolder = folder.getChildFile (juce::String (c.what).replaceCharacter (' ', '-'));
        ASSERT_TRUE (caseFolder.createDirectory());
        const auto out = caseFolder.getChildFile ("out.wav");
        ASSERT_TRUE (out.replaceWithText ("the previous render"));
        const auto before = folderListing (caseFolder);

        const auto run = runProcess (
            { "/bin/sh", "-c", c.script, ORVEX_RENDER_TOOL_PATH, "--preset", "max orvex", in.getFullPathName(), "out.wav" }, caseFolder);
        EXPECT_TRUE (run.problem.isEmpty()) << run.problem;
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        if (c.message != nullptr)
        {
            EXPECT_TRUE (run.output.contains ("writing " + out.getFullPathName() + c.message)) << run.output;
        }
        if (c.inputMessage != nullptr)
        {
            EXPECT_TRUE (run.output.contains ("reading " + folder.getChildFile ("shrinking.wav").getFullPathName() + c.inputMessage))
                << run.output;
        }
        EXPECT_EQ (folderListing (caseFolder), before);
    }
}

TEST_F (RenderTool, ARenderWhoseMessagesCannotBeWrittenGoesOn)
{
    // Forty seconds: long enough for the progress on stderr, which goes on after the reader of the
    // messages has gone. The tool's exit status comes out through descriptor 3.
    juce::AudioBuffer<float> input (1, 40 * 22050);
    for (int n = 0; n < input.getNumSamples(); ++n)
        input.setSample (0, n, 0.25f * std::sin (0.05f * (float) n));
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, input, 22050.0, 16);
    const auto caseFolder = folder.getChildFile ("messages");
    ASSERT_TRUE (caseFolder.createDirectory());
    const auto out = caseFolder.getChildFile ("out.wav");
    ASSERT_TRUE (out.replaceWithText ("the previous render"));

    const auto script = "s=$( { { env --default-signal \"$0\" \"$@\" 2>&1; echo $? >&3; } | head -c 1 >/dev/null; } 3>&1 ); exit $s";
    const auto run = runProcess ({ "/bin/sh", "-c", script, ORVEX_RENDER_TOOL_PATH, in.getFullPathName(), "out.wav" }, caseFolder);
    EXPECT_TRUE (run.problem.isEmpty()) << run.problem;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (folderListing (caseFolder).size(), 1u);
    double rate = 0.0;
    EXPECT_EQ (readWav (out, rate).getNumSamples(), input.getNumSamples());
}

TEST_F (RenderTool, RendersOnlyTheFramesThatTheInputHolds)
{
    // WAV files whose header claims more frames than the file holds: cut short (in the middle of a
    // frame, too), or with the data size that a streaming writer leaves for an unknown length; one
    // whose RIFF size ends before its data chunk, which other readers find all the same; ones that end
    // inside a chunk after the data (a marker list, a chunk's header); and ones whose samples fill
    // fewer bits than their containers. They hold a constant half scale, so that input levels over
    // silence past the end, or samples read as silence, would come out lower.
    struct Case
    {
        const char* what;
        int bits, channels, framesWritten, framesHeld; // bits: of a sample's container
        int extraBytes;                                // of a frame that the cut leaves incomplete
        bool unknownLength;                            // the data size is 0xFFFFFFFF
        juce::int64 claimed;
        bool riffEndsBeforeData = false;
        std::optional<SampleLayout> layout = {}; // a file of 0x40 bytes in this layout, instead of one written by the framework
        std::string after = {};                  // after the data: what the end of the file leaves of a chunk
        const char* note = nullptr;              // on stderr, after "in.wav "
    };
    // A marker list of two labels, cut inside the second; the same list cut after its type.
    const auto cutMarkers = "LIST\x28\0\0\0adtllabl\x0a\0\0\0\x01\0\0\0intro\0labl\x0a"s;
    const auto cutMarkerList = "LIST\x28\0\0\0adtl"s;
    const auto cutNote = "ends inside its \"LIST\" chunk after the audio (cut short?): that chunk is left out";
    const Case cases[]{
        { "16-bit stereo, cut short", 16, 2, 48000, 100, 0, false, 48000 },
        { "24-bit mono, unknown length", 24, 1, 4800, 4800, 0, true, 0xFFFFFFFFLL / 3 },
        { "32-bit float stereo, cut in a frame", 32, 2, 48000, 1000, 3, false, 48000 },
        { "16-bit stereo, RIFF size ending before the data chunk", 16, 2, 4800, 4800, 0, false, 4800, true },
        { "24-bit stereo, a marker list after the data cut", 24, 2, 4800, 4800, 0, false, 4800, false, std::nullopt, cutMarkers, cutNote },
        { "60 bytes: one 16-bit stereo frame and a cut marker list", 16, 2, 1, 1, 0, false, 1, false, SampleLayout{}, cutMarkerList,
          cutNote },
        { "16-bit mono, a chunk's header after the data cut", 16, 1, 4800, 4800, 0, false, 4800, false, std::nullopt, "LIST\x40\0"s,
          "ends inside a chunk after the audio" },
        { "12-bit samples in 16-bit containers, stereo", 16, 2, 4800, 4800, 0, false, 4800, false, SampleLayout{ 2, 4, 12 } },
        { "20-bit samples in 24-bit containers, mono, cut short", 24, 1, 4800, 1000, 0, false, 4800, false, SampleLayout{ 1, 3, 20 } },
        { "24-bit samples in 32-bit containers, stereo", 32, 2, 4800, 4800, 0, false, 4800, false, SampleLayout{ 2, 8, 24 } },
        { "18-bit samples in 24-bit containers, extensible format", 24, 2, 4800, 4800, 0, false, 4800, false,
          SampleLayout{ 2, 6, 18, 18 } },
        { "12-bit samples in 16-bit containers, the format chunk twice", 16, 2, 4800, 4800, 0, false, 4800, false,
          SampleLayout{ 2, 4, 12, 0, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioBuffer<float> input (c.channels, c.framesWritten);
        for (int channel = 0; channel < c.channels; ++channel)
            juce::FloatVectorOperations::fill (input.getWritePointer (channel), 0.5f, c.framesWritten);
        const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
        if (c.layout.has_value())
        {
            const auto dataBytes = c.framesWritten * c.layout->blockAlign;
            const auto bytes = wavFileBytes ((juce::uint32) dataBytes, dataBytes, *c.layout);
            ASSERT_TRUE (in.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        else
        {
            writeWav (in, input, 48000.0, c.bits);
        }

        juce::MemoryBlock bytes;
        ASSERT_TRUE (in.loadFileAsData (bytes));
        auto* begin = static_cast<char*> (bytes.getData());
        const char dataId[]{ 'd', 'a', 't', 'a' };
        auto* dataChunk = std::search (begin + 12, begin + bytes.getSize(), std::begin (dataId), std::end (dataId));
        ASSERT_LT (dataChunk, begin + bytes.getSize());
        if (c.unknownLength)
            std::memset (dataChunk + 4, 0xff, 4);
        if (c.riffEndsBeforeData)
        {
            const auto riffSize = (juce::uint32) (dataChunk - begin - 8);
            for (int i = 0; i < 4; ++i)
                begin[4 + i] = (char) (riffSize >> (8 * i));
        }
        bytes.setSize ((size_t) (dataChunk + 8 - begin) + (size_t) (c.framesHeld * c.channels * c.bits / 8 + c.extraBytes));
        if (!c.after.empty())
        {
            // The RIFF size covers what the file holds, so that a reader walks into the cut chunk.
            bytes.append (c.after.data(), c.after.size());
            const auto riffSize = (juce::uint32) (bytes.getSize() - 8);
            for (int i = 0; i < 4; ++i)
                bytes[(size_t) (4 + i)] = (char) (riffSize >> (8 * i));
        }
        ASSERT_TRUE (in.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto run = runTool ({ "--bits", "32", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        if (c.framesHeld < c.claimed)
        {
            EXPECT_TRUE (run.output.contains ("in.wav holds " + juce::String (c.framesHeld) + " frames, but its header claims " +
                                              juce::String (c.claimed) + ": rendering the " + juce::String (c.framesHeld) +
                                              " frames it holds"))
                << run.output;
        }
        if (c.riffEndsBeforeData)
        {
            EXPECT_TRUE (run.output.contains ("in.wav gives a RIFF size that ends before its data chunk")) << run.output;
        }
        EXPECT_EQ (run.output.contains ("ends inside"), c.note != nullptr) << run.output;
        if (c.note != nullptr)
        {
            EXPECT_TRUE (run.output.contains (juce::String ("in.wav ") + c.note)) << run.output;
        }
        EXPECT_TRUE (run.output.contains ("peak -6.0 dBFS, rms -6.0 dBFS")) << run.output; // the input's levels

        double rate = 0.0;
        const auto output = readWav (out, rate);
        EXPECT_EQ (output.getNumChannels(), c.channels);
        EXPECT_EQ (output.getNumSamples(), c.framesHeld);
    }
}

TEST_F (RenderTool, TheSameCommandGivesTheSameBytesEveryTime)
{
    // LUSTER's dynamics carry the state that the silence before the audio leaves them into the first
    // tens of milliseconds; at 4x the plug-in switches its oversampling on a thread of its own, too.
    for (const char* oversampling : { "1x", "4x" })
    {
        SCOPED_TRACE (oversampling);
        juce::MemoryBlock first;
        for (int render = 1; render <= 3; ++render)
        {
            const auto out = folder.getChildFile ("out" + juce::String (render) + ".wav");
            const auto run = runTool (
                { "--bits", "32", "--set", "luster=40", "--set", juce::String ("oversampling=") + oversampling, out.getFullPathName() });
            ASSERT_EQ (run.exitCode, 0) << run.output;
            juce::MemoryBlock bytes;
            ASSERT_TRUE (out.loadFileAsData (bytes));
            if (render == 1)
                first = bytes;
            else
                EXPECT_TRUE (bytes == first) << "render " << render << " differs from the first";
        }
    }
}

TEST_F (RenderTool, SetTakesAValueAsTheListShowsItAndSaysWhenItClamps)
{
    struct Case
    {
        const char* setting;
        const char* name;
        const char* shown;
        bool clamped;
    };
    const Case cases[]{
        { "punch=50%", "PUNCH", "50.00 %", false },
        { "punch=62.5 %", "PUNCH", "62.50 %", false },
        { "mix=50", "Dry / Wet", "50.00 %", false },
        { "Dry / Wet=80.00 %", "Dry / Wet", "80.00 %", false },
        { "outCeiling=-1 dBFS", "Output Ceiling", "-1.00 dBFS", false },
        { "outCeiling=-2dbfs", "Output Ceiling", "-2.00 dBFS", false },
        { "inputGain=-3.5 dB", "Input Gain", "-3.50 dB", false },
        { "xLowFreq=300 Hz", "Low / Mid Crossover", "300 Hz", false },
        { "tapeRolloff=8000hz", "Tape HF Rolloff", "8000 Hz", false },
        { "oversampling=4x HQ", "Oversampling", "4x HQ", false },
        { "oversampling=1x (OFF)", "Oversampling", "1x (OFF)", false },
        { "oversampling=2x", "Oversampling", "2x", false },
        { "oversampling=4x", "Oversampling", "4x HQ", false },
        { "bypass=On", "Bypass", "On", false },
        { "bypass=1", "Bypass", "On", false },
        // Outside the range: the nearest end, and a note that says so.
        { "punch=500", "PUNCH", "100.00 %", true },
        { "outCeiling=-20 dBFS", "Output Ceiling", "-6.00 dBFS", true },
        { "xLowFreq=10 Hz", "Low / Mid Crossover", "60 Hz", true },
        { "inputGain=+30", "Input Gain", "12.00 dB", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting);
        const auto run = runTool ({ "--set", c.setting, "--list" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (shownValue (run.output, c.name), c.shown) << run.output;

        const auto typed = juce::String (c.setting).fromFirstOccurrenceOf ("=", false, false);
        const auto note = "note: " + typed + " lies outside the range of " + c.name;
        EXPECT_EQ (run.output.contains (note), c.clamped) << run.output;
        if (c.clamped)
        {
            EXPECT_TRUE (run.output.contains (juce::String ("set to ") + c.shown)) << run.output;
        }
    }
}

TEST_F (RenderTool, ListShowsEachIdBesideItsNameAndSetTakesBackWhatItShows)
{
    const auto listed = runTool ({ "--preset", "room crush", "--set", "bypass=on", "--list" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    const auto parameters = listedParameters (listed.output);

    // Orvex's own parameters in host order, each with the id that the README's examples use, then
    // the host's bypass, which the VST3 layer adds, under the id that the host sees.
    const auto& ids = orvexParameterIds();
    ASSERT_EQ (parameters.size(), ids.size() + 1) << listed.output;
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ (parameters[i].id, ids[i]) << listed.output;
    EXPECT_EQ (parameters[2].name, "PUNCH");
    EXPECT_EQ (parameters[9].name, "Bypass");
    EXPECT_EQ (parameters.back().name, "Bypass");
    EXPECT_TRUE (parameters.back().id.containsOnly ("0123456789")) << parameters.back().id;
    EXPECT_TRUE (listed.output.contains ("the host's bypass")) << listed.output;

    // Every id and every value as the list shows it, given back to --set from the defaults, gives the
    // same list.
    juce::StringArray arguments;
    for (const auto& parameter : parameters)
        arguments.addArray ({ "--set", parameter.id + "=" + parameter.value });
    arguments.add ("--list");
    const auto again = runTool (arguments);
    ASSERT_EQ (again.exitCode, 0) << again.output;
    const auto parametersAgain = listedParameters (again.output);
    ASSERT_EQ (parametersAgain.size(), parameters.size()) << again.output;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        EXPECT_EQ (parametersAgain[i].id, parameters[i].id);
        EXPECT_EQ (parametersAgain[i].value, parameters[i].value) << parameters[i].name;
    }
}

TEST_F (RenderTool, RunsWithoutAConnectionToTheXServer)
{
    // A display of the test's own on 127.0.0.1 (display n listens on TCP port 6000 + n): it counts the
    // connections and closes each at once, so that a client that tried gives up instead of waiting.
    const int listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (listener, 0);
    int display = -1;
    for (int n = 40; n < 400 && display < 0; ++n)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) (6000 + n));
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
            display = n;
    }
    ASSERT_GE (display, 0);
    ASSERT_EQ (::listen (listener, 16), 0);

    std::atomic<int> connections{ 0 };
    std::atomic<bool> stop{ false };
    std::thread server (
        [&]
        {
            while (!stop)
            {
                pollfd readable{ listener, POLLIN, 0 };
                if (::poll (&readable, 1, 20) > 0)
                    if (const int connection = ::accept (listener, nullptr, nullptr); connection >= 0)
                    {
                        ++connections;
                        ::close (connection);
                    }
            }
        });

    juce::AudioBuffer<float> input (2, 4800);
    input.clear();
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, 48000.0);
    const juce::StringArray environment{ "DISPLAY=127.0.0.1:" + juce::String (display) };

    const auto listed = runTool ({ "--list" }, {}, environment);
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
    const auto rendered = runTool ({ "--set", "oversampling=4x", in.getFullPathName(), out.getFullPathName() }, {}, environment);
    EXPECT_EQ (rendered.exitCode, 0) << rendered.output;
    EXPECT_TRUE (rendered.output.contains ("latency: 38 samples")) << rendered.output; // the message loop runs without X

    stop = true;
    server.join();
    ::close (listener);
    EXPECT_EQ (connections.load(), 0);
}
} // namespace
} // namespace orvex::hosttest
