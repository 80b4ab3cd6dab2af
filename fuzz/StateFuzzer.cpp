// Fuzzes the host state restore: whatever a host hands back must leave every parameter finite and in
// range, and a state saved afterwards must restore to itself.
//
// An input that starts with "VC2!" is given to the processor as it is; any other input is taken as
// the document's text and wrapped in a state block with the right length, so that text seeds reach
// the XML reader and mutations of the block's header are still tried.
#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
juce::String documentOf (const juce::MemoryBlock& block)
{
    return block.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9)
                               : juce::String();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    orvex::fuzz::Session::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace orvex::fuzz;

    if (size > (std::size_t) std::numeric_limits<int>::max() - 16)
        return 0;

    juce::MemoryBlock block;
    if (size >= 4 && std::memcmp (data, "VC2!", 4) == 0)
    {
        block.append (data, size);
    }
    else
    {
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) size);
        out.write (data, size);
        out.writeByte (0);
    }

    auto& p = Session::get().processor();
    startFresh (p);

    p.setStateInformation (block.getData(), (int) block.getSize());
    checkParameters (p);

    juce::MemoryBlock first;
    p.getStateInformation (first);
    p.setStateInformation (first.getData(), (int) first.getSize());
    checkParameters (p);

    juce::MemoryBlock second;
    p.getStateInformation (second);
    if (first != second)
        fail ("a saved state does not restore to itself:\n" + documentOf (first) + "\n" + documentOf (second));

    return 0;
}
