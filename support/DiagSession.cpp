#include "support/DiagSession.h"

#include "support/CrashHandler.h"
#include "support/DiagTestHooks.h"
#include "support/SwallowExceptions.h"
#include "support/platform/Platform.h"
#include "support/platform/WholeFile.h"

#include <unistd.h>

namespace Kelvoran::Diag
{
namespace
{
constexpr int defaultHealthIntervalMs = 2500;
std::atomic<int> healthIntervalMs{ defaultHealthIntervalMs };
constexpr int threadStopTimeoutMs = 3000;

juce::File sessionsFolder()
{
    return logFolder().getChildFile ("sessions");
}

// What an earlier process left in its session file.
struct StaleSession
{
    int pid = 0;
    juce::int64 startTime = 0;
    juce::String host, started, products;
    juce::StringArray notes;
};

// A session file holds a few hundred bytes; reading a bounded amount keeps a damaged or foreign
// file (a huge one) from stalling the session's start. Anything but a regular file (a FIFO, a device)
// reads as empty, like a file that cannot be read.
constexpr size_t maxSessionFileBytes = 64 * 1024;

// Session files are named "<process id>-<process start time>.run". A session file is replaced through
// a hidden temporary file (".kelvoran-<hex>.tmp", or ".<name>_temp<hex>.run" from earlier versions)
// and a rename; the scan must neither read such a file half written nor delete it under its writer,
// so it looks at nothing but session file names.
bool isSessionFileName (const juce::String& name)
{
    if (!name.endsWith (".run"))
        return false;

    const auto stem = name.dropLastCharacters (4);
    const auto dash = stem.indexOfChar ('-');

    if (dash <= 0)
        return false;

    const auto pid = stem.substring (0, dash);
    const auto start = stem.substring (dash + 1);
    constexpr auto digits = "0123456789";

    return pid.length() <= 10 && pid.containsOnly (digits) && start.isNotEmpty() && start.length() <= 20 && start.containsOnly (digits);
}

StaleSession parseSessionFile (const Platform::FileBytes& read)
{
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (read.data.getData()), (int) read.data.getSize());
    StaleSession session;
    bool inNotes = false;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (inNotes)
        {
            if (line.isNotEmpty())
                session.notes.add (line);
        }
        else if (line == "last")
            inNotes = true;
        else if (line.startsWith ("pid "))
            session.pid = line.substring (4).getIntValue();
        else if (line.startsWith ("start "))
            session.startTime = line.substring (6).getLargeIntValue();
        else if (line.startsWith ("host "))
            session.host = line.substring (5);
        else if (line.startsWith ("started "))
            session.started = line.substring (8);
        else if (line.startsWith ("products "))
            session.products = line.substring (9);
    }

    return session;
}

// Whether the process that wrote a session file may still be running.
bool mayStillRun (const Platform::FileClaim& claim, const StaleSession& stale)
{
    switch (claim.outcome())
    {
        case Platform::FileClaim::Outcome::claimed:
            // A live session keeps its file locked, in whatever PID namespace it runs, so the file's
            // process has ended; its process id may well name another process here. Only the very
            // process that wrote it, by id and start time, may be an earlier version that locks
            // nothing.
            return Platform::isSameProcessRunning (stale.pid, stale.startTime);

        case Platform::FileClaim::Outcome::unlocked:
            // No locks on this file system (or the file cannot be opened): the process id decides.
            return stale.pid != 0 && isProcessAlive (stale.pid, stale.startTime);

        case Platform::FileClaim::Outcome::heldElsewhere:
        case Platform::FileClaim::Outcome::gone:
        default:
            return true;
    }
}

// Reports and deletes the session files of processes that ended without ending their sessions. Each
// file is claimed before it is read, so that of several processes that start at once only one reports
// it, and it is deleted only once its report is in the log: a file whose report could not be written
// stays for a later start.
void scanStaleSessions (const juce::String& tag, const juce::File& ownRunFile)
{
    for (const auto& file : sessionsFolder().findChildFiles (juce::File::findFiles, false, "*.run"))
    {
        if (file == ownRunFile || !isSessionFileName (file.getFileName()))
            continue;

        Platform::FileClaim claim (file.getFullPathName().toRawUTF8());

        if (claim.outcome() == Platform::FileClaim::Outcome::heldElsewhere || claim.outcome() == Platform::FileClaim::Outcome::gone)
            continue;

        const auto stale = parseSessionFile (claim.read (maxSessionFileBytes));

        if (mayStillRun (claim, stale))
            continue;

        auto message = "previous session did not end cleanly: " + stale.products + " in " + stale.host + " (started " + stale.started +
                       ", pid " + juce::String (stale.pid) + ")";

        if (!stale.notes.isEmpty())
            message << ". Last noted: " << stale.notes.joinIntoString (" | ");

        if (logAndConfirm (tag, Level::warn, message))
            claim.remove();
    }
}

// Lets go of the lock of the process's session file, once the file is gone or replaced.
void releaseRunFileLock (SessionState& state)
{
    if (state.runFileLock >= 0)
        ::close (state.runFileLock);

    state.runFileLock = -1;
}

// Ends one session's share of the process-wide state; deletes the session file with the last one.
void releaseSessionCount()
{
    auto& state = sessionState();
    const juce::ScopedLock lock (state.lock);

    if (state.sessionCount - 1 > 0)
    {
        --state.sessionCount;
        return;
    }

    state.sessionCount = 0;
    state.runFile.deleteFile();
    releaseRunFileLock (state);
    state.lastWritten = {};
}
} // namespace

