#pragma once

// The catch-all of code that must never throw: every exception is dropped except the unwinding of
// a cancelled thread, which has to pass.

#include <cxxabi.h>
#include <utility>

/** Marks a function with a catch (abi::__forced_unwind&) { throw; } clause, which lets the unwinding
    of a cancelled thread pass. That unwinding carries no C++ object, so the clause binds a null
    reference by design; the undefined-behaviour sanitizer must not stop the process for it. */
#define KELVORAN_LETS_CANCELLATION_PASS __attribute__ ((no_sanitize ("null")))

namespace Kelvoran
{
/** Returns work(); when it throws, returns fallback() instead. juce::Thread::stopThread ends a thread
    that misses its time-out with pthread_cancel, whose unwinding is let through: swallowing it would
    abort the process. */
template <typename Work, typename Fallback>
KELVORAN_LETS_CANCELLATION_PASS auto swallowExceptions (Work&& work, Fallback&& fallback) -> decltype (work())
{
    try
    {
        return std::forward<Work> (work)();
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
        return std::forward<Fallback> (fallback)();
    }
}

/** Runs work and drops any exception it throws, except the cancellation of the thread. */
template <typename Work>
void swallowExceptions (Work&& work)
{
    swallowExceptions (std::forward<Work> (work), [] {});
}

} // namespace Kelvoran
