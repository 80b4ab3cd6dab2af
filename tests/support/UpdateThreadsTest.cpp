/*
 * Checks that update checks running on background threads can be started, counted, cancelled and
 * waited for, up to the exit of a whole process. Most tests hand UpdateThreads::launch a piece of
 * work and watch running() go up and back to 0; those with a real fetch point it at a server that
 * never answers, so only cancelling can end it early. The fixture cancels and waits after each
 * test. The last test does the same in a child process, which must exit cleanly in the middle of a
 * check.
 */
#include "support/UpdateFetch.h"
#include "support/UpdateThreads.h"

#include "DiagChild.h"
#include "UpdateTestServer.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace Kelvoran::Update;
using orvex::test::ServerReply;
using orvex::test::UpdateTestServer;

namespace
{
ServerReply stalled()
{
    ServerReply reply;
    reply.kind = ServerReply::Kind::stall;
    return reply;
}

/** Waits on this thread (no message loop needed) until the predicate holds or the time is up. */
bool waitUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    // The predicate is asked before the clock, so it gets at least one try even with a timeout of
    // 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

class UpdateThreadsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // No check of one test may run on into the next.
        EXPECT_TRUE (UpdateThreads::cancelAllAndWait (UpdateThreads::shutdownWaitMs));
        EXPECT_EQ (UpdateThreads::running(), 0);
    }
};

TEST_F (UpdateThreadsTest, ShutdownCancelsAFetchWaitingOnAStalledServer)
{
    UpdateTestServer server (stalled());
    ASSERT_TRUE (server.isListening());

    auto status = std::make_shared<UpdateStatus> ("orvex", "1.0.0", server.baseAddress());
    // Watches the status without owning it, to show later that the last owner has let go.
    const std::weak_ptr<UpdateStatus> watcher = status;

    struct Outcome
    {
        std::atomic<bool> returned{ false };
        std::atomic<bool> foundSomething{ false };
        std::atomic<bool> cancelledSeen{ false };
    };
    // Shared with the work rather than captured by reference, because a failed assertion leaves
    // the test while the work may still run.
    auto outcome = std::make_shared<Outcome>();

    ASSERT_TRUE (UpdateThreads::launch (
        [status, outcome] (const std::atomic<bool>& cancelled)
        {
            // The default limits: without the cancel this would wait 8 s for the stalled answer.
            outcome->foundSomething = fetchUpdate (*status, FetchLimits{}, cancelled).has_value();
            outcome->cancelledSeen = cancelled.load();
            // Set last, so whoever sees it true also sees the two results above.
            outcome->returned = true;
        }));
    // From here on only the work keeps the status alive, so an expired watcher means that the work
    // itself has been destroyed.
    status.reset();

    // Cancelling before the request arrived would test a fetch that has not reached its wait, and
    // the server would have no held connection to see closed.
    ASSERT_TRUE (waitUntil ([&] { return server.requestLines().size() == 1; }, 10000)) << "the check reached the server";
    EXPECT_EQ (UpdateThreads::running(), 1);
    EXPECT_FALSE (outcome->returned);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE (UpdateThreads::cancelAllAndWait (UpdateThreads::shutdownWaitMs));
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ (UpdateThreads::running(), 0);
    EXPECT_TRUE (outcome->returned);
    EXPECT_TRUE (outcome->cancelledSeen);
    EXPECT_FALSE (outcome->foundSomething);
    EXPECT_TRUE (watcher.expired()) << "the work's share of the status is released before its thread ends";
    EXPECT_TRUE (server.clientHungUp()) << "the connection was closed, not left to the server's limit";
    // Finishing within the allowance shows that the cancel ended the wait, not the time limit.
    EXPECT_LT (waited, std::chrono::milliseconds (UpdateThreads::shutdownWaitMs));
}

