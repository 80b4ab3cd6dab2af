// The plug-in's state as a DAW keeps it: saved from one instance and given to another, and damaged
// state blocks given back.
#include "HostFixture.h"

namespace orvex::hosttest
{
namespace
{
/** What JUCE's VST3 host keeps for an instance: a "VST3PluginState" document holding, in base64, the
    audio component's state ("IComponent") and the edit controller's ("IEditController"). The
    component's state is Orvex's own block followed by data that JUCE's VST3 client adds. */
struct SavedState
{
    std::unique_ptr<juce::XmlElement> xml;

    juce::MemoryBlock component() const
    {
        juce::MemoryBlock data;
        if (auto* element = xml->getChildByName ("IComponent"))
            data.fromBase64Encoding (element->getAllSubText());
        return data;
    }

    /** A copy whose component state is the given bytes. */
    SavedState withComponent (const juce::MemoryBlock& data) const
    {
        SavedState copy{ std::make_unique<juce::XmlElement> (*xml) };
        auto* element = copy.xml->getChildByName ("IComponent");
        element->deleteAllChildElements();
        element->addTextElement (data.toBase64Encoding());
        return copy;
    }

    juce::MemoryBlock toBlock() const
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }
};

SavedState saveState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    SavedState state{ juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()) };
    EXPECT_NE (state.xml, nullptr);
    if (state.xml == nullptr)
        state.xml = std::make_unique<juce::XmlElement> ("VST3PluginState");
    return state;
}

void restoreState (juce::AudioPluginInstance& instance, const SavedState& state)
{
    const auto block = state.toBlock();
    instance.setStateInformation (block.getData(), (int) block.getSize());
}

/** Orvex's block at the start of a component state: "VC2!", the text's length, the text, a zero. */
size_t orvexBlockSize (const juce::MemoryBlock& component)
{
    if (component.getSize() < 8)
        return 0;
    const auto* bytes = static_cast<const juce::uint8*> (component.getData());
    return 9 + ((size_t) bytes[4] | ((size_t) bytes[5] << 8) | ((size_t) bytes[6] << 16) | ((size_t) bytes[7] << 24));
}

/** Orvex's own document inside a saved state (its parameter tree). */
std::unique_ptr<juce::XmlElement> orvexDocument (const SavedState& state)
{
    const auto component = state.component();
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

/** The state with Orvex's document replaced by the text, JUCE's own data after it kept. */
SavedState withOrvexText (const SavedState& state, const juce::String& text)
{
    const auto component = state.component();
    const auto ours = orvexBlockSize (component);

    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    out.write (static_cast<const char*> (component.getData()) + ours, component.getSize() - ours);
    return state.withComponent (out.getMemoryBlock());
}

juce::String diagnosticsLog()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kelvoran Audio/Logs/diagnostics.log")
        .loadFileAsString();
}

class HostState : public HostedOrvex
{
protected:
    /** The normalised value of every parameter, in host order. */
    static std::vector<float> valuesOf (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;
        for (const auto& id : orvexParameterIds())
            values.push_back (parameter (instance, id).getValue());
        return values;
    }

    /** An instance whose 17 parameters are all away from their defaults. */
    std::unique_ptr<juce::AudioPluginInstance> loadWithSettings()
    {
        auto plugin = load();
        if (plugin == nullptr)
            return nullptr;

        const std::pair<const char*, const char*> settings[] = {
            { "subBoost", "12.5" },   { "warmth", "33" },        { "punch", "78.9" },  { "luster", "1.5" },      { "air", "99" },
            { "inputGain", "-7.25" }, { "outputGain", "3.5" },   { "mix", "42" },      { "oversampling", "4x" }, { "bypass", "on" },
            { "tapeBias", "80" },     { "tapeRolloff", "5430" }, { "xLowFreq", "97" }, { "xHighFreq", "6100" },  { "widthBassMono", "33" },
            { "airFreq", "15000" },   { "outCeiling", "-4.2" },
        };
        for (const auto& [id, text] : settings)
            setValue (*plugin, id, text);

        for (size_t i = 0; i < orvexParameterIds().size(); ++i)
            EXPECT_NE (parameter (*plugin, orvexParameterIds()[i]).getValue(),
                       parameter (*plugin, orvexParameterIds()[i]).getDefaultValue())
                << orvexParameterIds()[i];
        return plugin;
    }
};

//==================================================================================================
TEST_F (HostState, EveryParameterAndThePresetNameTravelToAnotherInstance)
{
    auto first = loadWithSettings();
    ASSERT_NE (first, nullptr);

    // Give the first instance a preset name the way a project would: through a state that carries one.
    const auto named = saveState (*first);
    auto document = orvexDocument (named);
    ASSERT_NE (document, nullptr);
    ASSERT_EQ (document->getTagName(), "PARAMETERS");
    ASSERT_EQ (document->getNumChildElements(), 17);
    document->setAttribute ("presetName", "MY MIX BUS");
    restoreState (*first, withOrvexText (named, document->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())));

    const auto saved = saveState (*first);
    EXPECT_EQ (orvexDocument (saved)->getStringAttribute ("presetName"), "MY MIX BUS");

    auto second = load();
    ASSERT_NE (second, nullptr);
    restoreState (*second, saved);

    const auto expected = valuesOf (*first);
    const auto restored = valuesOf (*second);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1.0e-6f) << orvexParameterIds()[i];

    const auto again = orvexDocument (saveState (*second));
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getStringAttribute ("presetName"), "MY MIX BUS");
    EXPECT_TRUE (again->isEquivalentTo (orvexDocument (saved).get(), false)) << again->toString();

    // The restored oversampling choice (4x) takes effect once the plug-in runs.
    second->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (waitForLatency (*second, 38, 512)) << second->getLatencySamples();
    second->releaseResources();
}

