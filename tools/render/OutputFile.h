#pragma once

// The render's output file: a path where nothing stands yet or a regular file. Anything else there (a
// device, a FIFO, a socket, a folder, a symbolic link) is never replaced.

#include <juce_core/juce_core.h>

namespace orvex::render
{
class OutputFile
{
public:
    /** What stands at the path when a render may not go there ("a FIFO", "a character device", "a
        folder", "a symbolic link", ...), looked at without following a symbolic link; empty when
        nothing stands there or a regular file does. */
    static juce::String obstacle (const juce::File& path);
};

} // namespace orvex::render
