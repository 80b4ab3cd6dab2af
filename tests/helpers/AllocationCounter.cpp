/*
 * Routes each replaced operator through allocate or release, which report to the calling thread's
 * active counter before touching the heap. Counters form a stack per thread, linked through outer,
 * so they must end in reverse order of creation and on the thread that made them. Memory from
 * malloc and from posix_memalign can both go to free, which is why one release serves all the
 * delete forms.
 */
#include "helpers/AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace orvex::test
{
namespace
{
// Constant-initialised, so reading it inside operator new never allocates.
thread_local AllocationCounter* activeCounter = nullptr;
} // namespace

AllocationCounter::AllocationCounter() noexcept
    : outer (activeCounter)
{
    activeCounter = this;
}

AllocationCounter::~AllocationCounter()
{
    activeCounter = outer;
}

void AllocationCounter::countAllocation() noexcept
{
    // Only the innermost counter is raised; its total is not added to the outer one when it ends.
    if (activeCounter != nullptr)
        ++activeCounter->allocated;
}

void AllocationCounter::countDeallocation() noexcept
{
    if (activeCounter != nullptr)
        ++activeCounter->released;
}
} // namespace orvex::test

namespace
{
using orvex::test::AllocationCounter;

// Returns null on failure and leaves the new-handler and the exception to allocate.
void* tryAllocate (std::size_t size, std::size_t alignment) noexcept
{
    // operator new must return a non-null pointer even for size 0, while malloc (0) may return
    // null, which would look like a failure here.
    if (size == 0)
        size = 1;

    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);

    void* memory = nullptr;
    // posix_memalign accepts no alignment below the size of a pointer, and reports failure by its
    // return value.
    return posix_memalign (&memory, alignment < sizeof (void*) ? sizeof (void*) : alignment, size) == 0 ? memory : nullptr;
}

void* allocate (std::size_t size, std::size_t alignment)
{
    // Stands before the loop, so a call counts once however often it retries, and also if it
    // fails.
    AllocationCounter::countAllocation();

    for (;;)
    {
        if (void* memory = tryAllocate (size, alignment))
            return memory;

        // Fetched again on each pass, because a handler may free memory, install another handler
        // or throw.
        auto handler = std::get_new_handler();

        if (handler == nullptr)
            throw std::bad_alloc();

        handler();
    }
}

// Also catches what a new-handler throws, since nothing may leave a noexcept function.
void* allocateNoThrow (std::size_t size, std::size_t alignment) noexcept
{
    try
    {
        return allocate (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void release (void* memory) noexcept
{
    // Deleting null is allowed and is not counted.
    if (memory == nullptr)
        return;

    AllocationCounter::countDeallocation();
    std::free (memory);
}

// Passing this alignment makes tryAllocate take its malloc branch.
constexpr std::size_t plain = alignof (std::max_align_t);
} // namespace

// clang-format off
void* operator new (std::size_t size) { return allocate (size, plain); }
void* operator new[] (std::size_t size) { return allocate (size, plain); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size, plain); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size, plain); }
void* operator new (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (size, (std::size_t) a); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// free needs neither size nor alignment, so the forms that receive them ignore them.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
// clang-format on
