#pragma once

// The built-in presets: "INIT" (the parameter defaults) and 32 presets in eight categories, as one
// constant table compiled into the module. The table itself is in FactoryPresetTable.h; these are the
// plug-in's ways into it.

#include "engine/FactoryPresetTable.h"

#include <JuceHeader.h>

#include <functional>

namespace orvex
{
/** The 33 preset names in table order. */
const juce::StringArray& getFactoryPresetNames();

/** The row's category; empty for "INIT" and for an index outside the table. */
juce::String getFactoryPresetCategory (int index);

/** Calls the callback once per value of the row, in table order, with the parameter id and the plain
    value (the oversampling index as 0, 1 or 2). Does nothing for an index outside the table. */
void applyFactoryPreset (int index, const std::function<void (const char* parameterId, float value)>& callback);

} // namespace orvex
