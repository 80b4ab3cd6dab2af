#pragma once

// The catch-all of code that must never throw: every exception is dropped except the unwinding of
// a cancelled thread, which has to pass.

#include <exception>
#include <utility>

namespace Kelvoran
{
/** Returns work(); when it throws, returns fallback() instead. juce::Thread::stopThread ends a thread
    that misses its time-out with pthread_cancel, whose unwinding is let through: swallowing it would
    abort the process. */
template <typename Work, typename Fallback>
auto swallowExceptions (Work&& work, Fallback&& fallback) -> decltype (work())
{
    try
    {
        return std::forward<Work> (work)();
    }
    catch (...)
    {
        // The unwinding of a cancelled thread is no C++ exception: it has no exception object to
        // hand out. (Catching it by its type, abi::__forced_unwind, binds a null reference.)
        if (!std::current_exception())
            throw;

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
