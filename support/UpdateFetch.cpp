#include "support/UpdateFetch.h"

#include "support/SwallowExceptions.h"

#include "support/UpdateProxy.h"
#include "support/UpdateStamp.h"
#include "support/platform/NameLookup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace Kelvoran::Update
{
namespace
{
/** Cancels a request from a second thread when its time is up or the caller's flag is set. The
    framework's curl stream limits only the connection and a stalled transfer; a server that trickles
    its answer, or a failed socket wait inside the stream, would otherwise hold the update thread
    indefinitely. */
class CancelAfter
{
public:
    CancelAfter (juce::WebInputStream& streamToCancel, int timeoutMs, const std::atomic<bool>& cancelledFlag)
        : stream (streamToCancel)
        , cancelled (cancelledFlag)
        , watcher ([this, timeoutMs] { watch (timeoutMs); })
    {
    }

    ~CancelAfter()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            requestEnded = true;
        }

        ended.notify_all();
        watcher.join();
    }

    CancelAfter (const CancelAfter&) = delete;
    CancelAfter& operator= (const CancelAfter&) = delete;

private:
    void watch (int timeoutMs)
    {
        // The flag belongs to the caller and has no condition variable of its own: look at it in
        // short steps.
        constexpr auto flagStep = std::chrono::milliseconds (20);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        std::unique_lock<std::mutex> lock (mutex);

        while (!requestEnded)
        {
            const auto now = std::chrono::steady_clock::now();

            if (now >= deadline || cancelled.load())
            {
                stream.cancel(); // the stream's own cancel, made for calls from another thread
                return;
            }

            ended.wait_for (lock, std::min<std::chrono::steady_clock::duration> (flagStep, deadline - now));
        }
    }

    juce::WebInputStream& stream;
    const std::atomic<bool>& cancelled;
    std::mutex mutex;
    std::condition_variable ended;
    bool requestEnded = false;
    std::thread watcher; // last, so it starts after everything it uses exists
};

bool isWebAddress (const juce::String& address)
{
    // Anything else (file:, ftp:, ...) would make the stream read something other than the service.
    return address.startsWithIgnoreCase ("https://") || address.startsWithIgnoreCase ("http://");
}

/** Reads the body, giving up as soon as it is larger than a manifest can be. */
std::optional<juce::MemoryBlock> readBody (juce::WebInputStream& stream)
{
    if (stream.getTotalLength() > maxManifestBytes)
        return std::nullopt;

    juce::MemoryBlock body;
    char buffer[4096];

    for (;;)
    {
        const auto bytesRead = stream.read (buffer, static_cast<int> (sizeof (buffer)));

        if (bytesRead <= 0)
            break;

        body.append (buffer, static_cast<size_t> (bytesRead));

        if (body.getSize() > static_cast<size_t> (maxManifestBytes))
            return std::nullopt;
    }

    // An answer cut short, a transfer error or a cancel all end the reads early.
    if (stream.isError())
        return std::nullopt;

    return body;
}

/** The body as text, when it is text: UTF-8 without NUL bytes (a NUL would silently end the text). */
std::optional<juce::String> bodyText (const juce::MemoryBlock& body)
{
    const auto* data = static_cast<const char*> (body.getData());
    const auto size = body.getSize();

    if (size == 0)
        return juce::String();

    if (std::memchr (data, 0, size) != nullptr || !juce::CharPointer_UTF8::isValidString (data, static_cast<int> (size)))
        return std::nullopt;

    return juce::String::fromUTF8 (data, static_cast<int> (size));
}
} // namespace

std::optional<UpdateInfo> fetchUpdate (const UpdateStatus& status)
{
    return fetchUpdate (status, FetchLimits{});
}

std::optional<UpdateInfo> fetchUpdate (const UpdateStatus& status, const FetchLimits& limits)
{
    const std::atomic<bool> neverCancelled{ false };
    return fetchUpdate (status, limits, neverCancelled);
}

std::optional<UpdateInfo> fetchUpdate (const UpdateStatus& status, const FetchLimits& limits, const std::atomic<bool>& cancelled)
{
    return swallowExceptions (
        [&]() -> std::optional<UpdateInfo>
        {
            if (cancelled.load())
                return std::nullopt;

            if (!isValidProductId (status.productId) || !isWebAddress (status.serviceAddress))
                return std::nullopt;

            const auto manifestAddress = status.serviceAddress + "/updates/" + status.productId + ".json";
            const juce::URL address (manifestAddress);

            // The HTTP library cannot give up on a name lookup: cancelling a request waits until its
            // resolver answers, which a stalled name server can put off for many seconds, and quitting
            // or unloading would wait with it. The names it will look up (behind a proxy, the proxy's)
            // are looked up first in a way that can be abandoned; the library's own lookups then find
            // the resolver answering.
            for (const auto& name : namesResolvedByHttpLibrary (manifestAddress))
                if (Platform::lookUpHost (name.toRawUTF8(), limits.connectionTimeoutMs, cancelled) != Platform::LookupResult::resolved)
                    return std::nullopt;

            // Redirects are not followed: the manifest must come from the configured service itself,
            // over the connection that was asked for, never from an address an answer names.
            juce::WebInputStream stream (address, false);
            stream.withConnectionTimeout (limits.connectionTimeoutMs).withNumRedirectsToFollow (0);

            std::optional<juce::MemoryBlock> body;

            {
                const CancelAfter deadline (stream, limits.totalTimeMs, cancelled);

                if (!stream.connect (nullptr) || stream.isError() || stream.getStatusCode() != 200)
                    return std::nullopt;

                body = readBody (stream);
            }

            if (!body)
                return std::nullopt;

            const auto text = bodyText (*body);

            if (!text)
                return std::nullopt;

            return parseUpdateManifest (*text, parseVersion (status.currentVersion));
        },
        []() -> std::optional<UpdateInfo> { return std::nullopt; });
}

} // namespace Kelvoran::Update
