// Helper process of the support tests. Modes (argument 1), with the log folder as argument 2:
//   session    starts a diagnostics session, notes two entries, says "ready" once its session file
//              holds them and then waits to be killed;
//   segv       starts a session, notes an entry naming the home folder, installs the crash handler
//              and dies of a genuine segmentation fault;
//   double-free  starts a session, notes an entry, installs the crash handler and frees a block twice
//              in the way that makes the allocator abort while it holds its own lock;
//   terminate  installs the crash handler and calls std::terminate with no session and no notes;
//   segv-while-loading  starts a session, installs the crash handler, lets another thread load a
//              library that never finishes loading (the loader keeps its lock) and then dies of a
//              segmentation fault, so that the report cannot get the symbols of its back-trace;
//   exit-during-check  starts an update check against the service that KELVORAN_UPDATE_SERVICE
//              names, says "checking", and calls exit on SIGUSR1 while the check still waits;
//   stack-overflow  starts a session, notes an entry, installs the crash handler and recurses without
//              end on the main thread;
//   stack-overflow-audio  the same on a thread of its own that measures a block first, as the audio
//              thread does.
//   stack-overflow-after-restarts  the same after more audio threads than there are crash stacks, one
//              after another, each ending before the next starts, as when the audio device is reopened
//              again and again; the last one overflows. Ends with 4 when one of them has no crash stack.
//   scan-at-go  says "waiting", waits for SIGUSR1, then starts and ends one session (which looks for
//              earlier processes' session files) and says "done" and its count of failed log writes;
//   log-at-go  says "waiting", waits for SIGUSR1, then logs 40 lines "writer <pid> line <n>" and says
//              "done" and its count of failed log writes;
//   segv-at-go  starts a session, notes "crash of pid <pid>", installs the crash handler, says
//              "waiting", and dies of a segmentation fault on SIGUSR1;
//   session-in-pid-namespace  runs the session of "session" as the first process (pid 1) of a PID
//              namespace of its own, with /proc of that namespace, as sandboxing hosts run plug-ins;
//              says "ready" and its pid outside, then notes again and again, so that its session file
//              is replaced all the time. Ends with its parent. Needs root; ends with 77 when it cannot
//              make the namespace;
//   fetch-through-proxy  moves into a network of its own where no name resolves (see
//              PrivateNetwork.h; ends with 77 when it cannot), runs a proxy on 127.0.0.1 that answers
//              every request with a manifest of 1.2.0, names it in http_proxy and fetches the update of
//              a service whose name resolves nowhere; says what the lookup, the fetch and the proxy saw.
// In every mode, ORVEX_REFUSE_REPORT_PLACING="<errno> <errno>" makes the crash report's exclusive
// rename and hard link fail with those errors (see refuseCrashReportPlacing).
#include "support/CrashHandler.h"
#include "support/DiagSession.h"
#include "support/DiagTestHooks.h"
#include "support/UpdateFetch.h"
#include "support/UpdateThreads.h"
#include "support/platform/SignalStacks.h"
#include "tests/helpers/PrivateNetwork.h"
#include "tests/support/UpdateTestServer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <fstream>
#include <netdb.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace Kelvoran::Diag;

