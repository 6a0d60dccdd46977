// Pipelined requests and byte ranges on one connection (queue/next), against scripted peers
// that answer in pieces, stop half-way, break the framing or answer out of order.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "net/http_connection.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::closeConnection;
using testing::httpResponse;
using testing::mark;
using testing::pause;
using testing::receiveHead;
using testing::Script;
using testing::ScriptedServer;
using testing::sendBytes;

// The two waits are set apart so that a row can shorten one and leave the other long:
// timings(2000, 300) gives up on a first byte after 300 ms while a receive may still take 2000 ms.
HttpTimings timings(int socketMs = 2000, int firstByteMs = 1500) {
    HttpTimings t{2000, socketMs, 20};
    t.firstByteTimeoutMs = firstByteMs;
    return t;
}

// maxBytes of 1 << 20 also feeds the window arithmetic in WindowBoundsTheRequestsOutstanding,
// where a request without an expected length is counted at this limit; changing it changes how
// many requests fit there. Without expected, the length of the body is not held against anything.
HttpRequest request(std::string path, std::optional<std::uint64_t> expected = std::nullopt) {
    HttpRequest r;
    r.path = std::move(path);
    r.maxBytes = 1 << 20;
    r.expectedLength = expected;
    return r;
}

std::vector<HttpRequest> requests(std::initializer_list<const char*> paths) {
    std::vector<HttpRequest> out;
    for (const char* path : paths) out.push_back(request(path));
    return out;
}

