#include "net/http_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::closeConnection;
using testing::httpResponse;
using testing::pause;
using testing::receiveHead;
using testing::Script;
using testing::ScriptedServer;
using testing::sendBytes;
using Clock = std::chrono::steady_clock;

// Short waits so that failures and retries take milliseconds, not seconds.
constexpr HttpTimings fast{2000, 2000, 20};

// Builds a whole 200 answer, one wire chunk per element. No element may be empty, since a chunk of
// size 0 ends the body, and extraHeaders must bring its own CRLF after each field.
std::string chunked(const std::vector<std::string>& chunks, std::string_view extraHeaders = {}) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    out += extraHeaders;
    out += "\r\n";
    char size[32];
    for (const std::string& chunk : chunks) {
        // The size line is hexadecimal, as chunked framing demands: a chunk of 70000 bytes is
        // announced as 11170.
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        out += size + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A port on 127.0.0.1 that nobody listens on (bound once, then released).
int unusedPort() {
    ScriptedServer probe({});
    // The port number is copied out before probe is destroyed, so the caller gets a port whose
    // listener is gone.
    return probe.port();
}

// Holds the out-parameters of one get beside its return value. The initial false of retryable is
// not what the tests see, because get sets it to true on entry and clears it only for outcomes
// that should stand.
struct Exchange {
    bool ok = false;
    std::string body;
    std::string error;
    bool retryable = false;
};

// One attempt without the retries of fetch, so a test sees the outcome of exactly one exchange.
// The default limit of 1 MiB is above every body sent by the tests that rely on it.
Exchange getOnce(HttpConnection& connection, const std::string& path, std::uint64_t maxBytes = 1 << 20) {
    Exchange result;
    result.ok = connection.get(path, result.body, maxBytes, result.error, result.retryable);
    return result;
}

TEST(HttpRequest, IsExactlyTheGetWithHostAndPort) {
    ScriptedServer server(
        {{receiveHead(), sendBytes(httpResponse(200, "a")), receiveHead(), sendBytes(httpResponse(200, "b"))}});
    HttpConnection connection(server.baseUrl("/updates"), fast);
    EXPECT_TRUE(getOnce(connection, "latest").ok);
    // The Host field names the port also when it is the default one.
    connection.port = 80;
    EXPECT_TRUE(getOnce(connection, "objects/ab/cd").ok);
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(server.received(0),
              "GET /updates/latest HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                  "\r\nUser-Agent: orv-launcher/1\r\nAccept-Encoding: identity\r\nConnection: keep-alive\r\n\r\n"
                  "GET /updates/objects/ab/cd HTTP/1.1\r\nHost: 127.0.0.1:80\r\nUser-Agent: orv-launcher/1\r\n"
                  "Accept-Encoding: identity\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

// Which outcomes keep the connection for the next request.
TEST(HttpKeepAlive, EachOutcomeKeepsOrClosesTheConnection) {
    // serverCloses ends the script with a close, which a close-delimited body needs to be
    // complete; open is what isOpen must say afterwards.
    struct Row {
        const char* name;
        std::string response;
        bool serverCloses;
        bool ok;
        std::string error;
        bool open;
    };
    // One byte more than the limit of 100 passed to getOnce below.
    const std::string big(101, 'x');
    // The connection survives when the answer's end was found by its framing and no close was
    // announced, even for a 404, whose small body is read to the end. It is dropped when the body
    // ends with the connection, when "close" appears anywhere in the Connection value, and when
    // bytes of the answer were left unread.
    const Row rows[] = {
        {"length", httpResponse(200, "hello"), false, true, "", true},
        {"length zero", httpResponse(200, ""), false, true, "", true},
        {"chunked", chunked({"hello", "abc"}), false, true, "", true},
        {"close flag", httpResponse(200, "hello", "Connection: close\r\n"), false, true, "", false},
        {"close among others", httpResponse(200, "hello", "Connection: keep-alive, close\r\n"), false, true, "", false},
        {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nhello", true, true, "", false},
        {"404 length", httpResponse(404, "gone"), false, false, "o servidor respondeu 404 para p", true},
        {"404 chunked", "HTTP/1.1 404 X\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, false,
         "o servidor respondeu 404 para p", true},
        {"404 close flag", httpResponse(404, "gone", "Connection: Close\r\n"), false, false,
         "o servidor respondeu 404 para p", false},
        {"503 close-delimited", "HTTP/1.1 503 X\r\n\r\nbusy", true, false, "o servidor respondeu 503 para p", false},
        {"too large", httpResponse(200, big), false, false, "resposta maior que o esperado em p", false},
        {"interrupted", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal", true, false, "resposta interrompida",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script{receiveHead(), sendBytes(row.response)};
        if (row.serverCloses) script.push_back(closeConnection());
        ScriptedServer server({script});
        HttpConnection connection(server.baseUrl(), fast);
        Exchange result = getOnce(connection, "p", 100);
        EXPECT_EQ(result.ok, row.ok);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(connection.isOpen(), row.open);
        if (!connection.isOpen()) {
            // close() empties pending together with the socket. Bytes left there would be parsed
            // as the head of the first answer on the next connection.
            EXPECT_TRUE(connection.pending.empty());
        }
    }
}

// Every framing ends exactly at its last byte: the response sent right behind it in
// the same segment is read as the next response of the same connection.
TEST(HttpFraming, BodyEndsWhereTheNextResponseBegins) {
    struct Row {
        const char* name;
        std::string response;
        std::string body;
    };
    // Each row would go wrong in a visible way under another reading. With "later length wins",
    // taking 99 instead of 3 would swallow the answer behind it. "Content-Length: 3abc" counts as
    // 3, and the chunk line "A;name=v" as hexadecimal A, ten bytes, because parsing stops at the
    // first character that is no digit.
    const Row rows[] = {
        {"length", httpResponse(200, "hello"), "hello"},
        {"length in other case and padded", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh: \t 5 \r\n\r\nhello", "hello"},
        {"later length wins", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nContent-Length: 3\r\n\r\nabc", "abc"},
        {"length with trailing text", "HTTP/1.1 200 OK\r\nContent-Length: 3abc\r\n\r\nxyz", "xyz"},
        {"chunks of 5 and 3", chunked({"hello", "abc"}), "helloabc"},
        {"chunked in capitals", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
        {"chunked wins over length", chunked({"hello", "abc"}, "Content-Length: 100\r\n"), "helloabc"},
        {"chunk extension and upper-case hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA;name=v\r\n0123456789\r\n0\r\n\r\n",
         "0123456789"},
        {"fields without colon ignored", "HTTP/1.1 200 OK\r\nnonsense\r\nContent-Length: 2\r\n\r\nok", "ok"},
        {"bare status line", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second answer is sent before its request exists. The closing receiveHead then takes
        // the request for "b" without sending anything more, so "next" can come only from bytes
        // already received.
        ScriptedServer server({{receiveHead(), sendBytes(row.response + httpResponse(200, "next")), receiveHead()}});
        HttpConnection connection(server.baseUrl(), fast);
        Exchange first = getOnce(connection, "a");
        EXPECT_TRUE(first.ok) << first.error;
        EXPECT_EQ(first.body, row.body);
        // PendingReader erases the consumed front when get returns, so what remains must start
        // exactly at the next status line. One byte too many or too few consumed would show here.
        EXPECT_EQ(connection.pending, httpResponse(200, "next"));
        Exchange second = getOnce(connection, "b");
        EXPECT_TRUE(second.ok) << second.error;
        EXPECT_EQ(second.body, "next");
        EXPECT_EQ(server.connectionsAccepted(), 1u);
    }
}

// The publisher judges a mirror's cache rules by it: every Cache-Control field of the
// answer, and none left over from the one before.
TEST(HttpHeaders, CacheControlIsTheAnswersOwnEveryFieldJoined) {
    const std::string twoFields =
        "HTTP/1.1 200 OK\r\nCache-Control: public\r\ncache-control:  Max-Age=60 \r\nContent-Length: 2\r\n\r\nok";
    ScriptedServer server({{receiveHead(), sendBytes(twoFields), receiveHead(), sendBytes(httpResponse(200, "x")),
                            receiveHead(), sendBytes(httpResponse(404, "")), receiveHead()}});
    HttpConnection connection(server.baseUrl(), fast);
    EXPECT_TRUE(getOnce(connection, "a").ok);
    EXPECT_EQ(connection.lastCacheControl(), "public, max-age=60");
    EXPECT_TRUE(getOnce(connection, "b").ok);
    EXPECT_EQ(connection.lastCacheControl(), "");
    EXPECT_FALSE(getOnce(connection, "c").ok);
    EXPECT_EQ(connection.lastCacheControl(), "");
}

TEST(HttpFraming, CloseDelimitedBodyThenANewConnection) {
    // The pause makes the body arrive in more than one receive, so get has to go on reading after
    // the piece that came with the head. The second script serves a second connection, which is
    // needed because the end of this body is the end of the first.
    ScriptedServer server({{receiveHead(), sendBytes("HTTP/1.1 200 OK\r\nX: y\r\n\r\npart one, "), pause(50),
                            sendBytes("part two"), closeConnection()},
                           {receiveHead(), sendBytes(httpResponse(200, "again"))}});
    HttpConnection connection(server.baseUrl(), fast);
    Exchange first = getOnce(connection, "a");
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.body, "part one, part two");
    EXPECT_FALSE(connection.isOpen());
    Exchange second = getOnce(connection, "b");
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.body, "again");
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST(HttpFraming, CloseDelimitedBodyCutByATimeOutIsNotASuccess) {
    // The peer stops sending but keeps the connection open: the receive times out.
    ScriptedServer server(
        {{receiveHead(), sendBytes("HTTP/1.1 200 OK\r\n\r\npart one, "), pause(1500), closeConnection()}});
    HttpConnection connection(server.baseUrl(), HttpTimings{2000, 300, 20});
    Exchange exchange = getOnce(connection, "a");
    EXPECT_FALSE(exchange.ok);
    EXPECT_EQ(exchange.error, "resposta interrompida");
    EXPECT_TRUE(exchange.retryable);
    EXPECT_FALSE(connection.isOpen());
}

TEST(HttpFraming, BodySplitAcrossManySegments) {
    const std::string body = testing::randomBytes(200000, 7);
    std::string response =
        chunked({body.substr(0, 70000), body.substr(70000, 1), body.substr(70001)}) + httpResponse(200, body);
    Script script{receiveHead()};
    for (std::size_t at = 0; at < response.size(); at += 30011) {
        script.push_back(sendBytes(response.substr(at, 30011)));
        script.push_back(pause(1));
    }
    script.push_back(receiveHead());
    ScriptedServer server({script});
    HttpConnection connection(server.baseUrl(), fast);
    Exchange first = getOnce(connection, "a");
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(first.body == body);
    Exchange second = getOnce(connection, "b");
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_TRUE(second.body == body);
}

TEST(HttpLimits, BodyOfExactlyMaxBytesPassesOneMoreDoesNot) {
    const std::uint64_t max = 1000;
    for (std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
        const std::string body(size, 'b');
        struct Framing {
            const char* name;
            std::string response;
            bool closes;
        };
        // The limit is met at a different place in each framing. A declared length is refused
        // before its body is read. In the chunked row the first 600 bytes leave room for 400, so a
        // second chunk of 400 passes and one of 401 is refused at its size line. Without either,
        // the bytes received so far are counted before each further receive.
        const Framing framings[] = {
            {"length", httpResponse(200, body), false},
            {"chunked", chunked({body.substr(0, 600), body.substr(600)}), false},
            {"close-delimited", "HTTP/1.1 200 OK\r\n\r\n" + body, true},
        };
        for (const Framing& framing : framings) {
            SCOPED_TRACE(std::string(framing.name) + " " + std::to_string(size));
            Script script{receiveHead(), sendBytes(framing.response)};
            if (framing.closes) script.push_back(closeConnection());
            ScriptedServer server({script});
            HttpConnection connection(server.baseUrl(), fast);
            std::string received;
            std::string error;
            // fetch rather than get, to show that an oversized answer is final: get closes the
            // connection, so a retry would appear as a second accepted connection.
            const bool ok = connection.fetch("objects/x", received, max, error);
            if (size == max) {
                EXPECT_TRUE(ok) << error;
                EXPECT_EQ(received, body);
            } else {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error, "resposta maior que o esperado em objects/x");
                EXPECT_FALSE(connection.isOpen());
                EXPECT_EQ(server.connectionsAccepted(), 1u);  // not retried
            }
        }
    }
}

// Chunk sizes near 2^64 must not wrap around the limit.
TEST(HttpLimits, HugeChunkSizesAreTooLarge) {
    const char* sizes[] = {"ffffffffffffffff", "10000000000000005", "fffffffffffffffb", "-1"};
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        const std::string response =
            std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n") + size +
            "\r\nabc\r\n0\r\n\r\n";
        ScriptedServer server({{receiveHead(), sendBytes(response)}});
        HttpConnection connection(server.baseUrl(), fast);
        Exchange result = getOnce(connection, "c", 10);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "resposta maior que o esperado em c");
        EXPECT_FALSE(result.retryable);
        EXPECT_FALSE(connection.isOpen());
    }
}

TEST(HttpLimits, OverlongHeaderBlockOrChunkLineIsInterrupted) {
    const std::string headerJunk = "HTTP/1.1 200 OK\r\nX: " + std::string(65537, 'h');
    const std::string chunkLine = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(65537, '0');
    for (const std::string& response : {headerJunk, chunkLine}) {
        // The server keeps the connection open: only the bound can end the wait early.
        ScriptedServer server({{receiveHead(), sendBytes(response), pause(5000)}});
        HttpConnection connection(server.baseUrl(), HttpTimings{2000, 10000, 20});
        Exchange result = getOnce(connection, "x");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "resposta interrompida");
        EXPECT_TRUE(result.retryable);
        EXPECT_FALSE(connection.isOpen());
    }
    // A large header block below the bound is fine.
    ScriptedServer server(
        {{receiveHead(), sendBytes(httpResponse(200, "ok", "X: " + std::string(60000, 'h') + "\r\n"))}});
    HttpConnection connection(server.baseUrl(), fast);
    Exchange result = getOnce(connection, "x");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, "ok");
}

// A refusal's body is not read past 64 KiB; the status still decides the outcome.
TEST(HttpLimits, LongBodyOfARefusalIsNotRead) {
    struct Row {
        const char* name;
        std::string head;
        int status;
    };
    const Row rows[] = {
        {"length", "HTTP/1.1 404 X\r\nContent-Length: 4000000000\r\n\r\n", 404},
        {"huge length", "HTTP/1.1 503 X\r\nContent-Length: 99999999999999999999999\r\n\r\n", 503},
        {"chunked", "HTTP/1.1 404 X\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", 404},
        {"chunked in pieces",
         "HTTP/1.1 500 X\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + std::string(32768, 'e') + "\r\n8001\r\n",
         500},
        {"close-delimited", "HTTP/1.1 503 X\r\n\r\n" + std::string(65537, 'e'), 503},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The server never finishes the body; only the bound ends the exchange.
        ScriptedServer server({{receiveHead(), sendBytes(row.head), pause(5000)}});
        HttpConnection connection(server.baseUrl(), HttpTimings{2000, 10000, 20});
        Exchange result = getOnce(connection, "objects/y", 1ull << 40);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "o servidor respondeu " + std::to_string(row.status) + " para objects/y");
        EXPECT_EQ(result.retryable, row.status > 499);
        EXPECT_FALSE(connection.isOpen());
    }
}

TEST(HttpFailures, BrokenResponsesAreInterrupted) {
    struct Row {
        const char* name;
        std::string response;
        bool serverCloses;
    };
    // The rows stop the answer in each of the loops that wait for more bytes: the head, a declared
    // length, a chunk-size line and chunk data. A chunk is complete only with its closing CRLF, so
    // "5\r\nhello" still lacks two of the seven bytes needed, and the final chunk of size 0 still
    // needs its two.
    const Row rows[] = {
        {"nothing", "", true},
        {"half a head", "HTTP/1.1 200 OK\r\nContent-Len", true},
        {"short length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", true},
        {"no chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"half a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true},
        {"no bytes after the chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", true},
        {"no end after the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", true},
        {"receive time-out", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script{receiveHead(), sendBytes(row.response)};
        // The pause of 3000 ms is ten times the receive time-out set below, so in that row the
        // client gives up while the peer is still connected.
        script.push_back(row.serverCloses ? closeConnection() : pause(3000));
        ScriptedServer server({script});
        HttpConnection connection(server.baseUrl(), HttpTimings{2000, 300, 20});
        Exchange result = getOnce(connection, "x");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "resposta interrompida");
        EXPECT_TRUE(result.retryable);
        EXPECT_FALSE(connection.isOpen());
        EXPECT_TRUE(connection.pending.empty());
    }
}

// The rule against trickling peers at one fiftieth of the product's timings: 20 ms stand
// for a second, so the receive time-out (30 s) is 600 ms and the progress window (4 KiB in
// 60 s) 1200 ms. Byte counts and rates per scaled second stay as they are.
constexpr int scaledSecondMs = 20;
// The first-byte time-out keeps its default of 5000 ms. As that is not below the 600 ms receive
// time-out, get skips its separate wait for the first byte, and slow heads are judged by the
// receive time-out and the progress window alone.
constexpr HttpTimings scaledTimings{2000, 30 * scaledSecondMs, 20, 60 * scaledSecondMs, 4096};

// The head at once, then `slow` in pieces of `piece` bytes, one every `everyScaledMs`
// scaled milliseconds.
Script paced(const std::string& head, const std::string& slow, std::size_t piece, int everyScaledMs) {
    // The head and each piece are separate sends, so the pauses shape what the client receives.
    // piece must be above zero, or the loop would not advance.
    Script script{receiveHead(), sendBytes(head)};
    for (std::size_t at = 0; at < slow.size(); at += piece) {
        // Multiplied before dividing, because the division is in whole numbers: 1000 gives 20 ms,
        // 5700 gives 114 ms and 29000 gives 580 ms, just inside the 600 ms receive time-out.
        script.push_back(pause(everyScaledMs * scaledSecondMs / 1000));
        script.push_back(sendBytes(slow.substr(at, piece)));
    }
    return script;
}

// Frames the body only, with no status line or headers, so that paced can send the head at once
// and trickle the chunks. The last chunk may be shorter: 32768 bytes in chunks of 1000 end with
// one of 768. chunkSize must be above zero.
std::string chunked(const std::string& body, std::size_t chunkSize) {
    std::string framed;
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::string part = body.substr(at, chunkSize);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        framed += size + part + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

TEST(HttpFailures, SlowSteadyLinksFinishTricklingPeersAreCutWithinTwoMinutes) {
    // 32 KiB take two minutes at 256 bytes/s: two windows and more, and far behind the old
    // average of one 64 KiB receive per receive time-out.
    const std::string body = testing::randomBytes(32 * 1024, 9);
    const std::string lengthHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Its first window brings twice the floor, so only the window sliding on cuts it; it
    // would end, uncut, after 32 bytes at 29 s each (far past two minutes).
    const std::size_t burst = 8 * 1024;
    // The 8192 bytes of the burst arrive at about second 0 and the single bytes at 29, 58 and 87.
    // The first two fall in the free first window. At 87 the last 4096 bytes reach back into the
    // burst, which is older than 60 seconds, so the answer is cut there.
    const std::string burstThenTrickle = body.substr(0, burst + 32);
    const std::string burstHead =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(burstThenTrickle.size()) + "\r\n\r\n";
    struct Row {
        const char* name;
        Script script;
        bool ok;
    };
    // Rows marked ok must carry exactly `body`, since that is what their result is compared with.
    // At 256 bytes each second the 32768 bytes take 128 sends, hence 128 scaled seconds, so these
    // rows also show that a long answer is not cut for its total duration.
    const Row rows[] = {
        {"256 bytes/s, 256 bytes each second", paced(lengthHead, body, 256, 1000), true},
        {"256 bytes/s as full segments, 1460 bytes every 5.7 s", paced(lengthHead, body, 1460, 5700), true},
        {"256 bytes/s, chunked", paced(chunkedHead, chunked(body, 1000), 256, 1000), true},
        {"head one byte every 29 s", paced("", httpResponse(200, "hello"), 1, 29000), false},
        {"body one byte every 29 s", paced(lengthHead, body, 1, 29000), false},
        {"chunk-size lines one byte every 29 s",
         paced(chunkedHead, "1\r\nb\r\n1\r\nb\r\n1\r\nb\r\n0\r\n\r\n", 1, 29000), false},
        // Keeps well inside the receive time-out but stays below 4 KiB a minute.
        {"32 bytes/s", paced(lengthHead, body, 32, 1000), false},
        {"8 KiB at once, then one byte every 29 s",
         paced(burstHead + burstThenTrickle.substr(0, burst), burstThenTrickle.substr(burst), 1, 29000), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({row.script});
        HttpConnection connection(server.baseUrl(), scaledTimings);
        const auto start = Clock::now();
        Exchange result = getOnce(connection, "x");
        // Dividing one duration by another gives a plain count, here of whole scaled seconds.
        const auto scaledSeconds = (Clock::now() - start) / std::chrono::milliseconds(scaledSecondMs);
        EXPECT_EQ(result.ok, row.ok) << result.error << " after " << scaledSeconds << " scaled s";
        if (row.ok) {
            EXPECT_TRUE(result.body == body);
        } else {
            EXPECT_EQ(result.error, "resposta interrompida");
            EXPECT_TRUE(result.retryable);
            EXPECT_FALSE(connection.isOpen());
            // The cut comes at the first receive once the window has passed: at about 60 scaled
            // seconds for the row with a piece every second, and at 87 for the rows with a byte
            // every 29.
            EXPECT_LT(scaledSeconds, 120);
        }
    }
}

TEST(HttpFailures, StatusTextsAndRetryability) {
    struct Row {
        std::string head;
        std::string error;
        bool retryable;
    };
    // Only 200 is a success, so even a 204 is reported as a refusal. 499 and 500 stand on either
    // side of the border between final and retryable. Each head declares a length of 0, because
    // without a length get would go on reading until the peer closes.
    const Row rows[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "o servidor respondeu 404 para latest", false},
        {"HTTP/1.1 499 X\r\nContent-Length: 0\r\n\r\n", "o servidor respondeu 499 para latest", false},
        {"HTTP/1.1 500 X\r\nContent-Length: 0\r\n\r\n", "o servidor respondeu 500 para latest", true},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", "o servidor respondeu 204 para latest", false},
        // No space in the status line: status 0, even though a field below has one.
        {"HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "o servidor respondeu 0 para latest", false},
        {"HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n", "o servidor respondeu 0 para latest", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head);
        ScriptedServer server({{receiveHead(), sendBytes(row.head)}});
        HttpConnection connection(server.baseUrl(), fast);
        Exchange result = getOnce(connection, "latest");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(result.retryable, row.retryable);
    }
}

TEST(HttpRetries, RefusalIsNotRetried) {
    ScriptedServer server(
        {{receiveHead(), sendBytes(httpResponse(404, "")), receiveHead(), sendBytes(httpResponse(200, "late"))}});
    HttpConnection connection(server.baseUrl(), fast);
    std::string body;
    std::string error;
    EXPECT_FALSE(connection.fetch("latest", body, 100, error));
    EXPECT_EQ(error, "o servidor respondeu 404 para latest");
    EXPECT_EQ(server.requestTimes().size(), 1u);
}

// Four attempts with no wait, then 1, 2 and 3 retry units; the waits are taken from
// the moments the server saw each request, so their order is what is checked.
TEST(HttpRetries, ServerErrorIsTriedFourTimesWithGrowingWaits) {
    const int unit = 150;
    Script script;
    // One answer more than the four attempts expected, so that a fifth attempt would be answered
    // and show up in the count of requests.
    for (int i = 0; i < 5; ++i) {
        script.push_back(receiveHead());
        script.push_back(sendBytes(httpResponse(503, "busy")));
    }
    ScriptedServer server({script});
    // With this unit fetch sleeps 150, 300 and 450 ms after its second, third and fourth attempts;
    // the first failure is followed by the next attempt at once.
    HttpConnection connection(server.baseUrl(), HttpTimings{2000, 2000, unit});
    std::string body;
    std::string error;
    EXPECT_FALSE(connection.fetch("latest", body, 100, error));
    // Taken directly after fetch, because the longest wait comes after the fourth request and
    // before fetch returns, where the server cannot see it.
    const auto returned = Clock::now();
    EXPECT_EQ(error, "o servidor respondeu 503 para latest");
    const auto times = server.requestTimes();
    // Must stop the test on failure, as the lines below index the four entries.
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(server.connectionsAccepted(), 1u);  // a 503 with a length keeps the connection
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    const auto gap1 = ms(times[1] - times[0]);
    const auto gap2 = ms(times[2] - times[1]);
    const auto gap3 = ms(times[3] - times[2]);
    const auto last = ms(returned - times[3]);
    EXPECT_LT(gap1, gap2);
    EXPECT_LT(gap2, gap3);
    EXPECT_LT(gap3, last);
    // The lower bounds allow a tenth less than the nominal waits: 135, 270 and 405 ms.
    EXPECT_GE(gap2, unit * 9 / 10);
    EXPECT_GE(gap3, 2 * unit * 9 / 10);
    EXPECT_GE(last, 3 * unit * 9 / 10);
}

TEST(HttpRetries, LaterSuccessKeepsTheEarlierErrorText) {
    ScriptedServer server(
        {{receiveHead(), sendBytes(httpResponse(502, "")), receiveHead(), sendBytes(httpResponse(200, "fine"))}});
    HttpConnection connection(server.baseUrl(), fast);
    std::string body;
    std::string error;
    EXPECT_TRUE(connection.fetch("latest", body, 100, error));
    EXPECT_EQ(body, "fine");
    EXPECT_EQ(error, "o servidor respondeu 502 para latest");
}

// The server drops a kept-alive connection between two requests: the next fetch fails
// once on the old socket and succeeds at once on a new one.
TEST(HttpRetries, ConnectionClosedByTheServerIsReopened) {
    ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, "one")), closeConnection()},
                           {receiveHead(), sendBytes(httpResponse(200, "two"))}});
    HttpConnection connection(server.baseUrl(), fast);
    std::string body;
    std::string error;
    ASSERT_TRUE(connection.fetch("a", body, 100, error)) << error;
    // The client does not watch an idle socket, so it still counts as open whatever the server has
    // done; the loss is noticed only when the next request uses it.
    EXPECT_TRUE(connection.isOpen());
    // Lets the first connection's script run to its end, the close included, before the next
    // request is sent.
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_TRUE(connection.fetch("b", body, 100, error)) << error;
    EXPECT_EQ(body, "two");
    // Where the loss shows depends on timing: the send may fail already, or it succeeds and the
    // receive then finds the connection ended. Either way the text stays after the successful
    // retry.
    EXPECT_TRUE(error == "falha ao enviar o pedido" || error == "resposta interrompida") << error;
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

