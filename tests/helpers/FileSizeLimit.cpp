/*
 * Changes only the soft limit, which an unprivileged process may raise again up to the hard one.
 */
#include "helpers/FileSizeLimit.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace orvex::test
{
FileSizeLimit::FileSizeLimit (juce::int64 bytes)
{
    rlimit limit{};
    getrlimit (RLIMIT_FSIZE, &limit);
    savedSoftLimit = (juce::int64) limit.rlim_cur;
    // Ignored before the limit drops, because SIGXFSZ ends the process by default.
    savedHandler = std::signal (SIGXFSZ, SIG_IGN);
    limit.rlim_cur = (rlim_t) bytes;
    EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit (RLIMIT_FSIZE, &limit);
    limit.rlim_cur = (rlim_t) savedSoftLimit;
    setrlimit (RLIMIT_FSIZE, &limit);
    std::signal (SIGXFSZ, savedHandler);
}

} // namespace orvex::test
