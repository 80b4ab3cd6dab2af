#include "support/platform/NameLookup.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <vector>

namespace Kelvoran::Platform
{
namespace
{
/** What the C library's lookup thread reads and writes. Allocated with malloc and never moved; freed
    only once the library says the lookup is over. */
struct Lookup
{
    gaicb request;
    addrinfo hints;
    char name[1]; // the host name, NUL-terminated, allocated to length
};

Lookup* makeLookup (const char* host)
{
    const auto length = std::strlen (host);
    auto* lookup = static_cast<Lookup*> (std::calloc (1, sizeof (Lookup) + length));

    if (lookup == nullptr)
        return nullptr;

    std::memcpy (lookup->name, host, length + 1);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->name;
    lookup->request.ar_request = &lookup->hints;
    return lookup;
}

void release (Lookup* lookup)
{
    if (lookup->request.ar_result != nullptr)
        freeaddrinfo (lookup->request.ar_result);

    std::free (lookup);
}

/** Lookups given up while the resolver still worked on them. The library writes its answer into
    them whenever it comes; they are freed by a later lookup once that has happened. Never destroyed,
    so that the library's thread never writes into freed memory, even after the module is gone. */
class Abandoned
{
public:
    static Abandoned& instance()
    {
        static auto* abandoned = new Abandoned();
        return *abandoned;
    }

    void add (Lookup* lookup) noexcept
    {
        try
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lookups.push_back (lookup);
        }
        catch (...)
        {
            // Out of memory: the record is never freed, which is safe.
        }
    }

    void releaseFinished()
    {
        const std::lock_guard<std::mutex> lock (mutex);

        for (auto it = lookups.begin(); it != lookups.end();)
        {
            if (gai_error (&(*it)->request) != EAI_INPROGRESS)
            {
                release (*it);
                it = lookups.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

private:
    Abandoned() = default;

    std::mutex mutex;
    std::vector<Lookup*> lookups;
};
} // namespace

LookupResult lookUpHost (const char* host, int timeoutMs, const std::atomic<bool>& cancelled)
{
    Abandoned::instance().releaseFinished();

    if (host == nullptr || *host == 0)
        return LookupResult::failed;

    // A numeric address needs no resolver (and no thread of the C library).
    unsigned char numeric[sizeof (in6_addr)];

    if (inet_pton (AF_INET, host, numeric) == 1 || inet_pton (AF_INET6, host, numeric) == 1)
        return LookupResult::resolved;

    auto* lookup = makeLookup (host);

    if (lookup == nullptr)
        return LookupResult::failed;

    gaicb* list[] = { &lookup->request };

    // No notification: the library's thread then calls nothing of this module when it is done. The
    // library's lookup threads take the name of the thread that starts them; named apart, they are
    // not taken for the caller's threads, which they may outlive.
    char callerName[16] = {};
    const bool named = pthread_getname_np (pthread_self(), callerName, sizeof (callerName)) == 0;
    pthread_setname_np (pthread_self(), "Kelvoran lookup");
    const auto started = getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr);

    if (named)
        pthread_setname_np (pthread_self(), callerName);

    if (started != 0)
    {
        release (lookup);
        return LookupResult::failed;
    }

    constexpr long stepMs = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto state = gai_error (&lookup->request);

        if (state != EAI_INPROGRESS)
        {
            const auto result = state == 0 && lookup->request.ar_result != nullptr ? LookupResult::resolved : LookupResult::failed;
            release (lookup);
            return result;
        }

        if (cancelled.load() || std::chrono::steady_clock::now() >= deadline)
            break;

        const gaicb* waitList[] = { &lookup->request };
        const timespec step{ 0, stepMs * 1000 * 1000 };
        gai_suspend (waitList, 1, &step);
    }

    // A lookup that has not started yet is taken back; one that waits on a name server is left to
    // the library and its record kept until it ends.
    if (const auto cancel = gai_cancel (&lookup->request); cancel == EAI_CANCELED || cancel == EAI_ALLDONE)
        release (lookup);
    else
        Abandoned::instance().add (lookup);

    return LookupResult::abandoned;
}

} // namespace Kelvoran::Platform
