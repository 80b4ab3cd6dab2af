#pragma once

// The built-in presets: "INIT" (the parameter defaults) and 32 presets in eight categories, as one
// constant table compiled into the module.

#include <JuceHeader.h>

#include <functional>

namespace orvex
{
/** One row of the factory table: plain parameter values in the parameters' own units. Presets never
    touch "bypass", so it has no column. */
struct FactoryPreset
{
    const char* category;
    const char* name;
    float subBoost, warmth, punch, luster, air, inputGain, outputGain, mix;
    int oversampling; // item index: 0 = "1x (OFF)", 1 = "2x", 2 = "4x HQ"
    float tapeBias, tapeRolloff, xLowFreq, xHighFreq, widthBassMono, airFreq, outCeiling;
};

int getNumFactoryPresets();

/** The 33 preset names in table order. */
const juce::StringArray& getFactoryPresetNames();

/** The row's category; empty for "INIT" and for an index outside the table. */
juce::String getFactoryPresetCategory (int index);

/** Calls the callback once per value of the row, in table order, with the parameter id and the plain
    value (the oversampling index as 0, 1 or 2). Does nothing for an index outside the table. */
void applyFactoryPreset (int index, const std::function<void (const char* parameterId, float value)>& callback);

} // namespace orvex
