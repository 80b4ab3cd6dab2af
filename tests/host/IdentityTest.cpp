// What a host's scanner and its parameter list see of the built plug-in: the module's entry points,
// the factory and its classes, and the parameters with their names, units and defaults.
#include "HostFixture.h"

#include "tools/hostkit/Vst3FactoryInfo.h"

namespace orvex::hosttest
{
namespace
{
constexpr int manyInstances = 0x7FFFFFFF;
constexpr int unicodeFactoryFlag = 16;

TEST (PluginFactory, ExportsTheLinuxModuleEntryPointsAndNamesTheVendor)
{
    const auto info = orvex::hostkit::readVst3Factory (builtBundle());
    ASSERT_TRUE (info.error.isEmpty()) << info.error;

    EXPECT_TRUE (info.exportsGetPluginFactory);
    EXPECT_TRUE (info.exportsModuleEntry);
    EXPECT_TRUE (info.exportsModuleExit);
    EXPECT_FALSE (info.exportsInitDll); // the Windows entry points do not exist on Linux
    EXPECT_FALSE (info.exportsExitDll);

    EXPECT_EQ (info.vendor, "Kelvoran Audio");
    EXPECT_EQ (info.url, "");
    EXPECT_EQ (info.email, "");
    EXPECT_EQ (info.factoryFlags, unicodeFactoryFlag);
}

TEST (PluginFactory, ListsTheAudioComponentAndTheControllerUnderTheProductsIdentity)
{
    const auto info = orvex::hostkit::readVst3Factory (builtBundle());
    ASSERT_TRUE (info.error.isEmpty()) << info.error;
    ASSERT_EQ (info.classes.size(), 2u);

    struct Expected
    {
        const char* category;
        const char* classId; // words ABCDEF01 and the class word, then "Klvo" and "Ox01" in ASCII
    };
    const Expected expected[]{ { "Audio Module Class", "ABCDEF019182FAEB4B6C766F4F783031" },
                               { "Component Controller Class", "ABCDEF011234ABCD4B6C766F4F783031" } };

    for (size_t i = 0; i < 2; ++i)
    {
        const auto& c = info.classes[i];
        SCOPED_TRACE (c.category);
        EXPECT_EQ (c.category, expected[i].category);
        EXPECT_EQ (c.classId, expected[i].classId);
        EXPECT_EQ (c.name, "Orvex");
        EXPECT_EQ (c.vendor, "Kelvoran Audio");
        EXPECT_EQ (c.version, "1.0.0");
        EXPECT_EQ (c.sdkVersion, "VST 3.7.2"); // the SDK that JUCE 7.0.5 bundles
        EXPECT_EQ (c.subCategories, "Fx|Dynamics|Mastering|Distortion");
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_EQ (c.cardinality, manyInstances);
    }
}

TEST (PluginFactory, ScansAsOneStereoEffect)
{
    orvex::hostkit::PluginHost host;
    const auto found = host.describe (builtBundle());
    ASSERT_EQ (found.size(), 1);

    const auto& d = *found.getFirst();
    EXPECT_EQ (d.name, "Orvex");
    EXPECT_EQ (d.manufacturerName, "Kelvoran Audio");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx|Dynamics|Mastering|Distortion");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

class HostParameters : public HostedOrvex
{
};

TEST_F (HostParameters, AreTheSeventeenOfTheLayoutThenTheHostBypass)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
        float normalisedDefault; // worked out from each range by hand
    };
    // The frequency skews put each default at the middle of the control's travel.
    const Expected expected[]{
        { "subBoost", "SUB / WEIGHT", "%", 0.0f },
        { "warmth", "TAPE / DRIVE", "%", 0.0f },
        { "punch", "PUNCH", "%", 0.0f },
        { "luster", "LUSTER", "%", 0.0f },
        { "air", "AIR", "%", 0.0f },
        { "inputGain", "Input Gain", "dB", 0.5f },
        { "outputGain", "Output Gain", "dB", 0.5f },
        { "mix", "Dry / Wet", "%", 1.0f },
        { "oversampling", "Oversampling", "", 0.0f },
        { "bypass", "Bypass", "", 0.0f },
        { "tapeBias", "Tape Bias / Asymmetry", "%", 0.35f },
        { "tapeRolloff", "Tape HF Rolloff", "Hz", 0.5f },
        { "xLowFreq", "Low / Mid Crossover", "Hz", 0.5f },
        { "xHighFreq", "Mid / High Crossover", "Hz", 0.5f },
        { "widthBassMono", "Bass Mono Below", "Hz", 0.5f },
        { "airFreq", "Air Exciter Freq", "Hz", 0.5f },
        { "outCeiling", "Output Ceiling", "dBFS", 5.5f / 6.0f },
    };