TEST_F (HostState, DamagedStateBlocksChangeNothingAndCrashNothing)
{
    auto plugin = loadWithSettings();
    ASSERT_NE (plugin, nullptr);

    const auto good = saveState (*plugin);
    const auto goodComponent = good.component();
    const auto ours = orvexBlockSize (goodComponent);
    ASSERT_GT (ours, 9u);
    ASSERT_LT (ours, goodComponent.getSize()) << "JUCE's own data follows Orvex's block";

    const auto randomBytes = []
    {
        juce::MemoryBlock block (2048);
        juce::Random random (4711);
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) random.nextInt (256);
        return block;
    }();

    struct Case
    {
        const char* what;
        SavedState state;
    };
    const Case cases[] = {
        { "empty", good.withComponent ({}) },
        { "cut in half", good.withComponent (juce::MemoryBlock (goodComponent.getData(), ours / 2)) },
        { "header only", good.withComponent (juce::MemoryBlock (goodComponent.getData(), 8)) },
        { "random bytes", good.withComponent (randomBytes) },
        { "no XML", withOrvexText (good, "subBoost=1;punch=2") },
        { "another root", withOrvexText (good, "<PRESET><PARAM id=\"punch\" value=\"5\"/></PRESET>") },
        // JUCE's XML reader expands this entity recursively until the stack overflows.
        { "recursive entity", withOrvexText (good, "<!DOCTYPE PARAMETERS [<!ENTITY a \"&xa;\">]><PARAMETERS presetName=\"&a;\"/>") },
        { "deeply nested", withOrvexText (good, "<PARAMETERS>" + juce::String::repeatedString ("<a>", 200000) + "</PARAMETERS>") },
        // ... and loops forever on a processing instruction followed by text.
        { "processing instruction", withOrvexText (good, "<PARAMETERS><?p?>x</PARAMETERS>") },
    };

    const auto valuesBefore = valuesOf (*plugin);
    const auto documentBefore = orvexDocument (good);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto logBefore = diagnosticsLog().length();

        restoreState (*plugin, c.state);

        const auto values = valuesOf (*plugin);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ (values[i], valuesBefore[i]) << orvexParameterIds()[i];

        const auto document = orvexDocument (saveState (*plugin));
        ASSERT_NE (document, nullptr);
        EXPECT_TRUE (document->isEquivalentTo (documentBefore.get(), false)) << document->toString();

        const auto log = diagnosticsLog().substring (logBefore);
        EXPECT_FALSE (log.contains ("ERROR")) << log;
        // JUCE's VST3 client turns an empty component state away itself, so Orvex never sees it;
        // every other damaged block reaches the plug-in and is logged.
        const bool reachesPlugin = c.state.component().getSize() > 0;
        EXPECT_EQ (log.contains ("WARN   setStateInformation: no usable state in a block of "), reachesPlugin) << log;
    }

    // The instance still works afterwards.
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (waitForLatency (*plugin, 38, 512));
    plugin->releaseResources();
}

TEST_F (HostState, NonFiniteValuesInAStateKeepTheirDefaultsAndTheTrackKeepsSounding)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    setValue (*plugin, "punch", "30");

    const auto good = saveState (*plugin);
    auto document = orvexDocument (good);
    ASSERT_NE (document, nullptr);
    for (const auto& [id, text] : { std::pair<const char*, const char*>{ "mix", "nan" }, { "outputGain", "inf" }, { "xLowFreq", "-inf" } })
    {
        auto* param = document->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        param->setAttribute ("value", text);
    }

    const auto logBefore = diagnosticsLog().length();
    restoreState (*plugin, withOrvexText (good, document->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())));

    for (const auto* id : { "mix", "outputGain", "xLowFreq" })
        EXPECT_EQ (parameter (*plugin, id).getValue(), parameter (*plugin, id).getDefaultValue()) << id;
    EXPECT_NE (parameter (*plugin, "punch").getValue(), parameter (*plugin, "punch").getDefaultValue()) << "the rest is restored";

    const auto log = diagnosticsLog().substring (logBefore);
    EXPECT_TRUE (log.contains ("WARN   setStateInformation: value not finite, default kept for outputGain, mix, xLowFreq")) << log;

    // A non-finite mix or gain would turn every sample into NaN, which the plug-in then silences.
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 48000);
    for (int channel = 0; channel < 2; ++channel)
        for (int n = 0; n < audio.getNumSamples(); ++n)
            audio.setSample (channel, n, 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) n / 48000.0f));
    orvex::hostkit::processInBlocks (*plugin, audio, 512);
    plugin->releaseResources();

    EXPECT_TRUE (allFiniteAndBelow (audio, 4.0f));
    EXPECT_GT (audio.getRMSLevel (0, 24000, 24000), 0.05f) << "the track still sounds";

    const auto saved = orvexDocument (saveState (*plugin));
    ASSERT_NE (saved, nullptr);
    for (auto* param : saved->getChildIterator())
        EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << param->toString();
}
} // namespace
} // namespace orvex::hosttest
