// A host process for the unload test: loads the built plug-in through JUCE's VST3 host, opens its
// editor (which starts an update check against the local service the test names), waits for the test
// to say that the check is waiting on the network, then closes everything and unloads the module.
// It reports each step on its output and lingers after the unload, so code that still ran in the
// unloaded module would crash it.
//
// Usage: OrvexUpdateUnloadChild <home folder> <local service address> <go file>
//
// With "--stalled-name-server" in place of the go file, the process first moves into a network and a
// mount namespace of its own (it must run as root), brings up its loopback interface, runs a name
// server on it that reads every question and never answers, and points the resolver at it; it unloads
// once the check's lookup has reached that name server. It ends with 77 when it cannot make the
// namespaces.
#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/helpers/PrivateNetwork.h"
#include "tests/helpers/XInput.h"
#include "tools/hostkit/PluginHost.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

/** A name server on 127.0.0.1:53 that takes every question and answers none. */
class SilentNameServer
{
public:
    bool start()
    {
        fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons (53);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (fd < 0 || bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            return false;

        const timeval step{ 0, 50 * 1000 };
        setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof (step));

        reader = std::thread (
            [this]
            {
                char datagram[1500];

                while (!stopping.load())
                    if (recv (fd, datagram, sizeof (datagram), 0) >= 0)
                        questions.fetch_add (1);
            });
        return true;
    }

    ~SilentNameServer()
    {
        stopping = true;

        if (reader.joinable())
            reader.join();

        if (fd >= 0)
            close (fd);
    }

    std::atomic<int> questions{ 0 };

private:
    std::atomic<bool> stopping{ false };
    int fd = -1;
    std::thread reader;
};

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
    const bool stalledNameServer = juce::String (argv[3]) == "--stalled-name-server";
    const juce::File goFile{ stalledNameServer ? juce::String() : juce::String (juce::CharPointer_UTF8 (argv[3])) };
    SilentNameServer nameServer;

    if (stalledNameServer)
    {
        if (!orvex::test::isolateNetwork (argv[1]))
        {
            say ("no namespaces: " + juce::String (std::strerror (errno)));
            return orvex::test::noNamespacesExitCode;
        }

        if (!nameServer.start())
        {
            say ("no name server");
            return 6;
        }

        say ("isolated");
    }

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

            const auto go = [&] { return stalledNameServer ? nameServer.questions.load() > 0 : goFile.existsAsFile(); };

            if (!pumpUntil (go, 30000))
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

    // For the record: the C library's own lookup threads, which run none of the module's code.
    int lookupThreads = 0;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == "Kelvoran lookup")
            ++lookupThreads;
    say ("lookup threads of the C library left: " + juce::String (lookupThreads));

    // For the record: glibc keeps a module that defines GNU unique symbols mapped after dlclose.
    const auto* stillMapped = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    say (stillMapped == nullptr ? "module unmapped" : "module still mapped");

    // A thread that outlived the unload would return into unmapped code by now.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    say ("still alive");
    return 0;
}
