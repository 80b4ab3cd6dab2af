#include "support/UpdateThreads.h"

#include "support/SwallowExceptions.h"

#include <JuceHeader.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <dlfcn.h>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace Kelvoran::Update::UpdateThreads
{
namespace
{
/** One running check. Owned by the registry until its thread has been joined, so the thread never
    outlives the record it works with. */
struct Check
{
    Work work;
    std::atomic<bool> cancelled{ false };
    pthread_t thread{};
    bool finished = false; // the work is done and released; guarded by the registry's mutex
};

/** Absolute time for pthread_timedjoin_np, which measures against the realtime clock. */
timespec realtimeAfter (std::chrono::steady_clock::duration remaining)
{
    timespec now{};
    clock_gettime (CLOCK_REALTIME, &now);

    const auto total = std::chrono::seconds (now.tv_sec) + std::chrono::nanoseconds (now.tv_nsec) +
                       std::chrono::duration_cast<std::chrono::nanoseconds> (remaining);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds> (total);

    timespec result{};
    result.tv_sec = static_cast<time_t> (seconds.count());
    result.tv_nsec = static_cast<long> (std::chrono::duration_cast<std::chrono::nanoseconds> (total - seconds).count());
    return result;
}

class Registry
{
public:
    /** Never destroyed: a thread still running when the process or the module goes away must not find
        its registry gone. */
    static Registry& instance()
    {
        static auto* registry = new Registry();
        return *registry;
    }

    bool launch (Work work);
    bool cancelAllAndWait (int timeoutMs);
    int running();

private:
    Registry() = default;

    static void* threadEntry (void* checkToRun);
    void finish (Check& check);
    void reapFinished();     // with the mutex held
    void watchForShutdown(); // with the mutex held

    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::unique_ptr<Check>> checks;
    juce::DeletedAtShutdown* shutdownWatch = nullptr;

    friend class ShutdownWatch;
};

/** The last net, for a process that calls exit while a check runs and for a host that unloads the
    module without releasing everything first. Objects with static storage go in the reverse order of
    their making, and so do the C library's exit handlers; this one is made only after the HTTP library
    and the framework's own lock for it are set up (see launch), so the checks are ended before either
    of those is torn down, never after. */
struct ExitWatch
{
    ~ExitWatch() { Registry::instance().cancelAllAndWait (shutdownWaitMs); }
};

/** Sets up everything a check's request needs that lives until exit or unload: the framework's lock
    for the HTTP library, the library itself and the TLS library it starts (which installs an exit
    handler of its own). A stream that never connects does that without touching the network. */
void prepareForChecks()
{
    static const bool prepared = []
    {
        swallowExceptions ([] { juce::WebInputStream warmUp (juce::URL ("https://localhost/"), false); });
        return true;
    }();
    static ExitWatch exitWatch;
    juce::ignoreUnused (prepared, exitWatch);
}

/** Keeps the module's code mapped for the life of the process, for a check thread that did not end in
    time and would otherwise return into unloaded code. */
void keepModuleLoaded()
{
    Dl_info info{};

    if (dladdr (reinterpret_cast<void*> (&keepModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
        dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // the handle is never closed
}

/** Deleted with the framework's other shutdown objects, which happens when the host releases the
    plug-in's last object, before the module is unloaded and before the framework's own statics go:
    the running checks are cancelled and waited for while everything they use still exists. */
class ShutdownWatch : public juce::DeletedAtShutdown
{
public:
    ~ShutdownWatch() override
    {
        auto& registry = Registry::instance();

        {
            const std::lock_guard<std::mutex> lock (registry.mutex);
            registry.shutdownWatch = nullptr;
        }

        if (!registry.cancelAllAndWait (shutdownWaitMs))
            keepModuleLoaded();
    }
};

bool Registry::launch (Work work)
{
    prepareForChecks();

    auto check = std::make_unique<Check>();
    check->work = std::move (work);

    const std::lock_guard<std::mutex> lock (mutex);
    reapFinished();

    if (pthread_create (&check->thread, nullptr, &Registry::threadEntry, check.get()) != 0)
        return false; // the work is released here, never having run

    pthread_setname_np (check->thread, "Kelvoran update");
    checks.push_back (std::move (check));
    watchForShutdown();
    return true;
}

void* Registry::threadEntry (void* checkToRun)
{
    auto& check = *static_cast<Check*> (checkToRun);

    // A check's failures are silent; nothing may leave the thread.
    swallowExceptions ([&check] { check.work (check.cancelled); });

    instance().finish (check);
    return nullptr;
}

void Registry::finish (Check& check)
{
    try
    {
        check.work = nullptr; // releases what the work holds (a status, an editor's safe pointer) here
    }
    catch (...)
    {
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        check.finished = true;
    }

    changed.notify_all();
}

void Registry::reapFinished()
{
    for (auto it = checks.begin(); it != checks.end();)
    {
        // A finished check's thread is at most a few instructions from its end; it is joined without
        // waiting, or left for the next time.
        if ((*it)->finished && pthread_tryjoin_np ((*it)->thread, nullptr) == 0)
            it = checks.erase (it);
        else
            ++it;
    }
}

void Registry::watchForShutdown()
{
    if (shutdownWatch == nullptr)
        shutdownWatch = new ShutdownWatch();
}

bool Registry::cancelAllAndWait (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::mutex> lock (mutex);

    for (auto& check : checks)
        check->cancelled = true;

    changed.wait_until (lock, deadline,
                        [this]
                        {
                            for (const auto& check : checks)
                                if (!check->finished)
                                    return false;

                            return true;
                        });

    for (auto it = checks.begin(); it != checks.end();)
    {
        if ((*it)->finished)
        {
            const auto limit = realtimeAfter (std::max<std::chrono::steady_clock::duration> (deadline - std::chrono::steady_clock::now(),
                                                                                             std::chrono::milliseconds (50)));

            if (pthread_timedjoin_np ((*it)->thread, nullptr, &limit) == 0)
            {
                it = checks.erase (it);
                continue;
            }
        }

        ++it;
    }

    return checks.empty();
}

int Registry::running()
{
    const std::lock_guard<std::mutex> lock (mutex);
    int count = 0;

    for (const auto& check : checks)
        if (!check->finished)
            ++count;

    return count;
}
} // namespace

bool launch (Work work)
{
    return Registry::instance().launch (std::move (work));
}

bool cancelAllAndWait (int timeoutMs)
{
    return Registry::instance().cancelAllAndWait (timeoutMs);
}

int running()
{
    return Registry::instance().running();
}

} // namespace Kelvoran::Update::UpdateThreads
