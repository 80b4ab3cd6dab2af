#pragma once

// What the processor's tests share: a look at the engine's lifecycle state, setting parameters by
// plain value, and the diagnostics log of the test process.

#include "engine/OrvexAudioProcessor.h"
#include "support/DiagLog.h"

#include <JuceHeader.h>

#include <cmath>

struct OrvexAudioProcessorTestAccess
{
    static int requested (const OrvexAudioProcessor& p) { return p.requestedOversampling.load(); }
    static int active (const OrvexAudioProcessor& p) { return p.activeOversampling.load(); }
    static int display (const OrvexAudioProcessor& p) { return p.displayOversampling.load(); }
    static int prepared (const OrvexAudioProcessor& p) { return p.preparedOversampling; }
    static bool bypassEngaged (const OrvexAudioProcessor& p) { return p.bypassEngaged.load(); }
    static double sampleRate (const OrvexAudioProcessor& p) { return p.currentSampleRate; }
    static int maxBlockSize (const OrvexAudioProcessor& p) { return p.maxBlockSize; }
    static int channelCount (const OrvexAudioProcessor& p) { return p.channelCount; }
    static float dryDelay (const OrvexAudioProcessor& p) { return (float) p.dryDelay.getDelay(); }
    static bool oversamplerExists (const OrvexAudioProcessor& p, int index) { return p.oversamplers[(size_t) index] != nullptr; }

    /** Puts the processor in the state its destructor begins with. */
    static void beginShutdown (OrvexAudioProcessor& p) { p.shuttingDown.exchange (true); }

    // The analyser: nothing in the product switches it on, so its tests do, and drive it directly.
    static void enableAnalyser (OrvexAudioProcessor& p, bool enabled) { p.analyserEnabled.exchange (enabled); }
    static int analyserReady (const OrvexAudioProcessor& p) { return p.analyserFifo.getNumReady(); }
    static int spectrumSequence (const OrvexAudioProcessor& p) { return p.spectrumSequence.load(); }
    static void pushAnalyserSamples (OrvexAudioProcessor& p, const juce::AudioBuffer<float>& b, int n) { p.pushAnalyserSamples (b, n); }
    static void updateSpectrum (OrvexAudioProcessor& p) { p.updateSpectrum(); }
};

namespace orvex::test
{
/** Sets a parameter to a plain value with host notification, as an editor gesture does. */
inline void setParameter (OrvexAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float rawParameter (OrvexAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int n = 0; n < audio.getNumSamples(); ++n)
            if (!std::isfinite (audio.getSample (c, n)))
                return false;
    return true;
}

/** The whole diagnostics log of this test process. */
inline juce::String diagnosticsLog()
{
    return Kelvoran::Diag::logFile().loadFileAsString();
}

/** Counts the latency changes that the processor reports to its host. */
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};
} // namespace orvex::test
