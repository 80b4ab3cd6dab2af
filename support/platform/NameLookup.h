#pragma once

// A host name lookup that the caller can walk away from. The system's resolver cannot be interrupted
// once it waits on a name server, and the HTTP library waits for its own lookups to end before it lets
// go of a request; a check that has to end at once (the host quits or unloads the plug-in) asks the
// name here first and gives up on it without waiting.

#include <atomic>

namespace Kelvoran::Platform
{
enum class LookupResult
{
    resolved,  ///< the name has at least one address
    failed,    ///< the resolver answered: no such name, or no usable answer
    abandoned, ///< cancelled or out of time before the resolver answered
};

/** Looks the host name (or a numeric address) up through the C library's asynchronous resolver and
    waits until it answers, until timeoutMs have passed or until the flag turns true, whichever comes
    first; the flag is looked at every few milliseconds. A lookup that is abandoned goes on inside the
    C library's own thread, which touches nothing but a small record kept for it here, so the caller
    (and the module it runs in) can go away at once. */
LookupResult lookUpHost (const char* host, int timeoutMs, const std::atomic<bool>& cancelled);

} // namespace Kelvoran::Platform
