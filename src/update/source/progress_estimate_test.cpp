#include "update/source/progress_estimate.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace orv {
namespace {

constexpr std::uint64_t KB = 1024;
constexpr std::uint64_t MB = 1024 * KB;

// A download as the window samples it, once a second: `workers` connections share the link,
// each receiving its chunk's compressed body; a chunk counts done (its plain size) when its
// body is whole, and what is still arriving is shown at once (as Progress counts it).
struct SlowLink {
    std::uint64_t total = 0;
    std::uint64_t plainChunk = 256 * KB;
    std::uint64_t compressedChunk = 192 * KB;
    int workers = 4;
    std::uint64_t done = 0;
    std::uint64_t received = 0;
    std::vector<std::uint64_t> arriving = std::vector<std::uint64_t>(4, 0);

    // One second at `rate` bytes per second, split over the connections.
    void second(std::uint64_t rate) {
        for (int w = 0; w < workers; ++w) {
            std::uint64_t share = rate / workers;
            received += share;
            while (share > 0 && done < total) {
                const std::uint64_t take = std::min(share, compressedChunk - arriving[w]);
                arriving[w] += take;
                share -= take;
                if (arriving[w] == compressedChunk) {
                    done = std::min(total, done + plainChunk);
                    arriving[w] = 0;
                }
            }
        }
    }
    // The compressed bytes still to come, as the plan's cost tells them.
    std::uint64_t wireLeft() const {
        std::uint64_t inFlight = 0;
        for (std::uint64_t a : arriving) inFlight += a;
        const std::uint64_t cost = total / plainChunk * compressedChunk;
        const std::uint64_t got = done / plainChunk * compressedChunk + inFlight;
        return cost > got ? cost - got : 0;
    }
    std::uint64_t shownDone() const {
        std::uint64_t shown = done;
        for (std::uint64_t a : arriving) shown += a;
        return std::min(shown, total);
    }
    // Seconds left at a steady plain rate that this compressed rate brings.
    double truthAt(double rate) const {
        return static_cast<double>(total - done) / (rate * plainChunk / compressedChunk);
    }
};

// Minutes as the line shows them.
long minutes(double seconds) { return std::lround(seconds / 60); }

// At about 60 KB/s the line read 15 -> 22 -> 39 -> 24 ... 21 min within 100 s, the truth
// being about 17, and the speed anything from 0 to 108 KB/s.
TEST(DownloadEstimate, SixtyKilobytesPerSecondReadsSteadily) {
    SlowLink link;
    link.total = static_cast<std::uint64_t>(58.6 * MB);
    DownloadEstimate estimate;
    std::uint64_t now = 1000;
    estimate.sample(now, 0, link.total, 0);
    long previous = -1;
    for (int second = 1; second <= 400; ++second) {
        // 52 to 68 KB/s, as a shared line gives it.
        link.second((60 + (second * 7) % 17 - 8) * KB);
        now += 1000;
        estimate.sample(now, link.shownDone(), link.total, link.received, link.wireLeft());
        ASSERT_TRUE(estimate.hasEstimate() || second < 3) << second;
        EXPECT_GT(estimate.speed(), 45.0 * KB) << second;
        EXPECT_LT(estimate.speed(), 75.0 * KB) << second;
        if (second < 30) continue;
        const double truth = link.truthAt(60.0 * KB);
        EXPECT_NEAR(estimate.secondsLeft(), truth, truth * 0.15 + 30) << second;
        // From one second to the next the minutes shown move by at most one, and never up.
        const long shown = minutes(estimate.secondsLeft());
        if (previous >= 0) {
            EXPECT_LE(shown, previous) << second;
            EXPECT_GE(shown, previous - 1) << second;
        }
        previous = shown;
    }
}

// At 7-9 KB/s the line read "0.0 de 58.6 MB" for 50 s, "0 KB/s" while bytes arrived, and
// 7 h 7 min -> 1 h 47 -> 2 h 25 -> 90 min -> 4 h 1 min.
TEST(DownloadEstimate, SevenToNineKilobytesPerSecond) {
    SlowLink link;
    link.total = static_cast<std::uint64_t>(58.6 * MB);
    DownloadEstimate estimate;
    std::uint64_t now = 5000;
    estimate.sample(now, 0, link.total, 0);
    double lowest = 1e12;
    double highest = 0;
    for (int second = 1; second <= 900; ++second) {
        link.second((8 + second % 3 - 1) * KB);
        now += 1000;
        estimate.sample(now, link.shownDone(), link.total, link.received, link.wireLeft());
        EXPECT_GT(estimate.speed(), 6.0 * KB) << second;
        EXPECT_LT(estimate.speed(), 10.0 * KB) << second;
        if (second == 20) {
            EXPECT_GE(link.shownDone(), 100 * KB) << "the line moves before a chunk is whole";
        }
        if (second < 120) continue;
        const double truth = link.truthAt(8.0 * KB);
        EXPECT_NEAR(estimate.secondsLeft(), truth, truth * 0.2) << second;
        lowest = std::min(lowest, estimate.secondsLeft() + second);
        highest = std::max(highest, estimate.secondsLeft() + second);
    }
    // Where the estimate puts the end stays within a few minutes over the 13 minutes watched.
    EXPECT_LT(highest - lowest, 0.08 * highest);
}

TEST(DownloadEstimate, StallReadsZeroOnlyWhenNothingArrives) {
    DownloadEstimate estimate;
    std::uint64_t now = 1000;
    std::uint64_t received = 0;
    estimate.sample(now, 0, 100 * MB, 0);
    for (int second = 1; second <= 20; ++second) {
        received += 30 * KB;
        estimate.sample(now += 1000, received, 100 * MB, received);
    }
    ASSERT_TRUE(estimate.hasEstimate());
    const double before = estimate.secondsLeft();
    for (int second = 1; second <= 10; ++second) {
        estimate.sample(now += 1000, received, 100 * MB, received);
        if (static_cast<std::uint64_t>(second) * 1000 < DownloadEstimate::speedWindowMs) {
            EXPECT_GT(estimate.speed(), 0) << second;
        }
    }
    EXPECT_EQ(estimate.speed(), 0);
    // The time left grows during the stall, but gradually: it does not jump to hours.
    EXPECT_GT(estimate.secondsLeft(), before - 10);
    EXPECT_LT(estimate.secondsLeft(), before * 1.8);
    // Bytes again: the speed comes back at once.
    received += 40 * KB;
    estimate.sample(now += 1000, received, 100 * MB, received);
    EXPECT_GT(estimate.speed(), 0);
}

TEST(DownloadEstimate, SamplesAtMostOncePerSecondAndRestartsWithANewJob) {
    DownloadEstimate estimate;
    estimate.sample(1000, 0, 10 * MB, 0);
    estimate.sample(1500, 1 * MB, 10 * MB, 1 * MB);  // too early: not taken
    EXPECT_EQ(estimate.speed(), 0);
    estimate.sample(2000, 1 * MB, 10 * MB, 1 * MB);
    EXPECT_DOUBLE_EQ(estimate.speed(), 1.0 * MB);
    // Done taken back a little (an answer that failed) is held, not read as a new job.
    estimate.sample(3000, 1 * MB - 100, 10 * MB, 2 * MB);
    EXPECT_DOUBLE_EQ(estimate.doneRate(), 0.5 * MB);
    // Counters back at 0: a new job, whose first sample has no speed yet.
    estimate.sample(4000, 0, 10 * MB, 0);
    EXPECT_EQ(estimate.speed(), 0);
    EXPECT_FALSE(estimate.hasEstimate());
    // Nothing left: no estimate.
    DownloadEstimate finished;
    for (std::uint64_t s = 1; s <= 6; ++s) finished.sample(s * 1000, s * MB, 5 * MB, s * MB);
    EXPECT_FALSE(finished.hasEstimate());
}

}  // namespace
}  // namespace orv
