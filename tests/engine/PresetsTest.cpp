// Presets through the processor: every factory preset, saving and loading user preset files in the
// documents folder, damaged preset files, and the current preset's name and file.
#include "ProcessorTestSupport.h"

#include "engine/FactoryPresets.h"
#include "engine/UserPresets.h"
#include "helpers/FileSizeLimit.h"
#include "helpers/TempFolder.h"
#include "support/DiagSession.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvex::test
{
namespace
{
using Access = OrvexAudioProcessorTestAccess;

/** A parameter as the layout declares it: id, plain default, step of its range, range. */
struct ParameterSpec
{
    const char* id;
    // The plain value, not the 0 to 1 form a host uses. The reset tests compare against it, and
    // moveEverythingAwayFromDefaults measures from it to both ends of the range.
    double defaultValue;
    // Half of this step is the tolerance holds allows, so a step entered too large makes the
    // comparisons lax and one entered too small makes float rounding look like a failure.
    double interval;
    double low, high;
};

// clang-format off
const std::array<ParameterSpec, 17> parameterSpecs{ {
    { "subBoost", 0.0, 0.01, 0.0, 100.0 },
    { "warmth", 0.0, 0.01, 0.0, 100.0 },
    { "punch", 0.0, 0.01, 0.0, 100.0 },
    { "luster", 0.0, 0.01, 0.0, 100.0 },
    { "air", 0.0, 0.01, 0.0, 100.0 },
    { "inputGain", 0.0, 0.01, -12.0, 12.0 },
    { "outputGain", 0.0, 0.01, -12.0, 12.0 },
    { "mix", 100.0, 0.01, 0.0, 100.0 },
    { "oversampling", 0.0, 1.0, 0.0, 2.0 },
    { "bypass", 0.0, 1.0, 0.0, 1.0 },
    { "tapeBias", 35.0, 0.01, 0.0, 100.0 },
    { "tapeRolloff", 12000.0, 10.0, 2000.0, 20000.0 },
    { "xLowFreq", 200.0, 1.0, 60.0, 500.0 },
    { "xHighFreq", 3500.0, 1.0, 1500.0, 8000.0 },
    { "widthBassMono", 120.0, 1.0, 20.0, 300.0 },
    { "airFreq", 8000.0, 1.0, 4000.0, 16000.0 },
    { "outCeiling", -0.5, 0.01, -6.0, 0.0 },
} };

// The ids of a factory row's 16 values, in column order ("bypass" has no column).
const std::array<const char*, 16> rowIds{ "subBoost", "warmth", "punch", "luster", "air", "inputGain", "outputGain", "mix",
                                          "oversampling", "tapeBias", "tapeRolloff", "xLowFreq", "xHighFreq", "widthBassMono",
                                          "airFreq", "outCeiling" };

// One expected factory preset. The values carry no ids of their own: column n belongs to
// rowIds[n], so both arrays have to change together when a parameter gets a column.
struct FactoryRow
{
    // Compared letter for letter with currentPresetName and with the tree's presetName property,
    // so it has to be spelled as the processor reports it.
    const char* name;
    std::array<double, 16> values;
};

// A row's position is the preset's index in loadFactoryPreset. Several tests below use positions
// as plain numbers (2, 6, 24, 29, 30 and 32), so inserting or moving a row changes which preset
// they load.
const FactoryRow factoryRows[] = {
    { "INIT", { 0, 0, 0, 0, 0, 0, 0, 100, 0, 35, 12000, 200, 3500, 120, 8000, -0.5 } },
    { "MASTER GLUE & GLOSS", { 8, 22, 28, 18, 24, 0, -0.5, 100, 2, 30, 14000, 180, 3500, 110, 9000, -0.5 } },
    { "WARM MASTER", { 12, 38, 18, 10, 12, 0, 0.5, 100, 2, 40, 11000, 200, 3200, 120, 7500, -0.5 } },
    { "OPEN AIR MASTER", { 4, 12, 14, 16, 46, 0, 0.5, 100, 2, 25, 16000, 200, 4000, 100, 10000, -0.5 } },
    { "LOUD & PUNCHY MASTER", { 10, 30, 52, 26, 22, 0, -1.5, 100, 2, 35, 13000, 180, 3500, 120, 8500, -0.3 } },
    { "SUBTLE FINISH", { 3, 9, 10, 8, 14, 0, 0.5, 100, 2, 30, 15000, 200, 3500, 120, 9000, -0.5 } },
    { "BUS PUNCH", { 10, 24, 48, 16, 12, 0, -2, 100, 1, 35, 12000, 200, 3500, 120, 8000, -0.5 } },
    { "ANALOG BUS WARMTH", { 8, 46, 22, 8, 8, 0, 1, 100, 1, 45, 10000, 220, 3000, 120, 7000, -0.5 } },
    { "WIDE & AIRY MIX", { 4, 14, 20, 22, 58, 0, 0.5, 100, 1, 30, 15000, 200, 4000, 140, 10000, -0.5 } },
    { "DENSE & GLUED", { 6, 28, 40, 34, 10, 0, 0, 100, 1, 35, 12000, 180, 3200, 120, 8000, -0.5 } },
    { "DRUM IMPACT", { 14, 30, 66, 22, 16, 0, -2.5, 100, 1, 40, 12000, 160, 3500, 100, 8000, -0.5 } },
    { "KICK WEIGHT", { 44, 26, 50, 6, 0, 0, -4, 100, 1, 40, 9000, 120, 2500, 80, 8000, -0.5 } },
    { "SNARE SNAP", { 0, 24, 58, 22, 30, 0, -2, 100, 1, 35, 13000, 250, 4500, 150, 9000, -0.5 } },
    { "ROOM CRUSH", { 8, 40, 40, 74, 20, 0, 1.9, 55, 1, 40, 10000, 200, 3500, 120, 8000, -0.5 } },
    { "CYMBAL SHIMMER", { 0, 10, 14, 20, 66, 0, 1, 100, 1, 25, 16000, 300, 5000, 200, 11000, -0.5 } },
    { "808 SUB BOOST", { 62, 30, 24, 0, 0, 0, -2.5, 100, 1, 35, 7000, 110, 1800, 60, 8000, -0.5 } },
    { "TIGHT BASS", { 24, 22, 54, 6, 0, 0, -4, 100, 1, 35, 8000, 140, 2200, 80, 8000, -0.5 } },
    { "WARM BASS", { 30, 50, 20, 0, 0, 0, 0, 100, 1, 45, 6500, 130, 2000, 80, 8000, -0.5 } },
    { "GRITTY BASS", { 20, 68, 36, 22, 0, 0, 0.9, 80, 2, 50, 9000, 140, 2400, 90, 8000, -0.5 } },
    { "VOCAL AIR", { 0, 12, 12, 20, 62, 0, 1.5, 100, 1, 30, 16000, 250, 4500, 150, 11000, -0.5 } },
    { "VOCAL PRESENCE", { 0, 18, 30, 30, 36, 0, 0.5, 100, 1, 35, 14000, 250, 3500, 150, 9000, -0.5 } },
    { "INTIMATE VOCAL", { 6, 36, 14, 16, 22, 0, 1.5, 100, 1, 40, 11000, 220, 3200, 150, 8000, -0.5 } },
    { "POP VOCAL SHEEN", { 0, 16, 36, 42, 50, 0, 1, 85, 1, 30, 15000, 250, 4000, 150, 10000, -0.5 } },
    { "SYNTH SHEEN", { 4, 18, 22, 28, 48, 0, 1, 100, 1, 30, 15000, 200, 4000, 140, 10000, -0.5 } },
    { "PAD WIDENER", { 6, 22, 6, 30, 64, 0, 2.5, 100, 1, 30, 13000, 200, 3500, 160, 9000, -0.5 } },
    { "PLUCK PUNCH", { 0, 20, 56, 24, 28, 0, -2, 100, 1, 35, 14000, 250, 4000, 140, 9000, -0.5 } },
    { "WARM KEYS", { 8, 40, 12, 8, 14, 0, 1.5, 100, 1, 40, 10500, 220, 3200, 130, 7500, -0.5 } },
    { "GUITAR BODY", { 16, 28, 32, 14, 12, 0, -1, 100, 1, 40, 11000, 200, 3200, 120, 8000, -0.5 } },
    { "ACOUSTIC SPARKLE", { 4, 10, 18, 20, 52, 0, 0.5, 100, 1, 25, 16000, 250, 4500, 140, 10500, -0.5 } },
    { "MULTIBAND SMASH", { 6, 20, 30, 92, 28, 0, 2.7, 50, 2, 35, 13000, 200, 3500, 120, 9000, -0.5 } },
    { "LO-FI TAPE", { 8, 78, 20, 14, 0, 0, 3.5, 100, 1, 60, 4800, 220, 3000, 120, 6000, -0.5 } },
    { "GLITTER", { 0, 8, 18, 34, 92, 0, 1.6, 70, 2, 25, 18000, 300, 5500, 200, 12000, -0.5 } },
    { "MAX ORVEX", { 40, 60, 70, 60, 60, 0, 1.1, 65, 2, 40, 12000, 180, 3500, 120, 8500, -0.5 } },
};
// clang-format on

const ParameterSpec& specOf (const juce::String& id)
{
    // Compares the text of the ids, not the pointers, so an id built at run time finds its entry
    // as well as a literal does.
    for (const auto& spec : parameterSpecs)
        if (id == spec.id)
            return spec;
    // A mistyped id ends the test with an exception; a made-up fallback entry would let the
    // comparison go on with a wrong step or default.
    throw std::invalid_argument ("no parameter " + id.toStdString());
}

/** True when the parameter's plain value lies on the same step of its range as the expected value. */
::testing::AssertionResult holds (OrvexAudioProcessor& p, const char* id, double expected)
{
    // The stored value is a float, and widening it keeps its rounding error: -0.3 does not come
    // back as exactly the double -0.3. That is why the comparison below needs a tolerance.
    const double actual = rawParameter (p, id);
    // With a step of 0.01 the value may be off by 0.005, with a step of 1 by 0.5. A NaN fails
    // here, since any comparison with it is false.
    if (std::abs (actual - expected) <= 0.5 * specOf (id).interval)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << id << " is " << actual << ", expected " << expected;
}

/** Sets every parameter (bypass included) away from its default: to the end of its range farther from it. */
void moveEverythingAwayFromDefaults (OrvexAudioProcessor& p)
{
    // Bypass is in the table too and ends at 1, its far end from 0. Tests that need it off, or
    // need a particular value, set it again after this call.
    for (const auto& spec : parameterSpecs)
    {
        // Two examples: tapeBias lies 35 above its low end and 65 below its high end, so it goes
        // to 100; tapeRolloff lies 10000 above and 8000 below, so it goes to 2000. A default in
        // the middle, like the 0 of inputGain between -12 and 12, takes the low end because the
        // comparison is strict.
        const double far = (spec.defaultValue - spec.low < spec.high - spec.defaultValue) ? spec.high : spec.low;
        setParameter (p, spec.id, (float) far);
    }
}

// Hands back a copy made while the lock is held, so a test can keep it and compare it later with
// the list as it is then, without holding the lock itself.
juce::StringArray recentNotes()
{
    const juce::ScopedLock lock (Kelvoran::Diag::sessionState().lock);
    return Kelvoran::Diag::sessionState().lastNoted;
}

/** Counts the host notifications per parameter index. */
struct NotificationCounter : juce::AudioProcessorListener
{
    // The map creates a missing entry as 0 before the increment, so no index has to be registered
    // beforehand.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    // Empty, but required: the base class declares it pure virtual, and without it the counter
    // could not be instantiated.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Keyed by parameter index. Reading an index that had no notification yields 0, which is what
    // the checks for bypass rely on.
    std::map<int, int> changes;
};

// The id must be one the processor has: getParameter returns a null pointer for an unknown one,
// and the result is dereferenced unchecked.
int indexOf (OrvexAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getParameter (id)->getParameterIndex();
}

// Spells the path out instead of asking getUserPresetFolder, so that the test of typed names can
// check the one against the other. It only builds the path and creates nothing on disk.
juce::File presetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Kelvoran Audio/ORVEX/Presets");
}

/** A preset folder that is empty at the start of each test. */
class UserPresetFiles : public ::testing::Test
{
protected:
    // Deletes first, so that files left by a run that was killed before its TearDown cannot enter
    // the directory counts. Whatever lies in this folder beforehand is lost. The folder has to
    // exist afterwards because some tests place pipes and links in it directly.
    void SetUp() override
    {
        presetFolder().deleteRecursively();
        presetFolder().createDirectory();
    }
    void TearDown() override { presetFolder().deleteRecursively(); }

    // Names a file in the folder without creating it, so it serves both for files to be written
    // and for ones that are meant to be missing.
    static juce::File preset (const juce::String& fileName) { return presetFolder().getChildFile (fileName); }

    /** The parameter values of a processor after a preset was loaded into it, keyed by id. */
    static std::map<juce::String, float> valuesOf (OrvexAudioProcessor& p)
    {
        std::map<juce::String, float> values;
        for (const auto& spec : parameterSpecs)
            values[spec.id] = rawParameter (p, spec.id);
        return values;
    }

    /** Writes a preset document with the given PARAM elements (id, value text) and root tag. */
    static juce::File writeDocument (const juce::String& fileName, std::initializer_list<std::pair<const char*, const char*>> params,
                                     const juce::String& root = "PARAMETERS", const juce::String& presetName = "WHATEVER")
    {
        // Root, preset name, ids and values go into the text as they are, without XML escaping.
        // That lets a test write values such as "nan" or an empty text, but a quote or an
        // ampersand in an argument would break the document.
        juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " presetName=\"" + presetName + "\">\n";
        for (const auto& [id, value] : params)
            text << "  <PARAM id=\"" << id << "\" value=\"" << value << "\"/>\n";
        text << "</" << root << ">\n";

        // A failed write is reported with EXPECT because ASSERT returns without a value and cannot
        // be used in a function that returns a file. The calling test therefore goes on after such
        // a failure.
        const auto file = preset (fileName);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }
};

//==================================================================================================
TEST (FactoryPresetLoad, EveryPresetSetsExactlyItsRowAndNeverTouchesBypass)
{
    // The loop below indexes the rows up to 32, so a table of another length has to stop the test
    // before it reads a row that does not exist.
    ASSERT_EQ ((int) std::size (factoryRows), 33);
    OrvexAudioProcessor p;

    for (int index = 0; index < 33; ++index)
    {
        const auto& row = factoryRows[index];
        SCOPED_TRACE (row.name);

        // From a state far from every default, so that each value must come from the reset or the row.
        moveEverythingAwayFromDefaults (p);
        // Alternates between on and off, and is set after the move above, which leaves bypass on.
        // Were it on for each row, a load that switched it on would go unnoticed.
        const bool bypassOn = index % 2 == 0;
        setParameter (p, "bypass", bypassOn ? 1.0f : 0.0f);
        // Gives the processor a file to forget: a factory preset comes from no file, and the check
        // for an empty File after the load would prove nothing if it had been empty all along.
        p.currentPresetFile = presetFolder().getChildFile ("Earlier.orvex");

        p.loadFactoryPreset (index);

        for (size_t column = 0; column < rowIds.size(); ++column)
            EXPECT_TRUE (holds (p, rowIds[column], row.values[column]));
        // Exact comparison is possible here because bypass is 0 or 1, and both are exact as
        // floats.
        EXPECT_EQ (rawParameter (p, "bypass"), bypassOn ? 1.0f : 0.0f);
        EXPECT_EQ (p.currentPresetName, row.name);
        EXPECT_EQ (p.currentPresetFile, juce::File());
        EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), row.name);
    }
}

