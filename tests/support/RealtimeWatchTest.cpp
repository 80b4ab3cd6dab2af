/*
 * Checks that a RealtimeWatch records the heap, lock and file calls of the thread it lives on, and
 * no others. A table pairs each call with the counter it must raise. The first test runs each row
 * under a fresh watch, then runs the whole table on a second thread while the first thread's watch
 * has to stay clean. The second test nests two watches: the inner one takes the counts while it
 * lives, and the outer one resumes after it.
 */
#include "helpers/RealtimeWatch.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <shared_mutex>
#include <thread>
#include <unistd.h>

using namespace orvex::test;

namespace
{
// Keeps the optimiser from removing an allocation whose result is never used.
void escape (const void* pointer)
{
    // The empty assembly takes the pointer as an input and declares memory as changed, so the
    // compiler has to produce the allocation. It emits no instruction, so it adds no call that a
    // watch could count.
    asm volatile("" : : "r"(pointer) : "memory");
}

using Count = long long (RealtimeWatch::*)() const noexcept;

struct WatchedCall
{
    // Names the row in failure messages.
    const char* what;
    // A pointer to a member function, so each row chooses which counter of the watch has to rise.
    Count count;
    // A plain function pointer: the lambdas of the table cannot capture, so the folder reaches
    // them as an argument.
    void (*run) (const juce::File& folder);
};

// Each call must be seen by the watch under its kind: the ones that reach the allocator or the file
// system without operator new (juce::HeapBlock, stdio) are what a watch of operator new alone missed.
const WatchedCall watchedCalls[] = {
    { "operator new", &RealtimeWatch::allocations,
      [] (const juce::File&)
      {
          auto* number = new int (7);
          escape (number);
          delete number;
      } },
    { "operator delete", &RealtimeWatch::deallocations,
      [] (const juce::File&)
      {
          auto* number = new int (7);
          escape (number);
          delete number;
      } },
    { "std::malloc", &RealtimeWatch::allocations,
      [] (const juce::File&)
      {
          void* memory = std::malloc (64);
          escape (memory);
          std::free (memory);
      } },
    { "std::free", &RealtimeWatch::deallocations,
      [] (const juce::File&)
      {
          // Only the release is checked in this row; calloc is here to supply a block for it.
          void* memory = std::calloc (8, 8);
          escape (memory);
          std::free (memory);
      } },
    { "std::realloc", &RealtimeWatch::allocations,
      [] (const juce::File&)
      {
          // With a null pointer realloc acts as malloc does, so no earlier allocation is needed
          // that could raise the counter instead.
          void* memory = std::realloc (nullptr, 64);
          escape (memory);
          std::free (memory);
      } },
    { "posix_memalign", &RealtimeWatch::allocations,
      [] (const juce::File&)
      {
          // posix_memalign reports failure through its return value, and only a 0 means that
          // memory holds a block to free.
          void* memory = nullptr;
          if (posix_memalign (&memory, 64, 256) == 0)
              std::free (memory);
      } },
    { "juce::HeapBlock", &RealtimeWatch::allocations,
      [] (const juce::File&)
      {
          juce::HeapBlock<float> block (256, true);
          escape (block.get());
      } },
    { "juce::AudioBuffer::setSize", &RealtimeWatch::allocations,
      [] (const juce::File&)
      {
          juce::AudioBuffer<float> buffer;
          buffer.setSize (2, 4096);
          escape (buffer.getReadPointer (1));
      } },
    { "std::mutex", &RealtimeWatch::locks,
      [] (const juce::File&)
      {
          std::mutex mutex;
          const std::lock_guard<std::mutex> held (mutex);
      } },
    { "std::mutex::try_lock", &RealtimeWatch::locks,
      [] (const juce::File&)
      {
          std::mutex mutex;
          // An unlock without ownership is undefined, so it depends on the result of the attempt.
          if (mutex.try_lock())
              mutex.unlock();
      } },
    { "juce::CriticalSection", &RealtimeWatch::locks,
      [] (const juce::File&)
      {
          juce::CriticalSection section;
          const juce::ScopedLock held (section);
      } },
    { "std::shared_mutex", &RealtimeWatch::locks,
      [] (const juce::File&)
      {
          std::shared_mutex mutex;
          const std::shared_lock<std::shared_mutex> held (mutex);
      } },
    { "sem_wait", &RealtimeWatch::locks,
      [] (const juce::File&)
      {
          sem_t semaphore;
          // The initial value 1 lets sem_wait take it down to 0 and return at once; with 0 it
          // would block, since nobody posts.
          sem_init (&semaphore, 0, 1);
          sem_wait (&semaphore);
          sem_destroy (&semaphore);
      } },
    { "juce::File::replaceWithText", &RealtimeWatch::fileCalls,
      [] (const juce::File& folder) { folder.getChildFile ("text.txt").replaceWithText ("orvex"); } },
    { "juce::FileOutputStream", &RealtimeWatch::fileCalls,
      [] (const juce::File& folder)
      {
          juce::FileOutputStream stream (folder.getChildFile ("stream.bin"));
          stream.writeInt (7);
      } },
    { "juce::File::exists", &RealtimeWatch::fileCalls,
      [] (const juce::File& folder) { escape (folder.getChildFile ("nothing").exists() ? &folder : nullptr); } },
    { "fopen", &RealtimeWatch::fileCalls,
      [] (const juce::File& folder)
      {
          if (auto* file = std::fopen (folder.getChildFile ("stdio.txt").getFullPathName().toRawUTF8(), "w"))
              std::fclose (file);
      } },
    { "open with O_CREAT", &RealtimeWatch::fileCalls,
      [] (const juce::File& folder)
      {
          // The mode 0600 is a variadic argument that open reads because O_CREAT is set.
          const int fd = ::open (folder.getChildFile ("posix.bin").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
          if (fd >= 0)
              ::close (fd);
      } },
    { "fprintf to stderr", &RealtimeWatch::fileCalls, [] (const juce::File&) { std::fprintf (stderr, "%.0s", "unseen"); } },
};

void runEveryWatchedCall (const juce::File& folder)
{
    for (const auto& call : watchedCalls)
        call.run (folder);
}
} // namespace

TEST (RealtimeWatch, SeesEveryKindOfCallOnItsOwnThreadOnly)
{
    // Made before the first watch starts, so that creating the folder is not counted.
    const TempFolder folder;

    for (const auto& call : watchedCalls)
    {
        // A new watch for each row, so a count left by an earlier row cannot satisfy this one.
        RealtimeWatch watch;
        call.run (folder.get());
        const auto seen = (watch.*call.count)();
        EXPECT_GT (seen, 0) << call.what << ": " << watch.describe();
        EXPECT_FALSE (watch.isClean()) << call.what;
    }

    // The same calls on another thread, while this one is watched and only waits, spinning on an
    // atomic (yield takes no lock). The other thread's own watch proves that they happened.
    std::atomic<bool> go{ false }, done{ false };
    // A plain bool is enough: the other thread writes it before it ends, and this one reads it
    // after the join.
    bool otherThreadSawItsCalls = false;
    std::thread other (
        [&]
        {
            // Holds the calls back until the first thread's watch is in place, so that they happen
            // while it is watching.
            while (!go)
                std::this_thread::yield();
            RealtimeWatch own;
            runEveryWatchedCall (folder.get());
            otherThreadSawItsCalls = own.allocations() > 0 && own.deallocations() > 0 && own.locks() > 0 && own.fileCalls() > 0;
            done = true;
        });

    // Both results outlive the watch, so the assertions and their messages run after it has ended.
    bool clean = false;
    std::string seenHere;
    {
        RealtimeWatch watch;
        go = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Asked before describe, whose text may need an allocation on this watched thread.
        clean = watch.isClean();
        seenHere = watch.describe();
    }
    other.join();

    EXPECT_TRUE (otherThreadSawItsCalls);
    EXPECT_TRUE (clean) << seenHere;
}

TEST (RealtimeWatch, AnInnerWatchCountsAloneUntilItEnds)
{
    RealtimeWatch outer;
    {
        RealtimeWatch inner;
        std::mutex mutex;
        const std::lock_guard<std::mutex> held (mutex);
        EXPECT_EQ (inner.locks(), 1);
        EXPECT_EQ (inner.describe(), "first offending call: pthread_mutex_lock; 1 lock (first pthread_mutex_lock)");
    }
    // The lock seen by the inner watch is not added to the outer one when the inner watch ends.
    EXPECT_EQ (outer.locks(), 0);

    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    // The lock and unlock pair gives 1, not 2: releasing a mutex is not counted.
    EXPECT_EQ (outer.locks(), 1);
}
