/*
 * Exercises the memory budget with real threads: a thread blocks in acquire() and raises an atomic
 * flag once its grant arrives, while the main thread checks that the flag stays down until enough
 * is released. Where the order matters, the main thread polls othersWaiting() first, so the waiter
 * has surely drawn its ticket. Most budgets are 100 bytes, which keeps the sums easy to follow;
 * the buffer test uses the run's real limit, because what a thread keeps depends on real sizes.
 */
#include "update/source/memory_budget.h"
#include "update/format/objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orv {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for a flag another thread sets.
bool becomes(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag.load(); ++i) std::this_thread::sleep_for(10ms);
    // Loaded once more, so a flag set during the last sleep still counts.
    return flag.load();
}

TEST(MemoryBudget, WaitsUntilTheBytesFitAndServesInOrder) {
    MemoryBudget budget(100);
    budget.acquire(60);
    std::atomic<bool> big{false};
    std::atomic<bool> small{false};
    std::thread first([&] {
        budget.acquire(50);
        big.store(true);
    });
    while (!budget.othersWaiting()) std::this_thread::sleep_for(1ms);
    // 30 would fit beside the 60 held, but the 50 asked first.
    std::thread second([&] {
        // Held back by its ticket alone: 60 + 30 = 90 would fit, but serving_ still stands at the
        // ticket of the 50.
        budget.acquire(30);
        small.store(true);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(big.load());
    EXPECT_FALSE(small.load());
    // Lets both through: the 50 goes first, and its notify_all wakes the 30, which fits as 50 + 30
    // = 80.
    budget.release(60);
    EXPECT_TRUE(becomes(big));
    EXPECT_TRUE(becomes(small));
    first.join();
    second.join();
    EXPECT_EQ(budget.held(), 80u);
    EXPECT_FALSE(budget.othersWaiting());
}

TEST(MemoryBudget, ARequestLargerThanAllOfItWaitsForNobodyToHoldAnything) {
    MemoryBudget budget(100);
    budget.acquire(10);
    std::atomic<bool> granted{false};
    std::thread huge([&] {
        // 500 can never fit under 100, so only held_ == 0 lets it in; held_ then stands above the
        // limit.
        budget.acquire(500);
        granted.store(true);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(granted.load());
    budget.release(10);
    EXPECT_TRUE(becomes(granted));
    huge.join();
    EXPECT_EQ(budget.held(), 500u);
}

TEST(MemoryBudget, ParksOnlyWhatLeavesTheLargestGrantFree) {
    // Parking needs (held - fromHeld) + bytes + leave <= 100. The first row reaches it exactly, 20
    // + 30 + 50; in the fifth, 60 - 30 leaves 30 for others, 30 + 40 + 30 = 100 passes and 30 + 40
    // = 70 stays held.
    struct Case {
        const char* what;
        std::uint64_t held, bytes, leave, fromHeld;
        bool parked;
        std::uint64_t heldAfter;
    };
    const Case cases[] = {
        {"fits with the room left", 20, 30, 50, 0, true, 50},
        {"one byte past the room left", 20, 31, 50, 0, false, 20},
        {"nothing held is no exception", 0, 60, 50, 0, false, 0},
        {"alone past the limit", 0, 101, 0, 0, false, 0},
        {"the caller's own grant turns into the parked bytes", 60, 40, 30, 30, true, 70},
        {"a grant larger than the bytes gives the rest back", 60, 10, 50, 30, true, 40},
        {"the grant given cannot be more than is held", 10, 10, 0, 20, false, 10},
    };
    for (const Case& c : cases) {
        MemoryBudget budget(100);
        if (c.held) budget.acquire(c.held);
        EXPECT_EQ(budget.tryPark(c.bytes, c.leave, c.fromHeld), c.parked) << c.what;
        EXPECT_EQ(budget.held(), c.heldAfter) << c.what;
    }
}

TEST(MemoryBudget, NothingIsParkedAheadOfAWaiterAndTheWaiterGetsThroughWhatIsParked) {
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.tryPark(40, 60));  // what the builds will free, later
    budget.acquire(50);                   // a decode
    std::atomic<bool> granted{false};
    // The largest grant of the run waits for the decode, not for the parked bytes.
    std::thread waiter([&] {
        budget.acquire(60);
        granted.store(true);
    });
    while (!budget.othersWaiting()) std::this_thread::sleep_for(1ms);
    // One byte would fit beside the 90 held; the drawn ticket alone refuses it, here and in
    // tryAcquire.
    EXPECT_FALSE(budget.tryPark(1, 0));
    EXPECT_FALSE(budget.tryAcquire(1));
    // Leaves the parked 40, and 40 + 60 fills the limit exactly.
    budget.release(50);
    EXPECT_TRUE(becomes(granted));
    waiter.join();
    EXPECT_EQ(budget.held(), 100u);
}

TEST(ChunkBuffers, SmallBuffersStayLargeOnesAndWaitedForOnesGo) {
    // Declared before the buffers, whose destructor may still release into it.
    MemoryBudget budget(runMemoryBudget);
    ChunkBuffers buffers(budget, 2);
    const std::uint64_t small = 1048576;
    buffers.prepare(small);
    const std::uint64_t held = budget.held();
    EXPECT_GE(held, small + 2 * compressedSizeLimit(small));
    EXPECT_GE(buffers.plain.capacity(), small);
    EXPECT_GE(buffers.compressed.capacity(), compressedSizeLimit(small));
    buffers.finishChunk();
    EXPECT_EQ(budget.held(), held);
    // A smaller chunk fits in what is held.
    buffers.prepare(1000);
    EXPECT_EQ(budget.held(), held);
    buffers.finishChunk();

    buffers.prepare(16 * small);
    EXPECT_GT(budget.held(), 16 * small);
    buffers.finishChunk();
    EXPECT_EQ(budget.held(), 0u);
    // Swapping with an empty string really frees the memory, where clear() would keep the
    // capacity.
    EXPECT_LT(buffers.plain.capacity(), small);

    // Once another thread waits, even small buffers are given back after the chunk.
    buffers.prepare(small);
    std::atomic<bool> granted{false};
    std::thread other([&] {
        // Cannot fit yet: the buffers hold more than `small`, since the compressed copies count
        // too.
        budget.acquire(runMemoryBudget - small);
        granted.store(true);
    });
    while (!budget.othersWaiting()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(granted.load());
    buffers.finishChunk();
    EXPECT_TRUE(becomes(granted));
    other.join();
    EXPECT_EQ(budget.held(), runMemoryBudget - small);
    budget.release(runMemoryBudget - small);
}

}  // namespace
}  // namespace orv