    const auto& list = plugin->getParameters();
    ASSERT_EQ (list.size(), 18);

    for (int i = 0; i < 17; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        auto* p = list[i];
        EXPECT_EQ (p, orvex::hostkit::findParameter (*plugin, e.id)) << "host order follows the layout";
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_NEAR (p->getDefaultValue(), e.normalisedDefault, 1.0e-4f);
        EXPECT_NEAR (p->getValue(), e.normalisedDefault, 1.0e-4f) << "a new instance starts at its defaults";
        EXPECT_TRUE (p->isAutomatable());
    }

    // The framework adds a host bypass of its own, because the plug-in names none of its parameters
    // as the bypass parameter.
    EXPECT_EQ (plugin->getBypassParameter(), list[17]);
    EXPECT_NE (list[17], orvex::hostkit::findParameter (*plugin, "bypass"));

    const auto choices = orvex::hostkit::stepNames (*orvex::hostkit::findParameter (*plugin, "oversampling"));
    EXPECT_EQ (choices, juce::StringArray ({ "1x (OFF)", "2x", "4x HQ" }));
}

TEST_F (HostParameters, TypedValuesAreLimitedToTheirRangesAndShownOnTheirSteps)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* id;
        const char* typed;
        const char* shown; // the value text the host then displays
    };
    const Case cases[]{
        { "punch", "80", "80.00" },          { "punch", "12.346", "12.35" }, // steps of 0.01 %
        { "inputGain", "40", "12.00" },                                      // limited to +12 dB
        { "outputGain", "-30", "-12.00" },                                   // and to -12 dB
        { "outCeiling", "3", "0.00" },                                       // the ceiling cannot exceed 0 dBFS
        { "outCeiling", "-9", "-6.00" },                                     // nor go below -6 dBFS
        { "tapeRolloff", "12004", "12000" },                                 // steps of 10 Hz
        { "tapeRolloff", "12006", "12010" }, { "xLowFreq", "200.4", "200" }, // steps of 1 Hz
        { "airFreq", "20000", "16000" },     { "oversampling", "4x", "4x HQ" }, { "oversampling", "1x", "1x (OFF)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + c.typed);
        setValue (*plugin, c.id, c.typed);
        EXPECT_EQ (parameter (*plugin, c.id).getCurrentValueAsText(), c.shown);
    }
}

