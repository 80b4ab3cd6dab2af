#pragma once

// The short-lived background threads that run update checks. The module keeps count of every one of
// them, so it is never unloaded under a running check: when the framework shuts down (the host has
// released the plug-in's last object) or the module is unloaded, the running checks are told to end
// and waited for, for a bounded time. Nothing waits for a check while the plug-in is in use.

#include <atomic>
#include <functional>

namespace Kelvoran::Update::UpdateThreads
{
/** What a check is handed: a flag that turns true when it must end early. Give it to fetchUpdate. */
using Work = std::function<void (const std::atomic<bool>& cancelled)>;

/** Runs the work on a new thread and returns at once; false when no thread could be started (the
    work then never runs). The work and everything it holds are released on its thread before the
    thread ends. Never blocks on a running check. */
bool launch (Work work);

/** Sets the cancel flag of every running check and waits up to timeoutMs until all of their threads
    have ended; true when none is left. Meant for shutdown only: it blocks the caller. */
bool cancelAllAndWait (int timeoutMs);

/** The checks whose threads have not ended yet. */
int running();

/** How long shutdown waits for running checks. A cancelled fetch ends within a few milliseconds,
    also while its name lookup waits on a name server that never answers. */
constexpr int shutdownWaitMs = 1000;

} // namespace Kelvoran::Update::UpdateThreads
