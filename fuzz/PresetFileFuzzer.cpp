// Fuzzes the user preset reader: a refused file changes nothing, a loaded one never touches bypass
// and leaves every parameter finite and in range, and a preset saved afterwards loads to the same
// values.
#include "FuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    orvex::fuzz::Session::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace orvex::fuzz;

    auto& session = Session::get();
    auto& p = session.processor();
    const auto file = session.home().getChildFile ("Fuzz.orvex");
    const auto copy = session.home().getChildFile ("Copy.orvex");
    if (!file.replaceWithData (data, size))
        fail ("could not write the input file");

    startFresh (p);
    p.setParameterValue ("bypass", 1.0f);
    p.currentPresetName = "BEFORE";
    const auto before = rawValues (p);

    const bool loaded = p.loadUserPreset (file);
    checkParameters (p);
    if (p.parameters.getRawParameterValue ("bypass")->load() != 1.0f)
        fail ("a preset changed bypass");

    if (!loaded)
    {
        if (rawValues (p) != before || p.currentPresetName != "BEFORE" || p.currentPresetFile != juce::File())
            fail ("a refused preset changed something");
        return 0;
    }

    if (p.currentPresetName != "FUZZ" || p.currentPresetFile != file)
        fail ("a loaded preset is not the current preset: " + p.currentPresetName);

    const auto loadedValues = rawValues (p);
    if (!p.saveUserPreset (copy))
        fail ("could not save the loaded preset");

    startFresh (p);
    p.setParameterValue ("bypass", 1.0f);
    if (!p.loadUserPreset (copy))
        fail ("a saved preset does not load");
    if (rawValues (p) != loadedValues)
        fail ("a saved preset does not load to the same values");

    return 0;
}
