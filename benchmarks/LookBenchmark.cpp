// The brushed-metal look: building the pair of textures, rendering the knob caps the editor's knobs
// ask for, and painting one big knob and the bypass switch with the caches warm.
#include <JuceHeader.h>

#include "editor/look/MetalRendering.h"
#include "editor/look/MetalStompSwitch.h"
#include "editor/look/OrvexLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

void texturePair (benchmark::State& state)
{
    for (auto _ : state)
    {
        orvex::metal::Textures textures;
        benchmark::DoNotOptimize (textures.panelImage.getPixelData());
    }
}
BENCHMARK (texturePair)->Unit (benchmark::kMillisecond);

// The editor's knobs: 164 x 164 with a 22 px text box and 95 x 95 with an 18 px one leave 164 x 142
// and 95 x 77 for the knob: R0 = 71 and 38.5, so caps of 3 x 2 x R2 = 307 and 162 pixels.
void knobCap (benchmark::State& state)
{
    const auto size = (int) state.range (0);
    for (auto _ : state)
    {
        orvex::metal::KnobCaps caps;
        benchmark::DoNotOptimize (caps.get (size).getPixelData());
    }
}
BENCHMARK (knobCap)->Arg (307)->Arg (162)->Unit (benchmark::kMillisecond);

void bigKnobPaint (benchmark::State& state)
{
    const auto caps = orvex::metal::KnobCaps::shared(); // held as the editor holds it
    orvex::OrvexLookAndFeel lookAndFeel;
    juce::Slider slider;
    juce::Image canvas (juce::Image::ARGB, 164, 164, true);
    juce::Graphics g (canvas);
    lookAndFeel.drawRotarySlider (g, 0, 0, 164, 142, 0.6f, startAngle, endAngle, slider); // warms the cache

    for (auto _ : state)
    {
        lookAndFeel.drawRotarySlider (g, 0, 0, 164, 142, 0.6f, startAngle, endAngle, slider);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (bigKnobPaint)->Unit (benchmark::kMicrosecond);

void stompSwitchPaint (benchmark::State& state)
{
    orvex::MetalStompSwitch stomp ("BYPASS");
    stomp.setSize (210, 132);
    stomp.setToggleState (true, juce::dontSendNotification);
    juce::Image canvas (juce::Image::ARGB, 210, 132, true);
    juce::Graphics g (canvas);

    for (auto _ : state)
    {
        stomp.paintButton (g, false, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (stompSwitchPaint)->Unit (benchmark::kMicrosecond);
} // namespace
