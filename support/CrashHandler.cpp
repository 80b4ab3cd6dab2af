#include "support/CrashHandler.h"

#include "support/DiagLog.h"
#include "support/DiagReport.h"
#include "support/DiagSession.h"
#include "support/DiagTestHooks.h"
#include "support/SwallowExceptions.h"
#include "support/platform/SignalStacks.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelvoran::Diag
{
namespace
{
// Writing a report takes milliseconds. A handler still busy after this long is stuck on something the
// crashed code left behind, and the process ends without the rest of the report.
constexpr unsigned int reportTimeLimitSeconds = 3;

constexpr int maxFrames = 128;
constexpr size_t maxTextBytes = 1024;
constexpr size_t maxNotesBytes = 32 * 1024;
constexpr size_t maxFrameBytes = 16 * 1024;
constexpr size_t maxReportBytes = 256 * 1024;
constexpr size_t maxNameBytes = 352; // "/.crash-", the tag, the time, a number, ".txt", the process and ".part"
constexpr int maxReportNumber = 99;  // "-2" ... "-99" after the time, when several crash in one second

//==============================================================================
// Everything from here to writeReportFile runs inside a signal handler, possibly after the heap or a
// lock of the C library was left broken: plain system calls and fixed buffers only.

/** Appends to a fixed buffer; what does not fit is cut off. */
class FixedText
{
public:
    FixedText (char* storage, size_t capacity) noexcept
        : buffer (storage)
        , limit (capacity)
    {
    }

    void append (const char* text, size_t length) noexcept
    {
        const auto count = length < limit - used ? length : limit - used;
        std::memcpy (buffer + used, text, count);
        used += count;
    }

    void append (const char* text) noexcept { append (text, std::strlen (text)); }

    /** A non-negative value in decimal, with leading zeros up to minDigits. */
    void appendNumber (long long value, int minDigits) noexcept
    {
        char reversed[24];
        int count = 0;
        auto rest = value < 0 ? 0ull : (unsigned long long) value;

        do
        {
            reversed[count++] = (char) ('0' + rest % 10);
            rest /= 10;
        } while ((rest != 0 || count < minDigits) && count < (int) sizeof (reversed));

        while (count > 0)
            append (&reversed[--count], 1);
    }

    bool isFull() const noexcept { return used == limit; }
    const char* data() const noexcept { return buffer; }
    size_t size() const noexcept { return used; }

private:
    char* buffer;
    size_t limit;
    size_t used = 0;
};

/** A text copied into fixed storage while the process is healthy, cut at a character boundary when
    it does not fit. */
template <size_t capacity>
struct FixedString
{
    char bytes[capacity];
    size_t length;

    void assign (const juce::String& text) noexcept
    {
        const char* utf8 = text.toRawUTF8();
        auto count = std::strlen (utf8);

        if (count > capacity)
        {
            count = capacity;

            while (count > 0 && (utf8[count] & 0xc0) == 0x80)
                --count;
        }

        std::memcpy (bytes, utf8, count);
        length = count;
    }
};

/** The pieces of a report that do not change with the moment of the crash, home folder masked. */
struct PreparedReport
{
    FixedString<PATH_MAX> folder;      ///< the log folder; empty: no report can be written
    FixedString<maxTextBytes> fileTag; ///< the tag as it goes into the file name
    FixedString<maxTextBytes> head;    ///< "<tag> <version> crashed at "
    FixedString<maxTextBytes> system;  ///< the operating system's name
    FixedString<maxNotesBytes> notes;  ///< the recent notes, oldest first, joined by CR LF
    FixedString<PATH_MAX> home;        ///< the home folder path that the back-trace is masked with; empty: none
    int utcOffsetSeconds;
};

// Two copies: the next one is filled while the handler may be reading the current one.
PreparedReport preparedReports[2];
std::atomic<int> currentReport{ -1 };
std::atomic<bool> handlerInstalled{ false };

std::atomic<bool> deadlineArmed{ false };
std::atomic<bool> reportStarted{ false };
std::atomic<bool> reportFinished{ false };
std::atomic<pid_t> reportingThread{ 0 };
volatile std::sig_atomic_t crashSignal = SIGABRT;

char reportText[maxReportBytes];
char symbolicText[maxReportBytes];
char frameText[maxFrameBytes];

// The back-trace, taken once per report; the module of each frame comes from /proc/self/maps.
void* frameAddresses[maxFrames];
int frameCount = 0;
constexpr size_t moduleNamesBytes = 64 * 1024;
char moduleNames[moduleNamesBytes]; // the modules' paths, each NUL-terminated
size_t moduleNamesUsed = 0;
const char* frameModule[maxFrames];
std::uintptr_t frameModuleBase[maxFrames];
char mapsChunk[16 * 1024];
char mapsLine[PATH_MAX + 256];

static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
               "the signal handler reads these");

void restoreDefaultAction (int signalNumber) noexcept
{
    struct sigaction action;
    std::memset (&action, 0, sizeof (action));
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (signalNumber, &action, nullptr);
}

void unblock (int signalNumber) noexcept
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, signalNumber);
    pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
}

