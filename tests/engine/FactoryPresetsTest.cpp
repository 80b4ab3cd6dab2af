/*
 * Checks the factory preset table through its public functions, without a processor.
 * applyFactoryPreset hands each parameter id and value to a callback, and the tests collect these
 * in a map to look up values, in a vector to check order, or in a counter to show that nothing was
 * called. The valid indices are 0 to 32, and 33 also serves as the first index outside, so a
 * change in the number of rows means updating several tests.
 */
#include "engine/FactoryPresets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace orvex;

namespace
{
// The map drops the order and lets a repeated id overwrite the earlier value; the order test below
// uses a vector for that reason. A missing id makes at() throw, which fails the test.
std::map<std::string, float> valuesOf (int index)
{
    std::map<std::string, float> values;
    applyFactoryPreset (index, [&] (const char* id, float value) { values[id] = value; });
    return values;
}
} // namespace

TEST (FactoryPresets, NamesAndCategoriesFollowTheTable)
{
    const auto& names = getFactoryPresetNames();
    ASSERT_EQ (getNumFactoryPresets(), 33);
    ASSERT_EQ (names.size(), 33);
    EXPECT_EQ (names[0], "INIT");
    EXPECT_EQ (names[2], "WARM MASTER");
    EXPECT_EQ (names[30], "LO-FI TAPE");
    EXPECT_EQ (names[32], "MAX ORVEX");

    struct Case
    {
        int index;
        const char* category;
    };
    // INIT belongs to no category and gives the same empty text as an index outside the table.
    const Case cases[] = { { 0, "" },
                           { 1, "MASTER" },
                           { 6, "MIX BUS" },
                           { 10, "DRUMS" },
                           { 15, "BASS & 808" },
                           { 19, "VOCALS" },
                           { 23, "SYNTHS & KEYS" },
                           { 27, "GUITARS" },
                           { 29, "CREATIVE" },
                           { 32, "CREATIVE" },
                           { 33, "" },
                           { -1, "" } };

    for (const auto& c : cases)
        EXPECT_EQ (getFactoryPresetCategory (c.index), c.category) << c.index;

    // The editor puts a heading before each new category, so the rows of one category must be
    // contiguous: a category, once left, never comes back.
    juce::StringArray seen;
    // Starts at 1 because INIT has no category. The sequence MASTER, DRUMS, MASTER would fail at
    // its third row: it differs from the last one seen but is already in the list.
    for (int i = 1; i < getNumFactoryPresets(); ++i)
    {
        const auto category = getFactoryPresetCategory (i);
        if (seen.isEmpty() || seen[seen.size() - 1] != category)
        {
            EXPECT_FALSE (seen.contains (category)) << category;
            seen.add (category);
        }
    }
    EXPECT_EQ (seen.size(), 8);
}

TEST (FactoryPresets, EveryRowSetsSixteenParametersInLayoutOrderAndNeverBypass)
{
    const std::vector<std::string> expectedOrder = { "subBoost",   "warmth",        "punch",        "luster",    "air",         "inputGain",
                                                     "outputGain", "mix",           "oversampling", "tapeBias",  "tapeRolloff", "xLowFreq",
                                                     "xHighFreq",  "widthBassMono", "airFreq",      "outCeiling" };

    for (int i = 0; i < getNumFactoryPresets(); ++i)
    {
        std::vector<std::string> order;
        // Comparing the whole list catches a missing, repeated, misplaced or extra id at once, and
        // bypass is not in the list.
        applyFactoryPreset (i, [&] (const char* id, float) { order.emplace_back (id); });
        EXPECT_EQ (order, expectedOrder) << i;
    }
}

TEST (FactoryPresets, RowsHoldTheirValues)
{
    // A few rows checked value by value; the whole table is checked through the processor.
    const auto init = valuesOf (0);
    EXPECT_EQ (init.at ("mix"), 100.0f);
    EXPECT_EQ (init.at ("tapeBias"), 35.0f);
    EXPECT_EQ (init.at ("outCeiling"), -0.5f);

    const auto roomCrush = valuesOf (13);
    // Exact comparison of floats works as long as the table's values are passed on without
    // arithmetic.
    EXPECT_EQ (roomCrush.at ("outputGain"), 1.9f);
    EXPECT_EQ (roomCrush.at ("mix"), 55.0f);
    EXPECT_EQ (roomCrush.at ("luster"), 74.0f);

    const auto warmMaster = valuesOf (2);
    EXPECT_EQ (warmMaster.at ("oversampling"), 2.0f);
    EXPECT_EQ (warmMaster.at ("tapeRolloff"), 11000.0f);

    const auto loud = valuesOf (4);
    EXPECT_EQ (loud.at ("outCeiling"), -0.3f);
}

TEST (FactoryPresets, IndicesOutsideTheTableDoNothing)
{
    // The nearest index on each side of the table, one far above it, and the lowest int, where
    // index arithmetic could overflow.
    for (int index : { -1, 33, 1000, std::numeric_limits<int>::min() })
    {
        int calls = 0;
        applyFactoryPreset (index, [&] (const char*, float) { ++calls; });
        EXPECT_EQ (calls, 0) << index;
    }
}

TEST (FactoryPresets, AnEmptyCallbackThrowsAtTheFirstCall)
{
    // Calling an empty std::function throws, and the exception must reach the caller. With index
    // 33 the callback is not called, so an empty one does no harm.
    EXPECT_THROW (applyFactoryPreset (0, {}), std::bad_function_call);
    EXPECT_NO_THROW (applyFactoryPreset (33, {}));
}