bool waitForSessionFileToHold (const juce::String& text)
{
    for (int i = 0; i < 3000; ++i)
    {
        juce::File file;
        {
            auto& state = sessionState();
            const juce::ScopedLock lock (state.lock);
            file = state.runFile;
        }

        if (file.loadFileAsString().contains (text))
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}

int runSession()
{
    Session session ("orvex", "1.0.0");
    session.note ("preset LO-FI TAPE");
    session.note ("editor open");

    if (!waitForSessionFileToHold ("editor open"))
        return 2;

    std::printf ("ready\n");
    std::fflush (stdout);

    for (;;)
        pause();
}

int runSegmentationFault()
{
    Session session ("orvex", "1.0.0");
    const auto home = juce::String::fromUTF8 (std::getenv ("HOME"));
    session.note ("opened " + home.toUpperCase() + "/Music/song.wav");
    installCrashHandler ("orvex", "1.0.0");

    // A genuine fault: a store to a page that may not be touched.
    void* page = mmap (nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (page == MAP_FAILED)
        return 2;

    *static_cast<volatile int*> (page) = 1;
    return 3;
}

int runDoubleFree()
{
    Session session ("orvex", "1.0.0");
    session.note ("preset WARM MASTER");
    installCrashHandler ("orvex", "1.0.0");

    // Fill the thread's cache of freed blocks of this size, so that the second free of the same block
    // reaches the allocator's own checks, which run with the heap's lock held. The last block keeps
    // the freed one away from the top of the heap.
    constexpr int cached = 7;
    void* volatile blocks[cached + 2];

    for (auto& block : blocks)
        block = std::malloc (512);

    for (int i = 0; i < cached; ++i)
        std::free (blocks[i]);

    void* twice = blocks[cached];
    std::free (twice);
    std::free (blocks[cached]);
    return 3;
}

int runSegmentationFaultWhileLoading (const juce::File& folder)
{
    Session session ("orvex", "1.0.0");
    installCrashHandler ("orvex", "1.0.0");

    const auto marker = folder.getChildFile ("loading");
    setenv ("ORVEX_STALL_MARKER", marker.getFullPathName().toRawUTF8(), 1);
    std::thread ([] { dlopen (ORVEX_DIAG_STALL_PATH, RTLD_NOW); }).detach();

    for (int i = 0; i < 3000 && !marker.exists(); ++i)
        juce::Thread::sleep (10);

    if (!marker.exists())
        return 2;

    void* page = mmap (nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (page == MAP_FAILED)
        return 2;

    *static_cast<volatile int*> (page) = 1;
    return 3;
}

std::atomic<int> deepest{ -1 }; // never reached: the recursion has no end the compiler can see

[[gnu::noinline]] int recurse (int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char> (depth);

    if (depth == deepest.load())
        return frame[0];

    return recurse (depth + 1) + frame[0];
}

int runStackOverflow (bool onAudioThread)
{
    Session session ("orvex", "1.0.0");
    session.note ("preset DEEP");
    installCrashHandler ("orvex", "1.0.0");

    if (!onAudioThread)
        return recurse (0);

    // A thread with the default stack size, like a host's audio thread.
    std::thread audio (
        [&session]
        {
            session.measureBlock (512, 48000.0, 1);
            recurse (0);
        });
    audio.join();
    return 3;
}

/** Whether the calling thread has an alternate signal stack that the crash handler can run on. */
bool hasCrashStack()
{
    stack_t current{};
    return sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
           current.ss_size >= Kelvoran::Platform::signalStackBytes;
}

int runStackOverflowAfterRestarts()
{
    Session session ("orvex", "1.0.0");
    session.note ("preset DEEP");
    installCrashHandler ("orvex", "1.0.0");

    constexpr int audioThreads = Kelvoran::Platform::signalStackCount + 4;

    for (int i = 1; i <= audioThreads; ++i)
    {
        bool hasStack = false;
        std::thread audio (
            [&session, &hasStack, last = i == audioThreads]
            {
                session.measureBlock (512, 48000.0, 1);
                hasStack = hasCrashStack();

                if (last && hasStack)
                    recurse (0);
            });
        audio.join();

        if (!hasStack)
        {
            std::fprintf (stderr, "audio thread %d of %d has no crash stack\n", i, audioThreads);
            return 4;
        }
    }

    return 3;
}

int runExitDuringCheck()
{
    // SIGUSR1 is taken by sigwait, on this thread only: blocked before any thread starts.
    sigset_t go;
    sigemptyset (&go);
    sigaddset (&go, SIGUSR1);
    pthread_sigmask (SIG_BLOCK, &go, nullptr);

    auto status = std::make_shared<Kelvoran::Update::UpdateStatus> ("orvex", "1.0.0");

    if (!Kelvoran::Update::UpdateThreads::launch ([status] (const std::atomic<bool>& cancelled)
                                                  { Kelvoran::Update::fetchUpdate (*status, {}, cancelled); }))
        return 2;

    std::printf ("checking\n");
    std::fflush (stdout);

    int signalNumber = 0;
    sigwait (&go, &signalNumber);
    std::exit (0); // with the check still waiting on the service
}

int runFetchThroughProxy (const std::string& folder)
{
    if (!orvex::test::isolateNetwork (folder))
    {
        std::printf ("no namespaces: %s\n", std::strerror (errno));
        return orvex::test::noNamespacesExitCode;
    }

    orvex::test::ServerReply manifest;
    manifest.body = R"({"version":"1.2.0","notes":"Fixes","url":"https://kelvoran.example/orvex-1.2.0"})";
    orvex::test::UpdateTestServer proxy (manifest);

    if (!proxy.isListening())
        return 2;

    for (const char* name : { "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
        unsetenv (name);

    setenv ("http_proxy", proxy.baseAddress().c_str(), 1);

    const char* service = "updates.kelvoran.invalid";
    addrinfo* found = nullptr;
    const auto lookup = getaddrinfo (service, "80", nullptr, &found);

    if (found != nullptr)
        freeaddrinfo (found);

    std::printf ("service name %s\n", lookup == 0 ? "resolves" : "resolves nowhere");

    const Kelvoran::Update::UpdateStatus status ("orvex", "1.0.0", juce::String ("http://") + service);
    const auto update = Kelvoran::Update::fetchUpdate (status, { 3000, 10000 });
    std::printf ("%s\n", update ? ("update " + update->version.toString()).toRawUTF8() : "no update");

    for (const auto& line : proxy.requestLines())
        std::printf ("proxy saw: %s\n", line.c_str());

    std::fflush (stdout);
    return 0;
}

// SIGUSR1 is taken by sigwait, on the main thread only: blocked before any thread starts.
void holdGoSignal()
{
    sigset_t go;
    sigemptyset (&go);
    sigaddset (&go, SIGUSR1);
    pthread_sigmask (SIG_BLOCK, &go, nullptr);
}

void waitForGo()
{
    std::printf ("waiting\n");
    std::fflush (stdout);

    sigset_t go;
    sigemptyset (&go);
    sigaddset (&go, SIGUSR1);
    int signalNumber = 0;
    sigwait (&go, &signalNumber);
}

void sayDone()
{
    std::printf ("done %d\n", failedWrites());
    std::fflush (stdout);
}

int runScanAtGo()
{
    holdGoSignal();
    waitForGo();
    {
        Session session ("orvex", "1.0.0");
    }
    sayDone();
    return 0;
}

int runLogAtGo()
{
    holdGoSignal();

    // Long lines, so that the log grows past its limit within the first few. The clock's first
    // formatting (which loads the time zone) is done before the start, so that the writers start
    // together.
    const auto padding = juce::String::repeatedString ("-", 100);
    linePrefix ("orvex");
    waitForGo();

    for (int i = 0; i < 40; ++i)
        log ("orvex", Level::note, "writer " + juce::String (getpid()) + " line " + juce::String (i) + " " + padding);

    sayDone();
    return 0;
}

int runSegmentationFaultAtGo()
{
    holdGoSignal();
    Session session ("orvex", "1.0.0");
    session.note ("crash of pid " + juce::String (getpid()));
    installCrashHandler ("orvex", "1.0.0");
    waitForGo();

    void* page = mmap (nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (page == MAP_FAILED)
        return 2;

    *static_cast<volatile int*> (page) = 1;
    return 3;
}

/** This process's id in the PID namespace of /proc (the outermost one when /proc is the host's). */
int outerProcessId()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("NSpid:", 0) == 0)
            return std::atoi (line.c_str() + 6);

    return -1;
}

int runSessionInPidNamespace()
{
    // The namespaces are made while the process has one thread; the next child is the first process
    // of the new PID namespace.
    if (unshare (CLONE_NEWPID | CLONE_NEWNS) != 0)
    {
        std::printf ("no namespaces: %s\n", std::strerror (errno));
        std::fflush (stdout);
        return orvex::test::noNamespacesExitCode;
    }

    const pid_t child = fork();

    if (child < 0)
        return 2;

    if (child > 0)
    {
        int status = 0;
        while (waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    // Ends when the parent ends, which the test kills.
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    const int outside = outerProcessId();

    // Its own /proc, as a sandbox has: there it is pid 1, and its start time is read from its own entry.
    if (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || mount ("proc", "/proc", "proc", 0, nullptr) != 0)
    {
        std::printf ("no namespaces: %s\n", std::strerror (errno));
        std::fflush (stdout);
        _exit (orvex::test::noNamespacesExitCode);
    }

    Session session ("orvex", "1.0.0");
    session.note ("preset LO-FI TAPE");
    session.note ("editor open");
    sessionState().writeSessionFile (false);

    if (!waitForSessionFileToHold ("editor open"))
        _exit (2);

    std::printf ("ready %d\n", outside);
    std::fflush (stdout);

    // A new text each time: the file is replaced again and again, as it is while a user works.
    for (int i = 0;; ++i)
    {
        session.note ("tick " + juce::String (i % 2));
        sessionState().writeSessionFile (false);
        juce::Thread::sleep (5);
    }
}

int runTerminate()
{
    installCrashHandler ("orvex", "1.0.0");
    std::terminate();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 1;

    // Before anything else: the namespaces are made while the process has one thread.
    if (std::string (argv[1]) == "fetch-through-proxy")
        return runFetchThroughProxy (argv[2]);

    if (std::string (argv[1]) == "session-in-pid-namespace")
    {
        setLogFolder (juce::File (juce::String::fromUTF8 (argv[2])));
        return runSessionInPidNamespace();
    }

    setLogFolder (juce::File (juce::String::fromUTF8 (argv[2])));
    const std::string mode = argv[1];

    if (const char* refused = std::getenv ("ORVEX_REFUSE_REPORT_PLACING"))
    {
        int renameError = 0, linkError = 0;

        if (std::sscanf (refused, "%d %d", &renameError, &linkError) != 2)
            return 1;

        refuseCrashReportPlacing (renameError, linkError);
    }

    if (mode == "session")
        return runSession();

    if (mode == "segv")
        return runSegmentationFault();

    if (mode == "double-free")
        return runDoubleFree();

    if (mode == "segv-while-loading")
        return runSegmentationFaultWhileLoading (juce::File (juce::String::fromUTF8 (argv[2])));

    if (mode == "stack-overflow" || mode == "stack-overflow-audio")
        return runStackOverflow (mode == "stack-overflow-audio");

    if (mode == "stack-overflow-after-restarts")
        return runStackOverflowAfterRestarts();

    if (mode == "exit-during-check")
        return runExitDuringCheck();

    if (mode == "terminate")
        return runTerminate();

    if (mode == "scan-at-go")
        return runScanAtGo();

    if (mode == "log-at-go")
        return runLogAtGo();

    if (mode == "segv-at-go")
        return runSegmentationFaultAtGo();

    return 1;
}