TEST_F (HostParameters, ATypedTextCountsOnlyWhenItBeginsWithANumber)
{
    // What a host's own value field does with a typed text: JUCE's host asks the plug-in's controller
    // (getParamValueByString) and sets the normalised value it gets back.
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    // Every float parameter away from its default and from the start of its range, so that neither
    // can pass for the value it has.
    std::vector<juce::String> floatIds;
    for (const auto& id : orvexParameterIds())
    {
        if (id == "oversampling" || id == "bypass")
            continue;

        floatIds.push_back (id);
        parameter (*plugin, id).setValueNotifyingHost (0.3f);
    }
    ASSERT_EQ (floatIds.size(), 15u);

    // A text that does not begin with a number gives the value the parameter has now ("\u22125" is a
    // typographic minus and 5).
    const char* const notNumbers[] = { "nan", "nan5", "NaN", "inf", "-inf", "x5", "abc", "abc1", "- 5", "e5", "\u22125", "", "%" };

    for (const auto& id : floatIds)
    {
        auto& p = parameter (*plugin, id);
        const auto now = p.getCurrentValueAsText();

        for (const auto* typed : notNumbers)
        {
            SCOPED_TRACE (id + " typed \"" + juce::String::fromUTF8 (typed) + "\"");
            const auto value = p.getValueForText (juce::String::fromUTF8 (typed));
            ASSERT_TRUE (std::isfinite (value)) << value;
            EXPECT_EQ (p.getText (value, 100), now);
        }
    }

    // A text that begins with a number gives that number, within the range, its unit after it or not.
    const struct
    {
        const char* id;
        const char* typed;
        const char* shown;
    } numbers[]{
        { "punch", "1e3", "100.00" },      { "punch", "-1e3", "0.00" },    { "mix", " 12.5%", "12.50" },
        { "outputGain", "+6 dB", "6.00" }, { "xLowFreq", "250Hz", "250" }, { "outCeiling", "-0.5e1 dBFS", "-5.00" },
    };

    for (const auto& n : numbers)
    {
        SCOPED_TRACE (juce::String (n.id) + " typed \"" + n.typed + "\"");
        auto& p = parameter (*plugin, n.id);
        EXPECT_EQ (p.getText (p.getValueForText (n.typed), 100), n.shown);
    }
}

TEST_F (HostParameters, ATypedTextSetsTheChoiceOrTheSwitchOnlyWhenItNamesAState)
{
    // A host's value field for the oversampling choice and the bypass switch: a text that names a
    // choice (or begins exactly one choice's name) or a state of the switch counts; any other text
    // leaves the value as it is instead of giving the first choice or "Off".
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const struct
    {
        const char* id;
        float now; // normalised value before the text is read
        const char* typed;
        const char* shown;
    } cases[]{
        { "oversampling", 0.5f, "4x", "4x HQ" },
        { "oversampling", 0.5f, " 4X hq ", "4x HQ" },
        { "oversampling", 0.5f, "1x (off)", "1x (OFF)" },
        { "oversampling", 0.5f, "1", "1x (OFF)" },
        { "oversampling", 1.0f, "2", "2x" },
        { "oversampling", 0.5f, "abc", "2x" },
        { "oversampling", 0.5f, "nan", "2x" },
        { "oversampling", 0.5f, "", "2x" },
        { "oversampling", 0.5f, "x", "2x" },
        { "oversampling", 0.5f, "0", "2x" },
        { "oversampling", 1.0f, "4x HQ+", "4x HQ" },
        { "oversampling", 1.0f, "2x HQ", "4x HQ" },
        { "bypass", 1.0f, "abc", "On" },
        { "bypass", 1.0f, "x5", "On" },
        { "bypass", 1.0f, "nan", "On" },
        { "bypass", 1.0f, "", "On" },
        { "bypass", 0.0f, "abc", "Off" },
        { "bypass", 1.0f, "off", "Off" },
        { "bypass", 1.0f, " NO ", "Off" },
        { "bypass", 1.0f, "False", "Off" },
        { "bypass", 1.0f, "0", "Off" },
        { "bypass", 1.0f, "0.4", "Off" },
        { "bypass", 0.0f, "ON", "On" },
        { "bypass", 0.0f, "yes", "On" },
        { "bypass", 0.0f, "true", "On" },
        { "bypass", 0.0f, "1", "On" },
        { "bypass", 0.0f, "5", "On" },
        { "bypass", 0.0f, "0.5", "On" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.now) + " typed \"" + c.typed + "\"");
        auto& p = parameter (*plugin, c.id);
        p.setValueNotifyingHost (c.now);
        EXPECT_EQ (p.getText (p.getValueForText (c.typed), 100), juce::String (c.shown));
    }
}
} // namespace
} // namespace orvex::hosttest
