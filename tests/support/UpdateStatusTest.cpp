/*
 * Exercises the state an update check shares with the banner: the product and its version, the
 * service address to ask, and the latest update found. One group of tests stores updates and reads
 * them back, on one thread and then on two at once. The other looks at how the address is chosen:
 * isLocalServiceAddress judges the text, defaultServiceAddress applies that to an environment
 * variable, and an UpdateStatus built without an address takes the outcome. Tests that depend on
 * the variable hold a scoped guard on it.
 */
#include "support/UpdateStatus.h"

#include "helpers/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace Kelvoran::Update;

namespace
{
TEST (UpdateStatus, StartsEmptyWithTheBuildsHttpsServiceAddress)
{
    // A status built without an address consults this variable, so a local http address left in
    // the developer's shell would break the https expectation below.
    const orvex::test::ScopedEnvironmentVariable noLocalService (localServiceVariable, std::nullopt);
    const auto status = std::make_shared<UpdateStatus> ("orvex", "1.0.0");

    EXPECT_EQ (status->productId, "orvex");
    EXPECT_EQ (status->currentVersion, "1.0.0");
    EXPECT_TRUE (status->serviceAddress.startsWith ("https://")) << status->serviceAddress;
    EXPECT_FALSE (status->serviceAddress.endsWith ("/")) << status->serviceAddress;
    EXPECT_FALSE (status->getLatestUpdate().has_value());
}

TEST (UpdateStatus, DropsTrailingSlashesOfTheServiceAddress)
{
    EXPECT_EQ (UpdateStatus ("orvex", "1.0.0", "http://127.0.0.1:8080/").serviceAddress, "http://127.0.0.1:8080");
    // Both slashes at the end go, while the ones inside the address stay.
    EXPECT_EQ (UpdateStatus ("orvex", "1.0.0", "https://kelvoran.example/api//").serviceAddress, "https://kelvoran.example/api");
    EXPECT_EQ (UpdateStatus ("orvex", "1.0.0", "https://kelvoran.example").serviceAddress, "https://kelvoran.example");
}

TEST (UpdateStatus, LaterFindReplacesTheEarlierAndCopiesAreIndependent)
{
    UpdateStatus status ("orvex", "1.0.0");
    const UpdateInfo first{ { 1, 1, 0 }, "first", "https://kelvoran.example/1.1" };
    const UpdateInfo second{ { 1, 2, 0 }, "second", "" };

    status.storeLatestUpdate (first);
    auto copy = status.getLatestUpdate();
    ASSERT_TRUE (copy.has_value());
    EXPECT_TRUE (*copy == first);

    // Only the reader's copy changes; reading the status again must still give the first update.
    copy->notes = "changed by the reader";
    EXPECT_TRUE (*status.getLatestUpdate() == first);

    status.storeLatestUpdate (second);
    EXPECT_TRUE (*status.getLatestUpdate() == second);
}

TEST (UpdateStatus, ReadersSeeWholeUpdatesWhileAnotherThreadStores)
{
    // The banner reads on the message thread while the check's thread stores; a read must never
    // see half of one update and half of the other (or a string being freed).
    UpdateStatus status ("orvex", "1.0.0");
    // The two updates differ in every field, and their notes in length too, so any mixture of them
    // equals neither.
    const UpdateInfo a{ { 1, 1, 0 }, juce::String::repeatedString ("a", 200), "https://kelvoran.example/a" };
    const UpdateInfo b{ { 2, 0, 0 }, juce::String::repeatedString ("b", 300), "https://kelvoran.example/b" };
    // Stored before the writer starts, so an empty read in the loop can only be an error and
    // counts as torn.
    status.storeLatestUpdate (a);

    std::atomic<bool> done{ false };
    std::thread writer (
        [&]
        {
            // Starts with b because a is already stored, so every store changes the value.
            for (int i = 0; i < 20000; ++i)
                status.storeLatestUpdate (i % 2 == 0 ? b : a);

            done = true;
        });

    int torn = 0;
    int reads = 0;

    // Reads as long as the writer runs, and at least 1000 times even if it finishes first.
    while (!done || reads < 1000)
    {
        const auto seen = status.getLatestUpdate();
        ++reads;

        if (!seen || !(*seen == a || *seen == b))
            ++torn;
    }

    writer.join();
    EXPECT_EQ (torn, 0);
}
TEST (UpdateServiceAddress, OnlyALoopbackServiceMayStandInForTheVendors)
{
    struct Case
    {
        const char* address;
        bool local;
    };
    // Accepted is exactly a lower-case http scheme, one of the two loopback names and a port from
    // 1 to 65535, with nothing before or after. In the case with an @, the loopback address is
    // merely the user part of the URL and the host is evil.example.
    const Case cases[] = {
        { "http://127.0.0.1:8080", true },
        { "http://localhost:1", true },
        { "http://127.0.0.1:65535", true },
        { "http://127.0.0.1:65536", false },
        { "http://127.0.0.1:0", false },
        { "http://127.0.0.1:", false },
        { "http://127.0.0.1", false },
        { "http://127.0.0.1:8080/", false },
        { "http://127.0.0.1:8080/path", false },
        { "http://127.0.0.1:123456", false },
        { "http://127.0.0.1.evil.example:80", false },
        { "http://localhost.evil.example:80", false },
        { "http://127.0.0.1@evil.example:80", false },
        { "http://evil.example:80", false },
        { "https://updates.kelvoran-audio.com", false },
        { "HTTP://127.0.0.1:80", false },
        { " http://127.0.0.1:80", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isLocalServiceAddress (c.address), c.local) << c.address;
}

TEST (UpdateServiceAddress, TheVariableMovesTheServiceOnlyToThisComputer)
{
    // Trimmed the same way as the status trims its address, so the comparison holds whether or not
    // the build setting ends in a slash.
    const auto configured = juce::String (ORVEX_UPDATE_BASE_URL).trimCharactersAtEnd ("/");
    const orvex::test::ScopedEnvironmentVariable putBackAfterwards (localServiceVariable, std::nullopt);

    setenv (localServiceVariable, "http://127.0.0.1:4711", 1);
    EXPECT_EQ (defaultServiceAddress(), "http://127.0.0.1:4711");
    EXPECT_EQ (UpdateStatus ("orvex", "1.0.0").serviceAddress, "http://127.0.0.1:4711");

    // A refused value is no error: the address falls back to the configured one, as it does for an
    // empty value.
    setenv (localServiceVariable, "http://evil.example:80", 1);
    EXPECT_EQ (defaultServiceAddress(), configured);

    setenv (localServiceVariable, "", 1);
    EXPECT_EQ (defaultServiceAddress(), configured);

    unsetenv (localServiceVariable);
    EXPECT_EQ (UpdateStatus ("orvex", "1.0.0").serviceAddress, configured);
}
} // namespace
