/*
 * Runs chunk lists through DownloadQueue and runDownloadWorkers, against either an address that
 * refuses every request or a scripted server. Each such test enters a temporary game folder first,
 * because the staging paths are relative, then builds a queue from the shared Progress, the list
 * and a source maker. Once the workers return, the queue tells how the phase ended and the atomic
 * counters in Progress tell which bytes were counted.
 */
#include "update/run/download.h"

#include <gtest/gtest.h>
#include <thread>

#include "net/rate_limiter.h"
#include "testing/scripted_server.h"
#include "update/format/objects.h"

#include "base/digest.h"
#include "base/fs.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/remote/mirror_fetch.h"
#include "testing/quick_retry.h"
#include "update/local/staging_layout.h"
#include "update/local/staged_chunks.h"

namespace orv {
namespace {

// Nothing listens on port 9: any request fails.
const MirrorSet unreachable = testing::testMirrors({BaseUrl{"127.0.0.1", 9, "/"}}, HttpTimings{200, 1000, 1});

// The lambda needs no capture because the mirror set has static storage, and each call builds a
// separate fetcher.
RemoteSourceMaker unreachableRemote() {
    return [] { return std::make_unique<MirrorFetcher>(unreachable); };
}

TEST(DownloadWorkerCount, ClampsToOneToSixteenAndTheListSize) {
    struct Case {
        std::int32_t requested;
        std::size_t chunks;
        int workers;
    };
    // An empty list still gives one worker, and so do zero and negative requests. In the last row
    // 40 is over the cap of 16, but the list of 10 is the tighter bound.
    const Case cases[] = {
        {6, 0, 1},   {6, 1, 1},    {6, 3, 3},     {6, 100, 6},   {0, 100, 1},
        {1, 100, 1}, {-5, 100, 1}, {40, 100, 16}, {16, 100, 16}, {40, 10, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downloadWorkerCount(c.requested, c.chunks), c.workers) << c.requested << " " << c.chunks;
    }
}

TEST(DownloadWorkers, EmptyListEndsAtOnce) {
    testing::TempGameDir game;
    Progress progress;
    const std::vector<ChunkRef> none;
    DownloadQueue queue(progress, none, unreachableRemote());
    runDownloadWorkers(queue, 6);
    EXPECT_TRUE(queue.firstError.empty());
    EXPECT_EQ(progress.doneBytes.load(), 0u);
}

TEST(DownloadWorkers, StagedChunksCountWithoutNetwork) {
    testing::TempGameDir game;
    ASSERT_TRUE(makeDir("launcher-data") && makeDir("launcher-data/tmp"));
    std::vector<ChunkRef> chunks;
    for (unsigned i = 0; i < 5; ++i) {
        // The index is both seed and extra length, so the five chunks differ in digest and size.
        const std::string plain = testing::randomBytes(1000 + i, i);
        chunks.push_back({sha256Hex(plain), plain.size()});
        // The path comes from the plain bytes' digest and size, while the file holds the
        // compressed form.
        ASSERT_TRUE(writeStagedObject(stagedChunkPath(chunks.back()), testing::zlibCompress(plain)));
    }
    Progress progress;
    // Nothing listens on port 9: any request would fail the phase.
    DownloadQueue queue(progress, chunks, unreachableRemote());
    runDownloadWorkers(queue, 6);
    EXPECT_TRUE(queue.firstError.empty()) << queue.firstError;
    // The plain sizes 1000 to 1004 add up to 5010; compressed sizes are not what is counted here.
    EXPECT_EQ(progress.doneBytes.load(), 5u * 1000 + 10);
    EXPECT_EQ(progress.downloadedBytes.load(), 0u);
}

// A server that cannot be reached may come back: every object is asked again within its
// budget (the test's is short), and the phase ends with the transport's message.
TEST(DownloadWorkers, UnreachableServerFailsOnceTheBudgetIsSpent) {
    testing::TempGameDir game;
    ASSERT_TRUE(makeDir("launcher-data") && makeDir("launcher-data/tmp"));
    std::vector<ChunkRef> chunks;
    // Hashing "0" to "19" gives twenty distinct digests, none of them staged, so each needs the
    // network.
    for (unsigned i = 0; i < 20; ++i) chunks.push_back({sha256Hex(std::to_string(i)), 10});
    Progress progress;
    DownloadQueue queue(progress, chunks, unreachableRemote());
    runDownloadWorkers(queue, 2);
    EXPECT_EQ(queue.firstError, "sem conexao com 127.0.0.1:9");
    EXPECT_FALSE(queue.firstMissing);
}

// The received part of a body shows at once as arriving bytes; an answer cut short gives
// its part back, and the one that completes moves it into the downloaded count, so the
// counts never stand above what really came.
TEST(DownloadWorkers, BytesCountAsTheyArriveAndACutAnswerGivesThemBack) {
    testing::TempGameDir game;
    ASSERT_TRUE(makeDir("launcher-data") && makeDir("launcher-data/tmp"));
    const std::string plain = testing::randomBytes(200000, 7);
    const std::string body = testing::zlibCompress(plain);
    const std::vector<ChunkRef> chunks{{sha256Hex(plain), plain.size()}};
    const std::string whole = testing::httpResponse(200, body);
    // The head plus the first half of the body: with a head of 100 and a body of 1000, 1100 - 500
    // = 600.
    const std::size_t half = whole.size() - body.size() / 2;
    using namespace testing;
    // The pause holds the first connection open after its half, leaving the polling loop below
    // time to see the arriving bytes before they are given back.
    ScriptedServer server({{receiveHead(), sendBytes(whole.substr(0, half)), pause(600), closeConnection()},
                           {receiveHead(), sendBytes(whole)}});
    MirrorSet mirrors = testMirrors({server.baseUrl()}, HttpTimings{1000, 2000, 1}, quickRetry(5000));
    Progress progress;
    RateLimiter limiter(0);
    limiter.observe([&progress](std::size_t bytes) { progress.arrive(bytes); });
    mirrors.limiter = &limiter;
    mirrors.progress = &progress;
    DownloadQueue queue(progress, chunks, [&mirrors] { return std::make_unique<MirrorFetcher>(mirrors); });
    std::thread run([&queue] { runDownloadWorkers(queue, 1); });
    std::uint64_t seen = 0;
    // Stops at a quarter of the body, or after 500 polls so that a stuck counter cannot hang the
    // test.
    for (int i = 0; i < 500 && seen < body.size() / 4; ++i) {
        seen = progress.arrivingBytes.load();
        // Must not be an ASSERT: returning here would destroy a joinable thread, which ends the
        // process.
        EXPECT_LE(seen, half);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The queue's plain fields may be read only after the join.
    run.join();
    EXPECT_TRUE(queue.firstError.empty()) << queue.firstError;
    EXPECT_GE(seen, body.size() / 4) << "the first half showed while it arrived";
    EXPECT_EQ(progress.arrivingBytes.load(), 0u);
    EXPECT_EQ(progress.downloadedBytes.load(), body.size());
    EXPECT_EQ(progress.doneBytes.load(), plain.size());
    // Unlike the downloaded count, this one keeps the cut part and both heads: 600 + 1100 = 1700
    // in the example above.
    EXPECT_EQ(progress.receivedBytes.load(), half + whole.size());
}

TEST(DownloadWorkers, CancelStopsHandingOut) {
    testing::TempGameDir game;
    std::vector<ChunkRef> chunks(50, ChunkRef{std::string(64, 'a'), 10});
    Progress progress;
    // Set before the workers start, so not even one chunk may be taken.
    progress.cancel.store(true);
    DownloadQueue queue(progress, chunks, unreachableRemote());
    runDownloadWorkers(queue, 6);
    EXPECT_EQ(queue.nextIndex, 0u);
    // A cancel leaves no error text in the queue.
    EXPECT_TRUE(queue.firstError.empty());
}

}  // namespace
}  // namespace orv
