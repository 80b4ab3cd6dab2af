#pragma once

// What both fuzz targets share: a JUCE message manager and one processor for the whole run, a
// private home and log folder, and the checks that every input must pass.

#include "engine/OrvexAudioProcessor.h"

#include <JuceHeader.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvex::fuzz
{
/** The run's environment, built once: a private home folder (documents, presets) and log folder, the
    message manager and the processor. Destroyed at exit in reverse order, the folder last. */
class Session
{
public:
    static Session& get()
    {
        static Session session;
        return session;
    }

    OrvexAudioProcessor& processor() { return *orvexProcessor; }
    const juce::File& home() const { return folder; }

private:
    Session()
    {
        char pattern[] = "/tmp/orvex-fuzz-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        folder = juce::File (pattern);
        setenv ("HOME", pattern, 1);
        setenv ("KELVORAN_LOG_FOLDER", folder.getChildFile ("logs").getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DOCUMENTS_DIR");

        juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        orvexProcessor = std::make_unique<OrvexAudioProcessor>();
    }

    ~Session()
    {
        orvexProcessor.reset();
        juceInit.reset();
        folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    std::unique_ptr<OrvexAudioProcessor> orvexProcessor;
};

[[noreturn]] inline void fail (const juce::String& what)
{
    std::fprintf (stderr, "orvex fuzz check failed: %s\n", what.toRawUTF8());
    std::abort();
}

/** Every parameter holds a finite plain value inside its range. */
inline void checkParameters (OrvexAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const float value = p.parameters.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        if (!std::isfinite (value) || value < range.start || value > range.end)
            fail (ranged->paramID + " = " + juce::String (value));
    }
}

/** The plain values of all parameters, in the processor's order. */
inline juce::Array<float> rawValues (OrvexAudioProcessor& p)
{
    juce::Array<float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.add (p.parameters.getRawParameterValue (ranged->paramID)->load());
    return values;
}

/** Puts the processor in the same state before every input, so that any input replays alone. */
inline void startFresh (OrvexAudioProcessor& p)
{
    p.resetParametersToDefaults();
    p.setParameterValue ("bypass", 0.0f);
    p.currentPresetName = "INIT";
    p.currentPresetFile = juce::File();
    p.parameters.state.removeProperty ("presetName", nullptr);
}
} // namespace orvex::fuzz
