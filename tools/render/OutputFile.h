#pragma once

// The render's output file: a path where nothing stands yet or a regular file, written through a
// temporary file in the same folder that takes the path's place only once it is whole. A render that
// fails, or that a signal ends (any that a handler can catch), leaves a previous output as it was and
// no temporary file; one that SIGKILL ends may leave the hidden temporary file beside it. Anything
// else at the path (a device, a FIFO, a socket, a folder, a symbolic link) is never replaced.

#include <juce_core/juce_core.h>

#include <memory>

namespace orvex::render
{
class OutputFile
{
public:
    /** What stands at the path when a render may not go there ("a FIFO", "a character device", "a
        folder", "a symbolic link", ...), looked at without following a symbolic link; empty when
        nothing stands there or a regular file does. */
    static juce::String obstacle (const juce::File& path);

    explicit OutputFile (const juce::File& destination);

    /** Removes the temporary file unless it has taken the destination's place. */
    ~OutputFile();

    /** Makes the temporary file beside the destination (and the destination's folder when there is
        none yet) and returns a stream that writes it; null when that fails, and error() says why. One
        stream per output file. From then on, a signal whose default action ends the process removes
        the temporary file first, unless it is ignored or handled already. */
    std::unique_ptr<juce::OutputStream> createStream();

    /** Once the stream is gone: writes the temporary file through to the disk, closes it and renames
        it over the destination. False when a write of the stream or any of these steps failed, or when
        something other than a regular file has come to stand at the destination since; error() says
        why, and the temporary file goes with this object. */
    bool commit();

    /** Why a step failed ("No space left on device", "File too large"); empty while none has. */
    juce::String error() const;

private:
    bool fail (const juce::String& reason);

    juce::File destination, temporary;
    int descriptor = -1;
    int writeError = 0; // the errno of the stream's first failed write, or 0
    bool committed = false;
    juce::String failure;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

} // namespace orvex::render