// Sizes are written in hexadecimal as the chunked coding demands, so {"be", "ta"} becomes 2, be,
// 2, ta and then the closing 0 chunk. An empty string in the list would write a zero size and end
// the body early, so callers pass non-empty chunks.
std::string chunkedResponse(const std::vector<std::string>& chunks) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    for (const std::string& chunk : chunks) {
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        out += size + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// This is the exact text of a request without a range, header order included, because tests
// compare it byte for byte with what the server received. A header added to or moved in the
// client's request has to be changed here too.
std::string requestText(const std::string& path, int port) {
    return "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: orv-launcher/1\r\nAccept-Encoding: identity\r\nConnection: keep-alive\r\n\r\n";
}

// One line per answer, so a table can say what a whole pipeline gives back.
std::string outcome(const HttpAnswer& answer) {
    // An unanswered request is settled first, since no result fields are meaningful for it. It is
    // kept apart from "fail": unanswered means ask again, fail means this request got a verdict.
    if (!answer.answered) return "unanswered " + answer.request.path;
    std::string text = answer.ok ? "ok " + answer.body : "fail " + answer.error;
    if (answer.brokePipelining) text += " [broke]";
    if (answer.wholeBody) text += " [whole]";
    return text;
}

// The window is set before anything is queued, then the whole list is queued and next is called
// until it returns false. The default window allows eight requests, and its zero byte budget sets
// no byte bound: {2, 0} lets two requests out in the window test.
std::vector<HttpAnswer> pipeline(HttpConnection& connection, const std::vector<HttpRequest>& list,
                                 PipelineWindow window = {8, 0}) {
    connection.setPipelineWindow(window);
    std::string error;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a vector.
    for (const HttpRequest& r : list) EXPECT_TRUE(connection.queue(r, error)) << error;
    std::vector<HttpAnswer> answers;
    HttpAnswer answer;
    while (connection.next(answer)) answers.push_back(answer);
    // When next returns false nothing may remain queued: each request has to come back, answered
    // or not, or a caller would lose it silently.
    EXPECT_EQ(connection.pipelined(), 0u);
    return answers;
}

std::vector<std::string> outcomes(const std::vector<HttpAnswer>& answers) {
    std::vector<std::string> out;
    for (const HttpAnswer& answer : answers) out.push_back(outcome(answer));
    return out;
}

// Scripts that take `heads` requests, then play `rest`.
Script afterHeads(std::size_t heads, Script rest) {
    // The server reads all the heads before it plays the rest, so the client has to send that many
    // requests without having seen an answer. A client that waited for one would stall the script.
    Script script(heads, receiveHead());
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

TEST(HttpPipeline, AnswersComeBackInOrderHoweverTheyArrive) {
    const std::string big = testing::randomBytes(100000, 3);
    // The bodies differ in how their end is found: by length, by chunks, by a zero length, and
    // under an error status. A mistake of one byte in any of them would shift the start of every
    // answer after it.
    const std::vector<std::string> responses = {httpResponse(200, "alpha"), chunkedResponse({"be", "ta"}),
                                                httpResponse(200, ""), httpResponse(404, "nope"),
                                                httpResponse(200, big)};
    std::string all;
    for (const std::string& r : responses) all += r;

    Script split(5, receiveHead());
    // Header blocks cut a few bytes at a time, the large body in pieces of a receive or less.
    for (std::size_t at = 0; at < all.size();) {
        // Pieces are 7 bytes up to offset 399, and from 406 on they are 30011 bytes, so the
        // 100000-byte body is spread over several sends. Seven bytes is short enough to cut status
        // lines and header names in the middle.
        const std::size_t piece = at < 400 ? 7 : 30011;
        split.push_back(sendBytes(all.substr(at, piece)));
        // The short pause keeps neighbouring pieces from being merged into one receive, which
        // would undo the splitting.
        split.push_back(pause(1));
        at += piece;
    }
    Script oneByOne;
    for (const std::string& r : responses) {
        oneByOne.push_back(receiveHead());
        oneByOne.push_back(sendBytes(r));
    }
    const struct {
        const char* name;
        Script script;
    } rows[] = {
        {"all in one send", afterHeads(5, {sendBytes(all)})},
        {"split across reads", split},
        {"each after its request", oneByOne},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({row.script});
        HttpConnection connection(server.baseUrl(), timings());
        const auto answers = pipeline(connection, requests({"a", "b", "c", "d", "e"}));
        ASSERT_EQ(answers.size(), 5u);
        EXPECT_EQ(outcomes(answers), (std::vector<std::string>{"ok alpha", "ok beta", "ok ",
                                                               "fail o servidor respondeu 404 para d", "ok " + big}));
        // A 404 is a complete answer, not a broken connection: its body is consumed, the answer to
        // e is still found behind it, and asking again is not advised.
        EXPECT_EQ(answers[3].status, 404);
        EXPECT_FALSE(answers[3].retryable);
        EXPECT_TRUE(connection.isOpen());
        EXPECT_EQ(server.connectionsAccepted(), 1u);
        // The server must have seen the five requests once each, in queue order, with nothing
        // between them.
        std::string sent;
        for (const char* path : {"a", "b", "c", "d", "e"}) sent += requestText(path, server.port());
        EXPECT_EQ(server.received(0), sent);
    }
}

// No more goes out than the window holds, and each answer lets one more request go.
TEST(HttpPipeline, WindowBoundsTheRequestsOutstanding) {
    // outstanding is how many requests must reach the server before it answers anything. With 250
    // bytes and 100 expected per request, two make 200 and a third would make 300, so two go. With
    // 50 bytes not even one fits, but one goes anyway, or the pipeline could not move. With 3 <<
    // 20 bytes and requests counted at 1 << 20, exactly three fit, so reaching the limit is
    // allowed.
    const struct {
        const char* name;
        PipelineWindow window;
        std::optional<std::uint64_t> expected;
        std::size_t outstanding;
    } rows[] = {
        {"two requests", {2, 0}, std::nullopt, 2},
        {"bytes for two expected lengths", {8, 250}, 100, 2},
        {"bytes below one request: still one", {8, 50}, 100, 1},
        {"unknown lengths count their limit", {8, 3 << 20}, std::nullopt, 3},
    };
    const std::string body(100, 'x');
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // After the permitted heads the server waits 50 ms before mark(), giving a request beyond
        // the window time to arrive and show up in the recorded byte count.
        Script script = afterHeads(row.outstanding, {pause(50), mark()});
        for (std::size_t i = 0; i < 5; ++i) {
            // From here on one more head is awaited before each further answer. With two
            // outstanding, answers 0 and 1 go out at once and answers 2 to 4 each wait for a new
            // request, which makes 2 + 3 = 5 heads in all.
            if (i >= row.outstanding) script.push_back(receiveHead());
            script.push_back(sendBytes(httpResponse(200, body)));
        }
        ScriptedServer server({script});
        HttpConnection connection(server.baseUrl(), timings());
        std::vector<HttpRequest> list;
        for (const char* path : {"a", "b", "c", "d", "e"}) list.push_back(request(path, row.expected));
        const auto answers = pipeline(connection, list, row.window);
        EXPECT_EQ(outcomes(answers), std::vector<std::string>(5, "ok " + body));
        ASSERT_EQ(server.marks().size(), 1u);
        // The paths are all one letter long, so the text for "a" has the size of any of these
        // requests.
        EXPECT_EQ(server.marks()[0], row.outstanding * requestText("a", server.port()).size());
    }
}

// The answers complete before the end stand; every request after them comes back
// unanswered, to be asked again.
TEST(HttpPipeline, ConnectionEndingMidPipeline) {
    const std::string a = httpResponse(200, "a");
    const std::string b = httpResponse(200, "b");
    // This header makes b the last answer on the connection. b itself still counts, but bytes that
    // follow it contradict the header and are marked as broken pipelining on b.
    const std::string bClose = httpResponse(200, "b", "Connection: close\r\n");
    // What separates "fail" from "unanswered" is whether the request's own answer had begun: c
    // fails when cut after abc of its 10 bytes, but is unanswered when the close comes right after
    // b. The exception is a new connection closed with no answer at all, where the first request
    // takes the failure and the others are handed back.
    const struct {
        const char* name;
        Script script;
        std::vector<std::string> outcomes;
    } rows[] = {
        {"closed after two of four",
         afterHeads(4, {sendBytes(a + b), closeConnection()}),
         {"ok a", "ok b", "unanswered c", "unanswered d"}},
        {"Connection: close on the second",
         afterHeads(4, {sendBytes(a + bClose)}),
         {"ok a", "ok b", "unanswered c", "unanswered d"}},
        {"bytes after Connection: close",
         afterHeads(4, {sendBytes(a + bClose + httpResponse(200, "c"))}),
         {"ok a", "ok b [broke]", "unanswered c", "unanswered d"}},
        {"cut inside the third",
         afterHeads(4, {sendBytes(a + b + "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), closeConnection()}),
         {"ok a", "ok b", "fail resposta interrompida", "unanswered d"}},
        {"a new connection closed before any answer",
         afterHeads(1, {closeConnection()}),
         {"fail resposta interrompida", "unanswered b", "unanswered c", "unanswered d"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({row.script});
        HttpConnection connection(server.baseUrl(), timings());
        const auto answers = pipeline(connection, requests({"a", "b", "c", "d"}));
        EXPECT_EQ(outcomes(answers), row.outcomes);
        // All the rows end with the connection closed and pending empty, including the one with
        // bytes left after the last answer; leftovers must not be carried to the next connection.
        EXPECT_FALSE(connection.isOpen());
        EXPECT_TRUE(connection.pending.empty());
    }
}

TEST(HttpPipeline, UnansweredRequestsGoAgainOnANewConnection) {
    // A kept-alive connection the server has dropped since: the batch is not blamed on it.
    ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, "first")), pause(100), closeConnection()},
                           afterHeads(2, {sendBytes(httpResponse(200, "b")), closeConnection()}),
                           afterHeads(2, {sendBytes(httpResponse(200, "c") + httpResponse(200, "d"))})});
    HttpConnection connection(server.baseUrl(), timings());
    std::string body;
    std::string error;
    bool retryable = false;
    ASSERT_TRUE(connection.get("first", body, 100, error, retryable)) << error;
    // The server has to have finished its first script, close included, before the batch is
    // queued; otherwise the requests could go out on a connection that is still alive and the
    // stale case would not be met.
    ASSERT_TRUE(server.waitFinished(1));

    std::vector<HttpRequest> left = requests({"b", "c", "d"});
    std::vector<std::string> seen;
    // Three rounds are enough: one may be spent on the dropped connection, one yields b, and one
    // yields c and d. The bound keeps a request that is handed back time after time from looping
    // forever.
    for (int round = 0; round < 3 && !left.empty(); ++round) {
        std::vector<HttpRequest> again;
        // Unanswered requests are queued again from answer.request in the order they came back, so
        // c still precedes d on the last connection.
        for (const HttpAnswer& answer : pipeline(connection, left)) {
            if (!answer.answered)
                again.push_back(answer.request);
            else
                seen.push_back(outcome(answer));
        }
        left = again;
    }
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"ok b", "ok c", "ok d"}));
    EXPECT_EQ(server.connectionsAccepted(), 3u);
    // b had its answer on the second connection and must not be sent again.
    EXPECT_EQ(server.received(2), requestText("c", server.port()) + requestText("d", server.port()));
}

