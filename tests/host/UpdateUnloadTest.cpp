// Unloading the plug-in's module while its update check waits on the network: the host process
// neither crashes nor hangs, and the check's connection is closed rather than left to time out.
#include "HostFixture.h"

#include "tests/support/UpdateTestServer.h"

#include <chrono>
#include <future>

namespace orvex::hosttest
{
namespace
{
TEST (HostUpdateUnload, UnloadingWhileACheckWaitsOnAStalledServerNeitherCrashesNorHangs)
{
    orvex::test::ServerReply stall;
    stall.kind = orvex::test::ServerReply::Kind::stall;
    orvex::test::UpdateTestServer server (stall);
    ASSERT_TRUE (server.isListening());

    const auto work =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getNonexistentChildFile ("orvex-unload-" + juce::String (juce::Random::getSystemRandom().nextInt64()), {}, false);
    const juce::ScopeGuard removeWork{ [&] { work.deleteRecursively(); } };
    ASSERT_TRUE (work.getChildFile ("home").createDirectory());
    const auto goFile = work.getChildFile ("go");

    // The child runs beside the test, which tells it when to unload; should the test end early, it
    // still tells it, and waits until the child has ended.
    auto child = std::async (std::launch::async,
                             [&]
                             {
                                 return runProcess ({ ORVEX_UNLOAD_CHILD_PATH, work.getChildFile ("home").getFullPathName(),
                                                      juce::String (server.baseAddress()), goFile.getFullPathName() },
                                                    {}, 60000);
                             });
    const juce::ScopeGuard letItGo{ [&] { goFile.create(); } };

    // The editor opened and its check now waits on the stalled server.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (server.requestLines().empty() && child.wait_for (std::chrono::seconds (0)) != std::future_status::ready &&
           juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    const auto requests = server.requestLines();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0], "GET /updates/orvex.json HTTP/1.1");
    juce::Thread::sleep (300); // well inside the wait: the fetch would give up only after 8 s
    ASSERT_TRUE (goFile.create());

    // Ended by itself with status 0: a crash on the way out (after the last line) fails the test.
    const auto run = child.get();
    const auto& output = run.output;
    ASSERT_TRUE (run.problem.isEmpty()) << run.problem << "\n" << output;
    EXPECT_EQ (run.exitCode, 0) << output;

    for (const auto* step : { "loaded", "editor open", "go", "closed", "update threads left: 0\n", "still alive" })
        EXPECT_TRUE (output.contains (step)) << step << " missing in:\n" << output;

    // The unload cancelled the check instead of sitting out the fetch's 8 s.
    const auto unloadMs = output.fromFirstOccurrenceOf ("closed and unloaded in ", false, false).getIntValue();
    EXPECT_LT (unloadMs, 6000) << output;
    EXPECT_TRUE (server.clientHungUp (1000));
}

TEST (HostUpdateUnload, UnloadingWhileACheckWaitsOnASilentNameServerIsQuickAndClean)
{
    // The child moves into network and mount namespaces of its own, where the only name server reads
    // every question and answers none: the check's name lookup waits for ever.
    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("orvex-dns-" + juce::String (juce::Random::getSystemRandom().nextInt64()), {}, false);
    const auto home = work.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());

    const auto run = runProcess (
        { ORVEX_UNLOAD_CHILD_PATH, home.getFullPathName(), "https://updates.kelvoran.invalid", "--stalled-name-server" }, {}, 60000);
    const auto& output = run.output;
    const auto log = home.getChildFile (".config/Kelvoran Audio/Logs/diagnostics.log").loadFileAsString();
    work.deleteRecursively();

    // Ended by itself with status 0: a crash on the way out (after the last line) fails the test.
    ASSERT_TRUE (run.problem.isEmpty()) << run.problem << "\n" << output;

    if (run.exitCode == 77 && output.contains ("no namespaces"))
        GTEST_SKIP() << "network and mount namespaces need root (as CI runs the tests): " << output;

    EXPECT_EQ (run.exitCode, 0) << output;

    for (const auto* step : { "isolated", "loaded", "editor open", "go", "closed", "update threads left: 0\n", "still alive" })
        EXPECT_TRUE (output.contains (step)) << step << " missing in:\n" << output;

    // Closing, releasing and unloading: the lookup that never ends is not waited for.
    const auto unloadMs = output.fromFirstOccurrenceOf ("closed and unloaded in ", false, false).getIntValue();
    EXPECT_TRUE (output.contains ("closed and unloaded in ")) << output;
    EXPECT_LT (unloadMs, 1500) << output;

    EXPECT_TRUE (log.contains ("]  NOTE   end (clean)")) << log;
}
} // namespace
} // namespace orvex::hosttest
