// Streamed bodies (HttpRequest::sink): the answer's body handed on piece by piece as it
// arrives, under the rules of a body read whole, against scripted peers.
#include <gtest/gtest.h>

#include <cstdio>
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

HttpTimings timings(int socketMs = 2000) {
    HttpTimings t{2000, socketMs, 20};
    t.firstByteTimeoutMs = 1500;
    return t;
}

// What a sink saw of one answer.
struct Seen {
    std::vector<std::string> pieces;
    std::string all() const {
        std::string out;
        for (const std::string& piece : pieces) out += piece;
        return out;
    }
};

HttpRequest streamed(const std::string& path, Seen& seen, std::uint64_t maxBytes = 1 << 20) {
    HttpRequest request;
    request.path = path;
    request.maxBytes = maxBytes;
    request.sink = [&seen](std::string_view piece, std::string&) {
        seen.pieces.emplace_back(piece);
        return true;
    };
    return request;
}

std::vector<HttpAnswer> run(HttpConnection& connection, std::vector<HttpRequest> list) {
    connection.setPipelineWindow(PipelineWindow{8, 0});
    std::string error;
    for (HttpRequest& request : list) EXPECT_TRUE(connection.queue(std::move(request), error)) << error;
    std::vector<HttpAnswer> answers;
    HttpAnswer answer;
    while (connection.next(answer)) answers.push_back(answer);
    return answers;
}