// Answers that only a peer mishandling pipelined requests gives: reported, the connection
// dropped, the rest handed back so that the caller can ask one at a time.
TEST(HttpPipeline, BrokenPipeliningIsReported) {
    // The lengths expected are 3 for a and 5 for b. "abcdef" has 6 bytes, the swapped "three" has
    // 5, and the chunks "on" and "e!" add up to 4, so all of these fail against 3. A 100 is taken
    // as the answer to a and not skipped, and a status line with no space yields status 0.
    const struct {
        const char* name;
        std::string answers;
        std::vector<std::string> outcomes;
    } rows[] = {
        {"length other than expected",
         httpResponse(200, "abcdef") + httpResponse(200, "three"),
         {"fail tamanho inesperado na resposta para a [broke]", "unanswered b"}},
        {"answers swapped",
         httpResponse(200, "three") + httpResponse(200, "one"),
         {"fail tamanho inesperado na resposta para a [broke]", "unanswered b"}},
        {"chunked body of another length",
         chunkedResponse({"on", "e!"}) + httpResponse(200, "three"),
         {"fail tamanho inesperado na resposta para a [broke]", "unanswered b"}},
        {"interim status",
         "HTTP/1.1 100 Continue\r\n\r\n" + httpResponse(200, "one") + httpResponse(200, "three"),
         {"fail o servidor respondeu 100 para a [broke]", "unanswered b"}},
        {"status line without a space",
         "HTTP/1.1\r\nContent-Length: 3\r\n\r\none" + httpResponse(200, "three"),
         {"fail o servidor respondeu 0 para a [broke]", "unanswered b"}},
        {"matching lengths pass", httpResponse(200, "one") + httpResponse(200, "three"), {"ok one", "ok three"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({afterHeads(2, {sendBytes(row.answers)})});
        HttpConnection connection(server.baseUrl(), timings());
        // Different lengths are what expose swapped answers: with equal ones the swap would pass
        // the length check and a would get b's body.
        const auto answers = pipeline(connection, {request("a", 3), request("b", 5)});
        EXPECT_EQ(outcomes(answers), row.outcomes);
        if (answers[0].brokePipelining) {
            // The failure lies in how the peer handled the pipeline, not in the request, so a may
            // be asked again like the requests handed back.
            EXPECT_TRUE(answers[0].retryable);
            EXPECT_FALSE(connection.isOpen());
        }
    }
}

TEST(HttpPipeline, SingleRanges) {
    // The head announces 1000000 bytes but ten are sent, so a client that tried to read the body
    // would be left waiting. The length is below the limit of 1048576, so the size is not what
    // refuses it.
    const std::string longHead = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nabcdefghij";
    // Ranges include both ends: 2-5 of "abcdefghij" is the four bytes cdef. Content-Range is
    // matched without regard to case or extra spaces, and its total may be *. It must occur
    // exactly once and agree with both the request and the body length, chunked or not. A refused
    // range answer closes the connection; a 416, or a 206 to a request without a range, is read as
    // a plain error status and leaves it open.
    const struct {
        const char* name;
        std::optional<ByteRange> range;
        bool acceptWhole;
        std::string answer;
        std::string outcome;
        bool open;
    } rows[] = {
        {"206 of the range", ByteRange{2, 5}, false,
         "HTTP/1.1 206 X\r\nContent-Range: bytes 2-5/10\r\nContent-Length: 4\r\n\r\ncdef", "ok cdef", true},
        {"206 of the range, total unknown, chunked", ByteRange{2, 5}, false,
         "HTTP/1.1 206 X\r\ncontent-range:  Bytes 2-5/*\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ncdef\r\n0\r\n\r\n",
         "ok cdef", true},
        {"200 taken whole", ByteRange{2, 5}, true, httpResponse(200, "abcdefghij"), "ok abcdefghij [whole]", true},
        {"200 not taken: the body is not read", ByteRange{2, 5}, false, longHead,
         "fail o servidor ignorou o intervalo pedido para f", false},
        {"206 of another range", ByteRange{2, 5}, false,
         "HTTP/1.1 206 X\r\nContent-Range: bytes 0-3/10\r\nContent-Length: 4\r\n\r\nabcd",
         "fail intervalo diferente do pedido na resposta para f", false},
        {"206 without Content-Range", ByteRange{2, 5}, false, httpResponse(206, "cdef"),
         "fail intervalo diferente do pedido na resposta para f", false},
        {"206 with two Content-Ranges", ByteRange{2, 5}, false,
         "HTTP/1.1 206 X\r\nContent-Range: bytes 2-5/10\r\nContent-Range: bytes 2-5/10\r\nContent-Length: "
         "4\r\n\r\ncdef",
         "fail intervalo diferente do pedido na resposta para f", false},
        {"206 whose length is not the range's", ByteRange{2, 5}, false,
         "HTTP/1.1 206 X\r\nContent-Range: bytes 2-5/10\r\nContent-Length: 5\r\n\r\ncdefg",
         "fail intervalo diferente do pedido na resposta para f", false},
        {"206 chunked, shorter than the range", ByteRange{2, 5}, false,
         "HTTP/1.1 206 X\r\nContent-Range: bytes 2-5/10\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ncde\r\n0\r\n\r\n",
         "fail intervalo diferente do pedido na resposta para f", false},
        {"206 in several parts", ByteRange{2, 5}, false,
         "HTTP/1.1 206 X\r\nContent-Type: multipart/byteranges; boundary=z\r\nContent-Length: 900\r\n\r\n--z",
         "fail resposta em varias partes para f", false},
        {"416", ByteRange{20, 30}, false, httpResponse(416, ""), "fail o servidor respondeu 416 para f", true},
        {"206 never asked for", std::nullopt, false,
         "HTTP/1.1 206 X\r\nContent-Range: bytes 2-5/10\r\nContent-Length: 4\r\n\r\ncdef",
         "fail o servidor respondeu 206 para f", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({{receiveHead(), sendBytes(row.answer)}});
        HttpConnection connection(server.baseUrl(), timings());
        HttpRequest r = request("f");
        r.range = row.range;
        r.acceptWhole = row.acceptWhole;
        const auto answers = pipeline(connection, {r});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(outcome(answers[0]), row.outcome);
        EXPECT_EQ(connection.isOpen(), row.open);
        if (row.range) {
            // The search text runs on into the Connection header and the blank line, so it also
            // fixes the place of Range: directly before Connection, at the end of the head.
            const std::string asked = "Range: bytes=" + std::to_string(row.range->first) + "-" +
                                      std::to_string(row.range->last) + "\r\nConnection: keep-alive\r\n\r\n";
            EXPECT_NE(server.received(0).find(asked), std::string::npos);
        }
    }

    // No server is needed here: queue itself refuses a range whose last byte comes before its
    // first, sets the error and leaves the pipeline empty.
    HttpConnection connection(BaseUrl{}, timings());
    HttpRequest backwards = request("f");
    backwards.range = ByteRange{6, 5};
    std::string error;
    EXPECT_FALSE(connection.queue(backwards, error));
    EXPECT_EQ(error, "intervalo de bytes invalido para f");
    EXPECT_EQ(connection.pipelined(), 0u);
}

TEST(HttpPipeline, SlowAndSilentPeers) {
    // The trickle rule at a small scale: 4 KiB per 200 ms.
    HttpTimings trickle = timings(1000, 1000);
    trickle.progressWindowMs = 200;
    // The first answer is complete and the second has its whole head but no body yet, so the
    // trickle below falls inside the body of b.
    Script trickling = afterHeads(3, {sendBytes(httpResponse(200, "a") + "HTTP/1.1 200 OK\r\nContent-Length: "
                                                                         "100000\r\n\r\n")});
    // Ten bytes every 50 ms come to about 40 bytes per 200 ms window, far below the 4 KiB needed.
    // The gaps are much shorter than the 1000 ms receive time-out, so that time-out cannot be what
    // ends the answer.
    for (int i = 0; i < 20; ++i) {
        trickling.push_back(pause(50));
        trickling.push_back(sendBytes("0123456789"));
    }
    // The first-byte wait covers the first answer alone: a 600 ms gap before b passes with a wait
    // of 300 ms because the receive limit is 2000 ms. Once a has arrived, a silence past the 500
    // ms receive limit hands b and c back unanswered and does not count as a silent peer. In the
    // trickling row b had begun, so it fails.
    const struct {
        const char* name;
        Script script;
        HttpTimings timings;
        std::vector<std::string> outcomes;
        bool silent;
    } rows[] = {
        {"silent before the first answer",
         afterHeads(3, {pause(1500)}),
         timings(2000, 300),
         {"fail sem resposta de 127.0.0.1:PORT", "unanswered b", "unanswered c"},
         true},
        {"a later answer may take longer than the first-byte wait",
         afterHeads(3, {sendBytes(httpResponse(200, "a")), pause(600),
                        sendBytes(httpResponse(200, "b") + httpResponse(200, "c"))}),
         timings(2000, 300),
         {"ok a", "ok b", "ok c"},
         false},
        {"silent after the first answer: the receive time-out",
         afterHeads(3, {sendBytes(httpResponse(200, "a")), pause(1500)}),
         timings(500, 300),
         {"ok a", "unanswered b", "unanswered c"},
         false},
        {"trickling second answer", trickling, trickle, {"ok a", "fail resposta interrompida", "unanswered c"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({row.script});
        HttpConnection connection(server.baseUrl(), row.timings);
        auto answers = pipeline(connection, requests({"a", "b", "c"}));
        std::vector<std::string> expected = row.outcomes;
        const std::string port = std::to_string(server.port());
        // The port is known once the server runs, so the table writes PORT at the end of a line
        // and it is filled in here. The size check comes first because size() - 4 would wrap
        // around on a shorter string.
        for (std::string& line : expected) {
            if (line.size() >= 4 && line.compare(line.size() - 4, 4, "PORT") == 0)
                line.replace(line.size() - 4, 4, port);
        }
        EXPECT_EQ(outcomes(answers), expected);
        EXPECT_EQ(answers[0].silent, row.silent);
        EXPECT_EQ(connection.lastPeerSilent(), row.silent);
    }
}

TEST(HttpPipeline, GetKeepsOutOfAPipeline) {
    // The second head is read after the answer to a has been sent. Had the refused get put its
    // request on the wire, that request would have been taken here in place of the later one.
    ScriptedServer server(
        {afterHeads(1, {sendBytes(httpResponse(200, "a")), receiveHead(), sendBytes(httpResponse(200, "single"))})});
    HttpConnection connection(server.baseUrl(), timings());
    std::string error;
    ASSERT_TRUE(connection.queue(request("a"), error));
    std::string body;
    // It starts as true so that the check below shows get cleared it: a refusal caused by the
    // caller's own queue is not cured by repeating the call.
    bool retryable = true;
    EXPECT_FALSE(connection.get("x", body, 100, error, retryable));
    EXPECT_EQ(error, "pedido avulso com pedidos em fila para x");
    EXPECT_FALSE(retryable);
    HttpAnswer answer;
    ASSERT_TRUE(connection.next(answer));
    EXPECT_EQ(outcome(answer), "ok a");
    // This call finds the pipeline empty and returns false, the state in which get is accepted
    // again.
    EXPECT_FALSE(connection.next(answer));
    // Once the pipeline is empty, get works on the same connection.
    EXPECT_TRUE(connection.get("x", body, 100, error, retryable)) << error;
    EXPECT_EQ(body, "single");
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

}  // namespace
}  // namespace orv
