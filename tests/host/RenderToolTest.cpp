// The render tool end to end: a WAV file in, the rendered WAV file out, aligned with the input.
#include "HostFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <random>

namespace orvex::hosttest
{
namespace
{
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

ToolRun runTool (const juce::StringArray& arguments)
{
    juce::StringArray command{ ORVEX_RENDER_TOOL_PATH };
    command.addArray (arguments);

    juce::ChildProcess process;
    ToolRun run;
    if (!process.start (command))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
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

/** What the tool's parameter list (--list) shows for the parameter with this name: the text after
    "NAME = " on its line, without the names of the steps; empty when no line names it. */
juce::String shownValue (const juce::String& output, const juce::String& name)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (name + " = "))
            return line.fromFirstOccurrenceOf (" = ", false, false).upToFirstOccurrenceOf ("  (", false, false);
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

TEST_F (RenderTool, BypassedRenderGivesTheInputBackAlignedAtEveryFactor)
{
    for (const int channels : { 1, 2 })
    {
        for (const char* choice : { "1x", "4x" })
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
            EXPECT_TRUE (run.output.contains (juce::String ("latency: ") + (choice[0] == '4' ? "38" : "0") + " samples")) << run.output;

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

    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    const Case cases[]{
        { { "--set", "loudness=3", out.getFullPathName() }, "no parameter \"loudness\"" },
        { { "--set", "punch=lots", out.getFullPathName() }, "is no value of PUNCH" },
        { { notAudio.getFullPathName(), out.getFullPathName() }, "cannot read" },
        { { "--preset", "Warm Mastering", out.getFullPathName() }, "no factory preset \"Warm Mastering\" (--list-presets" },
        { { "--preset", "WARM MASTER", "--set", "warmth=hot", out.getFullPathName() }, "is no value of TAPE / DRIVE" },
        { { out.getFullPathName(), "--preset" }, "--preset needs a value" },
        { { "--block", "3", out.getFullPathName() }, "block size" },
        { {}, "give an output file" },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.arguments);
        EXPECT_NE (run.exitCode, 0) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_FALSE (out.exists()) << c.arguments.joinIntoString (" ");
    }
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
} // namespace
} // namespace orvex::hosttest
