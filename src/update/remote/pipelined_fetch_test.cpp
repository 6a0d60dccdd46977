// A batch of chunk objects over one pipelined connection: verified chunks go to the sink,
// wrong objects and refusals come back as failures, and what was never answered comes back
// to be asked again.
#include "update/remote/pipelined_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/format/objects.h"

namespace orv {
namespace {

using testing::closeConnection;
using testing::httpResponse;
using testing::receiveHead;
using testing::Script;
using testing::ScriptedServer;
using testing::sendBytes;

// Each test builds chunks with known contents, scripts a server that takes every request head
// before it sends the answers as one block, and runs the fetch over a single connection. The
// sink's record and the fetch's own outcome are then compared with what the script should lead to.
// The three vectors run in parallel: index i is the same chunk in each, and is also the index that
// the sink and the failures report.
struct Objects {
    std::vector<ChunkRef> chunks;
    std::vector<std::string> plain;
    std::vector<std::string> answers;  // one 200 answer per chunk object
};

// Sizes grow by 37 bytes per index (1000, 1037, 1074 and so on), so no two chunks of a batch are
// alike. The digest and size in each ref are those of the plain bytes, while the answer carries
// them compressed.
Objects makeObjects(std::size_t count) {
    Objects objects;
    for (std::size_t i = 0; i < count; ++i) {
        objects.plain.push_back(testing::randomBytes(1000 + i * 37, static_cast<unsigned>(i + 1)));
        objects.chunks.push_back(ChunkRef{sha256Hex(objects.plain.back()), objects.plain.back().size()});
        objects.answers.push_back(httpResponse(200, testing::zlibCompress(objects.plain.back())));
    }
    return objects;
}

struct Batch {
    std::vector<std::size_t> got;
    PipelinedChunks outcome;
};

// With the default `stopAfter` the sink never asks to stop.
Batch runBatch(const Script& script, const Objects& objects, std::size_t stopAfter = SIZE_MAX) {
    ScriptedServer server({script});
    HttpTimings timings{2000, 2000, 20};
    HttpConnection connection(server.baseUrl(), timings);
    Batch batch;
    fetchChunksPipelined(
        connection, objects.chunks, PipelineWindow{8, 0},
        [&](std::size_t index, std::string& plain, std::string& compressed) {
            // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two binary
            // bodies; the index is enough to find the chunk.
            EXPECT_TRUE(plain == objects.plain[index]) << index;
            EXPECT_FALSE(compressed.empty());
            batch.got.push_back(index);
            // The chunk is recorded before the count is compared, so the one that stops the run
            // still counts as got: with `stopAfter` 2 the sink returns true for chunk 0, false for
            // chunk 1, and `got` is {0, 1}.
            return batch.got.size() < stopAfter;
        },
        batch.outcome);
    return batch;
}

// Keeps the order of `outcome.failed`, so comparing the result checks that order too.
std::vector<std::size_t> failedIndices(const PipelinedChunks& outcome) {
    std::vector<std::size_t> out;
    for (const auto& failure : outcome.failed) out.push_back(failure.index);
    return out;
}

TEST(PipelinedChunks, EachAnswerIsCheckedAndSortedOut) {
    const Objects objects = makeObjects(5);
    const auto& a = objects.answers;
    // All n heads come before the first answer byte, so the client must have sent every request
    // without waiting for a reply.
    auto heads = [](std::size_t n, std::string answers, bool close = false) {
        Script script(n, receiveHead());
        script.push_back(sendBytes(std::move(answers)));
        if (close) script.push_back(closeConnection());
        return script;
    };
    // In each row `got`, `failed` and `unanswered` together name every index from 0 to 4 exactly
    // once; a new row should keep to that, as no chunk may be lost or reported twice.
    const struct {
        const char* name;
        Script script;
        std::size_t stopAfter;
        std::vector<std::size_t> got;
        std::vector<std::size_t> failed;
        std::vector<std::size_t> unanswered;
        // Not set by just any failure: a 404 in its proper place or an early close leaves it
        // false, while swapped answers or an interim status set it, even when later chunks still
        // verify.
        bool broken;
    } rows[] = {
        {"all answered", heads(5, a[0] + a[1] + a[2] + a[3] + a[4]), SIZE_MAX, {0, 1, 2, 3, 4}, {}, {}, false},
        // Bodies of other lengths than any expected: only the digest tells.
        {"two answers swapped", heads(5, a[0] + a[2] + a[1] + a[3] + a[4]), SIZE_MAX, {0, 3, 4}, {1, 2}, {}, true},
        {"missing object",
         heads(5, a[0] + httpResponse(404, "") + a[2] + a[3] + a[4]),
         SIZE_MAX,
         {0, 2, 3, 4},
         {1},
         {},
         false},
        {"closed after two", heads(5, a[0] + a[1], true), SIZE_MAX, {0, 1}, {}, {2, 3, 4}, false},
        {"interim status",
         heads(5, a[0] + "HTTP/1.1 100 Continue\r\n\r\n" + a[1]),
         SIZE_MAX,
         {0},
         {1},
         {2, 3, 4},
         true},
        {"the sink stops", heads(5, a[0] + a[1] + a[2] + a[3] + a[4]), 2, {0, 1}, {}, {2, 3, 4}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Batch batch = runBatch(row.script, objects, row.stopAfter);
        EXPECT_EQ(batch.got, row.got);
        // The outcome holds only a count of delivered chunks; which ones they were is known from
        // the sink.
        EXPECT_EQ(batch.outcome.got, row.got.size());
        EXPECT_EQ(failedIndices(batch.outcome), row.failed);
        EXPECT_EQ(batch.outcome.unanswered, row.unanswered);
        EXPECT_EQ(batch.outcome.pipelineBroken, row.broken);
    }
}

TEST(PipelinedChunks, FailuresCarryWhatTheRetryPolicyNeeds) {
    const Objects objects = makeObjects(3);
    const auto& a = objects.answers;
    Script script(3, receiveHead());
    // Request 1 is answered with chunk 2's body, 1074 plain bytes where 1037 are expected, and
    // request 2 with a refusal, so one batch yields both kinds of failure.
    script.push_back(sendBytes(a[0] + a[2] + httpResponse(503, "", "Retry-After: 7\r\n")));
    const Batch batch = runBatch(script, objects);
    // Must be an ASSERT: the references below index `failed` and would be out of range if it were
    // shorter.
    ASSERT_EQ(batch.outcome.failed.size(), 2u);
    const PipelinedChunkFailure& corrupt = batch.outcome.failed[0];
    EXPECT_EQ(corrupt.index, 1u);
    // The text names the digest that was asked for, cut to 12 characters, not that of the bytes
    // received.
    EXPECT_EQ(corrupt.error, "chunk corrompido recebido do servidor: " + objects.chunks[1].digest.substr(0, 12));
    EXPECT_FALSE(corrupt.retryable);
    const PipelinedChunkFailure& busy = batch.outcome.failed[1];
    EXPECT_EQ(busy.index, 2u);
    EXPECT_EQ(busy.error, "o servidor respondeu 503 para " + chunkObjectPath(objects.chunks[2]));
    EXPECT_TRUE(busy.retryable);
    EXPECT_EQ(busy.status, 503);
    // The header's value is handed on as text, not as a parsed number.
    EXPECT_EQ(busy.retryAfter, "7");
}

}  // namespace
}  // namespace orv
