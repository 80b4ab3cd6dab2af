// The update check behind a proxy: the names it looks up before the HTTP library runs are the ones the
// library resolves itself, and a check whose service name resolves nowhere still finds its update
// through the proxy that the environment names.
#include "support/UpdateProxy.h"

#include "DiagChild.h"
#include "helpers/PrivateNetwork.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>

using namespace Kelvoran::Update;

namespace
{
TEST (UpdateProxy, TheHostOfAnAddressLeavesOutUserPortPathAndBrackets)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://updates.kelvoran-audio.com", "updates.kelvoran-audio.com" },
        { "https://updates.kelvoran-audio.com/updates/orvex.json", "updates.kelvoran-audio.com" },
        { "http://127.0.0.1:8080/updates/orvex.json", "127.0.0.1" },
        { "http://user:secret@proxy.lan:3128/", "proxy.lan" },
        { "https://host.example?x=1", "host.example" },
        { "https://[2001:db8::1]:8443/updates/orvex.json", "2001:db8::1" },
        { "http://user@[::1]:3128", "::1" },
        { "proxy.lan:3128", "proxy.lan" },
        { "http://[::1", "" },
        { "https://", "" },
    };

    for (const auto& [address, host] : cases)
        EXPECT_EQ (hostOfAddress (address), juce::String (host)) << address;
}

struct ProxyCase
{
    const char* address;
    std::map<std::string, std::string> environment;
    std::vector<juce::String> names; // what the HTTP library resolves, in its order
};

