/*
 * Holds the built-in presets as a constant table and hands them out by row and column. A caller
 * takes the row count, fetches a row by index and then walks the columns, pairing each value with
 * the parameter id at the same position. That pairing is the rule to protect: the id list and the
 * switch in getFactoryPresetValue must number the columns alike, and nothing here checks it at
 * compile time. The table is never written after compilation, so reading it needs no lock.
 */
#include "engine/FactoryPresetTable.h"

#include <iterator>

namespace orvex
{
namespace
{
// clang-format off
constexpr FactoryPreset factoryPresets[] = {
//    category, name, subBoost, warmth, punch, luster, air, inputGain, outputGain, mix, oversampling,
//    tapeBias, tapeRolloff, xLowFreq, xHighFreq, widthBassMono, airFreq, outCeiling
    { "", "INIT", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0, 35.0f, 12000.0f, 200.0f, 3500.0f, 120.0f, 8000.0f, -0.5f },
    { "MASTER", "MASTER GLUE & GLOSS", 8.0f, 22.0f, 28.0f, 18.0f, 24.0f, 0.0f, -0.5f, 100.0f, 2, 30.0f, 14000.0f, 180.0f, 3500.0f, 110.0f, 9000.0f, -0.5f },
    { "MASTER", "WARM MASTER", 12.0f, 38.0f, 18.0f, 10.0f, 12.0f, 0.0f, 0.5f, 100.0f, 2, 40.0f, 11000.0f, 200.0f, 3200.0f, 120.0f, 7500.0f, -0.5f },
    { "MASTER", "OPEN AIR MASTER", 4.0f, 12.0f, 14.0f, 16.0f, 46.0f, 0.0f, 0.5f, 100.0f, 2, 25.0f, 16000.0f, 200.0f, 4000.0f, 100.0f, 10000.0f, -0.5f },
    { "MASTER", "LOUD & PUNCHY MASTER", 10.0f, 30.0f, 52.0f, 26.0f, 22.0f, 0.0f, -1.5f, 100.0f, 2, 35.0f, 13000.0f, 180.0f, 3500.0f, 120.0f, 8500.0f, -0.3f },
    { "MASTER", "SUBTLE FINISH", 3.0f, 9.0f, 10.0f, 8.0f, 14.0f, 0.0f, 0.5f, 100.0f, 2, 30.0f, 15000.0f, 200.0f, 3500.0f, 120.0f, 9000.0f, -0.5f },
    { "MIX BUS", "BUS PUNCH", 10.0f, 24.0f, 48.0f, 16.0f, 12.0f, 0.0f, -2.0f, 100.0f, 1, 35.0f, 12000.0f, 200.0f, 3500.0f, 120.0f, 8000.0f, -0.5f },
    { "MIX BUS", "ANALOG BUS WARMTH", 8.0f, 46.0f, 22.0f, 8.0f, 8.0f, 0.0f, 1.0f, 100.0f, 1, 45.0f, 10000.0f, 220.0f, 3000.0f, 120.0f, 7000.0f, -0.5f },
    { "MIX BUS", "WIDE & AIRY MIX", 4.0f, 14.0f, 20.0f, 22.0f, 58.0f, 0.0f, 0.5f, 100.0f, 1, 30.0f, 15000.0f, 200.0f, 4000.0f, 140.0f, 10000.0f, -0.5f },
    { "MIX BUS", "DENSE & GLUED", 6.0f, 28.0f, 40.0f, 34.0f, 10.0f, 0.0f, 0.0f, 100.0f, 1, 35.0f, 12000.0f, 180.0f, 3200.0f, 120.0f, 8000.0f, -0.5f },
    { "DRUMS", "DRUM IMPACT", 14.0f, 30.0f, 66.0f, 22.0f, 16.0f, 0.0f, -2.5f, 100.0f, 1, 40.0f, 12000.0f, 160.0f, 3500.0f, 100.0f, 8000.0f, -0.5f },
    { "DRUMS", "KICK WEIGHT", 44.0f, 26.0f, 50.0f, 6.0f, 0.0f, 0.0f, -4.0f, 100.0f, 1, 40.0f, 9000.0f, 120.0f, 2500.0f, 80.0f, 8000.0f, -0.5f },
    { "DRUMS", "SNARE SNAP", 0.0f, 24.0f, 58.0f, 22.0f, 30.0f, 0.0f, -2.0f, 100.0f, 1, 35.0f, 13000.0f, 250.0f, 4500.0f, 150.0f, 9000.0f, -0.5f },
    { "DRUMS", "ROOM CRUSH", 8.0f, 40.0f, 40.0f, 74.0f, 20.0f, 0.0f, 1.9f, 55.0f, 1, 40.0f, 10000.0f, 200.0f, 3500.0f, 120.0f, 8000.0f, -0.5f },
    { "DRUMS", "CYMBAL SHIMMER", 0.0f, 10.0f, 14.0f, 20.0f, 66.0f, 0.0f, 1.0f, 100.0f, 1, 25.0f, 16000.0f, 300.0f, 5000.0f, 200.0f, 11000.0f, -0.5f },
    { "BASS & 808", "808 SUB BOOST", 62.0f, 30.0f, 24.0f, 0.0f, 0.0f, 0.0f, -2.5f, 100.0f, 1, 35.0f, 7000.0f, 110.0f, 1800.0f, 60.0f, 8000.0f, -0.5f },
    { "BASS & 808", "TIGHT BASS", 24.0f, 22.0f, 54.0f, 6.0f, 0.0f, 0.0f, -4.0f, 100.0f, 1, 35.0f, 8000.0f, 140.0f, 2200.0f, 80.0f, 8000.0f, -0.5f },
    { "BASS & 808", "WARM BASS", 30.0f, 50.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 1, 45.0f, 6500.0f, 130.0f, 2000.0f, 80.0f, 8000.0f, -0.5f },
    { "BASS & 808", "GRITTY BASS", 20.0f, 68.0f, 36.0f, 22.0f, 0.0f, 0.0f, 0.9f, 80.0f, 2, 50.0f, 9000.0f, 140.0f, 2400.0f, 90.0f, 8000.0f, -0.5f },
    { "VOCALS", "VOCAL AIR", 0.0f, 12.0f, 12.0f, 20.0f, 62.0f, 0.0f, 1.5f, 100.0f, 1, 30.0f, 16000.0f, 250.0f, 4500.0f, 150.0f, 11000.0f, -0.5f },
    { "VOCALS", "VOCAL PRESENCE", 0.0f, 18.0f, 30.0f, 30.0f, 36.0f, 0.0f, 0.5f, 100.0f, 1, 35.0f, 14000.0f, 250.0f, 3500.0f, 150.0f, 9000.0f, -0.5f },
    { "VOCALS", "INTIMATE VOCAL", 6.0f, 36.0f, 14.0f, 16.0f, 22.0f, 0.0f, 1.5f, 100.0f, 1, 40.0f, 11000.0f, 220.0f, 3200.0f, 150.0f, 8000.0f, -0.5f },
    { "VOCALS", "POP VOCAL SHEEN", 0.0f, 16.0f, 36.0f, 42.0f, 50.0f, 0.0f, 1.0f, 85.0f, 1, 30.0f, 15000.0f, 250.0f, 4000.0f, 150.0f, 10000.0f, -0.5f },
    { "SYNTHS & KEYS", "SYNTH SHEEN", 4.0f, 18.0f, 22.0f, 28.0f, 48.0f, 0.0f, 1.0f, 100.0f, 1, 30.0f, 15000.0f, 200.0f, 4000.0f, 140.0f, 10000.0f, -0.5f },
    { "SYNTHS & KEYS", "PAD WIDENER", 6.0f, 22.0f, 6.0f, 30.0f, 64.0f, 0.0f, 2.5f, 100.0f, 1, 30.0f, 13000.0f, 200.0f, 3500.0f, 160.0f, 9000.0f, -0.5f },
    { "SYNTHS & KEYS", "PLUCK PUNCH", 0.0f, 20.0f, 56.0f, 24.0f, 28.0f, 0.0f, -2.0f, 100.0f, 1, 35.0f, 14000.0f, 250.0f, 4000.0f, 140.0f, 9000.0f, -0.5f },
    { "SYNTHS & KEYS", "WARM KEYS", 8.0f, 40.0f, 12.0f, 8.0f, 14.0f, 0.0f, 1.5f, 100.0f, 1, 40.0f, 10500.0f, 220.0f, 3200.0f, 130.0f, 7500.0f, -0.5f },
    { "GUITARS", "GUITAR BODY", 16.0f, 28.0f, 32.0f, 14.0f, 12.0f, 0.0f, -1.0f, 100.0f, 1, 40.0f, 11000.0f, 200.0f, 3200.0f, 120.0f, 8000.0f, -0.5f },
    { "GUITARS", "ACOUSTIC SPARKLE", 4.0f, 10.0f, 18.0f, 20.0f, 52.0f, 0.0f, 0.5f, 100.0f, 1, 25.0f, 16000.0f, 250.0f, 4500.0f, 140.0f, 10500.0f, -0.5f },
    { "CREATIVE", "MULTIBAND SMASH", 6.0f, 20.0f, 30.0f, 92.0f, 28.0f, 0.0f, 2.7f, 50.0f, 2, 35.0f, 13000.0f, 200.0f, 3500.0f, 120.0f, 9000.0f, -0.5f },
    { "CREATIVE", "LO-FI TAPE", 8.0f, 78.0f, 20.0f, 14.0f, 0.0f, 0.0f, 3.5f, 100.0f, 1, 60.0f, 4800.0f, 220.0f, 3000.0f, 120.0f, 6000.0f, -0.5f },
    { "CREATIVE", "GLITTER", 0.0f, 8.0f, 18.0f, 34.0f, 92.0f, 0.0f, 1.6f, 70.0f, 2, 25.0f, 18000.0f, 300.0f, 5500.0f, 200.0f, 12000.0f, -0.5f },
    { "CREATIVE", "MAX ORVEX", 40.0f, 60.0f, 70.0f, 60.0f, 60.0f, 0.0f, 1.1f, 65.0f, 2, 40.0f, 12000.0f, 180.0f, 3500.0f, 120.0f, 8500.0f, -0.5f },};
// clang-format on

constexpr int numFactoryPresets = (int) std::size (factoryPresets);
// Stops the build when a row is added or lost by accident; a deliberate change has to update this
// number as well. It checks only the number of rows, not their order or contents.
static_assert (numFactoryPresets == 33);
} // namespace

// Entry n names the parameter whose value getFactoryPresetValue returns for column n: entry 10 is
// "tapeRolloff" and case 10 returns that field. Swapping two entries here alone would send values
// to the wrong parameters without any error. More entries than numFactoryPresetValues fail to
// compile, but fewer leave null pointers at the end, so a new parameter needs its id, its case and
// the count changed together.
const char* const factoryPresetParameterIds[numFactoryPresetValues] = {
    "subBoost",     "warmth",   "punch",       "luster",   "air",       "inputGain",     "outputGain", "mix",
    "oversampling", "tapeBias", "tapeRolloff", "xLowFreq", "xHighFreq", "widthBassMono", "airFreq",    "outCeiling",
};

// Valid indexes run from 0 to one less than this, so 0 to 32 for the present table. An index is
// just the row's position: inserting a row in the middle shifts every later preset, while
// appending leaves the existing indexes alone.
int getNumFactoryPresets()
{
    return numFactoryPresets;
}

// Returns a pointer into the constant table, which stays valid for the life of the module and must
// not be freed. Index 32 gives the last row and 33 gives nullptr; -1 turns into the largest
// unsigned value and so fails the same single comparison. Callers have to test for nullptr before
// passing the row on by reference.
const FactoryPreset* getFactoryPreset (int index)
{
    // Tested as unsigned, so a negative index is outside too.
    return (unsigned int) index < (unsigned int) numFactoryPresets ? &factoryPresets[index] : nullptr;
}

// Reads one column of a row as a float, so that a loop can treat all parameters alike. Fields are
// picked by name, so the numbering here does not depend on how the struct lays them out in memory.
float getFactoryPresetValue (const FactoryPreset& preset, int column)
{
    switch (column)
    {
        case 0:
            return preset.subBoost;
        case 1:
            return preset.warmth;
        case 2:
            return preset.punch;
        case 3:
            return preset.luster;
        case 4:
            return preset.air;
        case 5:
            return preset.inputGain;
        case 6:
            return preset.outputGain;
        case 7:
            return preset.mix;
        // The one field converted on the way out, since the table writes it as a whole number;
        // small values such as 2 become exactly 2.0.
        case 8:
            return (float) preset.oversampling;
        case 9:
            return preset.tapeBias;
        case 10:
            return preset.tapeRolloff;
        case 11:
            return preset.xLowFreq;
        case 12:
            return preset.xHighFreq;
        case 13:
            return preset.widthBassMono;
        case 14:
            return preset.airFreq;
        case 15:
            return preset.outCeiling;
        // A column outside 0 to 15, negative ones included, yields zero. That cannot be told from
        // a real zero, such as the subBoost of INIT, so callers should keep the column within the
        // length of the id list.
        default:
            return 0.0f;
    }
}
} // namespace orvex
