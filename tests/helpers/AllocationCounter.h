#pragma once

// Counts the heap allocations a thread makes while an AllocationCounter is alive, to prove that code
// meant for the audio thread does not allocate. Works in test executables that list
// helpers/AllocationCounter.cpp among their sources: that file replaces the global operator new and
// operator delete (every form) with counting versions over malloc and free.

namespace orvex::test
{
class AllocationCounter
{
public:
    /** Starts counting the calling thread's allocations; counters nest (the inner one counts alone
        until it ends). */
    AllocationCounter() noexcept;
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Calls of any operator new form on this thread since construction. */
    long long allocations() const noexcept { return allocated; }

    /** Calls of any operator delete form with a non-null pointer on this thread since construction. */
    long long deallocations() const noexcept { return released; }

    /** Used by the replaced operators. */
    static void countAllocation() noexcept;
    static void countDeallocation() noexcept;

private:
    AllocationCounter* outer = nullptr;
    long long allocated = 0;
    long long released = 0;
};

} // namespace orvex::test
