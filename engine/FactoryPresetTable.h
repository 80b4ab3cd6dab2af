#pragma once

// The factory presets' values as one constant table, free of JUCE, so that the plug-in and the
// tools that host it (which build JUCE differently) share the one copy.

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

/** How many values a row sets: every parameter but "bypass". */
inline constexpr int numFactoryPresetValues = 16;

/** The ids of the parameters that a row sets, in the table's column order (the parameters' layout
    order without "bypass"). */
extern const char* const factoryPresetParameterIds[numFactoryPresetValues];

int getNumFactoryPresets();

/** The row at this index; null for an index outside the table. */
const FactoryPreset* getFactoryPreset (int index);

/** The row's value for the parameter of this column of factoryPresetParameterIds, as a plain
    parameter value (the oversampling index as 0, 1 or 2); 0 for a column outside 0 to 15. */
float getFactoryPresetValue (const FactoryPreset& preset, int column);

} // namespace orvex