/** Ends the process with the signal and its default action, so that the exit status and a core dump
    show what happened. */
[[noreturn]] void endWithSignal (int signalNumber) noexcept
{
    restoreDefaultAction (signalNumber);
    unblock (signalNumber);
    raise (signalNumber);

    // Only reached if the signal's default action does not end a process.
    _exit (128 + signalNumber);
}

void onReportDeadline (int) noexcept
{
    endWithSignal (crashSignal);
}

/** Makes sure the process ends with the crash's signal even when the report gets stuck. */
void armReportDeadline (int signalNumber) noexcept
{
    if (deadlineArmed.exchange (true))
        return;

    crashSignal = signalNumber;

    struct sigaction action;
    std::memset (&action, 0, sizeof (action));
    action.sa_handler = onReportDeadline;
    sigemptyset (&action.sa_mask);
    sigaction (SIGALRM, &action, nullptr);
    unblock (SIGALRM);
    alarm (reportTimeLimitSeconds);
}

void sleepBriefly() noexcept
{
    timespec pause{ 0, 10 * 1000 * 1000 };
    nanosleep (&pause, nullptr);
}

struct LocalTime
{
    long long year;
    int month, day, hours, minutes, seconds, milliseconds;
};

/** The local calendar time of a moment, from the offset prepared before the crash (the C library's
    time-zone functions take a lock). */