TEST (FactoryPresetLoad, NotifiesTheHostOfEachValueTwiceAndOfBypassNever)
{
    OrvexAudioProcessor p;
    NotificationCounter counter;
    p.addListener (&counter);

    // The processor is new, so it stands at its defaults, and this row repeats some of them, such
    // as inputGain 0 and tapeRolloff 12000. Two notifications are expected even for those, so
    // neither the reset nor the row may skip a value that is unchanged.
    p.loadFactoryPreset (32);
    // The counter is declared after the processor and is destroyed before it, so it has to be
    // taken off the listener list while it still exists.
    p.removeListener (&counter);

    for (const auto& spec : parameterSpecs)
    {
        const int expected = juce::String (spec.id) == "bypass" ? 0 : 2; // the reset, then the row
        EXPECT_EQ (counter.changes[indexOf (p, spec.id)], expected) << spec.id;
    }
}

TEST (FactoryPresetLoad, IndicesOutsideTheTableChangeNothing)
{
    OrvexAudioProcessor p;
    p.loadFactoryPreset (6);
    // The preset itself sets punch to 48 and the default is 0. With 77, a refused index that still
    // ran the reset, or loaded some row, would show.
    setParameter (p, "punch", 77.0f);
    const auto notesBefore = recentNotes();

    // Both neighbours of the valid range 0 to 32, a value far above it, and the smallest int,
    // which a check using negation or subtraction could get wrong.
    for (const int index : { -1, 33, 1000, std::numeric_limits<int>::min() })
    {
        p.loadFactoryPreset (index);
        EXPECT_TRUE (holds (p, "punch", 77.0)) << index;
        EXPECT_TRUE (holds (p, "xLowFreq", 200.0)) << index;
        EXPECT_EQ (p.currentPresetName, "BUS PUNCH") << index;
        EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "BUS PUNCH") << index;
    }
    EXPECT_EQ (recentNotes(), notesBefore) << "no note for a preset that was not loaded";
}

