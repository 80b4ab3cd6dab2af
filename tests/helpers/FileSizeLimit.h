#pragma once

// A file-size limit for the tests of writes that stop short, as they do on a full disk.

#include <JuceHeader.h>

namespace orvex::test
{
/** Lowers the largest file this process may write (RLIMIT_FSIZE) for its lifetime, with SIGXFSZ
    ignored: a write beyond the limit then fails with EFBIG, as a write to a full disk fails. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (juce::int64 bytes);
    ~FileSizeLimit();

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    juce::int64 savedSoftLimit = 0;
    void (*savedHandler) (int) = nullptr;
};

} // namespace orvex::test
