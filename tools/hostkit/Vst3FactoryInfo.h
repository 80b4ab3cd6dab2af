#pragma once

// Reads a VST3 module's factory the way a host's scanner does: the exported entry points, the
// factory information and every class's information, straight from the module's binary interface.

#include <juce_core/juce_core.h>

#include <vector>

namespace orvex::hostkit
{
/** One class of a VST3 factory (the extended class information, where the factory offers it). */
struct Vst3ClassInfo
{
    juce::String classId; ///< the 16 bytes of the class id in hexadecimal, in memory order
    juce::String category;
    juce::String name;
    juce::String subCategories;
    juce::String vendor;
    juce::String version;
    juce::String sdkVersion;
    juce::uint32 classFlags = 0;
    int cardinality = 0;
};

/** A VST3 module's factory as a host sees it. */
struct Vst3FactoryInfo
{
    juce::String error; ///< empty when the module loaded and its factory answered

    bool exportsGetPluginFactory = false;
    bool exportsModuleEntry = false;
    bool exportsModuleExit = false;
    bool exportsInitDll = false;
    bool exportsExitDll = false;

    juce::String vendor;
    juce::String url;
    juce::String email;
    int factoryFlags = 0;

    std::vector<Vst3ClassInfo> classes;
};

/** The library inside a bundle: <bundle>/Contents/x86_64-linux/<bundle name>.so. */
juce::File vst3ModuleBinary (const juce::File& bundle);

/** Loads the bundle's module, enters it, reads its factory and leaves it again. */
Vst3FactoryInfo readVst3Factory (const juce::File& bundle);

} // namespace orvex::hostkit
