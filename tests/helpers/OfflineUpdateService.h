#pragma once

// Keeps the update checks of a test process off the network. Every editor that a test opens starts an
// update check, which would otherwise ask the vendor's real service (and first look its name up). The
// test mains point the service at a port of 127.0.0.1 that this process holds bound without ever
// listening on it: every connection is refused at once, and no other socket can take the port while
// the process runs. A test that starts its own server names that one instead
// (KELVORAN_UPDATE_SERVICE), and processes that the tests start inherit the setting. A proxy that the
// environment names would otherwise still take the connections (libcurl sends even requests for
// 127.0.0.1 through it), so the proxy variables go too; a test that tries a proxy sets its own. Free of
// JUCE, so the mains of every configuration can use it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvex::test
{
/** Binds a port of 127.0.0.1 for the rest of the process (the descriptor is not handed to child
    processes) and sets KELVORAN_UPDATE_SERVICE to its address, in place of any value the environment
    had; removes every proxy setting from the environment. Returns the address. */
inline std::string keepUpdateChecksOffTheNetwork()
{
    for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv (name);

    // Should no port be had, port 1 of the loopback, where nothing listens on a test machine, still
    // keeps the checks on this computer.
    int port = 1;
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
    else
        std::fprintf (stderr, "[ INFO ] no port of 127.0.0.1 could be held for the update checks; they go to port 1\n");

    // The descriptor stays open on purpose: the port is the process's until it ends.
    const auto service = "http://127.0.0.1:" + std::to_string (port);
    setenv ("KELVORAN_UPDATE_SERVICE", service.c_str(), 1);
    return service;
}

} // namespace orvex::test
