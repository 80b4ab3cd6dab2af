#include "tools/render/TestSignal.h"

#include <cmath>
#include <random>

namespace orvex::render
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double beatSeconds = 0.5; // 120 beats per minute

/** A band-limited-enough sawtooth from its first harmonics. */
double saw (double phase, int harmonics)
{
    double value = 0.0;
    for (int k = 1; k <= harmonics; ++k)
        value += std::sin (twoPi * k * phase) / k;
    return value * 0.55;
}

double noteHz (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}
} // namespace

juce::AudioBuffer<float> makeTestSignal (double sampleRate, double seconds)
{
    const int numSamples = std::max (1, (int) std::lround (seconds * sampleRate));
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();

    std::mt19937 random (2024);
    std::uniform_real_distribution<double> white (-1.0, 1.0);
    double hatState = 0.0, snareState = 0.0;

    // Bass line in A minor, one note per beat; the chord holds A3, C4, E4.
    const int bassLine[8]{ 33, 33, 36, 31, 33, 33, 40, 38 };
    const int chord[3]{ 57, 60, 64 };

    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / sampleRate;
        const double beatTime = std::fmod (t, beatSeconds);
        const int beat = (int) (t / beatSeconds);
        const double eighthTime = std::fmod (t, beatSeconds / 2.0);

        // Kick on every beat: a sine falling from 135 to 45 Hz (the phase integrates 45 + 90 e^(-30 t)),
        // with a fast decay.
        const double kick =
            0.8 * std::sin (twoPi * (45.0 * beatTime + 3.0 * (1.0 - std::exp (-beatTime * 30.0)))) * std::exp (-beatTime * 7.0);

        // Snare on beats 2 and 4: a tone and a burst of brightened noise.
        const double noise = white (random);
        snareState = 0.6 * snareState + 0.4 * noise;
        const double snare = (beat % 2 == 1)
                                 ? (0.25 * std::sin (twoPi * 190.0 * beatTime) + 0.35 * (noise - snareState)) * std::exp (-beatTime * 18.0)
                                 : 0.0;

        // Hi-hat on every eighth: high-passed noise, very short.
        hatState = 0.3 * hatState + 0.7 * noise;
        const double hat = 0.12 * (noise - hatState) * std::exp (-eighthTime * 60.0);

        // Bass: a soft sawtooth per beat with a little decay.
        const double bassHz = noteHz (bassLine[beat % 8]);
        const double bass = 0.3 * saw (bassHz * beatTime, 6) * (0.6 + 0.4 * std::exp (-beatTime * 4.0));

        // Chord: three slightly detuned voices, spread left and right.
        double chordLeft = 0.0, chordRight = 0.0;
        for (int v = 0; v < 3; ++v)
        {
            const double hz = noteHz (chord[v]);
            chordLeft += std::sin (twoPi * hz * 0.998 * t) + 0.3 * std::sin (twoPi * 2.0 * hz * t);
            chordRight += std::sin (twoPi * hz * 1.002 * t) + 0.3 * std::sin (twoPi * 2.0 * hz * t + 0.5);
        }
        const double swell = 0.5 + 0.5 * std::sin (twoPi * 0.25 * t);
        chordLeft *= 0.04 * swell;
        chordRight *= 0.04 * swell;

        const double centre = kick + snare + bass;
        audio.setSample (0, n, (float) (centre + 0.8 * hat + chordLeft));
        audio.setSample (1, n, (float) (centre + 1.2 * hat + chordRight));
    }

    // Peak near -3 dBFS.
    const float peak = audio.getMagnitude (0, numSamples);
    if (peak > 0.0f)
        audio.applyGain (0.7f / peak);

    return audio;
}
} // namespace orvex::render
