/*
 * Pins the starting values of UpdateResult and Progress, the stage numbering, and the atomicity of
 * the byte counters when eight threads add to them together.
 */
#include "update/run/job.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orv {
namespace {

TEST(UpdateResult, DefaultCarriesTheDefaultManifest) {
    const UpdateResult result;
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.upToDate);
    EXPECT_FALSE(result.relaunch);
    EXPECT_FALSE(result.fileInUse);
    EXPECT_EQ(result.version, 0);
    EXPECT_EQ(result.filesUpdated, 0u);
    EXPECT_EQ(result.filesDeleted, 0u);
    EXPECT_EQ(result.downloadedBytes, 0u);
    EXPECT_EQ(result.reusedBytes, 0u);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(result.manifest, Manifest{});
    // The inner parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(result.manifest.cdc, (CdcParams{65536, 18, 1048576}));
    EXPECT_TRUE(result.manifest.files.empty());
    EXPECT_TRUE(result.manifest.run.empty());
}

TEST(Progress, StartsSearchingAndSwapsStages) {
    Progress progress;
    EXPECT_EQ(progress.currentStage(), UpdateStage::Searching);
    EXPECT_EQ(progress.totalBytes.load(), 0u);
    EXPECT_EQ(progress.doneBytes.load(), 0u);
    EXPECT_EQ(progress.downloadedBytes.load(), 0u);
    EXPECT_FALSE(progress.cancel.load());
    progress.setStage(UpdateStage::Installing);
    // The stage is stored as a plain number, so this fixes the value of Installing as well as the
    // round trip through currentStage.
    EXPECT_EQ(progress.stage.load(), 3);
    EXPECT_EQ(progress.currentStage(), UpdateStage::Installing);
}

// Several workers add to the same counters at once, as the download workers do. The
// increments straddle the 32-bit boundary, so on a 32-bit target a torn add (low and
// high halves updated separately) would lose a carry and show up in the totals.
TEST(Progress, ConcurrentAdditionsAreNeverLost) {
    Progress progress;
    constexpr int threads = 8;
    constexpr int additions = 20000;
    // 16 below 2^32, so the very first addition already carries into the high half.
    const std::uint64_t start = 0xFFFFFFF0ull;
    progress.doneBytes.store(start);

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&progress, t] {
            // A different addend per thread, from 2^32 - 1 for t = 0 to 2^32 + 6 for t = 7; for t
            // = 1 the low half is zero and only the high half changes.
            const std::uint64_t chunk = 0xFFFFFFFFull + static_cast<std::uint64_t>(t);
            for (int i = 0; i < additions; ++i) {
                progress.doneBytes.fetch_add(chunk);
                // Cycles through 1 to 7: 2857 full cycles of 28 and a final 1 make 79997 per
                // thread.
                progress.downloadedBytes.fetch_add(static_cast<std::uint64_t>(i % 7) + 1);
            }
        });
    }
    // All additions must be finished before the totals are compared.
    for (std::thread& worker : workers) worker.join();

    // The same sums worked out on one thread; they stay near 160000 * 2^32, far below the 64-bit
    // limit.
    std::uint64_t expectedDone = start;
    std::uint64_t expectedDownloaded = 0;
    for (int t = 0; t < threads; ++t) {
        expectedDone += (0xFFFFFFFFull + static_cast<std::uint64_t>(t)) * additions;
        for (int i = 0; i < additions; ++i) expectedDownloaded += static_cast<std::uint64_t>(i % 7) + 1;
    }
    EXPECT_EQ(progress.doneBytes.load(), expectedDone);
    EXPECT_EQ(progress.downloadedBytes.load(), expectedDownloaded);
}

}  // namespace
}  // namespace orv