std::string chunkedHead() { return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"; }

std::string chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// Every framing a whole body may have: the pieces come in order, in more than one piece
// when the peer sends in more than one, nothing goes into the answer's body, and the
// kept-alive connection then carries the next request.
TEST(StreamedBody, PiecesArriveInOrderAndComplete) {
    const std::string first(30000, 'a');
    const std::string second(20000, 'b');
    const struct {
        const char* name;
        std::string head;        // the answer up to the first part of the body
        std::string firstPart;   // sent at once
        std::string secondPart;  // sent after a pause
        bool closes;             // the body ends with the connection
        std::optional<ByteRange> range;
    } rows[] = {
        {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n", first, second, false, {}},
        {"chunked", chunkedHead(), chunk(first), chunk(second) + "0\r\n\r\n", false, {}},
        {"until the peer closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", first, second, true, {}},
        {"a range", "HTTP/1.1 206 X\r\nContent-Range: bytes 10-50009/90000\r\nContent-Length: 50000\r\n\r\n", first,
         second, false, ByteRange{10, 50009}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Script script{receiveHead(), sendBytes(row.head + row.firstPart), pause(60), sendBytes(row.secondPart)};
        if (row.closes) {
            script.push_back(testing::closeConnection());
        } else {
            script.push_back(receiveHead());
            script.push_back(sendBytes(httpResponse(200, "next")));
        }
        ScriptedServer server({script});
        HttpConnection connection(server.baseUrl(), timings());
        Seen seen;
        HttpRequest request = streamed("pack", seen);
        request.range = row.range;
        request.objectSize = row.range ? std::optional<std::uint64_t>(90000) : std::nullopt;
        std::vector<HttpRequest> list{request};
        if (!row.closes) {
            HttpRequest plain;
            plain.path = "next";
            plain.maxBytes = 100;
            list.push_back(plain);
        }
        const auto answers = run(connection, list);
        ASSERT_EQ(answers.size(), list.size());
        EXPECT_TRUE(answers[0].ok) << answers[0].error;
        EXPECT_TRUE(answers[0].body.empty());
        EXPECT_EQ(answers[0].bodyBytes, 50000u);
        EXPECT_EQ(seen.all(), first + second);
        EXPECT_GE(seen.pieces.size(), 2u);
        if (!row.closes) {
            EXPECT_TRUE(answers[1].ok) << answers[1].error;
            EXPECT_EQ(answers[1].body, "next");
            EXPECT_EQ(server.connectionsAccepted(), 1u);
        }
    }
}

// A sink that refuses stops the read: the answer fails with the sink's error, the
// connection goes (the rest of the body is not read) and what was queued behind comes
// back unanswered.
TEST(StreamedBody, ASinkThatRefusesStopsTheRead) {
    const std::string body(1 << 20, 'x');  // far more than one receive
    ScriptedServer server(
        {{receiveHead(), receiveHead(), sendBytes(httpResponse(200, body) + httpResponse(200, "b"))}});
    HttpConnection connection(server.baseUrl(), timings());
    std::size_t offered = 0;
    HttpRequest request;
    request.path = "a";
    request.maxBytes = 1 << 20;
    request.sink = [&offered](std::string_view piece, std::string& error) {
        offered += piece.size();
        error = "quadro corrompido";
        return false;
    };
    HttpRequest behind;
    behind.path = "b";
    behind.maxBytes = 100;
    const auto answers = run(connection, {request, behind});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].answered);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_TRUE(answers[0].sinkStopped);
    EXPECT_FALSE(answers[0].retryable);
    EXPECT_EQ(answers[0].error, "quadro corrompido");
    EXPECT_GT(offered, 0u);
    EXPECT_LT(offered, body.size());  // refused at the first piece
    EXPECT_FALSE(answers[1].answered);
    EXPECT_FALSE(connection.isOpen());
}

// The rules of a whole body hold for a streamed one: a refusal's body is kept, not
// streamed; bounds are kept; a trickling or stalled body fails, and the pieces before the
// failure were all the sink got.
TEST(StreamedBody, FailuresFollowTheRulesOfAWholeBody) {
    HttpTimings trickle = timings(1000);
    trickle.progressWindowMs = 200;
    Script trickling{receiveHead(), sendBytes("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")};
    for (int i = 0; i < 20; ++i) {
        trickling.push_back(pause(50));
        trickling.push_back(sendBytes("0123456789"));
    }
    const struct {
        const char* name;
        Script script;
        HttpTimings timings;
        std::uint64_t maxBytes;
        std::string error;
        std::string body;  // of the answer (a refusal's)
        bool streamedSome;
    } rows[] = {
        {"a refusal's body stays in the answer",
         {receiveHead(), sendBytes(httpResponse(503, "busy"))},
         timings(),
         1 << 20,
         "o servidor respondeu 503 para f",
         "busy",
         false},
        {"a declared length over the bound",
         {receiveHead(), sendBytes("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nabc")},
         timings(),
         4000,
         "resposta maior que o esperado em f",
         "",
         false},
        {"chunks that grow over the bound",
         {receiveHead(), sendBytes(chunkedHead() + chunk(std::string(3000, 'a')) + chunk(std::string(3000, 'b')))},
         timings(),
         4000,
         "resposta maior que o esperado em f",
         "",
         true},
        {"a trickling body", trickling, trickle, 1 << 20, "resposta interrompida", "", true},
        {"a stalled body",
         {receiveHead(), sendBytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"), pause(1500)},
         timings(400),
         1 << 20,
         "resposta interrompida",
         "",
         true},
        {"a chunked body cut short",
         {receiveHead(), sendBytes(chunkedHead() + chunk("abc") + "10\r\nabc"), testing::closeConnection()},
         timings(),
         1 << 20,
         "resposta interrompida",
         "",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({row.script});
        HttpConnection connection(server.baseUrl(), row.timings);
        Seen seen;
        const auto answers = run(connection, {streamed("f", seen, row.maxBytes)});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].ok);
        EXPECT_FALSE(answers[0].sinkStopped);
        EXPECT_EQ(answers[0].error, row.error);
        EXPECT_EQ(answers[0].body, row.body);
        EXPECT_EQ(!seen.pieces.empty(), row.streamedSome);
        EXPECT_LE(seen.all().size(), row.maxBytes);
    }
}

// A range of a known object: the Content-Range must name its size, and a 200 that brings
// the whole object must be that size.
TEST(StreamedBody, ARangeMustBeOfTheObjectAsked) {
    const struct {
        const char* name;
        std::string answer;
        bool ok;
        bool whole;
    } rows[] = {
        {"206 of the object", "HTTP/1.1 206 X\r\nContent-Range: bytes 2-5/10\r\nContent-Length: 4\r\n\r\ncdef", true,
         false},
        {"206 of another object's size",
         "HTTP/1.1 206 X\r\nContent-Range: bytes 2-5/11\r\nContent-Length: 4\r\n\r\ncdef", false, false},
        {"200 of the whole object", httpResponse(200, "abcdefghij"), true, true},
        {"200 of another size", httpResponse(200, "abcdefghijk"), false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({{receiveHead(), sendBytes(row.answer)}});
        HttpConnection connection(server.baseUrl(), timings());
        Seen seen;
        HttpRequest request = streamed("f", seen);
        request.range = ByteRange{2, 5};
        request.acceptWhole = true;
        request.objectSize = 10;
        const auto answers = run(connection, {request});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].ok, row.ok) << answers[0].error;
        EXPECT_EQ(answers[0].wholeBody, row.whole);
        if (row.ok) {
            EXPECT_EQ(seen.all(), row.whole ? "abcdefghij" : "cdef");
        }
    }
}

}  // namespace
}  // namespace orv
