#pragma once

// Runs the diagnostics test helper (a small executable of this suite) as a child process, so that
// tests can kill or crash a process that holds a diagnostics session.

#include <JuceHeader.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex::test
{
class DiagChild
{
public:
    /** Starts the helper with a mode ("session", "segv", "double-free", "terminate",
        "segv-while-loading") and the log folder it uses. */
    DiagChild (const std::string& mode, const juce::File& logFolder);

    /** The same with another copy of the helper executable. */
    DiagChild (const std::string& program, const std::string& mode, const juce::File& logFolder);

    /** Kills the child with SIGKILL and reaps it if it still runs. */
    ~DiagChild();

    DiagChild (const DiagChild&) = delete;
    DiagChild& operator= (const DiagChild&) = delete;

    bool started() const noexcept { return pid > 0; }
    pid_t processId() const noexcept { return pid; }

    /** The next line the child writes to its standard output, without the line end; empty when
        none came within the time or the child closed its output. */
    std::string readLine (int timeoutMs);

    /** Sends a signal to the child. */
    void signal (int signalNumber);

    /** Waits for the child to end and returns its wait status (also on later calls), or -1 when it
        did not end in time. */
    int waitForExit (int timeoutMs);

private:
    pid_t pid = -1;
    int outputFd = -1;
    std::string pending;
    bool reaped = false;
    int exitStatus = -1;
};

/** Starts count helpers in the mode and waits until each one says it is ready ("waiting"); such a
    helper goes on when it gets SIGUSR1 (releaseTogether). Empty when one did not start or did not
    get ready in time. */
std::vector<std::unique_ptr<DiagChild>> startReadyChildren (const std::string& mode, const juce::File& logFolder, int count);

/** Lets every child go at once. */
void releaseTogether (std::vector<std::unique_ptr<DiagChild>>& children);

} // namespace orvex::test
