// The render tool end to end: a WAV file in, the rendered WAV file out, aligned with the input.
#include "HostFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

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
        { { "--preset", "INIT", out.getFullPathName() }, "presets cannot be chosen" },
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
} // namespace
} // namespace orvex::hosttest
