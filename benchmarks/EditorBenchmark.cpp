// The editor's cost on the message thread: a full paint of the window into an image (the look's
// caches warm, as they are after the first paint), the first paint of a newly opened editor (which
// renders its panel layer), and a timer tick that finds nothing to change.

#include "tests/editor/EditorTestAccess.h"

#include <benchmark/benchmark.h>

namespace
{
struct OpenEditor
{
    OrvexAudioProcessor processor;
    std::unique_ptr<OrvexAudioProcessorEditor> editor{ dynamic_cast<OrvexAudioProcessorEditor*> (processor.createEditor()) };
};

void BM_EditorFullPaint (benchmark::State& state)
{
    OpenEditor open;
    juce::Image image (juce::Image::ARGB, OrvexAudioProcessorEditor::editorWidth, OrvexAudioProcessorEditor::editorHeight, true);
    {
        juce::Graphics warmUp (image);
        open.editor->paintEntireComponent (warmUp, true);
    }

    for (auto _ : state)
    {
        juce::Graphics g (image);
        open.editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (480, 229));
    }
}
BENCHMARK (BM_EditorFullPaint)->Unit (benchmark::kMillisecond);

void BM_EditorOpenAndFirstPaint (benchmark::State& state)
{
    OrvexAudioProcessor processor;
    juce::Image image (juce::Image::ARGB, OrvexAudioProcessorEditor::editorWidth, OrvexAudioProcessorEditor::editorHeight, true);

    // One editor stays open, as a host keeps its first one: the textures and knob caps stay warm.
    std::unique_ptr<juce::AudioProcessorEditor> keepOpen (processor.createEditor());

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (480, 229));
    }
}
BENCHMARK (BM_EditorOpenAndFirstPaint)->Unit (benchmark::kMillisecond);

void BM_EditorIdleTimerTick (benchmark::State& state)
{
    OpenEditor open;
    OrvexAudioProcessorEditorTestAccess::tick (*open.editor);

    for (auto _ : state)
        OrvexAudioProcessorEditorTestAccess::tick (*open.editor);
}
BENCHMARK (BM_EditorIdleTimerTick)->Unit (benchmark::kMicrosecond);
} // namespace