TEST (FactoryPresetLoad, LeavesANoteNamingThePreset)
{
    OrvexAudioProcessor p;
    p.loadFactoryPreset (30);

    const auto notes = recentNotes();
    ASSERT_FALSE (notes.isEmpty());
    // Looks at the last entry, where the newest note is expected, and only at its end, so whatever
    // precedes the bracketed tag does not matter.
    EXPECT_TRUE (notes[notes.size() - 1].endsWith ("[orvex] preset LO-FI TAPE")) << notes[notes.size() - 1];
}

TEST (FactoryPresetLoad, TheOversamplingFactorAndLatencyFollowAfterTheAsynchronousUpdate)
{
    OrvexAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getLatencySamples(), 0);

    p.loadFactoryPreset (2); // "WARM MASTER": 4x HQ
    // The request is visible as soon as the load returns, while the factor in use and the latency
    // are checked only after the message loop has run the pending update.
    EXPECT_EQ (Access::requested (p), 2);
    ASSERT_TRUE (pumpUntil ([&] { return !p.isUpdatePending(); }, 10000));
    EXPECT_EQ (Access::active (p), 2);
    // The latency depends on the factor: 0 samples at the default setting, 31 at setting 1 and 38
    // at setting 2. Changing the oversampling filters means changing these numbers here and in the
    // user preset test below.
    EXPECT_EQ (p.getLatencySamples(), 38);

    // Goes from 4x down to 2x, so the switch is also covered from a factor already in use, not
    // only from the initial state.
    p.loadFactoryPreset (6); // "BUS PUNCH": 2x
    ASSERT_TRUE (pumpUntil ([&] { return !p.isUpdatePending(); }, 10000));
    EXPECT_EQ (p.getLatencySamples(), 31);
}

