#include "tools/hostkit/Vst3FactoryInfo.h"

// The SDK's headers are not written for our warning settings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

namespace orvex::hostkit
{
namespace
{
using GetFactoryFunction = Steinberg::IPluginFactory* (*) ();
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();

juce::String fromChars (const Steinberg::char8* text, size_t capacity)
{
    return juce::String::fromUTF8 (text, (int) strnlen (text, capacity));
}

juce::String classIdHex (const Steinberg::TUID id)
{
    return juce::String::toHexString (reinterpret_cast<const unsigned char*> (id), 16, 0).toUpperCase();
}

/** A dlopen handle that is closed with the object. */
struct Library
{
    explicit Library (const juce::File& file)
        : handle (dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL))
    {
    }
    ~Library()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
    Library (const Library&) = delete;
    Library& operator= (const Library&) = delete;

    template <typename Function>
    Function symbol (const char* name) const
    {
        return reinterpret_cast<Function> (dlsym (handle, name));
    }

    void* handle;
};
} // namespace

juce::File vst3ModuleBinary (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

Vst3FactoryInfo readVst3Factory (const juce::File& bundle)
{
    Vst3FactoryInfo info;
    const auto binary = vst3ModuleBinary (bundle);

    Library library (binary);
    if (library.handle == nullptr)
    {
        info.error = "cannot load " + binary.getFullPathName() + ": " + juce::String (dlerror());
        return info;
    }

    const auto getFactory = library.symbol<GetFactoryFunction> ("GetPluginFactory");
    const auto moduleEntry = library.symbol<ModuleEntryFunction> ("ModuleEntry");
    const auto moduleExit = library.symbol<ModuleExitFunction> ("ModuleExit");
    info.exportsGetPluginFactory = getFactory != nullptr;
    info.exportsModuleEntry = moduleEntry != nullptr;
    info.exportsModuleExit = moduleExit != nullptr;
    info.exportsInitDll = library.symbol<void*> ("InitDll") != nullptr;
    info.exportsExitDll = library.symbol<void*> ("ExitDll") != nullptr;

    if (getFactory == nullptr)
    {
        info.error = "the module exports no GetPluginFactory";
        return info;
    }

    // The Linux module protocol: enter before asking for the factory, leave after releasing it.
    if (moduleEntry != nullptr && !moduleEntry (library.handle))
    {
        info.error = "ModuleEntry failed";
        return info;
    }

    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo factoryInfo;
        if (factory->getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
        {
            info.vendor = fromChars (factoryInfo.vendor, sizeof (factoryInfo.vendor));
            info.url = fromChars (factoryInfo.url, sizeof (factoryInfo.url));
            info.email = fromChars (factoryInfo.email, sizeof (factoryInfo.email));
            info.factoryFlags = factoryInfo.flags;
        }

        Steinberg::IPluginFactory2* factory2 = nullptr;
        factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));

        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Vst3ClassInfo classInfo;
            Steinberg::PClassInfo2 extended;

            if (factory2 != nullptr && factory2->getClassInfo2 (i, &extended) == Steinberg::kResultOk)
            {
                classInfo.classId = classIdHex (extended.cid);
                classInfo.category = fromChars (extended.category, sizeof (extended.category));
                classInfo.name = fromChars (extended.name, sizeof (extended.name));
                classInfo.subCategories = fromChars (extended.subCategories, sizeof (extended.subCategories));
                classInfo.vendor = fromChars (extended.vendor, sizeof (extended.vendor));
                classInfo.version = fromChars (extended.version, sizeof (extended.version));
                classInfo.sdkVersion = fromChars (extended.sdkVersion, sizeof (extended.sdkVersion));
                classInfo.classFlags = extended.classFlags;
                classInfo.cardinality = extended.cardinality;
            }
            else
            {
                Steinberg::PClassInfo basic;
                if (factory->getClassInfo (i, &basic) != Steinberg::kResultOk)
                    continue;

                classInfo.classId = classIdHex (basic.cid);
                classInfo.category = fromChars (basic.category, sizeof (basic.category));
                classInfo.name = fromChars (basic.name, sizeof (basic.name));
                classInfo.cardinality = basic.cardinality;
            }

            info.classes.push_back (classInfo);
        }

        if (factory2 != nullptr)
            factory2->release();
        factory->release();
    }
    else
    {
        info.error = "GetPluginFactory returned no factory";
    }

    if (moduleExit != nullptr)
        moduleExit();

    return info;
}
} // namespace orvex::hostkit
