#include "support/platform/SignalStacks.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Kelvoran::Platform
{
namespace
{
// Set once by prepareSignalStacks, before the pool is published.
size_t guardBytes = 0;
pthread_key_t holderKey; ///< per thread: the index of the stack it holds, plus one

std::atomic<char*> pool{ nullptr };
std::atomic<bool> taken[signalStackCount];
stack_t replacedStacks[signalStackCount]; ///< what each stack's holder had before, put back when it ends

static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<char*>::is_always_lock_free);

stack_t stackAt (char* memory, int index) noexcept
{
    stack_t stack{};
    stack.ss_sp = memory + (size_t) index * (signalStackBytes + guardBytes) + guardBytes;
    stack.ss_size = signalStackBytes;
    stack.ss_flags = 0;
    return stack;
}

/** Runs on a thread that ends while it holds a stack (the destructor of holderKey). The stack it had
    before comes back first: a sanitizer that gave the thread a stack of its own frees whatever stack
    the thread has when it ends, and must not free one of the pool. */
void giveBack (void* holder) noexcept
{
    const auto index = (int) reinterpret_cast<std::intptr_t> (holder) - 1;

    if (index < 0 || index >= signalStackCount)
        return;

    sigaltstack (&replacedStacks[index], nullptr);
    taken[index].store (false, std::memory_order_release);
}
} // namespace

bool prepareSignalStacks()
{
    static const bool prepared = []
    {
        if (pthread_key_create (&holderKey, giveBack) != 0)
            return false;

        guardBytes = (size_t) sysconf (_SC_PAGESIZE);
        const auto stride = signalStackBytes + guardBytes;
        void* memory =
            mmap (nullptr, stride * signalStackCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

        if (memory == MAP_FAILED)
            return false;

        for (int i = 0; i < signalStackCount; ++i)
            mprotect (static_cast<char*> (memory) + (size_t) i * stride, guardBytes, PROT_NONE);

        pool.store (static_cast<char*> (memory), std::memory_order_release);
        return true;
    }();

    return prepared;
}

void useSignalStackOnThisThread() noexcept
{
    auto* memory = pool.load (std::memory_order_acquire);

    if (memory == nullptr)
        return;

    // The kernel's record of this thread, not an id: a thread that replaces an ended one may carry
    // the same pthread_t, but starts without an alternate stack.
    stack_t current{};

    if (sigaltstack (nullptr, &current) != 0 || ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= signalStackBytes))
        return;

    // A thread whose stack of the pool was replaced since takes the same one back.
    if (const auto held = (int) reinterpret_cast<std::intptr_t> (pthread_getspecific (holderKey)); held > 0)
    {
        const auto stack = stackAt (memory, held - 1);
        sigaltstack (&stack, nullptr);
        return;
    }

    for (int i = 0; i < signalStackCount; ++i)
    {
        bool isTaken = false;

        if (!taken[i].compare_exchange_strong (isTaken, true, std::memory_order_acquire))
            continue;

        const auto stack = stackAt (memory, i);
        replacedStacks[i] = current;

        // The key's value makes the thread give the stack back when it ends.
        if (sigaltstack (&stack, nullptr) != 0 || pthread_setspecific (holderKey, reinterpret_cast<void*> ((std::intptr_t) i + 1)) != 0)
        {
            sigaltstack (&current, nullptr);
            taken[i].store (false, std::memory_order_release);
        }

        return;
    }

    // Every stack serves a running thread: this one's crashes are handled on its own stack.
}

} // namespace Kelvoran::Platform