TEST (ParameterSetting, LimitsValuesToTheRangeAndIgnoresUnknownIdsAndNonFiniteValues)
{
    OrvexAudioProcessor p;

    // Above the range, so the value ends at the upper limit of 500; the next one lies below its
    // range and ends at -12. Both limits are exact floats and can be compared without a tolerance.
    p.setParameterValue ("xLowFreq", 10000.0f);
    EXPECT_EQ (rawParameter (p, "xLowFreq"), 500.0f);
    p.setParameterValue ("outputGain", -40.0f);
    EXPECT_EQ (rawParameter (p, "outputGain"), -12.0f);
    p.setParameterValue ("tapeRolloff", 4804.0f);
    EXPECT_TRUE (holds (p, "tapeRolloff", 4800.0)) << "snapped to its 10 Hz steps";
    // Settings in steps of 1 go to the nearest step: 1.4 becomes 1, not 2.
    p.setParameterValue ("oversampling", 1.4f);
    EXPECT_EQ (rawParameter (p, "oversampling"), 1.0f);

    // No value is checked after these two calls; passing means that they return without an
    // exception or a crash.
    p.setParameterValue ("noSuchParameter", 1.0f);
    p.setParameterValue ("", 1.0f);

    // 40 is neither the default (100) nor an end of the range. A NaN turned into the default, or
    // an infinity limited to 0 or 100, would therefore be noticed.
    p.setParameterValue ("mix", 40.0f);
    for (const float bad :
         { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        p.setParameterValue ("mix", bad);
        EXPECT_TRUE (holds (p, "mix", 40.0)) << bad;
    }
}

TEST (ParameterSetting, ResetPutsEverythingButBypassBackToItsDefault)
{
    OrvexAudioProcessor p;
    // Leaves bypass at 1, which differs from its default of 0; otherwise a reset that included
    // bypass could not be told from one that leaves it out.
    moveEverythingAwayFromDefaults (p);
    p.resetParametersToDefaults();

    for (const auto& spec : parameterSpecs)
    {
        if (juce::String (spec.id) == "bypass")
            EXPECT_EQ (rawParameter (p, spec.id), 1.0f) << "bypass keeps its value";
        else
            EXPECT_TRUE (holds (p, spec.id, spec.defaultValue));
    }
}

//==================================================================================================
TEST_F (UserPresetFiles, SavingWritesTheTreeAsAMultiLineDocumentNamedAfterTheFile)
{
    // Undoes what SetUp created, so the save has to make three levels of folders, not just the
    // last one.
    presetFolder().getParentDirectory().getParentDirectory().deleteRecursively(); // "Kelvoran Audio" and below

    OrvexAudioProcessor p;
    // 61.5 has an exact binary form, so the value read back from the text can be compared as a
    // double without a step's tolerance.
    setParameter (p, "punch", 61.5f);
    setParameter (p, "bypass", 1.0f);
    const auto file = preset ("Bright Lead.orvex");

    ASSERT_TRUE (p.saveUserPreset (file));
    EXPECT_TRUE (file.existsAsFile()) << "the missing folders are created";
    // The name is the file name without its extension, in upper case. The same text is expected in
    // the member, in the tree's property and in the written root element.
    EXPECT_EQ (p.currentPresetName, "BRIGHT LEAD");
    EXPECT_EQ (p.currentPresetFile, file);
    EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "BRIGHT LEAD");

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    // Seventeen PARAM elements on lines of their own, plus the declaration and the root's two
    // tags, make more than 17 lines. A document in the one-line form that a host state uses would
    // stay far below that.
    EXPECT_GT (juce::StringArray::fromLines (text.trim()).size(), 17) << "one line per element";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "BRIGHT LEAD");
    // All 17 parameters are written, bypass among them, although loading a preset ignores that
    // one.
    EXPECT_EQ (xml->getNumChildElements(), 17);
    for (const auto& spec : parameterSpecs)
    {
        const auto* param = xml->getChildByAttribute ("id", spec.id);
        ASSERT_NE (param, nullptr) << spec.id;
        EXPECT_EQ (param->getTagName(), "PARAM");
        EXPECT_TRUE (param->hasAttribute ("value")) << spec.id;
    }
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "punch")->getDoubleAttribute ("value"), 61.5);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "bypass")->getDoubleAttribute ("value"), 1.0);
}

TEST_F (UserPresetFiles, ALoadedPresetBringsBackEveryValueButLeavesBypassAlone)
{
    OrvexAudioProcessor saver;
    saver.loadFactoryPreset (29); // values far from the defaults
    // Each factory row has inputGain 0, which is also its default, so -3.25 can reach the loader
    // only through the file.
    setParameter (saver, "inputGain", -3.25f);
    setParameter (saver, "bypass", 1.0f);
    const auto file = preset ("Smash It.orvex");
    ASSERT_TRUE (saver.saveUserPreset (file));

    OrvexAudioProcessor loader;
    loader.prepareToPlay (48000.0, 256);
    moveEverythingAwayFromDefaults (loader);
    // The file holds bypass on and the loader has it off, so applying the saved value would show
    // both in the parameter and in the count of notifications.
    setParameter (loader, "bypass", 0.0f);
    NotificationCounter counter;
    // Added after the loader was set up, so the counts cover the load alone.
    loader.addListener (&counter);
    const auto notesBefore = recentNotes();

    ASSERT_TRUE (loader.loadUserPreset (file));
    loader.removeListener (&counter);

    // The expected values are those of factory row 29, except inputGain, which was changed to
    // -3.25 before saving.
    for (size_t column = 0; column < rowIds.size(); ++column)
        EXPECT_TRUE (holds (loader, rowIds[column], juce::String (rowIds[column]) == "inputGain" ? -3.25 : factoryRows[29].values[column]));
    EXPECT_EQ (rawParameter (loader, "bypass"), 0.0f);
    EXPECT_EQ (counter.changes[indexOf (loader, "bypass")], 0);
    EXPECT_EQ (counter.changes[indexOf (loader, "oversampling")], 2) << "reset, then loaded, each notified";
    EXPECT_EQ (loader.currentPresetName, "SMASH IT");
    EXPECT_EQ (loader.currentPresetFile, file);
    EXPECT_EQ (loader.parameters.state.getProperty ("presetName").toString(), "SMASH IT");
    EXPECT_EQ (recentNotes(), notesBefore) << "a user preset leaves no note";

    // "MULTIBAND SMASH" runs at 4x: the factor follows once the message thread has switched it.
    ASSERT_TRUE (pumpUntil ([&] { return !loader.isUpdatePending(); }, 10000));
    // 38 samples is the latency of setting 2. The file therefore brings back the processing factor
    // as well as the parameter's value.
    EXPECT_EQ (loader.getLatencySamples(), 38);
}

TEST_F (UserPresetFiles, OverwritingReplacesThatVeryFileAndNoFileOfAnotherLetterCase)
{
    OrvexAudioProcessor p;
    setParameter (p, "air", 10.0f);
    ASSERT_TRUE (p.saveUserPreset (preset ("My Sound.orvex")));

    setParameter (p, "air", 20.0f);
    ASSERT_TRUE (p.saveUserPreset (preset ("My Sound.orvex")));

    // The search covers folders and hidden entries too, so a temporary file of any name would
    // raise the count.
    auto files = presetFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ (files.size(), 1) << "no second file and no temporary file left behind";
    EXPECT_EQ (files[0].getFileName(), "My Sound.orvex");

    // A name that differs only in letter case is another file: nobody confirmed replacing
    // "My Sound.orvex", so it keeps its content (the editor asks before it names an existing file).
    setParameter (p, "air", 30.0f);
    // Needs a file system that tells upper and lower case apart. On one that does not, both names
    // mean the same file, and the count of two below cannot be met.
    ASSERT_TRUE (p.saveUserPreset (preset ("my sound.ORVEX")));
    EXPECT_EQ (p.currentPresetFile, preset ("my sound.ORVEX"));
    EXPECT_EQ (p.currentPresetName, "MY SOUND");

    files = presetFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    EXPECT_EQ (files.size(), 2);

    // Reads both files through a second processor, so the values 20 and 30 must come from disk and
    // not from what the saving processor still holds.
    OrvexAudioProcessor loader;
    ASSERT_TRUE (loader.loadUserPreset (preset ("My Sound.orvex")));
    EXPECT_TRUE (holds (loader, "air", 20.0));
    ASSERT_TRUE (loader.loadUserPreset (preset ("my sound.ORVEX")));
    EXPECT_TRUE (holds (loader, "air", 30.0));
}