TEST_F (UpdateThreadsTest, LaunchReturnsWhileTheWorkRunsAndTheWorkEndsOnItsOwn)
{
    juce::WaitableEvent mayFinish;
    std::atomic<bool> ranOnAnotherThread{ false };
    const auto caller = std::this_thread::get_id();

    ASSERT_TRUE (UpdateThreads::launch (
        [&] (const std::atomic<bool>&)
        {
            ranOnAnotherThread = std::this_thread::get_id() != caller;
            // Holds the work until the test has seen it counted; the limit of 30 seconds keeps a
            // failed test from hanging.
            mayFinish.wait (30000);
        }));

    // Reached while the work is still blocked, which shows that launch did not wait for it.
    ASSERT_TRUE (waitUntil ([&] { return UpdateThreads::running() == 1; }, 1000));
    mayFinish.signal();

    EXPECT_TRUE (waitUntil ([] { return UpdateThreads::running() == 0; }, 10000));
    EXPECT_TRUE (ranOnAnotherThread);
}

TEST_F (UpdateThreadsTest, ManyShortChecksAllEndAndAreAccountedFor)
{
    std::atomic<int> ran{ 0 };

    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (UpdateThreads::launch ([&] (const std::atomic<bool>&) { ++ran; }));

    // Both are needed: the 200th work may have counted itself while its thread is still being
    // accounted for.
    EXPECT_TRUE (waitUntil ([&] { return ran == 200 && UpdateThreads::running() == 0; }, 20000));
}

TEST_F (UpdateThreadsTest, AWorkThatThrowsEndsQuietly)
{
    // An exception that escaped the thread would end the test process, and one that skipped the
    // bookkeeping would leave running() at 1.
    ASSERT_TRUE (UpdateThreads::launch ([] (const std::atomic<bool>&) { throw std::runtime_error ("lost"); }));
    EXPECT_TRUE (waitUntil ([] { return UpdateThreads::running() == 0; }, 10000));
}

TEST_F (UpdateThreadsTest, AFetchCancelledBeforeItStartsAsksNothing)
{
    UpdateTestServer server (stalled());
    ASSERT_TRUE (server.isListening());

    const UpdateStatus status ("orvex", "1.0.0", server.baseAddress());
    const std::atomic<bool> cancelled{ true };

    EXPECT_FALSE (fetchUpdate (status, FetchLimits{}, cancelled).has_value());
    // The server records requests on its own thread, so a stray one needs a moment to show up
    // before the list is checked.
    juce::Thread::sleep (200);
    EXPECT_TRUE (server.requestLines().empty());
}
} // namespace

TEST_F (UpdateThreadsTest, AProcessThatExitsDuringACheckEndsCleanlyAndAtOnce)
{
    // exit tears down the HTTP and TLS libraries and the framework's statics; the check must be
    // ended before them, and without waiting out the stalled answer.
    UpdateTestServer server (stalled());
    ASSERT_TRUE (server.isListening());
    const orvex::test::TempFolder folder;

    // Set before the child is made, so that the child inherits it and its check goes to the
    // stalled server.
    const orvex::test::ScopedEnvironmentVariable service (localServiceVariable, server.baseAddress()); // for the child
    orvex::test::DiagChild child ("exit-during-check", folder.get());
    ASSERT_TRUE (child.started());
    ASSERT_EQ (child.readLine (30000), "checking");
    ASSERT_TRUE (waitUntil ([&] { return server.requestLines().size() == 1; }, 10000)) << "the check reached the server";

    const auto start = std::chrono::steady_clock::now();
    // Sent only once the request is at the server, so the exit falls in the middle of the check.
    child.signal (SIGUSR1);
    const auto status = child.waitForExit (30000);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_NE (status, -1) << "the process did not end";
    // The exit code means something only after a normal exit; a crash during teardown would show
    // up as an end by signal instead.
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    // Far below the 8 seconds that the default limits would wait for an answer, so the check must
    // have been cancelled.
    EXPECT_LT (took, std::chrono::milliseconds (1500));
    EXPECT_TRUE (server.clientHungUp());
}
