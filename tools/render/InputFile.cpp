#include "tools/render/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::render
{
namespace
{
const char* const cameUpShort = "it came up short (the file changed while it was read)";

/** Reads up to `count` bytes at `offset`, going on after a short count; fewer only at the end of the
    file, or -1 (with errno) when a read failed. */
ssize_t readAt (int descriptor, void* destination, size_t count, juce::int64 offset)
{
    size_t done = 0;
    while (done < count)
    {
        const auto result = ::pread (descriptor, static_cast<char*> (destination) + done, count - done, (off_t) offset + (off_t) done);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return -1;
        if (result == 0)
            break;
        done += (size_t) result;
    }
    return (ssize_t) done;
}

juce::uint32 littleEndian32 (const char* bytes)
{
    return juce::ByteOrder::littleEndianInt (bytes);
}

int littleEndian16 (const char* bytes)
{
    return (int) juce::ByteOrder::littleEndianShort (bytes);
}

/** Reads the file for the walk through a buffer of its own, so that a file of many small chunks costs
    few reads. Every read lies within the size that the file had when it was opened: one that fails or
    comes up short sets the problem, and the walk ends. */
class WalkReader
{
public:
    WalkReader (int fileDescriptor, juce::int64 fileSize, juce::String& problemToSet)
        : descriptor (fileDescriptor)
        , size (fileSize)
        , problem (problemToSet)
    {
    }

    bool read (juce::int64 position, char* destination, int count)
    {
        jassert (position >= 0 && position + count <= size && count <= (int) sizeof (buffer));
        if (position < bufferStart || position + count > bufferStart + bufferCount)
        {
            const auto wanted = (size_t) std::min<juce::int64> ((juce::int64) sizeof (buffer), size - position);
            const auto got = readAt (descriptor, buffer, wanted, position);
            if (got < 0)
                return fail (std::strerror (errno));
            bufferStart = position;
            bufferCount = (juce::int64) got;
            if (got < (ssize_t) wanted)
                return fail (cameUpShort);
        }
        std::memcpy (destination, buffer + (position - bufferStart), (size_t) count);
        return true;
    }

private:
    bool fail (const juce::String& why)
    {
        problem = why;
        return false;
    }

    int descriptor;
    juce::int64 size;
    juce::String& problem;
    char buffer[65536];
    juce::int64 bufferStart = 0, bufferCount = 0;
};

/** The file as the framework's WAV reader is to see it: up to `length` bytes of it, with some bytes
    read as others. */
class ReaderStream : public juce::InputStream
{
public:
    ReaderStream (int fileDescriptor, juce::int64 streamLength, std::vector<std::pair<juce::int64, char>> replacedBytes,
                  juce::String& failureToSet)
        : descriptor (fileDescriptor)
        , length (streamLength)
        , replaced (std::move (replacedBytes))
        , failure (failureToSet)
    {
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::max<juce::int64> (0, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        const auto count = (int) std::clamp<juce::int64> (length - position, 0, std::max (0, maxBytes));
        auto* bytes = static_cast<char*> (destination);
        const auto got = readAt (descriptor, bytes, (size_t) count, position);
        if (got < count)
        {
            // The walk found these bytes: the file changed since, or the disk failed. The reader gets
            // zeros in their place, so that it moves on through the stream as it would have.
            const auto why = got < 0 ? juce::String (std::strerror (errno)) : juce::String (cameUpShort);
            if (failure.isEmpty())
                failure = why;
            const auto kept = (int) std::max<ssize_t> (got, 0);
            std::memset (bytes + kept, 0, (size_t) (count - kept));
        }
        for (const auto& [at, byte] : replaced)
            if (at >= position && at < position + count)
                bytes[at - position] = byte;
        position += count;
        return count;
    }

private:
    int descriptor;
    juce::int64 length, position = 0;
    std::vector<std::pair<juce::int64, char>> replaced;
    juce::String& failure;
};
} // namespace

juce::String describeFileType (mode_t mode)
{
    switch (mode & S_IFMT)
    {
        case S_IFREG:
            return "a regular file";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "neither a file nor a folder";
    }
}

InputFile::InputFile (const juce::File& file)
{
    // Only a regular file is read: anything else (a folder, a FIFO or a socket, a device such as
    // /dev/zero) may never end or may not be there to be read a second time. The type is looked at
    // before the open, which would wait for a FIFO's writer, and again on the open file, in case
    // something else has come to stand at the path since; O_NONBLOCK keeps that open from waiting.
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat status
    {
    };
    if (::stat (path, &status) != 0)
    {
        openProblem = std::strerror (errno);
        return;
    }
    if (!S_ISREG (status.st_mode))
    {
        openProblem = "it is " + describeFileType (status.st_mode) + ", not a regular file";
        return;
    }

    descriptor = ::open (path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
    {
        openProblem = std::strerror (errno);
        return;
    }
    if (::fstat (descriptor, &status) != 0)
    {
        openProblem = std::strerror (errno);
        return;
    }
    if (!S_ISREG (status.st_mode))
    {
        openProblem = "it is " + describeFileType (status.st_mode) + ", not a regular file";
        return;
    }
    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);

    wav.fileSize = (juce::int64) status.st_size;
    walk();
}

InputFile::~InputFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

void InputFile::walk()
{
    const auto size = wav.fileSize;
    WalkReader in (descriptor, size, openProblem);

    // "RIFF" (or "RF64", whose sizes are in a ds64 chunk of their own), a size and "WAVE"; then chunks,
    // each an id, a little-endian size and the data, padded to an even length. Each step moves on by
    // at least the 8 bytes of a chunk's header, so the walk ends at the end of the file.
    char header[16];
    if (size < 12 || !in.read (0, header, 12))
        return;
    const bool rf64 = std::memcmp (header, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp (header, "RIFF", 4) != 0) || std::memcmp (header + 8, "WAVE", 4) != 0)
        return;
    wav.isWave = true;

    const auto riffEnd = 8 + (juce::int64) littleEndian32 (header + 4);
    juce::int64 rf64DataSize = 0;
    for (juce::int64 position = 12; position < size;)
    {
        const auto cut = [&] (const char* id)
        {
            wav.hasCutChunk = true;
            wav.cutChunkStart = position;
            if (id != nullptr && std::all_of (id, id + 4, [] (char c) { return c >= 0x20 && c < 0x7f; }))
                wav.cutChunkId = juce::String (id, 4);
        };

        if (size - position < 8)
        {
            cut (nullptr);
            return;
        }
        if (!in.read (position, header, 8))
            return;
        const auto body = position + 8;
        const auto chunkSize = (juce::int64) littleEndian32 (header + 4);

        if (std::memcmp (header, "data", 4) == 0)
        {
            // As the framework's reader takes it: an RF64 file's data size is its ds64 chunk's, when that
            // gives one. A data chunk that the end of the file cuts is read as far as it goes.
            const auto dataSize = rf64 && rf64DataSize > 0 ? rf64DataSize : chunkSize;
            if (!wav.hasData)
            {
                wav.hasData = true;
                wav.dataPastRiffEnd = !rf64 && position >= riffEnd;
                wav.dataSize = dataSize;
                wav.dataBytesHeld = size - body;
            }
            if (dataSize >= size - body)
                return;
            position = body + dataSize + (dataSize & 1);
            continue;
        }

        const auto end = body + chunkSize + (chunkSize & 1);
        if (end > size)
        {
            cut (header);
            return;
        }

        if (std::memcmp (header, "ds64", 4) == 0 && rf64 && position == 12 && chunkSize >= 28)
        {
            char sizes[16];
            if (!in.read (body, sizes, 16))
                return;
            rf64DataSize = (juce::int64) juce::ByteOrder::littleEndianInt64 (sizes + 8);
        }
        else if (std::memcmp (header, "fmt ", 4) == 0)
        {
            // The basic fields, and an extensible format's sub-format (its GUID starts with the format
            // code), as the framework's reader takes them.
            char format[40];
            const int count = chunkSize >= 40 ? 40 : 16;
            if (chunkSize < 16)
            {
                wav.formatProblem = "its format chunk is too short";
            }
            else
            {
                if (!in.read (body, format, count))
                    return;
                auto sampleFormat = littleEndian16 (format);
                if (sampleFormat == 0xfffe)
                    sampleFormat = count == 40 ? (int) littleEndian32 (format + 24) : 0;
                const auto numChannels = littleEndian16 (format + 2), blockAlign = littleEndian16 (format + 12),
                           bitsPerSample = littleEndian16 (format + 14);

                if (wav.hasFormat && (sampleFormat != wav.sampleFormat || numChannels != wav.numChannels || blockAlign != wav.blockAlign ||
                                      bitsPerSample != wav.bitsPerSample))
                    wav.formatProblem = "its format chunks disagree";

                wav.hasFormat = true;
                wav.sampleFormat = sampleFormat;
                wav.numChannels = numChannels;
                wav.blockAlign = blockAlign;
                wav.bitsPerSample = bitsPerSample;
                wav.bitsPerSampleAt.push_back (body + 14);
            }
        }
        position = end;
    }
}

std::unique_ptr<juce::InputStream> InputFile::createReaderStream (int bitsPerSample)
{
    jassert (descriptor >= 0 && openProblem.isEmpty());

    // The reader walks the chunks only up to the end that the RIFF size gives, and within that, to the
    // end of its stream: it never reaches a chunk that the end of the file cuts.
    const auto length = wav.hasCutChunk ? wav.cutChunkStart : wav.fileSize;
    std::vector<std::pair<juce::int64, char>> replaced;
    if (wav.dataPastRiffEnd)
    {
        const auto riffSize = (juce::uint32) juce::jlimit<juce::int64> (0, 0xffffffff, length - 8);
        for (int i = 0; i < 4; ++i)
            replaced.emplace_back (4 + i, (char) ((riffSize >> (8 * i)) & 0xff));
    }
    if (bitsPerSample != 0)
    {
        for (const auto at : wav.bitsPerSampleAt)
        {
            replaced.emplace_back (at, (char) (bitsPerSample & 0xff));
            replaced.emplace_back (at + 1, (char) ((bitsPerSample >> 8) & 0xff));
        }
    }
    return std::make_unique<ReaderStream> (descriptor, length, std::move (replaced), readProblem);
}

juce::String InputFile::readFailure()
{
    struct stat status
    {
    };
    if (readProblem.isEmpty() && descriptor >= 0 && ::fstat (descriptor, &status) == 0 && (juce::int64) status.st_size < wav.fileSize)
        readProblem = cameUpShort;
    return readProblem;
}

} // namespace orvex::render