TEST_F (UserPresetFiles, AFailedSaveKeepsTheCurrentPresetAndLosesNothing)
{
    OrvexAudioProcessor p;
    p.loadFactoryPreset (6);
    // The log keeps growing during a run. Remembering its length lets the checks at the end look
    // just at the text added by this test's saves.
    const auto logBefore = diagnosticsLog().length();

    // The folder cannot be created: a file stands where it should be.
    const auto blocker = presetFolder().getChildFile ("Blocked");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    EXPECT_FALSE (p.saveUserPreset (blocker.getChildFile ("Inside.orvex")));
    EXPECT_EQ (p.currentPresetName, "BUS PUNCH");
    // Still empty because the preset in use is a factory preset; a failed save must not attach the
    // file it could not write.
    EXPECT_EQ (p.currentPresetFile, juce::File());
    EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "BUS PUNCH");
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");

    // The file cannot be replaced: a folder with content has its name.
    ASSERT_TRUE (p.saveUserPreset (preset ("Kept.orvex")));
    const auto occupied = preset ("Occupied.orvex");
    ASSERT_TRUE (occupied.createDirectory().wasOk());
    ASSERT_TRUE (occupied.getChildFile ("content.txt").replaceWithText ("precious"));
    EXPECT_FALSE (p.saveUserPreset (occupied));
    EXPECT_EQ (p.currentPresetName, "KEPT");
    EXPECT_EQ (p.currentPresetFile, preset ("Kept.orvex"));
    EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "KEPT");
    EXPECT_EQ (occupied.getChildFile ("content.txt").loadFileAsString(), "precious");

    // Entries of that name that are no regular file are never replaced, even when the framework's
    // write could take their place: an empty folder, a pipe, a link to a folder.
    const auto emptyFolder = preset ("Empty.orvex");
    ASSERT_TRUE (emptyFolder.createDirectory().wasOk());
    const auto pipe = preset ("Pipe.orvex");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folderLink = preset ("Link.orvex");
    ASSERT_EQ (::symlink (emptyFolder.getFullPathName().toRawUTF8(), folderLink.getFullPathName().toRawUTF8()), 0);
    // The state is checked after each entry, so a failure names the kind of entry that disturbed
    // it.
    for (const auto& entry : { emptyFolder, pipe, folderLink })
    {
        EXPECT_FALSE (p.saveUserPreset (entry)) << entry.getFileName();
        EXPECT_EQ (p.currentPresetName, "KEPT");
        EXPECT_EQ (p.currentPresetFile, preset ("Kept.orvex"));
        EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "KEPT");
    }
    EXPECT_TRUE (emptyFolder.isDirectory());
    EXPECT_TRUE (isRegularFile (preset ("Kept.orvex")));

    // The disk takes only part of the document (a file-size limit stands in for a full disk): the
    // preset keeps its earlier content, and the list shows nothing new.
    const auto keptContent = preset ("Kept.orvex").loadFileAsString();
    // Makes sure that the limit of 400 bytes falls inside the document. Were the text shorter than
    // the limit, the save would succeed and no partial write would be tested.
    ASSERT_GT (keptContent.getNumBytesAsUTF8(), 600u);
    // Changes a value so that a new document, had it got through, would differ from the content
    // remembered above.
    setParameter (p, "air", 55.0f);
    {
        FileSizeLimit limit (400);
        EXPECT_FALSE (p.saveUserPreset (preset ("Kept.orvex")));
    }
    EXPECT_EQ (p.currentPresetName, "KEPT");
    EXPECT_EQ (p.currentPresetFile, preset ("Kept.orvex"));
    EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "KEPT");
    EXPECT_EQ (preset ("Kept.orvex").loadFileAsString(), keptContent);
    // Also covers the other entries: a folder, a pipe or a link to a folder is not listed, even
    // though its name ends like a preset's.
    EXPECT_EQ (findUserPresetFiles (presetFolder()), juce::Array<juce::File>{ preset ("Kept.orvex") });

    struct stat info = {};
    // lstat looks at the entry itself without opening it. Opening a pipe to check it could wait
    // for the other end.
    EXPECT_TRUE (::lstat (pipe.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));
    EXPECT_TRUE (folderLink.isSymbolicLink());

    const auto remaining = presetFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    // The search does not go into subfolders, so content.txt inside Occupied.orvex is not counted.
    EXPECT_EQ (remaining.size(), 6) << "Blocked, Kept.orvex, Occupied.orvex, Empty.orvex, Pipe.orvex, Link.orvex; no temporary file left";

    const auto log = diagnosticsLog().substring (logBefore);
    // The log names just the file, not its path, so the two refusals can be told apart by name:
    // the missing parent folder here and the wrong kind of entry in the loop below.
    EXPECT_TRUE (log.contains ("WARN   saveUserPreset Inside.orvex: could not create the folder")) << log;
    for (const auto* name : { "Occupied.orvex", "Empty.orvex", "Pipe.orvex", "Link.orvex" })
        EXPECT_TRUE (log.contains ("WARN   saveUserPreset " + juce::String (name) + ": not a regular file")) << name << "\n" << log;
}

TEST_F (UserPresetFiles, ASaveThatTheProcessDoesNotSurviveLeavesThePresetAndTheListAsTheyWere)
{
    // The child process is a fresh run of this test (not a copy of a process with threads).
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // The child's diagnostics files go apart, beside the preset folder (the child removes nothing).
    const auto logs = presetFolder().getSiblingFile ("Child Logs");
    // The child writes this document again with the same text, so the content the parent remembers
    // next still matches when the child begins its save.
    const auto kept = writeDocument ("Kept.orvex", { { "air", "12" }, { "punch", "34" } });
    const auto keptContent = kept.loadFileAsString();

    // The process ends in the middle of the write, as it does on reaching its file-size limit.
    EXPECT_EXIT (
        {
            setenv ("KELVORAN_LOG_FOLDER", logs.getFullPathName().toRawUTF8(), 1);
            OrvexAudioProcessor child;
            setParameter (child, "air", 55.0f);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 0;
            setrlimit (RLIMIT_CORE, &limit);
            getrlimit (RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 400;
            setrlimit (RLIMIT_FSIZE, &limit);
            std::signal (SIGXFSZ, SIG_DFL);
            child.saveUserPreset (kept);
            std::_Exit (0);
        },
        ::testing::KilledBySignal (SIGXFSZ), "");

    // The child's save aimed at this very file, so unchanged content means that the new document
    // was being written somewhere else when the process ended.
    EXPECT_EQ (kept.loadFileAsString(), keptContent);
    EXPECT_EQ (findUserPresetFiles (presetFolder()), juce::Array<juce::File>{ kept });

    // What the write had begun is there, under a name that is no preset's.
    const auto entries = presetFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ (entries.size(), 2);
    // A directory search promises no order, so the leftover is found as the entry that is not the
    // preset.
    const auto leftover = entries[0] == kept ? entries[1] : entries[0];
    EXPECT_TRUE (leftover.getFileName().startsWithChar ('.')) << leftover.getFileName();
    EXPECT_FALSE (hasPresetExtension (leftover)) << leftover.getFileName();
    // The write fills the file up to the limit, and the signal comes with the attempt to go beyond
    // it. The size is therefore the limit itself, which also shows that the process ended during
    // the document.
    EXPECT_EQ (leftover.getSize(), 400);
    // TearDown deletes just the preset folder, so this sibling has to be removed here.
    logs.deleteRecursively();
}

TEST_F (UserPresetFiles, ANameOfSixtyFourByteCharactersIsSavedAndListed)
{
    // The longest name the dialog takes, in characters that are four bytes each in the file name.
    const auto name = sanitisePresetName (juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), 70));
    // Seventy characters go in and 60 remain. At four bytes each that is 240 bytes, 246 with
    // ".orvex". A name on common Linux file systems holds 255 bytes, so a temporary name that
    // added more than 9 bytes to this one could not be created.
    ASSERT_EQ (name.length(), 60);
    const auto file = preset (name + presetFileExtension);

    OrvexAudioProcessor p;
    setParameter (p, "air", 33.0f);
    ASSERT_TRUE (p.saveUserPreset (file));
    EXPECT_EQ (findUserPresetFiles (presetFolder()), juce::Array<juce::File>{ file });

    OrvexAudioProcessor loader;
    ASSERT_TRUE (loader.loadUserPreset (file));
    EXPECT_TRUE (holds (loader, "air", 33.0));
    EXPECT_EQ (loader.currentPresetName, name.toUpperCase());
}

