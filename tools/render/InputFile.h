#pragma once

// The render's input: a regular file, opened once and read through that one descriptor, first by a
// walk over its WAV chunks and then by the framework's WAV reader. The reader is shown only what it
// reads without fault: it loops for ever inside a chunk that the end of the file cuts, and it sizes
// samples by their bits rather than by the containers that hold them.

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace orvex::render
{
/** What a file of this mode is, as a message names it: "a folder", "a FIFO", "a character device", ... */
juce::String describeFileType (mode_t mode);

/** What a walk over a WAV file's chunks finds. The walk goes on to the end of the file, past the end
    that the RIFF size gives: a writer that got that size wrong still wrote the chunks after it, and
    other readers find them. */
struct WavLayout
{
    juce::int64 fileSize = 0;
    bool isWave = false; // "RIFF" or "RF64", then "WAVE"

    // The format chunk. The framework's reader takes the last one it meets, so a file with several
    // is read only when they all agree.
    bool hasFormat = false;
    int sampleFormat = 0; // 1: integer samples, 3: floating point (also as an extensible format's sub-format)
    int numChannels = 0, blockAlign = 0, bitsPerSample = 0;
    std::vector<juce::int64> bitsPerSampleAt; // where each format chunk's bits per sample lie in the file
    juce::String formatProblem;               // why the format cannot be told ("...too short"), or empty

    // The first data chunk.
    bool hasData = false;
    bool dataPastRiffEnd = false;  // it starts at or after the end that the RIFF size gives
    juce::int64 dataSize = 0;      // as its header gives it (an RF64 file's, as its ds64 chunk gives it)
    juce::int64 dataBytesHeld = 0; // from its start to the end of the file: fewer than its size when the
                                   // file was cut short, or its writer never went back to fill in the size

    // A chunk other than the data chunk that the end of the file cuts (its header, perhaps): always the
    // last that the walk finds.
    bool hasCutChunk = false;
    juce::int64 cutChunkStart = 0;
    juce::String cutChunkId; // its id when the file holds it and it is printable, else empty
};

class InputFile
{
public:
    /** Opens the file for reading, without waiting for anything (a FIFO is never opened), and walks
        its chunks when it is a regular file that can be read. */
    explicit InputFile (const juce::File& file);
    ~InputFile();

    /** Why the file cannot be read ("it is a folder, not a regular file", "Permission denied", "it came
        up short (the file changed while it was read)"); empty when it was opened and walked. */
    juce::String problem() const { return openProblem; }

    const WavLayout& layout() const { return wav; }

    /** A stream of the file for the framework's WAV reader. It ends where a chunk that the end of the
        file cuts begins; its RIFF size reads as reaching its end when the data chunk lies past the end
        that the file's RIFF size gives; and with `bitsPerSample` other than 0, the format chunk gives
        that many bits per sample (each of them, when there are several). A read that fails or comes up short gives zeros in place of what
       it lacks, so the reader finds the stream as the walk found the file, and readFailure() says why. The stream must go before this
       object. */
    std::unique_ptr<juce::InputStream> createReaderStream (int bitsPerSample);

    /** Why a read of the stream failed or came up short, or that the file has become shorter than the
        walk found it; empty while neither has happened. */
    juce::String readFailure();

private:
    void walk();

    int descriptor = -1;
    WavLayout wav;
    juce::String openProblem, readProblem;

    JUCE_DECLARE_NON_COPYABLE (InputFile)
};

} // namespace orvex::render
