#pragma once

// A pool of alternate signal stacks, so that a signal handler can run on a thread whose own stack has
// overflowed. The stacks are made once and never freed; a thread takes one the first time it asks and
// gives it back when it ends, so threads that come and go (an audio device reopened again and again)
// never run the pool dry.

namespace Kelvoran::Platform
{
/** Size of each stack of the pool, in bytes. */
constexpr unsigned long signalStackBytes = 256 * 1024;

/** How many threads can hold a stack of the pool at once. */
constexpr int signalStackCount = 16;

/** Makes the pool, once (later calls do nothing); each stack has a page below it that may not be
    touched, so that an overflow of a handler faults instead of writing past its stack. Returns
    whether the pool exists. Call it from an ordinary thread, before the first useSignalStackOnThisThread. */
bool prepareSignalStacks();

/** Gives the calling thread a stack of the pool unless it has an alternate stack of at least
    signalStackBytes already (the pool's, a sanitizer's, the host's), as the kernel tells. When the
    thread ends, its stack goes back to the pool and the stack it had before is put back. Does nothing
    before prepareSignalStacks or while every stack serves a running thread. Takes no lock and
    allocates nothing: one system call once the thread has its stack. */
void useSignalStackOnThisThread() noexcept;

} // namespace Kelvoran::Platform