TEST (UpdateProxy, LooksUpTheNamesTheHttpLibraryResolves)
{
    // Every row's choice was checked against libcurl's own (7.88): curl -v with the same variables, the
    // proxies at local addresses (for the localhost rows: a listener on 127.0.0.1 that curl reached
    // without asking the resolver, or "Could not resolve proxy").
    const std::string service = "http://svc.example.invalid/updates/orvex.json";
    const std::string secure = "https://svc.example.invalid/updates/orvex.json";
    const std::string local = "http://127.0.0.1:8080/updates/orvex.json";
    const juce::String direct = "svc.example.invalid", proxy = "proxy.lan";

    const ProxyCase cases[] = {
        // Which variable names the proxy.
        { service.c_str(), {}, { direct } },
        { service.c_str(), { { "http_proxy", "http://proxy.lan:3128" } }, { proxy } },
        { service.c_str(), { { "HTTP_PROXY", "http://proxy.lan:3128" } }, { direct } }, // never read in upper case
        { service.c_str(), { { "https_proxy", "http://proxy.lan:3128" } }, { direct } },
        { secure.c_str(), { { "HTTPS_PROXY", "http://proxy.lan:3128" } }, { proxy } },
        { secure.c_str(), { { "https_proxy", "" }, { "HTTPS_PROXY", "http://proxy.lan:3128" } }, { proxy } },
        { secure.c_str(), { { "https_proxy", "http://proxy.lan:3128" }, { "HTTPS_PROXY", "http://other.lan:3128" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "" }, { "ALL_PROXY", "http://proxy.lan:3128" } }, { proxy } },
        { service.c_str(), { { "all_proxy", "proxy.lan:3128" }, { "ALL_PROXY", "http://other.lan:3128" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "http://proxy.lan:3128" }, { "all_proxy", "http://other.lan:3128" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "HTTP://user:secret@[fd00::1]:3128/" } }, { "fd00::1" } },
        { local.c_str(), { { "http_proxy", "http://proxy.lan:3128" } }, { proxy } }, // also for a local service
        // SOCKS: the versions that are handed addresses make the library look the service up too.
        { service.c_str(), { { "http_proxy", "socks5://proxy.lan:1080" } }, { proxy, direct } },
        { service.c_str(), { { "http_proxy", "socks4://proxy.lan:1080" } }, { proxy, direct } },
        { service.c_str(), { { "http_proxy", "socks5h://proxy.lan:1080" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "socks4a://proxy.lan:1080" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "socks://proxy.lan:1080" } }, { proxy, direct } }, // read as SOCKS4
        { service.c_str(), { { "http_proxy", "SOCKS://proxy.lan:1080" } }, { proxy, direct } },
        { service.c_str(), { { "http_proxy", "Socks5H://proxy.lan:1080" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "SOCKS4A://proxy.lan:1080" } }, { proxy } },
        // localhost and the names below it: the library answers them without the system's resolver.
        { service.c_str(), { { "http_proxy", "http://proxy.localhost:3128" } }, {} },
        { service.c_str(), { { "http_proxy", "http://LocalHost:3128" } }, {} },
        { service.c_str(), { { "http_proxy", "socks5://localhost:1080" } }, { direct } },
        { "http://svc.localhost:8080/updates/orvex.json", {}, {} },
        { "http://svc.localhost:8080/updates/orvex.json", { { "http_proxy", "socks://proxy.lan:1080" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "http://localhost.:3128" } }, { "localhost." } }, // a final dot: the resolver
        { service.c_str(), { { "http_proxy", "http://proxylocalhost:3128" } }, { "proxylocalhost" } },
        // no_proxy: the host, a domain above it, a network, "*"; the lower-case form first.
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "example.invalid" } }, { direct } },
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", ".example.invalid" } }, { direct } },
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "SVC.Example.invalid." } }, { direct } },
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", ",, other.lan  svc.example.invalid," } }, { direct } },
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "*" } }, { direct } },
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "ample.invalid" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "*.example.invalid" } }, { proxy } },
        { service.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "" }, { "NO_PROXY", "example.invalid" } }, { direct } },
        { service.c_str(),
          { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "other.lan" }, { "NO_PROXY", "example.invalid" } },
          { proxy } },
        { local.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "127.0.0.0/8" } }, { "127.0.0.1" } },
        { local.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "127.0.0.1" } }, { "127.0.0.1" } },
        { local.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "127.0.0.2/31" } }, { proxy } },
        { local.c_str(), { { "http_proxy", "proxy.lan:3128" }, { "no_proxy", "127.0.0.0" } }, { proxy } },
    };

    for (const auto& row : cases)
    {
        const auto environment = [&row] (const char* name)
        {
            const auto found = row.environment.find (name);
            return found == row.environment.end() ? juce::String() : juce::String (found->second);
        };

        juce::String described (row.address);
        for (const auto& [name, value] : row.environment)
            described << "  " << name << "=" << value;

        const auto names = namesResolvedByHttpLibrary (row.address, environment);
        EXPECT_EQ (std::vector<juce::String> (names.begin(), names.end()), row.names) << described;
    }
}

TEST (UpdateProxy, ACheckWhoseServiceResolvesNowhereFindsTheUpdateThroughTheProxy)
{
    // The child moves into a network of its own, where no name resolves and only loopback exists, and
    // runs the proxy there: only the proxy can reach the service, as on a network behind one.
    orvex::test::TempFolder folder;
    orvex::test::DiagChild child ("fetch-through-proxy", folder.get());
    ASSERT_TRUE (child.started());

    std::string output;
    for (auto line = child.readLine (60000); !line.empty(); line = child.readLine (60000))
        output += line + "\n";

    const auto status = child.waitForExit (60000);
    ASSERT_NE (status, -1) << "the child did not end:\n" << output;
    ASSERT_TRUE (WIFEXITED (status)) << status << "\n" << output;

    if (WEXITSTATUS (status) == orvex::test::noNamespacesExitCode)
        GTEST_SKIP() << "network and mount namespaces need root (as CI runs the tests): " << output;

    EXPECT_EQ (WEXITSTATUS (status), 0) << output;
    EXPECT_EQ (output, "service name resolves nowhere\n"
                       "update 1.2.0\n"
                       "proxy saw: GET http://updates.kelvoran.invalid/updates/orvex.json HTTP/1.1\n");
}
} // namespace
