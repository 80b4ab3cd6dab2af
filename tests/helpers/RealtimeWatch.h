#pragma once

// Watches what the calling thread does while a RealtimeWatch is alive (heap allocations and releases,
// lock waits, file calls) to prove that code meant for the audio thread does none of them.
//
// Works in test executables that link the OrvexRealtimeWatch object library. In a plain build that
// library replaces the global operator new and delete and the C allocation functions (forwarding to
// glibc's own); in a sanitizer build it leaves the sanitizer's allocator in place and counts through its
// malloc and free hooks. In both it defines the pthread and semaphore lock calls and the POSIX and stdio
// file calls in the executable, so that every caller reaches them first, counts and forwards to the next
// definition (glibc's, or the sanitizer's interceptor).
//
// To find the culprit of a failure, break on orvexRealtimeWatchOffence in gdb: it runs once for every
// counted call, on the offending thread.

#include <string>

namespace orvex::test
{
class RealtimeWatch
{
public:
    /** What kind of call a watch counts. */
    enum class Kind
    {
        allocation,
        deallocation,
        lock,
        fileCall
    };

    /** Starts watching the calling thread; watches nest (the inner one counts alone until it ends). */
    RealtimeWatch() noexcept;
    ~RealtimeWatch();

    RealtimeWatch (const RealtimeWatch&) = delete;
    RealtimeWatch& operator= (const RealtimeWatch&) = delete;

    /** Calls of operator new, malloc, calloc, realloc or an aligned allocation function. */
    long long allocations() const noexcept { return count (Kind::allocation); }

    /** Calls of operator delete or free (or a realloc) that released memory. */
    long long deallocations() const noexcept { return count (Kind::deallocation); }

    /** Calls that take or wait for a lock: mutexes (std::mutex and juce::CriticalSection among them),
        read-write locks, spin locks, semaphores, condition variables. */
    long long locks() const noexcept { return count (Kind::lock); }

    /** Calls that open, create, write, inspect, rename or remove a file. */
    long long fileCalls() const noexcept { return count (Kind::fileCall); }

    /** True while the thread has made none of the calls above. */
    bool isClean() const noexcept { return firstOffence == nullptr; }

    /** For failure messages: "clean", or the counts that are not zero, led by the first offending call,
        e.g. "first offending call: pthread_mutex_lock; 1 lock (first pthread_mutex_lock), 2 allocations
        (first operator new)". */
    std::string describe() const;

    /** Counts one call named `call` (a string literal) on the calling thread's innermost watch, if any. */
    static void note (Kind kind, const char* call) noexcept;

private:
    static constexpr int kinds = 4;

    long long count (Kind kind) const noexcept { return counts[(int) kind]; }

    RealtimeWatch* outer = nullptr;
    long long counts[kinds]{};
    const char* firstCalls[kinds]{};
    const char* firstOffence = nullptr;
};

} // namespace orvex::test
