/*
 * Runs the update fetch against a small local HTTP server and checks what comes back and what was
 * asked. A test gives the server its reply, builds a status whose service address points at that
 * server, calls the fetch, then compares the result as text and often reads the recorded request
 * lines or whether the client hung up. Two parameterised fixtures run tables of answers and of
 * slow servers through one test body each. The last test runs the fetch on a launched thread to
 * check who keeps the status alive.
 */
#include "support/UpdateFetch.h"

#include "UpdateTestServer.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Kelvoran::Update;
using orvex::test::ServerReply;
using orvex::test::UpdateTestServer;

namespace
{
// The same update as goodUpdate below in its JSON form; a change to one needs the same change in
// the other, since the tests compare the two.
const std::string goodManifest = R"({"version":"1.2.0","notes":"Fixes","url":"https://kelvoran.example/orvex-1.2.0"})";
const UpdateInfo goodUpdate{ { 1, 2, 0 }, "Fixes", "https://kelvoran.example/orvex-1.2.0" };

// Short limits for the tests that wait for a time-out; the defaults are exercised once below.
const FetchLimits shortLimits{ 1000, 3000 };

// Extra headers are given as complete lines, each with its own line end, as the redirect test does
// with its Location header.
ServerReply respond (int status, std::string body, std::string extraHeaders = {})
{
    ServerReply reply;
    reply.status = status;
    reply.body = std::move (body);
    reply.extraHeaders = std::move (extraHeaders);
    return reply;
}

// For servers that misbehave; the status and extra headers keep the reply's defaults.
ServerReply behave (ServerReply::Kind kind, std::string body = {})
{
    ServerReply reply;
    reply.kind = kind;
    reply.body = std::move (body);
    return reply;
}

// Turns a result into text so that one comparison covers all three fields and a failure is
// readable. The brackets keep an empty field visible, and no update can read as "nothing" because
// its text always contains the notes part.
std::string describe (const std::optional<UpdateInfo>& info)
{
    if (!info)
        return "nothing";

    return (info->version.toString() + " notes=[" + info->notes + "] url=[" + info->url + "]").toStdString();
}

class UpdateFetchTest : public ::testing::Test
{
protected:
    // The default running version 1.0.0 is older than the 1.2.0 in goodManifest, so an empty
    // result means the answer was refused, not that it was no newer.
    static UpdateStatus statusFor (const UpdateTestServer& server, const char* currentVersion = "1.0.0")
    {
        return UpdateStatus ("orvex", currentVersion, server.baseAddress());
    }
};

TEST_F (UpdateFetchTest, ReadsTheManifestFromTheProductsAddress)
{
    UpdateTestServer server (respond (200, goodManifest));
    ASSERT_TRUE (server.isListening());

    const auto result = fetchUpdate (statusFor (server));

    EXPECT_EQ (describe (result), describe (goodUpdate));
    // Asserted rather than expected, because the next line indexes the first request and must not
    // run on an empty list.
    ASSERT_EQ (server.requestLines().size(), 1u);
    EXPECT_EQ (server.requestLines()[0], "GET /updates/orvex.json HTTP/1.1");
}

TEST_F (UpdateFetchTest, AddressKeepsTheBasePathAndUsesTheProductId)
{
    UpdateTestServer server (respond (200, goodManifest));
    ASSERT_TRUE (server.isListening());

    // The base ends in a slash and the expected request has a single slash before "updates", so
    // joining the two must not double it.
    const UpdateStatus status ("orvex-pro", "1.0.0", server.baseAddress() + "/api/v1/");
    EXPECT_EQ (describe (fetchUpdate (status)), describe (goodUpdate));

    ASSERT_EQ (server.requestLines().size(), 1u);
    EXPECT_EQ (server.requestLines()[0], "GET /api/v1/updates/orvex-pro.json HTTP/1.1");
}

// Against the offered 1.2.0, an equal 1.2.0 gives nothing, v1.3 (a prefix and no third number)
// counts as newer and gives nothing, and 1.1.9 gives the update.
TEST_F (UpdateFetchTest, ComparesWithTheStatussRunningVersion)
{
    UpdateTestServer server (respond (200, goodManifest));
    ASSERT_TRUE (server.isListening());

    EXPECT_FALSE (fetchUpdate (statusFor (server, "1.2.0")).has_value());
    EXPECT_FALSE (fetchUpdate (statusFor (server, "v1.3")).has_value());
    EXPECT_EQ (describe (fetchUpdate (statusFor (server, "1.1.9"))), describe (goodUpdate));
}

TEST_F (UpdateFetchTest, AProxyNamedBelowLocalhostIsReachedWithoutTheSystemsResolver)
{
    // The HTTP library connects to "localhost" and the names below it by itself, whether the system's
    // resolver knows them or not (no_proxy as well as the proxy variables are the test's own).
    UpdateTestServer proxy (respond (200, goodManifest));
    ASSERT_TRUE (proxy.isListening());
    // The port is known only once the server listens, so the variable is set after that check and
    // before the fetch.
    const orvex::test::ScopedEnvironmentVariable viaProxy ("http_proxy", "http://proxy.localhost:" + std::to_string (proxy.getPort()));
    const orvex::test::ScopedEnvironmentVariable noExemptions ("no_proxy", std::nullopt), noExemptionsEither ("NO_PROXY", std::nullopt);

    // Names under "invalid" are reserved and never resolve, so a good result can only have come
    // through the proxy. A proxy is sent the full address in the request line, which the last
    // check looks for.
    const UpdateStatus status ("orvex", "1.0.0", "http://updates.kelvoran.invalid");
    EXPECT_EQ (describe (fetchUpdate (status, shortLimits)), describe (goodUpdate));
    EXPECT_EQ (proxy.requestLines(), std::vector<std::string>{ "GET http://updates.kelvoran.invalid/updates/orvex.json HTTP/1.1" });
}

struct AnswerCase
{
    const char* name;
    ServerReply reply;
    std::optional<UpdateInfo> expected;
};

// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo (const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class FetchAnswerTest : public UpdateFetchTest, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P (FetchAnswerTest, OnlyAWholeManifestWithStatus200AnnouncesAnUpdate)
{
    const auto& c = GetParam();
    UpdateTestServer server (c.reply);
    ASSERT_TRUE (server.isListening());

    EXPECT_EQ (describe (fetchUpdate (statusFor (server), shortLimits)), describe (c.expected));
    // Exactly one request shows that a refused answer was really fetched and that the fetch does
    // not try again.
    EXPECT_EQ (server.requestLines().size(), 1u);
}

// The fixed parts take 28 and 2 bytes, so 65536 gives 65506 letters in the notes, the 65536 - 30
// the table expects. The size must be at least 30, or the unsigned subtraction wraps round.
std::string manifestOfSize (size_t size)
{
    const std::string head = R"({"version":"1.2.0","notes":")";
    const std::string tail = R"("})";
    return head + std::string (size - head.size() - tail.size(), 'n') + tail;
}

