#pragma once

// The render tool's built-in test signal: a short stereo groove of drums, bass and a chord, made
// from scratch so that a render needs no audio file.

#include <juce_audio_basics/juce_audio_basics.h>

namespace orvex::render
{
/** Two bars per four seconds at 120 beats per minute: kick, snare, hi-hats, a bass line and an A minor
    chord, peaking near -3 dBFS. */
juce::AudioBuffer<float> makeTestSignal (double sampleRate, double seconds);

} // namespace orvex::render
