/*
 * Spawns the helper with its standard output on a pipe, reads that pipe line by line against a
 * deadline, and signals and reaps the process. Signals go out only while the child is started and
 * unreaped. For races between processes, startReadyChildren gathers helpers that have each said
 * they wait, and releaseTogether then wakes them.
 */
#include "DiagChild.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvex::test
{
DiagChild::DiagChild (const std::string& mode, const juce::File& logFolder)
    : DiagChild (ORVEX_DIAG_CHILD_PATH, mode, logFolder)
{
}

DiagChild::DiagChild (const std::string& program, const std::string& mode, const juce::File& logFolder)
{
    int fds[2];

    // On failure pid and outputFd stay -1, so started() is false and the other methods do nothing.
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Both pipe ends close on exec, but the copy made by dup2 does not, so the child keeps the
    // pipe only as its standard output.
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);

    const std::string folder = logFolder.getFullPathName().toStdString();
    char* const argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (mode.c_str()), const_cast<char*> (folder.c_str()),
                           nullptr };

    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        pid = -1;

    // The write end goes too: while the parent held it, readLine would see no end of output after
    // the child's death.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    outputFd = fds[0];
}

DiagChild::~DiagChild()
{
    if (pid > 0 && !reaped)
    {
        ::kill (pid, SIGKILL);
        waitForExit (30000);
    }

    if (outputFd >= 0)
        ::close (outputFd);
}

std::string DiagChild::readLine (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (const auto end = pending.find ('\n'); end != std::string::npos)
        {
            auto line = pending.substr (0, end);
            pending.erase (0, end + 1);
            return line;
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0 || outputFd < 0)
            return {};

        pollfd request{ outputFd, POLLIN, 0 };

        if (poll (&request, 1, (int) left) <= 0)
            continue;

        char buffer[256];
        const auto got = ::read (outputFd, buffer, sizeof (buffer));

        if (got <= 0)
            return {};

        // One read may bring part of a line or several: "wai" and then "ting\nnext" gives
        // "waiting" and keeps "next" for the following call.
        pending.append (buffer, (size_t) got);
    }
}

void DiagChild::signal (int signalNumber)
{
    if (pid > 0 && !reaped)
        ::kill (pid, signalNumber);
}

int DiagChild::waitForExit (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    if (reaped)
        return exitStatus;

    while (pid > 0)
    {
        int status = 0;
        const auto result = waitpid (pid, &status, WNOHANG);

        if (result == pid)
        {
            // Once reaped, the pid may be given to another process, so signal and the destructor
            // check this flag first.
            reaped = true;
            exitStatus = status;
            return status;
        }

        if (result < 0 && errno != EINTR)
            return -1;

        if (std::chrono::steady_clock::now() >= deadline)
            return -1;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return -1;
}

std::vector<std::unique_ptr<DiagChild>> startReadyChildren (const std::string& mode, const juce::File& logFolder, int count)
{
    std::vector<std::unique_ptr<DiagChild>> children;

    for (int i = 0; i < count; ++i)
    {
        children.push_back (std::make_unique<DiagChild> (mode, logFolder));
        if (!children.back()->started())
            return {};
    }

    // All helpers are started before the first wait, so they get ready side by side. An early
    // return destroys the vector, which kills and reaps them.
    for (auto& child : children)
        if (child->readLine (60000) != "waiting")
            return {};

    return children;
}

void releaseTogether (std::vector<std::unique_ptr<DiagChild>>& children)
{
    for (auto& child : children)
        child->signal (SIGUSR1);
}

} // namespace orvex::test