LocalTime localTimeOf (long long msSince1970, int utcOffsetSeconds) noexcept
{
    constexpr long long msPerDay = 86400000;
    const auto local = msSince1970 + utcOffsetSeconds * 1000LL;
    auto days = local / msPerDay;

    if (local % msPerDay < 0)
        --days;

    const auto msOfDay = local - days * msPerDay;

    // Days since 1970-01-01 to a date of the proleptic Gregorian calendar, in eras of 400 years.
    days += 719468;
    const auto era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = days - era * 146097;
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto monthFromMarch = (5 * dayOfYear + 2) / 153;
    const auto month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;

    LocalTime time{};
    time.year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    time.month = (int) month;
    time.day = (int) (dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    time.hours = (int) (msOfDay / 3600000);
    time.minutes = (int) (msOfDay / 60000 % 60);
    time.seconds = (int) (msOfDay / 1000 % 60);
    time.milliseconds = (int) (msOfDay % 1000);
    return time;
}

/** "YYYY-MM-DDTHH:MM:SS.mmm" and the offset, "Z" or "+HH:MM", as juce::Time::toISO8601 (true). */
void appendIsoTime (FixedText& text, const LocalTime& time, int utcOffsetSeconds) noexcept
{
    text.appendNumber (time.year, 4);
    text.append ("-");
    text.appendNumber (time.month, 2);
    text.append ("-");
    text.appendNumber (time.day, 2);
    text.append ("T");
    text.appendNumber (time.hours, 2);
    text.append (":");
    text.appendNumber (time.minutes, 2);
    text.append (":");
    text.appendNumber (time.seconds, 2);
    text.append (".");
    text.appendNumber (time.milliseconds, 3);

    if (utcOffsetSeconds == 0)
    {
        text.append ("Z");
        return;
    }

    // Hours truncated towards zero and signed, minutes without sign, as the framework writes them.
    const auto minutes = utcOffsetSeconds / 60;
    const auto hours = minutes / 60;
    text.append (hours < 0 ? "-" : "+");
    text.appendNumber (hours < 0 ? -hours : hours, 2);
    text.append (":");
    text.appendNumber ((minutes < 0 ? -minutes : minutes) % 60, 2);
}

/** "YYYYmmdd-HHMMSS". */
void appendFileTime (FixedText& text, const LocalTime& time) noexcept
{
    text.appendNumber (time.year, 4);
    text.appendNumber (time.month, 2);
    text.appendNumber (time.day, 2);
    text.append ("-");
    text.appendNumber (time.hours, 2);
    text.appendNumber (time.minutes, 2);
    text.appendNumber (time.seconds, 2);
}

bool equalsIgnoringAsciiCase (const char* a, const char* b, size_t length) noexcept
{
    for (size_t i = 0; i < length; ++i)
    {
        auto x = a[i], y = b[i];
        x = (x >= 'A' && x <= 'Z') ? (char) (x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? (char) (y - 'A' + 'a') : y;

        if (x != y)
            return false;
    }

    return true;
}

/** Appends the bytes with every occurrence of home, in any case of its ASCII letters, replaced by
    "%USERPROFILE%". */
void appendMasked (FixedText& text, const char* data, size_t size, const FixedString<PATH_MAX>& home) noexcept
{
    size_t copiedUpTo = 0;

    for (size_t i = 0; home.length > 0 && i + home.length <= size;)
    {
        if (equalsIgnoringAsciiCase (data + i, home.bytes, home.length))
        {
            text.append (data + copiedUpTo, i - copiedUpTo);
            text.append ("%USERPROFILE%");
            i += home.length;
            copiedUpTo = i;
        }
        else
        {
            ++i;
        }
    }

    text.append (data + copiedUpTo, size - copiedUpTo);
}

/** Reads what is waiting in the non-blocking pipe into frameText; the part of an overlong frame that
    does not fit is read and dropped. */
size_t readFrame (int fd) noexcept
{
    size_t length = 0;
    char overflow[256];

    for (;;)
    {
        const bool full = length == sizeof (frameText);
        const auto got = full ? ::read (fd, overflow, sizeof (overflow)) : ::read (fd, frameText + length, sizeof (frameText) - length);

        if (got > 0)
        {
            if (!full)
                length += (size_t) got;

            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        return length; // EAGAIN: the frame is read
    }
}

/** The calling thread's back-trace in the C library's symbolic form, one frame per line, each line
    ended by CR LF. The symbols are written into a pipe frame by frame, since turning them into text
    in memory would allocate. */
bool appendBackTrace (FixedText& text, const PreparedReport& prepared) noexcept
{
    int pipeEnds[2];

    if (frameCount <= 0 || pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    for (int i = 0; i < frameCount && !text.isFull(); ++i)
    {
        backtrace_symbols_fd (frameAddresses + i, 1, pipeEnds[1]);
        auto length = readFrame (pipeEnds[0]);

        if (length > 0 && frameText[length - 1] == '\n')
            --length;

        appendMasked (text, frameText, length, prepared.home);
        text.append ("\r\n");
    }

    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    return true;
}

std::uintptr_t parseHex (const char*& p) noexcept
{
    std::uintptr_t value = 0;

    for (;; ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
            value = value * 16 + (std::uintptr_t) (c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + (std::uintptr_t) (c - 'a' + 10);
        else
            return value;
    }
}

/** One line of /proc/self/maps ("start-end perms offset dev inode path"): the frames that lie in it
    get its path and the address at which the file's start is mapped. */
void takeMapsLine (const char* line) noexcept
{
    const char* p = line;
    const auto start = parseHex (p);

    if (*p++ != '-')
        return;

    const auto end = parseHex (p);
    const auto skipBlanks = [&p]
    {
        while (*p == ' ')
            ++p;
    };
    const auto skipField = [&p, &skipBlanks]
    {
        skipBlanks();
        while (*p != ' ' && *p != 0)
            ++p;
        skipBlanks();
    };

    skipField(); // the permissions
    const auto offset = parseHex (p);
    skipField(); // the device
    skipField(); // the inode

    if (*p == 0)
        return; // an anonymous mapping names no module

    const char* storedName = nullptr;

    for (int i = 0; i < frameCount; ++i)
    {
        const auto address = reinterpret_cast<std::uintptr_t> (frameAddresses[i]);

        if (address < start || address >= end || frameModule[i] != nullptr)
            continue;

        if (storedName == nullptr)
        {
            const auto length = std::strlen (p) + 1;

            if (length > moduleNamesBytes - moduleNamesUsed)
                return;

            storedName = moduleNames + moduleNamesUsed;
            std::memcpy (moduleNames + moduleNamesUsed, p, length);
            moduleNamesUsed += length;
        }

        frameModule[i] = storedName;
        frameModuleBase[i] = start - offset;
    }
}

/** Finds each frame's module in /proc/self/maps, read with plain system calls. */
void findFrameModules() noexcept
{
    moduleNamesUsed = 0;

    for (int i = 0; i < frameCount; ++i)
        frameModule[i] = nullptr;

    const int fd = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return;

    size_t lineLength = 0;

    for (;;)
    {
        const auto got = ::read (fd, mapsChunk, sizeof (mapsChunk));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        for (ssize_t i = 0; i < got; ++i)
        {
            if (mapsChunk[i] == '\n')
            {
                mapsLine[lineLength] = 0;
                takeMapsLine (mapsLine);
                lineLength = 0;
            }
            else if (lineLength < sizeof (mapsLine) - 1)
            {
                mapsLine[lineLength++] = mapsChunk[i];
            }
        }
    }

    ::close (fd);
}

void appendHex (FixedText& text, std::uintptr_t value) noexcept
{
    char digits[2 * sizeof (value)];
    int count = 0;

    do
    {
        digits[count++] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);

    text.append ("0x");

    while (count > 0)
        text.append (&digits[--count], 1);
}

/** The back-trace without symbol names, in the C library's form for a frame it cannot name:
    "module(+0xoffset) [0xaddress]", one frame per line, each line ended by CR LF. Needs nothing of
    the dynamic loader, so it is written even while another thread holds the loader's lock. */
void appendRawBackTrace (FixedText& text, const PreparedReport& prepared) noexcept
{
    for (int i = 0; i < frameCount && !text.isFull(); ++i)
    {
        const auto address = reinterpret_cast<std::uintptr_t> (frameAddresses[i]);

        if (frameModule[i] != nullptr)
        {
            appendMasked (text, frameModule[i], std::strlen (frameModule[i]), prepared.home);
            text.append ("(+");
            appendHex (text, address - frameModuleBase[i]);
            text.append (")");
        }

        text.append (" [");
        appendHex (text, address);
        text.append ("]\r\n");
    }
}

/** Creates the folder and the folders above it, as far as they are missing. */
void makeFolders (const FixedString<PATH_MAX>& folder) noexcept
{
    char path[PATH_MAX + 1];
    std::memcpy (path, folder.bytes, folder.length);
    path[folder.length] = 0;

    for (size_t i = 1; i < folder.length; ++i)
    {
        if (path[i] == '/')
        {
            path[i] = 0;
            ::mkdir (path, 0777);
            path[i] = '/';
        }
    }

    ::mkdir (path, 0777);
}

bool writeWhole (int fd, const char* data, size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}

/** Writes the bytes into a new hidden temporary file of this process's own (another process may be
    writing its report beside it at the same moment): "." and the stem, ".", the process id, "-" and a
    number that makes the name free. False when no such file could be made and written whole. */
bool writeTemporaryFile (const char* folder, size_t folderLength, const char* stem, size_t stemLength, char* temporaryPath, size_t capacity,
                         const char* data, size_t size) noexcept
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        FixedText name (temporaryPath, capacity - 1);
        name.append (folder, folderLength);
        name.append ("/.");
        name.append (stem, stemLength);
        name.append (".");
        name.appendNumber (getpid(), 1);
        name.append ("-");
        name.appendNumber (attempt, 1);
        name.append (".part");

        if (name.isFull())
            return false;

        temporaryPath[name.size()] = 0;
        const int fd = ::open (temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0 && errno == EEXIST)
            continue;

        if (fd < 0)
            return false;

        const bool written = writeWhole (fd, data, size);

        if (::close (fd) != 0 || !written)
        {
            ::unlink (temporaryPath);
            return false;
        }

        return true;
    }

    return false;
}

// What the tests make the exclusive rename and the hard link answer, as a file system that has
// neither would (0: the call is made).
std::atomic<int> refusedRenameError{ 0 };
std::atomic<int> refusedLinkError{ 0 };

int renameWithoutReplacing (const char* from, const char* to) noexcept
{
    if (const auto refused = refusedRenameError.load (std::memory_order_relaxed); refused != 0)
    {
        errno = refused;
        return -1;
    }

    return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int hardLink (const char* from, const char* to) noexcept
{
    if (const auto refused = refusedLinkError.load (std::memory_order_relaxed); refused != 0)
    {
        errno = refused;
        return -1;
    }

    return ::link (from, to);
}

/** The ways a finished report can take its name without replacing a file of that name, best first.
    Each of them fails with EEXIST on a taken name. */
enum class Placing
{
    exclusiveRename, ///< renameat2 with RENAME_NOREPLACE: the whole report appears at once
    hardLink,        ///< link, then the temporary name goes: the whole report appears at once
    writeInPlace     ///< the name created with O_EXCL and the report written into it
};

/** Gives the written temporary file the name unless another file has it: 0 when placed, EEXIST when
    the name is taken, another errno when placing failed. A file system that cannot do one kind of
    placing (network and FUSE file systems answer EINVAL, ENOSYS or EOPNOTSUPP for the rename, EPERM,
    EOPNOTSUPP or EXDEV for the link) gets the next kind, for this name and the numbered ones after
    it; the report's bytes are still at hand for writing it in place. */
int placeWithoutReplacing (const char* temporaryPath, const char* path, const char* data, size_t size, Placing& placing) noexcept
{
    if (placing == Placing::exclusiveRename)
    {
        if (renameWithoutReplacing (temporaryPath, path) == 0)
            return 0;

        if (errno == EEXIST)
            return EEXIST;

        placing = Placing::hardLink;
    }

    if (placing == Placing::hardLink)
    {
        if (hardLink (temporaryPath, path) == 0)
        {
            ::unlink (temporaryPath);
            return 0;
        }

        if (errno == EEXIST)
            return EEXIST;

        placing = Placing::writeInPlace;
    }

    // Creating a name exclusively works wherever files can be made (NFS from version 3, FUSE); a
    // reader may see the report while it grows, but no other process's report is ever replaced.
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);

    if (fd < 0)
        return errno;

    errno = 0;
    const bool written = writeWhole (fd, data, size);
    int error = written ? 0 : (errno != 0 ? errno : EIO); // a write that took nothing sets no errno

    if (::close (fd) != 0 && error == 0)
        error = errno;

    if (error != 0)
    {
        // This process's own file, just made: a cut report is no report.
        ::unlink (path);
        return error == EEXIST ? EIO : error; // not to be taken for a name in use
    }

    ::unlink (temporaryPath);
    return 0;
}

/** Builds the report from the prepared pieces and writes it whole. */
void writeReportFile() noexcept
{
    const auto index = currentReport.load (std::memory_order_acquire);

    if (index < 0)
        return;

    const auto& prepared = preparedReports[index];

    if (prepared.folder.length == 0)
        return;

    timespec now{};
    clock_gettime (CLOCK_REALTIME, &now);
    const auto ms = (long long) now.tv_sec * 1000 + now.tv_nsec / 1000000;
    const auto local = localTimeOf (ms, prepared.utcOffsetSeconds);

    // "crash-<tag>-<time>": the report is "<stem>.txt", or "<stem>-2.txt", "<stem>-3.txt" ... when
    // processes crash within the same second.
    char stem[maxNameBytes];
    FixedText stemText (stem, sizeof (stem) - 1);
    stemText.append ("crash-");
    stemText.append (prepared.fileTag.bytes, prepared.fileTag.length);
    stemText.append ("-");
    appendFileTime (stemText, local);

    if (stemText.isFull())
        return;

    char path[PATH_MAX + maxNameBytes];
    char temporaryPath[PATH_MAX + maxNameBytes];

    FixedText text (reportText, sizeof (reportText));
    text.append (prepared.head.bytes, prepared.head.length);
    appendIsoTime (text, local, prepared.utcOffsetSeconds);
    text.append ("\r\n");
    text.append (prepared.system.bytes, prepared.system.length);
    text.append ("\r\n\r\nLast noted:\r\n");
    text.append (prepared.notes.bytes, prepared.notes.length);
    text.append ("\r\n\r\nStack:\r\n");
    const auto stackStart = text.size();

    // The frames' addresses need no lock; their modules come from /proc/self/maps.
    frameCount = backtrace (frameAddresses, maxFrames);
    findFrameModules();
    appendRawBackTrace (text, prepared);
    text.append ("\r\n");

    // First the whole report with the frames as modules and offsets: that is on disk, final, before
    // anything waits on the dynamic loader. It takes the first free name, so that a report of another
    // process that crashed in the same second stays.
    makeFolders (prepared.folder);

    if (!writeTemporaryFile (prepared.folder.bytes, prepared.folder.length, stemText.data(), stemText.size(), temporaryPath,
                             sizeof (temporaryPath), text.data(), text.size()))
        return;

    bool placed = false;
    auto placing = Placing::exclusiveRename;

    for (int number = 1; number <= maxReportNumber && !placed; ++number)
    {
        FixedText pathText (path, sizeof (path) - 1);
        pathText.append (prepared.folder.bytes, prepared.folder.length);
        pathText.append ("/");
        pathText.append (stemText.data(), stemText.size());

        if (number > 1)
        {
            pathText.append ("-");
            pathText.appendNumber (number, 1);
        }

        pathText.append (".txt");

        if (pathText.isFull())
            break;

        path[pathText.size()] = 0;
        const auto result = placeWithoutReplacing (temporaryPath, path, text.data(), text.size(), placing);

        if (result != EEXIST)
        {
            placed = result == 0;
            break;
        }
    }

    if (!placed)
    {
        ::unlink (temporaryPath);
        return;
    }

    // Then, when the loader answers, the same report with the frames' symbol names in its place.
    // A loader whose lock another thread holds (a library being loaded as the crash happens) keeps
    // this waiting until the deadline ends the process; the report written above stays.
    FixedText symbolic (symbolicText, sizeof (symbolicText));
    symbolic.append (text.data(), stackStart);

    if (!appendBackTrace (symbolic, prepared))
        return;

    symbolic.append ("\r\n");

    // The report placed above is this process's own: it is replaced.
    if (writeTemporaryFile (prepared.folder.bytes, prepared.folder.length, stemText.data(), stemText.size(), temporaryPath,
                            sizeof (temporaryPath), symbolic.data(), symbolic.size()) &&
        ::rename (temporaryPath, path) != 0)
        ::unlink (temporaryPath);
}

//==============================================================================
// What installCrashHandler was given; guarded by the SessionState lock, like the notes.
struct CrashIdentity
{
    juce::String tag, version, system;
};

CrashIdentity& crashIdentity()
{
    static CrashIdentity identity;
    return identity;
}

/** The framework installs its handlers without SA_ONSTACK: a stack overflow would fault again inside
    the handler at once. They are put back with it, unchanged otherwise. */
void runCrashHandlersOnTheirOwnStack() noexcept
{
    for (const int signalNumber : { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS })
    {
        struct sigaction action;

        if (sigaction (signalNumber, nullptr, &action) != 0 || action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)
            continue;

        action.sa_flags |= SA_ONSTACK;
        sigaction (signalNumber, &action, nullptr);
    }
}
} // namespace

void refuseCrashReportPlacing (int renameError, int linkError) noexcept
{
    refusedRenameError.store (renameError);
    refusedLinkError.store (linkError);
}

void useCrashStackOnThisThread() noexcept
{
    if (handlerInstalled.load (std::memory_order_acquire))
        Platform::useSignalStackOnThisThread();
}

void installCrashHandler (const juce::String& tag, const juce::String& version)
{
    Platform::prepareSignalStacks();

    // The first back-trace of a process loads the unwinder, which allocates: done now, not in a crash.
    void* frame[1];
    backtrace (frame, 1);

    {
        auto& state = sessionState();
        const juce::ScopedLock lock (state.lock);
        auto& identity = crashIdentity();
        identity.tag = tag;
        identity.version = version;
        identity.system = juce::SystemStats::getOperatingSystemName();
        handlerInstalled.store (true);
        refreshCrashReportData();
    }

    juce::SystemStats::setApplicationCrashHandler (writeCrashReport);
    runCrashHandlersOnTheirOwnStack();
    std::set_terminate (terminateHandler);
    useCrashStackOnThisThread();
}

void refreshCrashReportData()
{
    // Inside a plug-in host nothing is installed, and nothing is prepared.
    if (!handlerInstalled.load() || reportStarted.load())
        return;

    swallowExceptions (
        []
        {
            auto& state = sessionState();
            const juce::ScopedLock lock (state.lock);
            const auto& identity = crashIdentity();

            const auto next = currentReport.load() == 0 ? 1 : 0;
            auto& prepared = preparedReports[next];

            // A folder too long to hold the report's name would give a cut, wrong path: no report then.
            const auto folder = logFolder().getFullPathName();
            prepared.folder.assign (folder.getNumBytesAsUTF8() < (size_t) PATH_MAX - maxNameBytes ? folder : juce::String());
            prepared.fileTag.assign (identity.tag.replaceCharacter ('/', '_'));
            prepared.head.assign (maskUserProfile (identity.tag + " " + identity.version + " crashed at "));
            prepared.system.assign (maskUserProfile (identity.system));
            prepared.notes.assign (maskUserProfile (state.lastNoted.joinIntoString ("\r\n")));

            // The same choice of home folder as maskUserProfile.
            const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
            prepared.home.assign (home == "/" || home.getNumBytesAsUTF8() >= (size_t) PATH_MAX ? juce::String() : home);

            prepared.utcOffsetSeconds = juce::Time::getCurrentTime().getUTCOffsetSeconds();
            currentReport.store (next, std::memory_order_release);
        });
}

void writeCrashReport (void* exceptionInformation)
{
    const auto signalNumber = (int) reinterpret_cast<std::intptr_t> (exceptionInformation);
    const bool fromSignal = signalNumber > 0 && signalNumber < NSIG;
    armReportDeadline (fromSignal ? signalNumber : SIGABRT);

    const auto thisThread = gettid();

    if (reportStarted.exchange (true))
    {
        // A fault inside the report itself: end as the first crash would have.
        if (reportingThread.load() == thisThread)
            endWithSignal (crashSignal);

        // Another thread crashed meanwhile: the process ends once the first report is written, or
        // when the deadline passes.
        while (!reportFinished.load())
            sleepBriefly();

        if (fromSignal)
            endWithSignal (signalNumber);

        return;
    }

    reportingThread.store (thisThread);
    writeReportFile();
    reportFinished.store (true);

    if (fromSignal)
        endWithSignal (signalNumber);
}

void terminateHandler()
{
    writeCrashReport (nullptr);

    // End as std::terminate would have, without running the crash handler for the abort as well.
    restoreDefaultAction (SIGABRT);
    std::abort();
}

} // namespace Kelvoran::Diag
