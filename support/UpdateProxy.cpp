#include "support/UpdateProxy.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace Kelvoran::Update
{
namespace
{
/** The scheme of an address in lower case ("https"); empty when it has none. */
juce::String schemeOf (const juce::String& address)
{
    const auto end = address.indexOf ("://");
    return end <= 0 ? juce::String() : address.substring (0, end).toLowerCase();
}

std::optional<std::uint32_t> ipv4Address (const juce::String& text)
{
    in_addr address{};

    if (inet_pton (AF_INET, text.toRawUTF8(), &address) != 1)
        return std::nullopt;

    return ntohl (address.s_addr);
}

/** A no_proxy entry against a numeric IPv4 host: the same address, or a network written
    "address/bits". */
bool matchesNetwork (std::uint32_t host, const juce::String& entry)
{
    const auto network = ipv4Address (entry.upToFirstOccurrenceOf ("/", false, false));
    auto bits = entry.containsChar ('/') ? std::atoi (entry.fromFirstOccurrenceOf ("/", false, false).toRawUTF8()) : 32;

    if (bits == 0)
        bits = 32; // the library reads a missing or zero length as the whole address

    if (!network || bits < 0 || bits > 32)
        return false;

    const auto mask = bits == 32 ? ~std::uint32_t (0) : ~(~std::uint32_t (0) >> bits);
    return (host & mask) == (*network & mask);
}

/** A no_proxy entry against a host name: the name itself or a name below it ("example.com" and
    ".example.com" both stand for example.com and www.example.com), letter case and a final dot
    ignored. */
bool matchesDomain (const juce::String& host, juce::String entry)
{
    if (entry.endsWithChar ('.'))
        entry = entry.dropLastCharacters (1);

    if (entry.startsWithChar ('.'))
        entry = entry.substring (1);

    if (entry.isEmpty())
        return false;

    return host.equalsIgnoreCase (entry) || host.endsWithIgnoreCase ("." + entry);
}

/** Whether no_proxy exempts the host: "*" alone exempts every host; otherwise the entries are
    separated by commas or blanks. */
bool isExempt (const juce::String& hostName, const juce::String& noProxy)
{
    if (noProxy == "*")
        return true;

    const auto host = hostName.endsWithChar ('.') ? hostName.dropLastCharacters (1) : hostName;
    const auto numericHost = ipv4Address (hostName);

    for (const auto& entry : juce::StringArray::fromTokens (noProxy, ", \t", {}))
    {
        if (entry.isEmpty())
            continue;

        if (numericHost ? matchesNetwork (*numericHost, entry) : matchesDomain (host, entry))
            return true;
    }

    return false;
}

/** The variable in lower case, else, where allowed, in upper case; an empty value counts as unset. */
juce::String variable (const Environment& environment, const juce::String& lowerCaseName, bool upperCaseToo)
{
    const auto value = environment (lowerCaseName.toRawUTF8());

    if (value.isNotEmpty() || !upperCaseToo)
        return value;

    return environment (lowerCaseName.toUpperCase().toRawUTF8());
}

/** The proxy that the library takes for this scheme: "<scheme>_proxy", then "all_proxy". The
    upper-case HTTP_PROXY is never read: a web server hands its CGI programs a request's "Proxy"
    header under that name. */
juce::String proxyFor (const juce::String& scheme, const Environment& environment)
{
    if (scheme.isNotEmpty())
        if (auto proxy = variable (environment, scheme + "_proxy", scheme != "http"); proxy.isNotEmpty())
            return proxy;

    return variable (environment, "all_proxy", true);
}
} // namespace

juce::String processEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    return value == nullptr ? juce::String() : juce::String::fromUTF8 (value);
}

juce::String hostOfAddress (const juce::String& address)
{
    auto authority = address.contains ("://") ? address.fromFirstOccurrenceOf ("://", false, false) : address;
    authority = authority.upToFirstOccurrenceOf ("/", false, false)
                    .upToFirstOccurrenceOf ("?", false, false)
                    .upToFirstOccurrenceOf ("#", false, false);
    authority = authority.fromLastOccurrenceOf ("@", false, false);

    if (authority.startsWithChar ('['))
        return authority.containsChar (']') ? authority.substring (1).upToFirstOccurrenceOf ("]", false, false) : juce::String();

    return authority.upToFirstOccurrenceOf (":", false, false);
}

juce::StringArray namesResolvedByHttpLibrary (const juce::String& address, const Environment& environment)
{
    const auto host = hostOfAddress (address);
    juce::StringArray names;

    if (isExempt (host, variable (environment, "no_proxy", true)))
    {
        names.add (host);
    }
    else if (const auto proxy = proxyFor (schemeOf (address), environment); proxy.isEmpty())
    {
        names.add (host);
    }
    else
    {
        names.add (hostOfAddress (proxy));

        // These SOCKS versions are handed the service's address, so the library looks it up as well;
        // it reads "socks" as SOCKS4. The scheme's letter case does not matter to it.
        const auto proxyScheme = schemeOf (proxy);

        if (proxyScheme == "socks" || proxyScheme == "socks4" || proxyScheme == "socks5")
            names.add (host);
    }

    // The library answers these names itself, without the system's resolver (which may know no such
    // name): they need no lookup. A final dot makes it ask the resolver after all.
    names.strings.removeIf ([] (const juce::String& name)
                            { return name.equalsIgnoreCase ("localhost") || name.endsWithIgnoreCase (".localhost"); });
    return names;
}

} // namespace Kelvoran::Update