TEST_F (UserPresetFiles, APipeIsRefusedAtOnceAndALinkToAPresetLoads)
{
    OrvexAudioProcessor p;
    setParameter (p, "punch", 44.0f);
    ASSERT_TRUE (p.saveUserPreset (preset ("Current.orvex")));
    const auto pipe = preset ("Pipe.orvex");
    // Nobody has the pipe open for writing, so an ordinary open for reading would block. A load
    // that opens first and examines the entry afterwards would hang here.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Should the load wait in the pipe's open for a writer, this thread becomes one after a while,
    // so the test ends and fails instead of hanging.
    std::atomic<bool> loadReturned{ false }, hadToRescue{ false };
    std::thread rescuer (
        [&]
        {
            // Polls every 10 ms for about 5 seconds and stops early once the load has returned, so
            // a passing test loses little time.
            for (int waited = 0; waited < 5000 && !loadReturned; waited += 10)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (loadReturned)
                return;
            // Set before the pipe is opened, so the flag is already true when a waiting load is
            // let go by that open.
            hadToRescue = true;
            // With O_NONBLOCK the open fails at once if nobody is reading, so the helper thread
            // cannot get stuck itself. If the load is waiting, the open releases it, and closing
            // gives it the end of the file.
            if (const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);
        });

    const auto logBefore = diagnosticsLog().length();
    const auto loaded = p.loadUserPreset (pipe);
    // Stored and joined before the checks. A thread that is still joinable when its object is
    // destroyed terminates the program, so no ASSERT that might return belongs between its start
    // and the join.
    loadReturned = true;
    rescuer.join();

    EXPECT_FALSE (hadToRescue) << "the load waited in the pipe";
    EXPECT_FALSE (loaded);
    EXPECT_TRUE (holds (p, "punch", 44.0));
    EXPECT_EQ (p.currentPresetName, "CURRENT");
    EXPECT_EQ (p.currentPresetFile, preset ("Current.orvex"));
    EXPECT_TRUE (diagnosticsLog().substring (logBefore).contains ("WARN   loadUserPreset Pipe.orvex: not a regular file"));

    // A link to a preset file is a preset file: it loads, under the link's own name.
    setParameter (p, "punch", 10.0f);
    const auto link = preset ("Shortcut.orvex");
    // The link holds the full path of its target, so it does not depend on the working directory.
    ASSERT_EQ (::symlink (preset ("Current.orvex").getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (p.loadUserPreset (link));
    EXPECT_TRUE (holds (p, "punch", 44.0));
    // Name and file are those of the link. A later save under the current file would thus be aimed
    // at "Shortcut.orvex", not at the name it points to.
    EXPECT_EQ (p.currentPresetName, "SHORTCUT");
    EXPECT_EQ (p.currentPresetFile, link);
}

TEST_F (UserPresetFiles, AFailedFirstSaveLeavesTheTreeWithoutAPresetName)
{
    OrvexAudioProcessor p;
    // A new processor reports the name "INIT" but has no such property in its tree. The failed
    // save must restore that absence, not leave an empty or a default text.
    ASSERT_FALSE (p.parameters.state.hasProperty ("presetName"));

    const auto blocker = presetFolder().getChildFile ("Blocked");
    ASSERT_TRUE (blocker.replaceWithText (""));
    EXPECT_FALSE (p.saveUserPreset (blocker.getChildFile ("X.orvex")));

    EXPECT_EQ (p.currentPresetName, "INIT");
    EXPECT_FALSE (p.parameters.state.hasProperty ("presetName")) << "the next saved state is what it was before";
}

TEST_F (UserPresetFiles, TypedNamesNeverLeadOutsideThePresetFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto filesOutsideLogs = [&home]
    {
        juce::StringArray paths;
        // Walks through the whole home folder, so a file that went astray anywhere in it is found,
        // not just one beside the presets. Entries under .config are left out so that logs written
        // between the two listings do not count as strays.
        for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFiles))
            if (!entry.getFile().isAChildOf (home.getChildFile (".config")))
                paths.add (entry.getFile().getFullPathName());
        paths.sort (false);
        return paths;
    };
    const auto before = filesOutsideLogs();

    OrvexAudioProcessor p;
    const char* typed[] = {
        "../../escaped", "..", "~root", "~/home-file", "/tmp/absolute", "a/../../b", "..\\..\\win", ".hidden", "sub/dir"
    };
    int saved = 0;
    // Covers parent steps with both kinds of slash, home shortcuts, an absolute path, a hidden
    // name and a subfolder. Each one is cleaned and joined to the folder in the way the test
    // expects a name from the editor to be.
    for (const auto* text : typed)
    {
        const auto name = sanitisePresetName (text);
        if (name.isEmpty())
            continue; // the editor asks again

        const auto file = getUserPresetFolder().getChildFile (name + presetFileExtension);
        ASSERT_TRUE (p.saveUserPreset (file)) << text;
        EXPECT_EQ (file.getParentDirectory(), presetFolder()) << text;
        ++saved;
    }

    const auto after = filesOutsideLogs();
    int added = 0;
    for (const auto& path : after)
    {
        if (before.contains (path))
            continue;
        ++added;
        EXPECT_EQ (juce::File (path).getParentDirectory(), presetFolder()) << path;
    }
    // Equal counts mean one new file for each save. Two texts cleaned to the same name would
    // overwrite each other and make the count too small; a temporary file left behind would make
    // it too large.
    EXPECT_EQ (added, saved);
    // /tmp lies outside the home folder listed above, so the absolute path needs a check of its
    // own.
    EXPECT_FALSE (juce::File ("/tmp/absolute.orvex").exists());
}

