#include "support/CrashHandler.h"

#include "support/DiagLog.h"
#include "support/DiagReport.h"
#include "support/DiagSession.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>

namespace Kelvoran::Diag
{
namespace
{
constexpr int otherThreadsReportWaitMs = 10000;

struct CrashIdentity
{
    juce::CriticalSection lock; // recursive: a crash while it is held on the same thread still reads it
    juce::String tag, version;
};

CrashIdentity& crashIdentity()
{
    static CrashIdentity identity;
    return identity;
}

std::atomic<bool> reportStarted{ false };
std::atomic<bool> reportFinished{ false };
std::atomic<juce::Thread::ThreadID> reportingThread{ nullptr };

juce::String crashReportText (const juce::String& tag, const juce::String& version, const juce::Time& time)
{
    juce::String notes;

    {
        auto& state = sessionState();
        const juce::ScopedLock lock (state.lock);
        notes = state.lastNoted.joinIntoString ("\r\n");
    }

    juce::String text;
    text << tag << " " << version << " crashed at " << time.toISO8601 (true) << "\r\n"
         << juce::SystemStats::getOperatingSystemName() << "\r\n\r\nLast noted:\r\n"
         << notes << "\r\n"
         << "\r\nStack:\r\n"
         << juce::SystemStats::getStackBacktrace() << "\r\n";
    return text;
}
} // namespace

void installCrashHandler (const juce::String& tag, const juce::String& version)
{
    {
        auto& identity = crashIdentity();
        const juce::ScopedLock lock (identity.lock);
        identity.tag = tag;
        identity.version = version;
    }

    juce::SystemStats::setApplicationCrashHandler (writeCrashReport);
    std::set_terminate (terminateHandler);
}

KELVORAN_LETS_CANCELLATION_PASS void writeCrashReport (void*)
{
    const auto now = juce::Time::getCurrentTime();
    const auto thisThread = juce::Thread::getCurrentThreadId();

    // One crash, one report: a fault inside the report itself, or the abort that follows it, must
    // not start another. A second thread that crashes meanwhile waits for the first report, since
    // the process ends as soon as its handler returns.
    if (reportStarted.exchange (true))
    {
        if (reportingThread.load() != thisThread)
            for (int waited = 0; waited < otherThreadsReportWaitMs && !reportFinished.load(); waited += 10)
                juce::Thread::sleep (10);

        return;
    }

    reportingThread.store (thisThread);

    try
    {
        juce::String tag, version;

        {
            auto& identity = crashIdentity();
            const juce::ScopedLock lock (identity.lock);
            tag = identity.tag;
            version = identity.version;
        }

        const auto file = logFolder().getChildFile ("crash-" + tag + "-" + now.formatted ("%Y%m%d-%H%M%S") + ".txt");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (maskUserProfile (crashReportText (tag, version, now)), false, false, "\r\n");
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
        // The process is ending anyway; a report that cannot be written is simply missing.
    }

    reportFinished.store (true);
}

void terminateHandler()
{
    writeCrashReport (nullptr);

    // End as std::terminate would have, without running the crash handler for the abort as well.
    std::signal (SIGABRT, SIG_DFL);
    std::abort();
}

} // namespace Kelvoran::Diag
