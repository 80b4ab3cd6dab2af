/*
 * Runs a scripted HTTP server on a loopback port picked by the kernel, with one background thread
 * that accepts and serves connections one after another. For each connection it reads the request
 * head, records the request line, looks up the reply for the path and plays it, which may mean
 * holding the connection open. The test's thread shares only the atomic flags and the
 * mutex-guarded list of request lines with it. Waits are cut into short steps, so the loops soon
 * notice the destructor's stop flag or their own deadline.
 */
#include "UpdateTestServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// The server ends by itself after this long, whatever the test does.
constexpr auto lifetimeLimit = std::chrono::seconds (120);
// The longest single wait in poll, after which a loop looks at its stop flag or deadline again.
constexpr int pollStepMs = 50;
constexpr int trickleStepMs = 100;
// Checked before each read of up to 1024 bytes, so a head can grow to 17408 bytes before it is
// refused.
constexpr size_t maxRequestHeadBytes = 16 * 1024;

sockaddr_in loopbackAddress (int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}

// Asks the kernel which port it chose after a bind to port 0. Returns 0 if that fails.
int boundPort (int socketFd)
{
    sockaddr_in address{};
    socklen_t length = sizeof (address);

    if (getsockname (socketFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return 0;

    return ntohs (address.sin_port);
}

// Loops because send may take only part of the data. Gives up after 10 seconds, so a client that
// stops reading cannot hold the server thread for good.
bool sendAll (int connection, const std::string& data)
{
    size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds (10);

    while (sent < data.size())
    {
        if (Clock::now() > deadline)
            return false;

        pollfd entry{ connection, POLLOUT, 0 };

        if (poll (&entry, 1, pollStepMs) <= 0)
            continue;

        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the whole test process; with it, send just fails.
        const auto n = send (connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

        if (n < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;

            return false;
        }

        sent += static_cast<size_t> (n);
    }

    return true;
}

std::string reasonPhrase (int status)
{
    switch (status)
    {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}
} // namespace

// The thread starts last, once the socket and port it and the callers use are set. If the socket
// cannot be made, bound or listened on, no thread starts, the port stays 0 and isListening()
// returns false, which tests check first.
UpdateTestServer::UpdateTestServer (ServerReply defaultReplyToUse, std::map<std::string, ServerReply> repliesByPathToUse)
    : defaultReply (std::move (defaultReplyToUse))
    , repliesByPath (std::move (repliesByPathToUse))
{
    listenSocket = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (listenSocket < 0)
        return;

    const int yes = 1;
    setsockopt (listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    auto address = loopbackAddress (0);

    if (bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || listen (listenSocket, 8) != 0)
    {
        close (listenSocket);
        listenSocket = -1;
        return;
    }

    port = boundPort (listenSocket);
    thread = std::thread ([this] { run(); });
}

// The order matters: the thread polls the listening socket until it has been joined, so the socket
// may be closed only after that.
UpdateTestServer::~UpdateTestServer()
{
    stopping = true;

    if (thread.joinable())
        thread.join();

    if (listenSocket >= 0)
        close (listenSocket);
}

// Returns a copy made under the lock, since the server thread may append at any moment.
std::vector<std::string> UpdateTestServer::requestLines() const
{
    const std::lock_guard<std::mutex> lock (requestsMutex);
    return requests;
}

// The flag is never reset, so one hang-up counts for the rest of the server's life.
bool UpdateTestServer::clientHungUp (int waitMs) const
{
    const auto end = Clock::now() + std::chrono::milliseconds (waitMs);

    while (!hungUp && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return hungUp;
}

void UpdateTestServer::run()
{
    const auto end = Clock::now() + lifetimeLimit;

    while (!stopping && Clock::now() < end)
    {
        // Polling first keeps accept4 from blocking while no client comes, which would leave the
        // stop flag unread.
        pollfd entry{ listenSocket, POLLIN, 0 };

        if (poll (&entry, 1, pollStepMs) <= 0)
            continue;

        const auto connection = accept4 (listenSocket, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection < 0)
            continue;

        serve (connection);
        close (connection);
    }
}

// Reads until the blank line that ends the head; a request body is not waited for. Fails on stop,
// after 10 seconds, on an oversized head or when the client closes early, and such a request is
// neither recorded nor answered.
bool UpdateTestServer::readRequestHead (int connection, std::string& head)
{
    const auto deadline = Clock::now() + std::chrono::seconds (10);
    char buffer[1024];

    while (head.find ("\r\n\r\n") == std::string::npos)
    {
        if (stopping || Clock::now() > deadline || head.size() > maxRequestHeadBytes)
            return false;

        pollfd entry{ connection, POLLIN, 0 };

        if (poll (&entry, 1, pollStepMs) <= 0)
            continue;

        const auto n = recv (connection, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return false;

        head.append (buffer, static_cast<size_t> (n));
    }

    return true;
}

void UpdateTestServer::serve (int connection)
{
    std::string head;

    if (!readRequestHead (connection, head))
        return;

    const auto requestLine = head.substr (0, head.find ("\r\n"));

    {
        // Recorded before the reply is played, so a test can see that a request has arrived while
        // its connection is still stalled.
        const std::lock_guard<std::mutex> lock (requestsMutex);
        requests.push_back (requestLine);
    }

    // For "GET /a HTTP/1.1" the path starts at 4 and the next space is at 6, giving "/a". A query
    // string stays part of the path. Without any space, npos + 1 wraps to 0 and the whole line is
    // taken as the path.
    const auto pathStart = requestLine.find (' ') + 1;
    const auto path = requestLine.substr (pathStart, requestLine.find (' ', pathStart) - pathStart);
    const auto found = repliesByPath.find (path);
    const auto& reply = found != repliesByPath.end() ? found->second : defaultReply;

    switch (reply.kind)
    {
        case ServerReply::Kind::respond:
            // Sleeps in steps of 10 ms so that stopping cuts the delay short; the answer is then
            // sent at once.
            for (const auto answerAt = Clock::now() + std::chrono::milliseconds (reply.delayMs); !stopping && Clock::now() < answerAt;)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            sendAll (connection, "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) +
                                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (reply.body.size()) +
                                     "\r\nConnection: close\r\n" + reply.extraHeaders + "\r\n" + reply.body);
            shutdown (connection, SHUT_WR);
            break;

        case ServerReply::Kind::stall:
            holdUntilHangUp (connection, {}, {});
            break;

        case ServerReply::Kind::trickleHeaders:
            holdUntilHangUp (connection, "HTTP/1.1 200 OK\r\n", "X-Padding: abcdefghijklmnopqrstuvwxyz\r\n");
            break;

        case ServerReply::Kind::trickleBody:
            // At 400 bytes per second the announced 60000 bytes would take 150 seconds, well past
            // holdLimitMs, so the client never gets the whole body.
            holdUntilHangUp (connection,
                             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60000\r\nConnection: close\r\n\r\n",
                             std::string (40, ' '));
            break;

        case ServerReply::Kind::closeWithoutAnswer:
            break;

        case ServerReply::Kind::cutShort:
            sendAll (connection,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + reply.body);
            break;
    }
}

// Keeps the connection open until the client closes it, the server stops or holdLimitMs has
// passed, sending one unit per trickle step if there is one. Only a close or connection error
// noticed in the loop sets hungUp, so reaching the limit is not mistaken for a hang-up.
void UpdateTestServer::holdUntilHangUp (int connection, const std::string& trickleHead, const std::string& trickleUnit)
{
    if (!trickleHead.empty() && !sendAll (connection, trickleHead))
        return;

    const auto end = Clock::now() + std::chrono::milliseconds (holdLimitMs);
    auto nextTrickle = Clock::now() + std::chrono::milliseconds (trickleStepMs);

    while (!stopping && Clock::now() < end)
    {
        pollfd entry{ connection, POLLIN, 0 };

        // A closed connection also polls as readable; recv then returns 0, while further request
        // bytes are read and dropped.
        if (poll (&entry, 1, pollStepMs) > 0)
        {
            char buffer[256];
            const auto n = recv (connection, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            {
                hungUp = true;
                return;
            }
        }

        if (!trickleUnit.empty() && Clock::now() >= nextTrickle)
        {
            // Counted from the time the unit was due, not from now, so the delay of up to one poll
            // step does not slow the rate.
            nextTrickle += std::chrono::milliseconds (trickleStepMs);

            // A failed send is a second sign that the client has gone. A full send buffer is not:
            // that unit is skipped.
            if (send (connection, trickleUnit.data(), trickleUnit.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            {
                hungUp = true;
                return;
            }
        }
    }
}

// Binds without ever calling listen, so the kernel picks a port that is free at that moment.
// Returns 0 on failure.
int closedPort()
{
    const auto socketFd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (socketFd < 0)
        return 0;

    auto address = loopbackAddress (0);
    int result = 0;

    if (bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        result = boundPort (socketFd);

    close (socketFd);
    return result;
}

} // namespace orvex::test
