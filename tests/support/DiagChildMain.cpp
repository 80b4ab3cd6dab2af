// Helper process of the support tests. Modes (argument 1), with the log folder as argument 2:
//   session    starts a diagnostics session, notes two entries, says "ready" once its session file
//              holds them and then waits to be killed;
//   segv       starts a session, notes an entry naming the home folder, installs the crash handler
//              and dies of a genuine segmentation fault;
//   terminate  installs the crash handler and calls std::terminate with no session and no notes.
#include "support/CrashHandler.h"
#include "support/DiagSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/mman.h>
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

    setLogFolder (juce::File (juce::String::fromUTF8 (argv[2])));
    const std::string mode = argv[1];

    if (mode == "session")
        return runSession();

    if (mode == "segv")
        return runSegmentationFault();

    if (mode == "terminate")
        return runTerminate();

    return 1;
}
