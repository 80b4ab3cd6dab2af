#pragma once

// A network of the calling process's own, for tests of what the update check does when names do not
// resolve: a network namespace with only its loopback interface up, and a mount namespace in which
// /etc/resolv.conf names 127.0.0.1 as the only name server. Needs root (as CI runs the tests). Free of
// JUCE, so the children of both JUCE configurations (the plug-in's library and the host kit) use it.

#include <string>

namespace orvex::test
{
/** The exit code of a child that could not make its namespaces: the test skips instead of failing. */
constexpr int noNamespacesExitCode = 77;

/** Moves this process into new network and mount namespaces, brings up loopback and bind-mounts a
    resolv.conf (written into the given folder) over /etc/resolv.conf. Call it before any thread
    starts: the namespaces are the calling thread's. Returns false, with errno set, when it could not. */
bool isolateNetwork (const std::string& folderForResolvConf);

} // namespace orvex::test
