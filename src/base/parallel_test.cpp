/*
 * Checks that the pool runs each index once within its thread limit, and that the computed thread
 * counts stay in their bounds.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace orv {
namespace {

TEST(ForEachParallel, CallsEveryIndexExactlyOnceOnAtMostTheThreadsAsked) {
    struct Case {
        std::size_t count;
        unsigned threads;
    };
    // No items, one item, a single thread, many items, more threads than items, and 0 threads,
    // where the caller still does all the work.
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{1000, 3}, Case{5, 16}, Case{64, 0}}) {
        SCOPED_TRACE(testing::Message() << c.count << " items, " << c.threads << " threads");
        std::vector<std::atomic<int>> calls(c.count);
        std::mutex lock;
        std::set<std::thread::id> threads;
        forEachParallel(c.count, c.threads, [&](std::size_t i) {
            calls[i].fetch_add(1);
            // Unlike the atomic counters, the set needs a lock for inserts; it is read without one
            // below because the helpers have been joined by then.
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
        EXPECT_LE(threads.size(), std::max(c.threads, 1u));
    }
}

TEST(ForEachParallel, OneThreadRunsInOrderOnTheCaller) {
    // Needs no lock: with one thread asked for, no helper is started.
    std::vector<std::size_t> seen;
    const auto caller = std::this_thread::get_id();
    forEachParallel(5, 1, [&](std::size_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(i);
    });
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(ThreadsWithinBudget, FitsTheBudgetButNeverBelowOne) {
    EXPECT_EQ(threadsWithinBudget(8, 2u << 20, 64u << 20), 8u);
    // 64 / 20 rounds down to 3; in the next case 64 / 128 gives 0, which is raised to 1.
    EXPECT_EQ(threadsWithinBudget(8, 20u << 20, 64u << 20), 3u);
    EXPECT_EQ(threadsWithinBudget(8, 128u << 20, 64u << 20), 1u);  // a 64 MiB chunk limit
    EXPECT_EQ(threadsWithinBudget(0, 1, 64), 1u);
    EXPECT_EQ(threadsWithinBudget(4, 0, 64), 4u);
    EXPECT_GE(examineThreadCount(), 1u);
    EXPECT_LE(examineThreadCount(), 8u);
}

}  // namespace
}  // namespace orv