//==================================================================================================
TEST_F (UserPresetFiles, DamagedFilesAreRefusedLoggedAndChangeNothing)
{
    const auto big = preset ("Huge.orvex");
    {
        // The stream lives in its own block, so the file is flushed and closed before a load reads
        // it.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        out << "<PARAMETERS>";
        // Each element is 27 bytes long, so 60000 of them make about 1.6 MB. The document is well
        // formed, and thus its size is what should get it refused; if it were loaded, mix would
        // become 1.
        for (int i = 0; i < 60000; ++i)
            out << "<PARAM id=\"mix\" value=\"1\"/>";
        out << "</PARAMETERS>";
    }
    preset ("A Folder.orvex").createDirectory();
    {
        juce::FileOutputStream out (preset ("Binary.orvex"));
        const unsigned char bytes[] = { 0x00, 0xff, 0xfe, 0x3c, 0x00, 0x80, 0x81, 0x3e };
        out.write (bytes, sizeof (bytes));
    }

    struct Case
    {
        const char* what;
        juce::File file;
    };
    // The functions in this table run while it is initialised, so the files are on disk before the
    // first load. A new case needs a file name of its own, since the log check searches for that
    // name.
    const Case cases[] = {
        { "missing", preset ("Missing.orvex") },
        { "empty",
          []
          {
              auto f = preset ("Empty.orvex");
              f.create();
              return f;
          }() },
        { "plain text",
          []
          {
              auto f = preset ("Text.orvex");
              f.replaceWithText ("punch = 50");
              return f;
          }() },
        { "binary", preset ("Binary.orvex") },
        { "cut short",
          []
          {
              auto f = preset ("Cut.orvex");
              f.replaceWithText ("<PARAMETERS><PARAM id=\"punch\" value=\"5");
              return f;
          }() },
        // JUCE's XML reader takes a text that ends inside the root's tag for an empty root.
        { "cut short in the root's tag",
          []
          {
              auto f = preset ("Cut In Root.orvex");
              // The text breaks off after the root's attribute and before its closing bracket.
              // Taken for an empty root, it would count as a preset without values and reset the
              // parameters.
              f.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS presetName=\"CUT\"");
              return f;
          }() },
        { "another root", writeDocument ("Other.orvex", { { "punch", "50" } }, "PRESET") },
        { "a longer root", writeDocument ("Longer.orvex", { { "punch", "50" } }, "PARAMETERSX") },
        { "a folder", preset ("A Folder.orvex") },
        { "too large", big },
        // JUCE's XML reader would expand these entities recursively until the stack overflows.
        { "recursive entity",
          []
          {
              auto f = preset ("Entity.orvex");
              f.replaceWithText (
                  "<!DOCTYPE PARAMETERS [<!ENTITY a \"&xa;\">]><PARAMETERS><PARAM id=\"punch\" value=\"&a;\"/></PARAMETERS>");
              return f;
          }() },
        // ... and would read the file a SYSTEM identifier names (any file, a device that never ends).
        { "external entity",
          []
          {
              // The external file gives the entity the value 77. If it were read and the document
              // accepted, punch would move away from 44.
              presetFolder().getChildFile ("outside.dtd").replaceWithText ("<!ENTITY z \"77\">");
              auto f = preset ("External.orvex");
              f.replaceWithText (
                  "<!DOCTYPE PARAMETERS SYSTEM \"outside.dtd\"><PARAMETERS><PARAM id=\"punch\" value=\"&z;\"/></PARAMETERS>");
              return f;
          }() },
        // ... and loops forever on a processing instruction followed by text.
        { "processing instruction",
          []
          {
              auto f = preset ("Instruction.orvex");
              f.replaceWithText ("<?xml version=\"1.0\"?>\n<PARAMETERS><?p?>x<PARAM id=\"punch\" value=\"5\"/></PARAMETERS>");
              return f;
          }() },
        // ... and steps past the end of the text after a character reference cut short.
        { "character reference cut short",
          []
          {
              auto f = preset ("Reference.orvex");
              f.replaceWithText ("<PARAMETERS><PARAM id=\"punch\" value=\"5\"/>&#x");
              return f;
          }() },
        // "\xe0\x81\xad" is a longer form of "m": the name would not come back the same once saved.
        { "a longer UTF-8 form",
          []
          {
              auto f = preset ("Longer Form.orvex");
              const char text[] = "<PARAMETERS><PARAM id=\"punch\" value=\"5\"/><P\xe0\x81\xad/></PARAMETERS>";
              // Written as raw bytes, so that no conversion through a String can change the
              // overlong sequence. One byte is subtracted to leave out the literal's closing zero.
              f.replaceWithData (text, sizeof (text) - 1);
              return f;
          }() },
        // Each nesting level is one more recursion of the reader; no preset nests.
        { "deeply nested",
          []
          {
              auto f = preset ("Nested.orvex");
              f.replaceWithText ("<PARAMETERS>" + juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000) +
                                 "</PARAMETERS>");
              return f;
          }() },
    };

    OrvexAudioProcessor p;
    // 44 and 60 are neither the defaults (0 and 100) nor values used in the damaged files, so both
    // a stray reset and a partly applied document would show.
    setParameter (p, "punch", 44.0f);
    setParameter (p, "mix", 60.0f);
    ASSERT_TRUE (p.saveUserPreset (preset ("Current.orvex")));

    for (const auto& c : cases)
    {
        // Measured anew for each case, so a warning from an earlier file cannot satisfy the check
        // of this one.
        const auto logBefore = diagnosticsLog().length();
        EXPECT_FALSE (p.loadUserPreset (c.file)) << c.what;
        EXPECT_TRUE (holds (p, "punch", 44.0)) << c.what;
        EXPECT_TRUE (holds (p, "mix", 60.0)) << c.what;
        EXPECT_EQ (p.currentPresetName, "CURRENT") << c.what;
        EXPECT_EQ (p.currentPresetFile, preset ("Current.orvex")) << c.what;
        EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "CURRENT") << c.what;

        const auto log = diagnosticsLog().substring (logBefore);
        // Requires the warning and the file's name but leaves the reason open, so the wording of a
        // single reason can change without touching this test.
        EXPECT_TRUE (log.contains ("WARN   loadUserPreset " + c.file.getFileName() + ": ")) << c.what << "\n" << log;
    }
}

