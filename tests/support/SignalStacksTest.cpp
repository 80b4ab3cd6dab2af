// The pool of alternate signal stacks: every thread that asks gets a stack of its own that a signal
// handler really runs on, threads that end give theirs back, and asking takes no lock and allocates
// nothing, so the audio thread may ask on its first block.
#include "support/platform/SignalStacks.h"

#include "helpers/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvoran::Platform;

namespace
{
std::atomic<std::uintptr_t> handlerFrame{ 0 };

void noteHandlerFrame (int)
{
    volatile char local = 0;
    handlerFrame = reinterpret_cast<std::uintptr_t> (&local);
}

/** What one thread saw when it asked for a stack. */
struct Asked
{
    std::string watch;        // what the first call did that an audio thread may not
    bool hasStack = false;    // the kernel reports a big enough alternate stack afterwards
    std::uintptr_t stack = 0; // where it starts
    bool sameOnSecondCall = false;
    bool handlerRanOnIt = false; // a signal handler with SA_ONSTACK ran inside it
};

/** Asks for a stack on the calling thread, as the audio thread does on its first block. */
Asked askForStack()
{
    Asked asked;

    {
        orvex::test::RealtimeWatch watch;
        useSignalStackOnThisThread();
        asked.watch = watch.describe();
    }

    stack_t current{};
    sigaltstack (nullptr, &current);
    asked.hasStack = (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= signalStackBytes;
    asked.stack = reinterpret_cast<std::uintptr_t> (current.ss_sp);

    useSignalStackOnThisThread();
    stack_t again{};
    sigaltstack (nullptr, &again);
    asked.sameOnSecondCall = again.ss_sp == current.ss_sp;

    if (asked.hasStack)
    {
        handlerFrame = 0;
        raise (SIGUSR1);
        const auto frame = handlerFrame.load();
        asked.handlerRanOnIt = frame >= asked.stack && frame < asked.stack + current.ss_size;
    }

    return asked;
}

class SignalStacksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (prepareSignalStacks());

        struct sigaction action
        {
        };
        action.sa_handler = noteHandlerFrame;
        action.sa_flags = SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        sigaction (SIGUSR1, &action, &previousAction);
    }

    void TearDown() override { sigaction (SIGUSR1, &previousAction, nullptr); }

    struct sigaction previousAction
    {
    };
};

TEST_F (SignalStacksTest, ThreadsThatReplaceEndedOnesEachGetAStackThatAHandlerRunsOn)
{
    // Many more threads than the pool has stacks, one after another, each ending before the next
    // starts: the C library hands each the id of the one before, and each must still get a stack.
    std::set<std::uintptr_t> stacksSeen;

    for (int i = 0; i < 3 * signalStackCount; ++i)
    {
        Asked asked;
        std::thread ([&asked] { asked = askForStack(); }).join();

        SCOPED_TRACE ("thread " + std::to_string (i + 1));
        EXPECT_EQ (asked.watch, "clean");
        ASSERT_TRUE (asked.hasStack);
        EXPECT_TRUE (asked.sameOnSecondCall);
        EXPECT_TRUE (asked.handlerRanOnIt);
        stacksSeen.insert (asked.stack);
    }

    // An ended thread's stack served again: the pool did not run dry.
    EXPECT_LE (stacksSeen.size(), (size_t) signalStackCount);
}

TEST_F (SignalStacksTest, RunningThreadsHoldDistinctStacksAndAFreedOneServesTheNextThread)
{
    // Threads that all run at once, more than the pool has stacks: each stack serves one thread at a
    // time, and once a holder ends the next thread gets its stack.
    std::mutex mutex;
    std::condition_variable changed;
    int asking = 0;
    bool release = false;
    std::vector<Asked> seen (signalStackCount + 1);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back (
            [&, i]
            {
                seen[i] = askForStack();
                std::unique_lock<std::mutex> lock (mutex);
                ++asking;
                changed.notify_all();
                changed.wait (lock, [&] { return release; });
            });

    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return asking == (int) seen.size(); });
        release = true;
    }

    changed.notify_all();

    for (auto& thread : threads)
        thread.join();

    std::set<std::uintptr_t> held;
    int withoutStack = 0;

    for (const auto& asked : seen)
    {
        EXPECT_EQ (asked.watch, "clean");

        if (asked.hasStack)
            held.insert (asked.stack);
        else
            ++withoutStack;
    }

    EXPECT_EQ (held.size(), (size_t) signalStackCount) << "each running thread holds a stack of its own";
    EXPECT_EQ (withoutStack, 1) << "the pool serves as many running threads as it has stacks";

    Asked next;
    std::thread ([&next] { next = askForStack(); }).join();
    EXPECT_TRUE (next.hasStack && next.handlerRanOnIt);
    EXPECT_EQ (held.count (next.stack), 1u) << "the next thread gets a stack given back";
}
} // namespace
