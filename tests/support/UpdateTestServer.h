#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the update fetch tests: answers each request with a
// scripted reply, records what it was asked, and stops by itself. Free of JUCE, so the tests of the
// plug-in's library and the host tests (which load the built bundle) can both use it.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test
{
/** What the server does with one request. */
struct ServerReply
{
    enum class Kind
    {
        respond,            // status line, headers and body, then close
        stall,              // answer nothing; hold the connection until the client hangs up
        trickleHeaders,     // a status line, then header lines at about 400 bytes per second, forever
        trickleBody,        // headers announcing a large body, then the body at about 400 bytes per second
        closeWithoutAnswer, // close the connection as soon as the request is read
        cutShort            // announce "Content-Length: 1000", send the body, close early
    };

    Kind kind = Kind::respond;
    int status = 200;
    std::string body;
    std::string extraHeaders; // whole lines, each ending in "\r\n"
    int delayMs = 0;          // respond: wait this long after reading the request, a slow service
};

class UpdateTestServer
{
public:
    /** Serves every path with the default reply, except the paths given their own. */
    explicit UpdateTestServer (ServerReply defaultReply, std::map<std::string, ServerReply> repliesByPath = {});
    ~UpdateTestServer();

    UpdateTestServer (const UpdateTestServer&) = delete;
    UpdateTestServer& operator= (const UpdateTestServer&) = delete;

    bool isListening() const noexcept { return listenSocket >= 0; }
    int getPort() const noexcept { return port; }
    std::string baseAddress() const { return "http://127.0.0.1:" + std::to_string (port); }

    /** The request lines received so far ("GET /path HTTP/1.1"). */
    std::vector<std::string> requestLines() const;

    /** True once a client closed a connection that the server was holding open (stall, trickle).
        Waits up to the given time for it, since the server notices a close a moment later. */
    bool clientHungUp (int waitMs = 10000) const;

    /** How long the server holds a stalled or trickling connection before it gives up by itself. */
    static constexpr int holdLimitMs = 40000;

private:
    void run();
    void serve (int connection);
    bool readRequestHead (int connection, std::string& head);
    void holdUntilHangUp (int connection, const std::string& trickleHead, const std::string& trickleUnit);

    ServerReply defaultReply;
    std::map<std::string, ServerReply> repliesByPath;
    int listenSocket = -1;
    int port = 0;
    std::atomic<bool> stopping{ false };
    std::atomic<bool> hungUp{ false };
    mutable std::mutex requestsMutex;
    std::vector<std::string> requests;
    std::thread thread;
};

/** A port on 127.0.0.1 that nothing listens on (bound for a moment, then released). */
int closedPort();

} // namespace orvex::test
