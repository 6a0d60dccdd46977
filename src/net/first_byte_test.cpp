// The first-byte wait: a peer that accepts a request and says nothing is given up after
// firstByteTimeoutMs, once; an answer that has begun keeps the longer receive time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_connection.h"
#include "testing/scripted_server.h"

namespace orv {
namespace {

using testing::httpResponse;
using testing::pause;
using testing::receiveHead;
using testing::Script;
using testing::ScriptedServer;
using testing::sendBytes;

// First byte within 400 ms, anything later within 3 s.
HttpTimings firstByteTimings(int firstByteMs = 400) {
    HttpTimings timings{2000, 3000, 20};
    timings.firstByteTimeoutMs = firstByteMs;
    return timings;
}

struct FirstByteCase {
    const char* name;
    Script script;
    int firstByteMs;
    bool ok;
    bool silent;  // fails with the first-byte message
};

TEST(HttpFirstByte, OnlyTheWaitBeforeTheAnswerIsShort) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    const std::vector<FirstByteCase> cases = {
        {"silent peer", {receiveHead(), pause(2500)}, 400, false, true},
        {"answer just inside the wait",
         {receiveHead(), pause(100), sendBytes(httpResponse(200, "late"))},
         400,
         true,
         false},
        {"body stalls after the head",
         {receiveHead(), sendBytes(head), pause(1200), sendBytes("body")},
         400,
         true,
         false},
        {"head stalls after its first byte",
         {receiveHead(), sendBytes("HTTP/1.1 2"), pause(1200), sendBytes(httpResponse(200, "body").substr(10))},
         400,
         true,
         false},
        {"wait off: the receive time-out",
         {receiveHead(), pause(1200), sendBytes(httpResponse(200, "slow"))},
         0,
         true,
         false},
    };
    for (const FirstByteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.script});
        HttpConnection connection(server.baseUrl(), firstByteTimings(c.firstByteMs));
        std::string body;
        std::string error;
        bool retryable = false;
        EXPECT_EQ(connection.get("x", body, 100, error, retryable), c.ok) << error;
        EXPECT_EQ(connection.lastPeerSilent(), c.silent);
        if (c.ok) continue;
        EXPECT_EQ(error, "sem resposta de 127.0.0.1:" + std::to_string(server.port()));
        EXPECT_TRUE(retryable);
        EXPECT_FALSE(connection.isOpen());
    }
}

// fetch does not ask a silent server again: the caller has another mirror to go to,
// and four silent attempts would cost four waits.
TEST(HttpFirstByte, FetchGivesUpASilentServerAfterOneAttempt) {
    ScriptedServer server({{receiveHead(), pause(2500)}, {receiveHead(), sendBytes(httpResponse(200, "x"))}});
    HttpConnection connection(server.baseUrl(), firstByteTimings());
    std::string body;
    std::string error;
    EXPECT_FALSE(connection.fetch("latest", body, 100, error));
    EXPECT_EQ(error, "sem resposta de 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

// Silence on a kept-alive connection may be the connection's fault (a router that forgot
// it): the request goes once more over a new connection before the server is blamed.
TEST(HttpFirstByte, SilenceOnAKeptAliveConnectionIsAskedAgainOnANewOne) {
    ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, "one")), receiveHead(), pause(2500)},
                           {receiveHead(), sendBytes(httpResponse(200, "two"))}});
    HttpConnection connection(server.baseUrl(), firstByteTimings());
    std::string body;
    std::string error;
    ASSERT_TRUE(connection.fetch("a", body, 100, error)) << error;
    EXPECT_TRUE(connection.fetch("b", body, 100, error)) << error;
    EXPECT_EQ(body, "two");
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

}  // namespace
}  // namespace orv
