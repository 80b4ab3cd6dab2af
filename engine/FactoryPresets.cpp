/*
 * Serves the constant preset table as JUCE strings and parameter callbacks, absorbing the null row
 * of an index outside it.
 */
#include "engine/FactoryPresets.h"

namespace orvex
{
const juce::StringArray& getFactoryPresetNames()
{
    // Built once, thread-safely, on the first call; later calls return the same list.
    static const juce::StringArray names = []
    {
        juce::StringArray list;
        for (int i = 0; i < getNumFactoryPresets(); ++i)
            list.add (getFactoryPreset (i)->name);
        return list;
    }();

    return names;
}

juce::String getFactoryPresetCategory (int index)
{
    const auto* preset = getFactoryPreset (index);
    return preset != nullptr ? juce::String (preset->category) : juce::String();
}

void applyFactoryPreset (int index, const std::function<void (const char*, float)>& callback)
{
    const auto* preset = getFactoryPreset (index);
    if (preset == nullptr)
        return;

    // One column picks both id and value, so their orders must agree or values reach the wrong
    // parameters.
    for (int column = 0; column < numFactoryPresetValues; ++column)
        callback (factoryPresetParameterIds[column], getFactoryPresetValue (*preset, column));
}
} // namespace orvex