// Once the peer has reset the connection, a send fails; it must not kill the process
// with SIGPIPE.
TEST(HttpRetries, SendingToAGonePeerFailsQuietly) {
    ScriptedServer server({{closeConnection()}});
    HttpConnection connection(server.baseUrl(), fast);
    std::string error;
    ASSERT_TRUE(connection.open(error)) << error;
    ASSERT_TRUE(server.waitFinished(1));
    bool failed = false;
    // A send only hands bytes to the kernel, so the first ones can succeed although the peer is
    // gone; the failure appears once its reset has arrived. The loop allows about one second for
    // that, 200 rounds of 5 ms.
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !connection.sendAll("GET / HTTP/1.1\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(failed);
}

TEST(HttpConnect, UnresolvableAndRefusedHosts) {
    // Too long for any name server, so it fails without leaving the machine.
    BaseUrl unresolvable;
    unresolvable.host = std::string(300, 'a');
    HttpConnection nowhere(unresolvable, fast);
    Exchange result = getOnce(nowhere, "latest");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "nao foi possivel resolver " + unresolvable.host);
    // get sets retryable before it tries to open the connection, so failures to resolve or connect
    // are worth another attempt in fetch.
    EXPECT_TRUE(result.retryable);

    BaseUrl refused;
    refused.host = "127.0.0.1";
    refused.port = unusedPort();
    HttpConnection closedPort(refused, fast);
    result = getOnce(closedPort, "latest");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "sem conexao com 127.0.0.1:" + std::to_string(refused.port));
    EXPECT_TRUE(result.retryable);
    EXPECT_FALSE(closedPort.isOpen());
}

TEST(HttpConnect, OpenAgainDropsTheOldSocketAndItsBytes) {
    // Two empty scripts: the server accepts two connections and sends nothing on either.
    ScriptedServer server(std::vector<Script>(2));
    HttpConnection connection(server.baseUrl(), fast);
    std::string error;
    ASSERT_TRUE(connection.open(error)) << error;
    // Planted by hand to stand for unread bytes of an earlier answer. open() starts with close(),
    // which must discard them, or they would be taken for the new connection's first answer.
    connection.pending = "left over";
    ASSERT_TRUE(connection.open(error)) << error;
    EXPECT_TRUE(connection.pending.empty());
    EXPECT_TRUE(server.waitAccepted(2));
    EXPECT_TRUE(server.waitFinished(1));  // the first socket is closed, the second still open
    connection.close();
    EXPECT_FALSE(connection.isOpen());
}

}  // namespace
}  // namespace orv
