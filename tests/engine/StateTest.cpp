// The host state in-process: the state block's layout, the round trip of every parameter and the
// preset name, damaged blocks, non-finite values and an exception during a restore.
#include "ProcessorTestSupport.h"

#include "engine/FactoryPresets.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvex::test
{
namespace
{
using Access = OrvexAudioProcessorTestAccess;

// Saves and restores processor states and compares the parameters, the preset name, the
// oversampling and bypass flags and the log. The settings table feeds both sides: tests either set
// its values on a processor and save it, or write them into a hand-made document that
// blockWithText wraps in the binary header. A restore updates the requested oversampling index at
// once but leaves the switch itself to the asynchronous update, so checks of the active index or
// the latency pump the message loop first. Log checks look at the text added since a length noted
// before the restore.
struct Setting
{
    const char* id;
    float value;    // a value away from the default, on the parameter's steps
    float fallback; // the default
};

// clang-format off
const Setting settings[] = {
    { "subBoost", 12.34f, 0.0f },   { "warmth", 56.0f, 0.0f },       { "punch", 78.9f, 0.0f },
    { "luster", 1.5f, 0.0f },       { "air", 99.99f, 0.0f },         { "inputGain", -7.25f, 0.0f },
    { "outputGain", 3.5f, 0.0f },   { "mix", 42.0f, 100.0f },        { "oversampling", 2.0f, 0.0f },
    { "bypass", 1.0f, 0.0f },       { "tapeBias", 80.0f, 35.0f },    { "tapeRolloff", 5430.0f, 12000.0f },
    { "xLowFreq", 97.0f, 200.0f },  { "xHighFreq", 6100.0f, 3500.0f }, { "widthBassMono", 33.0f, 120.0f },
    { "airFreq", 15000.0f, 8000.0f }, { "outCeiling", -4.2f, -0.5f },
};
// clang-format on

juce::MemoryBlock stateOf (OrvexAudioProcessor& p)
{
    // Saving is more than a read: it also brings the parameter tree up to date with the current
    // values, which one test below relies on.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A state block holding the text, laid out as the framework writes it. */
juce::MemoryBlock blockWithText (const juce::String& text)
{
    // JUCE writes integers in little-endian order, so this number becomes the bytes 56 43 32 21 in
    // hex, the text "VC2!".
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length counts UTF-8 bytes, not characters, and leaves out the closing zero. A text of n
    // bytes therefore makes a block of n + 9 bytes.
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** A state document holding every parameter's test value, written by hand; overrides replace the
    text of a value attribute. */
juce::String documentWithSettings (const juce::String& presetName = {}, const std::map<juce::String, juce::String>& overrides = {})
{
    juce::String text = "<PARAMETERS";
    if (presetName.isNotEmpty())
        text << " presetName=\"" << presetName << "\"";
    text << ">";
    for (const auto& s : settings)
    {
        const auto found = overrides.find (s.id);
        // The text goes in without XML escaping. An override can thus close the quotation and add
        // a further attribute, which the bypass case of the non-finite test uses.
        text << "<PARAM id=\"" << s.id << "\" value=\"" << (found != overrides.end() ? found->second : juce::String (s.value)) << "\"/>";
    }
    return text + "</PARAMETERS>";
}

void restore (OrvexAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

//==================================================================================================
TEST (StateBlock, TheBlockIsTheTreeAsSingleLineXmlBehindTheFrameworksHeader)
{
    OrvexAudioProcessor p;
    // A factory preset gives the tree a preset name and values away from the defaults, which the
    // checks on the XML below need.
    p.loadFactoryPreset (13);
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    // Guards the fixed offsets used below: 8 header bytes, at least one byte of text and the
    // closing zero.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Puts the length together byte by byte, lowest first, so the check does not depend on the
    // byte order of the machine.
    const auto length = (size_t) bytes[4] | ((size_t) bytes[5] << 8) | ((size_t) bytes[6] << 16) | ((size_t) bytes[7] << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "ROOM CRUSH");
    EXPECT_EQ (xml->getNumChildElements(), 17);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "luster")->getDoubleAttribute ("value"), 74.0);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "oversampling")->getDoubleAttribute ("value"), 1.0);
}

TEST (StateBlock, ARoundTripRestoresEveryParameterAndThePresetName)
{
    TempFolder folder;
    OrvexAudioProcessor source;
    for (const auto& s : settings)
        setParameter (source, s.id, s.value);
    // Saving a user preset is what names it: the file name without its extension, in capitals. The
    // name then travels in the state.
    ASSERT_TRUE (source.saveUserPreset (folder / "Lead Sheet.orvex"));
    ASSERT_EQ (source.currentPresetName, "LEAD SHEET");

    OrvexAudioProcessor target;
    target.prepareToPlay (48000.0, 512);
    // A file is set beforehand, so that the empty file found after the restore shows that it was
    // cleared and not merely never set.
    target.currentPresetFile = juce::File ("/somewhere/Else.orvex");
    restore (target, stateOf (source));

    for (const auto& s : settings)
        EXPECT_NEAR (rawParameter (target, s.id), s.value, 1.0e-4f * std::max (1.0f, std::abs (s.value))) << s.id;
    EXPECT_EQ (target.currentPresetName, "LEAD SHEET") << "the name of the user preset loaded when the state was saved";
    EXPECT_EQ (target.currentPresetFile, juce::File()) << "but not its file";
    EXPECT_TRUE (Access::bypassEngaged (target));
    // The request and the bypass flag are in place as soon as the restore returns, while the
    // active index follows once the message loop has run.
    EXPECT_EQ (Access::requested (target), 2);

    ASSERT_TRUE (pumpUntil ([&] { return !target.isUpdatePending(); }, 10000));
    EXPECT_EQ (Access::active (target), 2);
    EXPECT_EQ (target.getLatencySamples(), 38);

    // Saved again, the state is the same document.
    EXPECT_EQ (stateOf (target), stateOf (source));
}

TEST (StateBlock, AStateWithoutAPresetNameNamesThePresetInit)
{
    OrvexAudioProcessor p;
    // Starts from a named preset, so that a restore which ignored the absent name would leave the
    // old one standing and fail.
    p.loadFactoryPreset (6);

    OrvexAudioProcessor fresh; // its tree has no presetName yet
    restore (p, stateOf (fresh));

    EXPECT_EQ (p.currentPresetName, "INIT");
    // The property has to be gone from the tree as well, otherwise the next save would write the
    // old preset name back.
    EXPECT_FALSE (p.parameters.state.hasProperty ("presetName"));
    EXPECT_EQ (rawParameter (p, "punch"), 0.0f);
}

// Each row is refused as a whole: parameters, preset name and file stay as they were. The
// requested oversampling index and the bypass flag are still read again from the current
// parameters, and the refusal is logged once.
TEST (StateBlock, DamagedBlocksChangeNothingButStillSyncTheAudioSide)
{
    const auto good = blockWithText (documentWithSettings ("SAVED"));

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const auto bytes = [] (std::initializer_list<int> list)
    {
        juce::MemoryBlock block;
        // append copies the first byte of the int, which is its lowest byte on a little-endian
        // machine.
        for (auto b : list)
            block.append (&b, 1);
        return block;
    };
    const auto withLength = [&good] (juce::uint32 length)
    {
        auto block = good;
        // Overwrites the four length bytes behind the magic and leaves the text intact, so the
        // length alone decides the outcome. 0x80000000 is negative when read as a signed int.
        block.copyFrom (&length, 4, sizeof (length));
        return block;
    };

    const Case cases[] = {
        { "empty", {} },
        { "header only", bytes ({ 'V', 'C', '2', '!', 4, 0, 0, 0 }) },
        { "another magic",
          [&good]
          {
              auto b = good;
              b[0] = 'X';
              return b;
          }() },
        { "zero length", withLength (0) },
        { "negative length", withLength (0x80000000u) },
        { "cut in half", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "no XML", blockWithText ("punch=50;mix=20") },
        { "another root", blockWithText ("<PRESET><PARAM id=\"punch\" value=\"50\"/></PRESET>") },
        { "a longer root", blockWithText ("<PARAMETERSX><PARAM id=\"punch\" value=\"50\"/></PARAMETERSX>") },
        { "random bytes",
          []
          {
              juce::MemoryBlock b (4096);
              // A fixed seed gives the same bytes in each run, so a failure can be repeated.
              juce::Random random (1234);
              for (size_t i = 0; i < b.getSize(); ++i)
                  b[i] = (char) random.nextInt (256);
              return b;
          }() },
        // JUCE's XML reader expands this entity recursively until the stack overflows.
        { "recursive entity", blockWithText ("<!DOCTYPE PARAMETERS [<!ENTITY a \"&xa;\">]><PARAMETERS presetName=\"&a;\"/>") },
        { "deeply nested", blockWithText ("<PARAMETERS>" + juce::String::repeatedString ("<a>", 200000) + "</PARAMETERS>") },
        // ... and loops forever on a processing instruction followed by text.
        { "processing instruction", blockWithText ("<PARAMETERS><?p?>x</PARAMETERS>") },
        // ... and steps past the end of the text after a character reference cut short.
        { "character reference cut short", blockWithText ("<PARAMETERS presetName=\"x\">&#x") },
        // A broken UTF-8 sequence at the end would make readers of the text step past the block.
        { "broken UTF-8",
          []
          {
              auto b = blockWithText ("<PARAMETERS/>");
              // These two bytes replace the "/>" at the end. 0xf4 starts a sequence of four bytes,
              // but just one more byte follows in the block, so a reader that trusts the lead byte
              // would go on past the end.
              b[b.getSize() - 3] = (char) 0xf4;
              b[b.getSize() - 2] = (char) 0xff;
              b.removeSection (b.getSize() - 1, 1); // no closing zero either
              return b;
          }() },
        // "\xc1\xad" is a longer form of "m": the element's name would change on each save and restore.
        { "a longer UTF-8 form",
          []
          {
              const juce::String text ("<PARAMETERS><PxxAM id=\"punch\" value=\"50\"/></PARAMETERS>");
              auto b = blockWithText (text);
              // The text is plain ASCII up to here, so the character index is also the byte index.
              // "xx" stands at 14, which with the 8 header bytes gives 22.
              const auto at = 8 + (size_t) text.indexOf ("xx");
              b[at] = (char) 0xc1;
              b[at + 1] = (char) 0xad;
              return b;
          }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OrvexAudioProcessor p;
        p.loadFactoryPreset (2); // "WARM MASTER": 4x
        const auto file = juce::File ("/presets/Mine.orvex");
        p.currentPresetFile = file;
        // Loading the preset asked for a switch. With that update cancelled, the pending update
        // found after the restore has to come from the restore.
        p.cancelPendingUpdate();

        // Oversampling and bypass move behind the processor's back, so that only the restore's own
        // last steps can bring the audio side in line with them.
        for (const char* id : { "oversampling", "bypass" })
            p.parameters.removeParameterListener (id, &p);
        setParameter (p, "oversampling", 1.0f);
        setParameter (p, "bypass", 1.0f);
        for (const char* id : { "oversampling", "bypass" })
            p.parameters.addParameterListener (id, &p);
        // Confirms the setup: the parameters already say 1 and bypassed, while the audio side
        // still has the preset's index 2 and no bypass. Without this gap the checks after the
        // restore would prove nothing.
        ASSERT_EQ (Access::requested (p), 2);
        ASSERT_FALSE (Access::bypassEngaged (p));

        const auto logBefore = diagnosticsLog().length();
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_NEAR (rawParameter (p, "punch"), 18.0f, 0.005f);
        EXPECT_EQ (rawParameter (p, "oversampling"), 1.0f);
        EXPECT_EQ (p.currentPresetName, "WARM MASTER");
        EXPECT_EQ (p.currentPresetFile, file);
        EXPECT_EQ (p.parameters.state.getProperty ("presetName").toString(), "WARM MASTER");
        EXPECT_EQ (Access::requested (p), 1) << "the requested factor follows the parameter in every case";
        EXPECT_TRUE (Access::bypassEngaged (p));
        EXPECT_TRUE (p.isUpdatePending());
        const auto log = diagnosticsLog().substring (logBefore);
        const auto expected = "WARN   setStateInformation: no usable state in a block of " + juce::String ((int) c.block.getSize())
                              + " bytes, nothing restored";
        EXPECT_TRUE (log.contains (expected)) << log;
        // First and last position are the same, so the message stands in the log once. That it is
        // there at all is shown by the check above.
        EXPECT_EQ (log.indexOf ("setStateInformation"), log.lastIndexOf ("setStateInformation")) << log;
    }
}

TEST (StateBlock, ARestoredStateIsSavedAgainWithOneCompleteElementPerParameter)
{
    OrvexAudioProcessor p;
    setParameter (p, "widthBassMono", 33.0f);
    stateOf (p); // the tree has caught up with the parameters

    // Repeated attributes (the first counts), a parameter named twice (the last counts), and
    // parameters left out (back to their defaults).
    restore (p, blockWithText ("<PARAMETERS presetName=\"FIRST\" presetName=\"SECOND\">"
                               "<PARAM id=\"mix\" value=\"10\"/><PARAM id=\"mix\" value=\"20\"/>"
                               "<PARAM id=\"oversampling\" value=\"2\" id=\"punch\" value=\"50\"/></PARAMETERS>"));
    EXPECT_EQ (p.currentPresetName, "FIRST");
    EXPECT_NEAR (rawParameter (p, "mix"), 20.0f, 0.005f);
    EXPECT_EQ (rawParameter (p, "oversampling"), 2.0f);
    EXPECT_EQ (rawParameter (p, "punch"), 0.0f);
    // The value was 33 before the restore. A parameter that the document leaves out goes back to
    // its default and does not keep its current value.
    EXPECT_EQ (rawParameter (p, "widthBassMono"), 120.0f);

    const auto saved = stateOf (p);
    // Skips the 8 header bytes. The closing zero of the block ends the string, so no length is
    // needed.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "FIRST");
    // The restored document named two parameters, but the saved one has an element for each of the
    // 17, with no second element left over for "mix".
    EXPECT_EQ (xml->getNumChildElements(), 17);
    for (const auto& s : settings)
    {
        const auto* element = xml->getChildByAttribute ("id", s.id);
        ASSERT_NE (element, nullptr) << s.id;
        EXPECT_TRUE (element->hasAttribute ("value")) << s.id;
        EXPECT_NEAR (element->getDoubleAttribute ("value"), rawParameter (p, s.id), 1.0e-4) << s.id;
    }

    OrvexAudioProcessor other;
    // Moved away from the default, so that the second processor has something that the restore
    // must change.
    setParameter (other, "widthBassMono", 50.0f);
    restore (other, saved);
    for (const auto& s : settings)
        EXPECT_EQ (rawParameter (other, s.id), rawParameter (p, s.id)) << s.id;
    EXPECT_EQ (stateOf (other), saved);
}

TEST (StateBlock, ARootTagInAnotherLetterCaseIsAcceptedAndWrittenBackAsUsual)
{
    // Changes the case of the root tags alone. The "<PARAM " elements do not match the longer
    // search text and stay as they are.
    const auto text = documentWithSettings ("MIXED").replace ("<PARAMETERS", "<Parameters").replace ("</PARAMETERS>", "</Parameters>");
    ASSERT_TRUE (text.startsWith ("<Parameters"));

    OrvexAudioProcessor p;
    restore (p, blockWithText (text));
    EXPECT_NEAR (rawParameter (p, "punch"), 78.9f, 0.005f);
    EXPECT_EQ (p.currentPresetName, "MIXED");

    const auto again = stateOf (p);
    const auto againText = juce::String::fromUTF8 (static_cast<const char*> (again.getData()) + 8);
    EXPECT_TRUE (againText.contains ("<PARAMETERS ")) << againText;
    // contains is case-sensitive, so this finds the mixed-case spelling and not the usual
    // capitals.
    EXPECT_FALSE (againText.contains ("Parameters")) << againText;
}

TEST (StateBlock, NonFiniteValuesGetTheirDefaultsAndAreLoggedOnce)
{
    // A repeated attribute (bypass): the first one counts. A text without a number is no value either.
    const auto text = documentWithSettings ("NUMBERS", { { "mix", "nan" },
                                                         { "punch", "inf" },
                                                         { "outCeiling", "-inf" },
                                                         { "xLowFreq", "1e39" },
                                                         { "bypass", "nan\" value=\"nan" },
                                                         { "tapeRolloff", "2E123456" }, // an exponent beyond JUCE's number reader
                                                         { "tapeBias", "abc" },
                                                         { "widthBassMono", "" } });

    OrvexAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto logBefore = diagnosticsLog().length();
    restore (p, blockWithText (text));

    EXPECT_NEAR (rawParameter (p, "mix"), 100.0f, 0.005f);
    EXPECT_EQ (rawParameter (p, "punch"), 0.0f);
    EXPECT_NEAR (rawParameter (p, "outCeiling"), -0.5f, 0.005f);
    EXPECT_NEAR (rawParameter (p, "xLowFreq"), 200.0f, 0.5f);
    EXPECT_NEAR (rawParameter (p, "tapeRolloff"), 12000.0f, 5.0f);
    EXPECT_EQ (rawParameter (p, "bypass"), 0.0f);
    EXPECT_NEAR (rawParameter (p, "tapeBias"), 35.0f, 0.005f);
    EXPECT_NEAR (rawParameter (p, "widthBassMono"), 120.0f, 0.005f);
    EXPECT_NEAR (rawParameter (p, "air"), 99.99f, 0.005f) << "the other values are restored";
    EXPECT_EQ (p.currentPresetName, "NUMBERS");

    const auto log = diagnosticsLog().substring (logBefore);
    // One line names the eight affected parameters together, in the order of the settings table
    // and not in the order of the overrides above.
    EXPECT_TRUE (log.contains ("WARN   setStateInformation: value not finite, default kept for punch, mix, bypass, tapeBias, tapeRolloff, "
                               "xLowFreq, widthBassMono, outCeiling"))
        << log;
    EXPECT_EQ (log.indexOf ("value not finite"), log.lastIndexOf ("value not finite"));

    // The plug-in still sounds, and the next saved state holds numbers only.
    ASSERT_TRUE (pumpUntil ([&] { return !p.isUpdatePending(); }, 10000));
    juce::AudioBuffer<float> audio (2, 2048);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 2048; ++n)
            audio.setSample (c, n, 0.25f * std::sin (0.03f * (float) n));
    juce::MidiBuffer midi;
    // The processor was prepared for blocks of 512, so the 2048 samples go through in four parts.
    for (int start = 0; start < 2048; start += 512)
    {
        // This buffer refers to the memory of audio without copying it, so the processed samples
        // end up in audio for the checks below.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, 512);
        p.processBlock (block, midi);
    }
    EXPECT_TRUE (allFinite (audio));
    // Measures samples 1024 to 2047, leaving out the start, where latency and settling filters
    // would lower the level.
    EXPECT_GT (audio.getRMSLevel (0, 1024, 1024), 0.01f);

    const auto saved = stateOf (p).toString();
    EXPECT_FALSE (saved.containsIgnoreCase ("nan"));
    EXPECT_FALSE (saved.containsIgnoreCase ("inf"));
}

TEST (StateBlock, AnExceptionDuringARestoreIsLoggedAndStaysInside)
{
    // Stands for a listener that fails while the restore is applying values. It is declared before
    // p and therefore outlives it.
    struct Thrower : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override { throw std::runtime_error ("listener gave up"); }
    } thrower;

    const auto block = blockWithText (documentWithSettings());

    OrvexAudioProcessor p;
    // The document holds 78.9 for "punch" against a default of 0, so the restore changes the
    // parameter and reaches the throwing listener.
    p.parameters.addParameterListener ("punch", &thrower);
    const auto logBefore = diagnosticsLog().length();

    EXPECT_NO_THROW (restore (p, block));
    EXPECT_FALSE (p.isUpdatePending()) << "the rest of the restore is skipped";
    const auto log = diagnosticsLog().substring (logBefore);
    EXPECT_TRUE (log.contains ("ERROR  exception in setStateInformation: listener gave up")) << log;

    // Without the throwing listener the same block goes through to the end, including the
    // oversampling request that leaves an update pending.
    p.parameters.removeParameterListener ("punch", &thrower);
    restore (p, block);
    EXPECT_NEAR (rawParameter (p, "mix"), 42.0f, 0.005f) << "a later restore works";
    EXPECT_TRUE (p.isUpdatePending());
}
TEST (StateBlock, AStateSavedOnAnotherThreadWhilePresetsChangeIsAlwaysWhole)
{
    // Hosts save the state on threads of their own (autosave, undo snapshots) while the user goes
    // through presets, saves one, or the host restores a state, on the message thread.
    TempFolder folder;
    OrvexAudioProcessor p;
    const auto userPreset = folder / "Mine.orvex";
    // Saving first gives the tree a preset name. A state taken before that would have no
    // presetName and would be counted as broken.
    ASSERT_TRUE (p.saveUserPreset (userPreset));

    OrvexAudioProcessor other;
    other.loadFactoryPreset (7);
    const auto restorable = stateOf (other);

    auto names = getFactoryPresetNames();
    // The list holds the names a whole state can carry in this test: the factory names, which
    // include the one in the restored state, and those of the two user preset files.
    names.addArray ({ "MINE", "SAVED" });

    std::atomic<bool> done{ false };
    std::atomic<int> copies{ 0 }, broken{ 0 };
    std::thread host (
        [&]
        {
            while (!done.load())
            {
                const auto block = stateOf (p);
                const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
                // A state is whole when it parses, has its 17 elements and carries a known name. A
                // copy taken in the middle of a change could miss elements or the name. The thread
                // counts failures and the test thread reports them after the join.
                if (xml == nullptr || xml->getNumChildElements() != 17 || !names.contains (xml->getStringAttribute ("presetName")))
                    ++broken;
                ++copies;
            }
        });

    for (int round = 0; round < 400; ++round)
    {
        // Goes round the factory presets, so the tree gets a different name and other values again
        // and again while the other thread copies it.
        p.loadFactoryPreset (round % getFactoryPresetNames().size());
        EXPECT_TRUE (p.loadUserPreset (userPreset));
        EXPECT_TRUE (p.saveUserPreset (folder / "Saved.orvex"));
        restore (p, restorable);
    }
    // The thread uses p and the counters, so it has to be stopped and joined before they are read
    // and before they go out of scope.
    done = true;
    host.join();

    // Makes sure that the thread saved at least one state, since zero broken copies out of none
    // would prove nothing.
    EXPECT_GT (copies.load(), 0);
    EXPECT_EQ (broken.load(), 0) << "of " << copies.load() << " states";
    // Each round ends with the restore, so the final state has to be that of factory preset 7,
    // whatever the saving thread was doing meanwhile.
    EXPECT_EQ (p.currentPresetName, getFactoryPresetNames()[7]);
    EXPECT_EQ (stateOf (p), restorable);
}
} // namespace
} // namespace orvex::test