TEST_F (UserPresetFiles, MissingValuesTakeTheirDefaultsAndOutOfRangeValuesAreLimited)
{
    const auto file = writeDocument ("Partial.orvex", { { "punch", "250" },
                                                        { "outputGain", "-99" },
                                                        { "oversampling", "7" },
                                                        { "warmth", "abc" },
                                                        { "tapeRolloff", "4804" },
                                                        { "air", "" } });
    // "air" without a value attribute at all, and "luster" without one.
    const auto text = file.loadFileAsString().replace ("<PARAM id=\"air\" value=\"\"/>", "<PARAM id=\"air\"/><PARAM id=\"luster\"/>");
    // The replacement above searches for the element exactly as writeDocument prints it. If that
    // format changes, the search finds nothing, the text stays as it was, and the elements without
    // a value attribute are no longer tested.
    ASSERT_TRUE (file.replaceWithText (text));

    OrvexAudioProcessor p;
    // Puts each parameter at an end of its range first, so a default found after the load comes
    // from the load's reset and not from a new processor.
    moveEverythingAwayFromDefaults (p);
    ASSERT_TRUE (p.loadUserPreset (file));

    // Numbers beyond the range are limited, not dropped: 250 becomes 100, -99 becomes -12 and the
    // setting 7 becomes 2.
    EXPECT_TRUE (holds (p, "punch", 100.0));
    EXPECT_TRUE (holds (p, "outputGain", -12.0));
    EXPECT_TRUE (holds (p, "oversampling", 2.0));
    EXPECT_TRUE (holds (p, "warmth", 0.0)) << "text that is no number: the default";
    EXPECT_TRUE (holds (p, "tapeRolloff", 4800.0));
    for (const char* id :
         { "air", "luster", "subBoost", "mix", "tapeBias", "xLowFreq", "xHighFreq", "widthBassMono", "airFreq", "outCeiling", "inputGain" })
        EXPECT_TRUE (holds (p, id, specOf (id).defaultValue)) << "missing, so back at its default";
    // The 1 comes from moveEverythingAwayFromDefaults. The document has no bypass element, and its
    // absence must not reset the parameter the way it does the others.
    EXPECT_EQ (rawParameter (p, "bypass"), 1.0f);
    EXPECT_EQ (p.currentPresetName, "PARTIAL");
}

TEST_F (UserPresetFiles, NonFiniteValuesKeepTheirDefaultsAndAreLoggedOnce)
{
    const auto file = writeDocument ("Broken Numbers.orvex", { { "mix", "nan" },
                                                               { "punch", "inf" },
                                                               { "outCeiling", "-inf" },
                                                               { "xLowFreq", "1e39" },
                                                               { "air", "42" },
                                                               { "tapeRolloff", "4e00000012345" },
                                                               { "tapeBias", "abc" },
                                                               { "widthBassMono", "" } });
    OrvexAudioProcessor p;
    moveEverythingAwayFromDefaults (p);
    const auto logBefore = diagnosticsLog().length();

    ASSERT_TRUE (p.loadUserPreset (file));
    EXPECT_TRUE (holds (p, "mix", 100.0));
    // The default, not the upper limit: an infinity is rejected before any limiting, unlike the
    // finite 250 of the previous test, which became 100.
    EXPECT_TRUE (holds (p, "punch", 0.0));
    EXPECT_TRUE (holds (p, "outCeiling", -0.5));
    EXPECT_TRUE (holds (p, "xLowFreq", 200.0)) << "too large for a float: it would turn into an infinity";
    EXPECT_TRUE (holds (p, "tapeRolloff", 12000.0)) << "an exponent too long for JUCE's number reader";
    EXPECT_TRUE (holds (p, "tapeBias", 35.0)) << "a text without a number";
    EXPECT_TRUE (holds (p, "widthBassMono", 120.0)) << "an empty text";
    // A readable value among the broken ones is still applied; one bad element does not spoil the
    // rest of the file.
    EXPECT_TRUE (holds (p, "air", 42.0));
    for (const auto& spec : parameterSpecs)
        EXPECT_TRUE (std::isfinite (rawParameter (p, spec.id))) << spec.id;

    const auto log = diagnosticsLog().substring (logBefore);
    // The names follow the order of parameterSpecs, not that of the document, which begins with
    // mix. Seven of the eight elements are listed; air is left out because its value was accepted.
    const auto line = "WARN   loadUserPreset Broken Numbers.orvex: value not finite, default kept for punch, mix, tapeBias, tapeRolloff, "
                      "xLowFreq, widthBassMono, outCeiling";
    EXPECT_TRUE (log.contains (line)) << log;
    // The first and the last place of the text are the same, so it occurs once in the new part of
    // the log, although seven values were rejected.
    EXPECT_EQ (log.indexOf ("value not finite"), log.lastIndexOf ("value not finite")) << "one line for the file";

    // The processor still sounds and saves finite values.
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    // A sine of amplitude 0.25 that advances 0.05 radians per sample, about 382 Hz at 48 kHz,
    // equal on both channels. The input is finite, so a NaN or an infinity in the output comes
    // from the processing.
    for (int n = 0; n < 512; ++n)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, n, 0.25f * std::sin (0.05f * (float) n));
    // Bypass is still on from the move above. It is switched off so that the block goes through
    // the processing with the loaded values.
    setParameter (p, "bypass", 0.0f);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    EXPECT_TRUE (allFinite (audio));

    juce::MemoryBlock state;
    p.getStateInformation (state);
    EXPECT_FALSE (state.toString().containsIgnoreCase ("nan"));
    EXPECT_FALSE (state.toString().containsIgnoreCase ("inf"));
}

TEST_F (UserPresetFiles, TheFileNameNamesThePresetWhateverTheDocumentSays)
{
    // Root tag in other letter case, a different presetName attribute, a bypass value, any extension case.
    const auto file = writeDocument ("Night Drive.ORVEX", { { "punch", "12" }, { "bypass", "1" } }, "parameters", "DAY DRIVE");

    OrvexAudioProcessor p;
    ASSERT_TRUE (p.loadUserPreset (file));
    EXPECT_TRUE (holds (p, "punch", 12.0));
    EXPECT_EQ (rawParameter (p, "bypass"), 0.0f) << "a preset never switches bypass";
    // The name comes from "Night Drive.ORVEX", so the DAY DRIVE in the document has no effect, and
    // the upper-case extension is cut off like the usual one.
    EXPECT_EQ (p.currentPresetName, "NIGHT DRIVE");
    EXPECT_EQ (p.currentPresetFile, file);
    // The document's root is written in lower case. It is accepted, but the live tree keeps its
    // own type, so states and presets saved later have the usual root.
    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");
}

TEST_F (UserPresetFiles, TheSingleLineDocumentOfAHostStateLoadsAsAPreset)
{
    OrvexAudioProcessor source;
    source.loadFactoryPreset (24);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    // The state block: "VC2!", the text's length (4 bytes), the text, a zero byte.
    ASSERT_GT (state.getSize(), 9u);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9);
    // Confirms that the host state is the one-line form. With line breaks in it, this test would
    // only repeat what loading an ordinary saved preset already covers.
    ASSERT_FALSE (text.containsChar ('\n'));
    const auto file = preset ("From A Project.orvex");
    ASSERT_TRUE (file.replaceWithText (text));

    OrvexAudioProcessor p;
    ASSERT_TRUE (p.loadUserPreset (file));
    for (size_t column = 0; column < rowIds.size(); ++column)
        EXPECT_TRUE (holds (p, rowIds[column], factoryRows[24].values[column]));
    // The state carries the factory preset's name "PAD WIDENER", yet the name of the file wins
    // here as well.
    EXPECT_EQ (p.currentPresetName, "FROM A PROJECT");
}
} // namespace
} // namespace orvex::test
