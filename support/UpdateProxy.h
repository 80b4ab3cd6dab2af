#pragma once

// Which host names the HTTP library looks up itself when it fetches an address. It takes its proxy
// from the environment (http_proxy, https_proxy, all_proxy and no_proxy, the last three also in upper
// case), and behind a proxy it asks for the proxy's name, not the service's, which may not resolve on
// this computer at all. The update check looks up the same names first, in a way it can walk away from.

#include <JuceHeader.h>

#include <functional>

namespace Kelvoran::Update
{
/** Reads one environment variable; an empty text when it is not set. */
using Environment = std::function<juce::String (const char* name)>;

/** The process's own environment. */
juce::String processEnvironment (const char* name);

/** The host of an address such as "scheme://user:password@host:port/path" (the scheme is optional):
    without user, port and path, and without the brackets around an IPv6 literal ("[::1]" gives
    "::1"). Empty when the address names no host. */
juce::String hostOfAddress (const juce::String& address);

/** The names that the HTTP library resolves through the system's resolver to fetch this http or https
    address, chosen as it chooses from the environment:
    - no proxy (none set for the scheme, or the host is listed in no_proxy): the address's host;
    - an HTTP proxy, or a SOCKS proxy that resolves names itself (socks4a, socks5h): the proxy's host;
    - a SOCKS proxy that is handed addresses (socks, socks4, socks5): the proxy's host, then the
      address's.
    "localhost" and the names below it ("proxy.localhost") are left out: the library answers them
    itself. A name may be a numeric address, which needs no lookup. */
juce::StringArray namesResolvedByHttpLibrary (const juce::String& address, const Environment& environment = processEnvironment);

} // namespace Kelvoran::Update
