#include "tools/render/OutputFile.h"

#include "support/platform/WholeFile.h"
#include "tools/render/InputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::render
{
namespace
{
// The temporary file's path for the signal handler, which may do only async-signal-safe work: the path
// waits in a fixed buffer, and a lock-free state says whether it names a file of ours. While the file is
// being made, a signal's handler cannot tell whether it exists yet: it leaves the signal's number in the
// state, and the maker of the file ends the process once the file is made or not.
char temporaryPath[PATH_MAX];
constexpr int noTemporaryFile = 0, makingTemporaryFile = -1, temporaryFileMade = -2;
std::atomic<int> temporaryFile{ noTemporaryFile }; // one of these, or the number of a signal that came while making it
static_assert (std::atomic<int>::is_always_lock_free);

void removeTemporaryFileAndEnd (int signal)
{
    auto state = makingTemporaryFile;
    if (temporaryFile.compare_exchange_strong (state, signal))
        return;
    if (state == temporaryFileMade)
        ::unlink (temporaryPath);

    // The handler was set back to the default action on entry (SA_RESETHAND): raised again, the
    // signal ends the process once the handler returns, as it would have without it, and the exit
    // status (and a core dump, where the action makes one) shows it.
    ::raise (signal);
}

/** Has every signal whose default action ends the process remove the temporary file before it does.
    A signal that whoever started the process ignores stays ignored, and one that has a handler
    already (a sanitizer's, or the tool's own for a broken pipe) keeps it. */
void removeTemporaryFileOnSignals()
{
    static const bool installed = []
    {
        std::vector<int> signals{ SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                                  SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS };
#ifdef SIGSTKFLT
        signals.push_back (SIGSTKFLT);
#endif
#ifdef SIGPWR
        signals.push_back (SIGPWR);
#endif
        for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
            signals.push_back (realTime);

        for (const int signal : signals)
        {
            struct sigaction current
            {
            };
            if (::sigaction (signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
                continue;

            struct sigaction handler
            {
            };
            handler.sa_handler = removeTemporaryFileAndEnd;
            sigemptyset (&handler.sa_mask);
            handler.sa_flags = SA_RESETHAND;
            ::sigaction (signal, &handler, nullptr);
        }
        return true;
    }();
    juce::ignoreUnused (installed);
}

/** Writes to a file descriptor that it does not own, and keeps the errno of the first write that
    failed. */
class DescriptorStream : public juce::OutputStream
{
public:
    DescriptorStream (int fileDescriptor, int& firstError)
        : descriptor (fileDescriptor)
        , error (firstError)
    {
    }

    void flush() override {}

    bool setPosition (juce::int64 position) override { return ::lseek (descriptor, (off_t) position, SEEK_SET) >= 0 || failed(); }

    juce::int64 getPosition() override { return ::lseek (descriptor, 0, SEEK_CUR); }

    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            const auto written = ::write (descriptor, bytes, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return failed();
            bytes += written;
            numBytes -= (size_t) written;
        }
        return true;
    }

private:
    bool failed()
    {
        if (error == 0)
            error = errno != 0 ? errno : EIO;
        return false;
    }

    int descriptor;
    int& error;
};
} // namespace

juce::String OutputFile::obstacle (const juce::File& path)
{
    struct stat status
    {
    };
    if (::lstat (path.getFullPathName().toRawUTF8(), &status) != 0)
        return {}; // nothing there, or a path that cannot be looked at: creating the file will say why

    return S_ISREG (status.st_mode) ? juce::String() : describeFileType (status.st_mode);
}

OutputFile::OutputFile (const juce::File& destinationFile)
    : destination (destinationFile)
{
}

OutputFile::~OutputFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
    if (temporary != juce::File() && !committed)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        temporaryFile.store (noTemporaryFile);
    }
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream()
{
    jassert (temporary == juce::File());
    removeTemporaryFileOnSignals();

    // In the destination's folder, so that the rename that puts it in place is atomic. O_EXCL makes a
    // new file or fails, and never follows a symbolic link; the mode is a new file's, less the umask,
    // unless it replaces a file.
    const auto folder = destination.getParentDirectory();
    folder.createDirectory();
    juce::File candidate;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        candidate =
            folder.getChildFile (".OrvexRender-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
        if (candidate.getFullPathName().getNumBytesAsUTF8() >= sizeof (temporaryPath))
        {
            errno = ENAMETOOLONG;
            break;
        }
        candidate.getFullPathName().copyToUTF8 (temporaryPath, sizeof (temporaryPath));

        temporaryFile.store (makingTemporaryFile);
        descriptor = ::open (temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int openError = errno;
        auto state = makingTemporaryFile;
        if (!temporaryFile.compare_exchange_strong (state, descriptor >= 0 ? temporaryFileMade : noTemporaryFile))
        {
            // A signal came while the file was being made: end as its handler would have.
            if (descriptor >= 0)
                ::unlink (temporaryPath);
            ::raise (state);
        }
        errno = openError;
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
    {
        fail (std::strerror (errno));
        return nullptr;
    }

    // The render takes the place of a previous output with its permissions, from its first byte on.
    Kelvoran::Platform::keepPermissionsOf (destination.getFullPathName().toRawUTF8(), descriptor);

    temporary = candidate;
    return std::make_unique<DescriptorStream> (descriptor, writeError);
}

bool OutputFile::commit()
{
    jassert (descriptor >= 0);
    if (writeError == 0 && ::fsync (descriptor) != 0)
        writeError = errno;
    if (::close (descriptor) != 0 && writeError == 0)
        writeError = errno;
    descriptor = -1;
    if (writeError != 0)
        return fail (std::strerror (writeError));

    // The render may have run for a long time: look again at what stands at the destination.
    if (const auto what = obstacle (destination); what.isNotEmpty())
        return fail (what + " has come to stand there");

    if (::rename (temporary.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return fail (std::strerror (errno));

    committed = true;
    temporaryFile.store (noTemporaryFile);
    return true;
}

juce::String OutputFile::error() const
{
    return failure.isEmpty() && writeError != 0 ? juce::String (std::strerror (writeError)) : failure;
}

bool OutputFile::fail (const juce::String& reason)
{
    failure = reason;
    return false;
}
} // namespace orvex::render
