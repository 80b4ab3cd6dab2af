// A host process for the unload test: loads the built plug-in through JUCE's VST3 host, opens its
// editor (which starts an update check against the local service the test names), waits for the test
// to say that the check is waiting on the network, then closes everything and unloads the module.
// It reports each step on its output and lingers after the unload, so code that still ran in the
// unloaded module would crash it.
//
// Usage: OrvexUpdateUnloadChild <home folder> <local service address> <go file>
#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/helpers/XInput.h"
#include "tools/hostkit/PluginHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace
{
void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!predicate())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return predicate();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        say ("usage: OrvexUpdateUnloadChild <home folder> <local service address> <go file>");
        return 2;
    }

    const juce::File bundle (ORVEX_VST3_BUNDLE_PATH);
    const auto library = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    const juce::File goFile{ juce::String (juce::CharPointer_UTF8 (argv[3])) };

    setenv ("HOME", argv[1], 1);
    setenv ("KELVORAN_UPDATE_SERVICE", argv[2], 1);
    for (const char* name :
         { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KELVORAN_LOG_FOLDER", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv (name);

    orvex::test::xinput::keepErrorsNonFatal(); // as a host does: window set-up errors are not fatal
    std::chrono::steady_clock::time_point unloadStart;

    {
        juce::ScopedJuceInitialiser_GUI juceInit;

        {
            orvex::hostkit::PluginHost host;
            juce::String error;
            auto plugin = host.createInstance (bundle, 48000.0, 512, error);

            if (plugin == nullptr)
            {
                say ("load failed: " + error);
                return 3;
            }

            say ("loaded");

            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

            if (editor == nullptr)
            {
                say ("no editor");
                return 4;
            }

            editor->addToDesktop (0);
            editor->setVisible (true);
            say ("editor open");

            if (!pumpUntil ([&] { return goFile.existsAsFile(); }, 30000))
            {
                say ("no go");
                return 5;
            }

            say ("go");
            unloadStart = std::chrono::steady_clock::now(); // the plug-in shuts down with its last object
            editor.reset();
            plugin.reset();
            say ("closed");
        }
    } // the framework shuts down here, and with it the host's module cache: the plug-in is unloaded

    const auto unloadMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - unloadStart);
    say ("closed and unloaded in " + juce::String ((int) unloadMs.count()) + " ms");

    // The check's thread is named; none of them may outlive the plug-in.
    int updateThreads = 0;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == "Kelvoran update")
            ++updateThreads;
    say ("update threads left: " + juce::String (updateThreads));

    // For the record: glibc keeps a module that defines GNU unique symbols mapped after dlclose.
    const auto* stillMapped = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    say (stillMapped == nullptr ? "module unmapped" : "module still mapped");

    // A thread that outlived the unload would return into unmapped code by now.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    say ("still alive");
    return 0;
}
