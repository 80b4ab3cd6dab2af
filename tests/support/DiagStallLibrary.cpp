// A library whose loading never ends: its initialiser waits for ever, and the dynamic loader holds its
// own lock until the initialiser returns. The crash tests load it on one thread and crash another,
// to show that a crash report stuck on that lock still lets the process end.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
__attribute__ ((constructor)) void waitForEverWhileLoading()
{
    // Tells the test that the loader's lock is now held.
    if (const char* marker = std::getenv ("ORVEX_STALL_MARKER"))
    {
        const int fd = ::open (marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);

        if (fd >= 0)
            ::close (fd);
    }

    for (;;)
        ::pause();
}
} // namespace