//==============================================================================
class Session::Impl : public juce::Thread
{
public:
    explicit Impl (Session& owner)
        : juce::Thread ("Kelvoran diagnostics")
        , session (owner)
    {
    }

    ~Impl() override { stopThread (threadStopTimeoutMs); }

    void run() override
    {
        while (!threadShouldExit())
        {
            // The crash handler may be installed after the session started.
            useCrashStackOnThisThread();
            wait (healthIntervalMs.load());

            if (threadShouldExit())
                return;

            // Out of memory while building a line: try again next time.
            swallowExceptions (
                [this]
                {
                    session.reportHealth();
                    sessionState().writeSessionFile (false);
                });
        }
    }

private:
    Session& session;
};

//==============================================================================
Session::Session (const juce::String& tagToUse, const juce::String& versionToUse)
    : tag (tagToUse)
    , version (versionToUse)
{
    auto& state = sessionState();

    {
        const juce::ScopedLock lock (state.lock);
        const int old = state.sessionCount;
        state.sessionCount = old + 1;

        try
        {
            if (old == 0)
            {
                state.runFile = sessionsFolder().getChildFile (juce::String (Platform::currentProcessId()) + "-" +
                                                               juce::String (processStartTime()) + ".run");
                state.lastNoted.clear();
                state.products.clear();
                state.started = juce::Time::getCurrentTime().toISO8601 (true);
            }

            state.products.addIfNotAlreadyThere (tag + " " + version);
            state.writeSessionFile (true);
        }
        catch (...)
        {
            // No destructor will run for a session that failed to construct: give its count back,
            // or the file would outlive the process and be reported as an unclean end.
            releaseSessionCount();
            throw;
        }
    }

    try
    {
        bool scan = false;
        juce::File ownRunFile;

        {
            const juce::ScopedLock lock (state.lock);
            scan = !state.staleScanDone;
            state.staleScanDone = true;
            ownRunFile = state.runFile;
        }

        if (scan)
            scanStaleSessions (tag, ownRunFile);

        log (tag, Level::note,
             "start: version " + version + ", host " + juce::String::fromUTF8 (hostExecutablePath()) + ", " +
                 juce::SystemStats::getOperatingSystemName() + ", " + juce::String (juce::SystemStats::getNumCpus()) + " cpu cores");

        auto thread = std::make_unique<Impl> (*this);
        thread->startThread (juce::Thread::Priority::low);
        impl = std::move (thread);
    }
    catch (...)
    {
        releaseSessionCount();
        throw;
    }
}

Session::~Session()
{
    // Stopped first, so that the last report below cannot overlap one of the thread's. Neither
    // reportHealth nor log throws.
    impl.reset();
    reportHealth();
    log (tag, Level::note, "end (clean)");
    releaseSessionCount();
}

void Session::note (const juce::String& text)
{
    sessionState().addNote ("[" + tag + "] " + text);
}

//==============================================================================
void SessionState::writeSessionFile (bool force)
{
    const juce::ScopedLock scopedLock (lock);

    // The diagnostics threads pass here every 2.5 seconds: the crash report's clock and folder follow.
    refreshCrashReportData();

    if (sessionCount == 0)
        return;

    const auto text = sessionFileText();

    if (!force && text == lastWritten)
        return;

    runFile.getParentDirectory().createDirectory();

    // Not written, the text is not recorded as written either: the diagnostics thread tries again.
    const auto bytes = text.toStdString();
    int newLock = -1, error = 0;

    if (!Platform::replaceFileWholeLocked (runFile.getFullPathName().toRawUTF8(), bytes.data(), bytes.size(), newLock, error))
        return;

    // The file just replaced is gone from the folder: its lock can go.
    releaseRunFileLock (*this);
    runFileLock = newLock;
    lastWritten = text;
}

juce::String SessionState::sessionFileText() const
{
    juce::String text;
    text << "started " << started << "\r\n"
         << "pid " << Platform::currentProcessId() << "\r\n"
         << "start " << processStartTime() << "\r\n"
         << "host " << escapeControlCharacters (juce::String::fromUTF8 (hostExecutablePath())) << "\r\n"
         << "os " << juce::SystemStats::getOperatingSystemName() << "\r\n"
         << "products " << products.joinIntoString (", ") << "\r\n"
         << "last\r\n";

    if (lastNoted.isEmpty())
        text << "\r\n";

    for (const auto& entry : lastNoted)
        text << entry << "\r\n";

    return text;
}

void SessionState::addNote (const juce::String& text)
{
    const juce::ScopedLock scopedLock (lock);
    lastNoted.add (juce::Time (logClockMillis()).formatted ("%H:%M:%S") + "  " + escapeControlCharacters (text));

    while (lastNoted.size() > maxNotes)
        lastNoted.remove (0);

    refreshCrashReportData();
}

SessionState& sessionState()
{
    static SessionState state;
    return state;
}

void setHealthReportInterval (int milliseconds) noexcept
{
    healthIntervalMs.store (milliseconds > 0 ? milliseconds : defaultHealthIntervalMs);
}

void resetStaleSessionScan()
{
    auto& state = sessionState();
    const juce::ScopedLock lock (state.lock);
    state.staleScanDone = false;
}

bool isProcessAlive (juce::int32 pid, juce::int64 startTime)
{
    return Platform::isProcessRunning (pid, startTime);
}

juce::int64 processStartTime()
{
    return Platform::processStartTicks (Platform::currentProcessId());
}

const char* hostExecutablePath()
{
    return Platform::executablePath();
}

} // namespace Kelvoran::Diag