// GoogleTest builds the test's name from this, so case names must be unique and hold only letters
// and digits.
std::string caseName (const ::testing::TestParamInfo<AnswerCase>& info)
{
    return info.param.name;
}

// The 404 and 500 cases carry a good manifest so that only the status can refuse them. A plain
// http download address still announces the update but leaves its address empty, and missing notes
// become empty text. The two size cases lie on either side of the limit: 65536 bytes pass, 65537
// do not.
INSTANTIATE_TEST_SUITE_P (
    Answers, FetchAnswerTest,
    ::testing::Values (AnswerCase{ "Good", respond (200, goodManifest), goodUpdate },
                       AnswerCase{ "HttpDownloadAddress", respond (200, R"({"version":"1.2.0","url":"http://kelvoran.example/dl"})"),
                                   UpdateInfo{ { 1, 2, 0 }, "", "" } },
                       AnswerCase{ "NotNewer", respond (200, R"({"version":"1.0.0","url":"https://kelvoran.example/dl"})"), std::nullopt },
                       AnswerCase{ "Array", respond (200, R"([{"version":"1.2.0"}])"), std::nullopt },
                       AnswerCase{ "WrongType", respond (200, R"({"version":{"major":2}})"), std::nullopt },
                       AnswerCase{ "EmptyBody", respond (200, ""), std::nullopt },
                       AnswerCase{ "NulInBody", respond (200, std::string (R"({"version":"1.2.0","notes":"a)") + '\0' + "b\"}"),
                                   std::nullopt },
                       AnswerCase{ "NotUtf8", respond (200, "{\"version\":\"1.2.0\",\"notes\":\"\xff\xfe\"}"), std::nullopt },
                       AnswerCase{ "LargestManifest", respond (200, manifestOfSize (65536)),
                                   UpdateInfo{ { 1, 2, 0 }, juce::String::repeatedString ("n", 65536 - 30), "" } },
                       AnswerCase{ "OneByteTooLarge", respond (200, manifestOfSize (65537)), std::nullopt },
                       AnswerCase{ "NotFound", respond (404, goodManifest), std::nullopt },
                       AnswerCase{ "ServerError", respond (500, goodManifest), std::nullopt },
                       AnswerCase{ "NoContent", respond (204, ""), std::nullopt },
                       AnswerCase{ "CutShort", behave (ServerReply::Kind::cutShort, goodManifest), std::nullopt },
                       AnswerCase{ "ClosedWithoutAnswer", behave (ServerReply::Kind::closeWithoutAnswer), std::nullopt }),
    caseName);

TEST_F (UpdateFetchTest, RedirectsAreNotFollowed)
{
    // Followed, the redirect would reach a good manifest on the same server.
    UpdateTestServer server (respond (200, goodManifest),
                             { { "/updates/orvex.json", respond (302, "", "Location: /moved/orvex.json\r\n") } });
    ASSERT_TRUE (server.isListening());

    EXPECT_FALSE (fetchUpdate (statusFor (server), shortLimits).has_value());
    // A second request would be the one for the Location address.
    EXPECT_EQ (server.requestLines().size(), 1u);
}

TEST_F (UpdateFetchTest, ClosedPortGivesNothing)
{
    const auto port = orvex::test::closedPort();
    ASSERT_NE (port, 0);

    const UpdateStatus status ("orvex", "1.0.0", "http://127.0.0.1:" + juce::String (port));
    EXPECT_FALSE (fetchUpdate (status, shortLimits).has_value());
}

TEST_F (UpdateFetchTest, OnlyWebAddressesAreFetched)
{
    // A file address would read a local file through the same stream call.
    orvex::test::TempFolder folder;
    // Placed where the service address plus the usual path would lead, so a fetch that accepted
    // file addresses would find a good manifest here.
    const auto manifest = folder / "updates/orvex.json";
    ASSERT_TRUE (manifest.getParentDirectory().createDirectory());
    ASSERT_TRUE (manifest.replaceWithText (juce::String (goodManifest)));

    const UpdateStatus status ("orvex", "1.0.0", juce::URL (folder.get()).toString (false));
    // Makes sure the address really has the file scheme; otherwise the empty result below could
    // have another cause.
    ASSERT_TRUE (status.serviceAddress.startsWith ("file:")) << status.serviceAddress;
    EXPECT_FALSE (fetchUpdate (status, shortLimits).has_value());
}

TEST_F (UpdateFetchTest, ProductIdThatWouldChangeTheAddressIsNotFetched)
{
    UpdateTestServer server (respond (200, goodManifest));
    ASSERT_TRUE (server.isListening());

    const UpdateStatus status ("../orvex", "1.0.0", server.baseAddress());
    EXPECT_FALSE (fetchUpdate (status, shortLimits).has_value());
    // The server would have answered with a good manifest, so the empty list shows the id was
    // refused before any request went out.
    EXPECT_TRUE (server.requestLines().empty());
}

struct SlowCase
{
    const char* name;
    ServerReply::Kind kind;
};

void PrintTo (const SlowCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string slowCaseName (const ::testing::TestParamInfo<SlowCase>& info)
{
    return info.param.name;
}

// A fixture of its own, because a parameterised fixture takes one parameter type and these cases
// carry no expected result: all end in nothing.
class FetchTimeOutTest : public UpdateFetchTest, public ::testing::WithParamInterface<SlowCase>
{
};

// Covers silence as well as data that keeps arriving slowly, where a limit that starts afresh with
// each byte received would not end the fetch.
TEST_P (FetchTimeOutTest, ClientGivesUpBeforeTheServerDoes)
{
    UpdateTestServer server (behave (GetParam().kind));
    ASSERT_TRUE (server.isListening());

    EXPECT_FALSE (fetchUpdate (statusFor (server), shortLimits).has_value());

    // The server holds the connection for holdLimitMs (far beyond the limits): had the fetch not
    // given up by itself, the server would have been the one to close.
    EXPECT_TRUE (server.clientHungUp());
}

INSTANTIATE_TEST_SUITE_P (SlowServers, FetchTimeOutTest,
                          ::testing::Values (SlowCase{ "NoAnswer", ServerReply::Kind::stall },
                                             SlowCase{ "TrickledHeaders", ServerReply::Kind::trickleHeaders },
                                             SlowCase{ "TrickledBody", ServerReply::Kind::trickleBody }),
                          slowCaseName);

TEST_F (UpdateFetchTest, DefaultLimitsEndAnUnansweredRequest)
{
    UpdateTestServer server (behave (ServerReply::Kind::stall));
    ASSERT_TRUE (server.isListening());

    EXPECT_FALSE (fetchUpdate (statusFor (server)).has_value());
    EXPECT_TRUE (server.clientHungUp());
}

TEST_F (UpdateFetchTest, CheckOnALaunchedThreadOutlivesTheOwnersPointer)
{
    // The way the editor runs it: a one-off thread holding its own share of the status stores the
    // result even after the processor has let go of its share.
    UpdateTestServer server (respond (200, goodManifest));
    ASSERT_TRUE (server.isListening());

    auto owner = std::make_shared<UpdateStatus> ("orvex", "1.0.0", server.baseAddress());
    std::weak_ptr<UpdateStatus> watcher = owner;

    // The thread writes seen before it sets finished, and the test reads seen only after finished
    // is true; that order lets the plain optional go without a lock.
    struct Shared
    {
        juce::WaitableEvent mayRun;
        std::atomic<bool> finished{ false };
        std::optional<UpdateInfo> seen;
    };

    // Shared ownership, because a failed assertion leaves the test while the thread may still be
    // running and using these members.
    auto shared = std::make_shared<Shared>();

    juce::Thread::launch (
        [status = owner, shared]
        {
            // The time limit keeps the thread from waiting for ever if the signal never comes.
            shared->mayRun.wait (30000);

            if (auto result = fetchUpdate (*status))
                status->storeLatestUpdate (*result);

            // Read back from the status rather than from the fetch result, so the check covers the
            // storing too.
            shared->seen = status->getLatestUpdate();
            shared->finished = true;
        });

    // Dropped before the signal, so the thread's copy is the only share left when the fetch
    // starts.
    owner.reset();
    shared->mayRun.signal();

    ASSERT_TRUE (orvex::test::pumpUntil ([&] { return shared->finished.load(); }, 60000));
    EXPECT_EQ (describe (shared->seen), describe (goodUpdate));
    // Polled, because finished is set while the thread's function still holds its share; the
    // status goes only when that function is destroyed, a little later.
    EXPECT_TRUE (orvex::test::pumpUntil ([&] { return watcher.expired(); }, 30000));
}
} // namespace
