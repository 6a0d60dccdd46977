#include "update/source/rebuilt_chunks.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/digest.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

// Three chunks rebuilt by one delta into one buffer, named by two files (the second chunk
// by both), and a fourth chunk of another delta.
struct Held {
    Held() {
        bytes = std::make_shared<std::string>(testing::randomBytes(3000, 7));
        other = std::make_shared<std::string>(testing::randomBytes(500, 8));
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string part = bytes->substr(i * 1000, 1000);
            slices.push_back({ChunkRef{sha256Hex(part), 1000}, i * 1000});
        }
        otherSlice = {ChunkRef{sha256Hex(*other), other->size()}, 0};
        first = ManifestFile{"a.bin", "", 2000, {slices[0].chunk, slices[1].chunk}};
        second = ManifestFile{"b.bin", "", 2500, {slices[1].chunk, slices[2].chunk, otherSlice.chunk}};
        PlannedDelta one;
        for (const auto& slice : slices) one.delta.targets.push_back(slice.chunk);
        PlannedDelta two;
        two.delta.targets.push_back(otherSlice.chunk);
        deltas = {one, two};
        files = {&first, &second};
        uses = std::make_unique<StagedChunkUses>(
            files, std::vector<ChunkRef>{slices[0].chunk, slices[1].chunk, slices[2].chunk, otherSlice.chunk});
    }

    std::shared_ptr<std::string> bytes;
    std::shared_ptr<std::string> other;
    std::vector<RebuiltChunks::Slice> slices;
    RebuiltChunks::Slice otherSlice;
    ManifestFile first;
    ManifestFile second;
    std::vector<PlannedDelta> deltas;
    std::vector<const ManifestFile*> files;
    std::unique_ptr<StagedChunkUses> uses;
};

TEST(RebuiltChunks, HoldsEachChunkUntilNoFileToBuildNamesIt) {
    Held held;
    RebuiltChunks store(held.files, held.deltas, *held.uses, 1 << 20);
    ASSERT_TRUE(store.offer(held.bytes, held.slices));
    EXPECT_EQ(store.heldBytes(), 3000u);
    // Held chunks have no staged copy to delete.
    for (const auto& slice : held.slices) EXPECT_EQ(held.uses->remaining(slice.chunk.digest), 0u);
    EXPECT_EQ(held.uses->remaining(held.otherSlice.chunk.digest), 1u);

    std::string plain;
    for (const auto& slice : held.slices) {
        ASSERT_TRUE(store.copy(slice.chunk, plain, true));
        EXPECT_EQ(plain, held.bytes->substr(slice.offset, 1000));
    }
    // Another size is never the chunk; a chunk of no offered delta is not held.
    EXPECT_FALSE(store.holds(ChunkRef{held.slices[0].chunk.digest, 999}));
    EXPECT_FALSE(store.copy(held.otherSlice.chunk, plain, false));

    store.fileBuilt(held.first);
    EXPECT_FALSE(store.holds(held.slices[0].chunk));
    EXPECT_TRUE(store.holds(held.slices[1].chunk));  // b.bin still names it
    EXPECT_EQ(store.heldBytes(), 3000u);             // the buffer goes with its last chunk
    store.fileBuilt(held.second);
    EXPECT_FALSE(store.holds(held.slices[1].chunk));
    EXPECT_FALSE(store.holds(held.slices[2].chunk));
    EXPECT_EQ(store.heldBytes(), 0u);
}

TEST(RebuiltChunks, TakesNothingPastItsBoundOrOutsideTheBytes) {
    Held held;
    RebuiltChunks store(held.files, held.deltas, *held.uses, 3200);
    ASSERT_TRUE(store.offer(held.bytes, held.slices));
    // 3000 + 500 is past 3200: refused whole, and its chunk keeps its staged copy's count.
    EXPECT_FALSE(store.offer(held.other, {held.otherSlice}));
    EXPECT_FALSE(store.holds(held.otherSlice.chunk));
    EXPECT_EQ(held.uses->remaining(held.otherSlice.chunk.digest), 1u);
    store.fileBuilt(held.first);
    store.fileBuilt(held.second);
    // Room again once the first buffer went.
    EXPECT_TRUE(store.offer(held.other, {held.otherSlice}));

    RebuiltChunks fresh(held.files, held.deltas, *held.uses, 1 << 20);
    RebuiltChunks::Slice beyond = held.slices[2];
    beyond.offset = 2500;
    EXPECT_FALSE(fresh.offer(held.bytes, {held.slices[0], beyond}));
    EXPECT_FALSE(fresh.holds(held.slices[0].chunk));
    EXPECT_EQ(fresh.heldBytes(), 0u);
    EXPECT_FALSE(fresh.offer(nullptr, {}));
}

TEST(RebuiltChunks, AChunkRebuiltWrongIsRefusedWhenItsDigestIsChecked) {
    Held held;
    RebuiltChunks store(held.files, held.deltas, *held.uses, 1 << 20);
    (*held.bytes)[1500] ^= 1;  // inside the second chunk
    ASSERT_TRUE(store.offer(held.bytes, held.slices));
    std::string plain;
    EXPECT_TRUE(store.copy(held.slices[1].chunk, plain, false));  // the whole file's digest decides
    EXPECT_FALSE(store.copy(held.slices[1].chunk, plain, true));
    EXPECT_TRUE(store.copy(held.slices[0].chunk, plain, true));
}

TEST(RebuiltChunks, WhatItHoldsIsParkedInTheRunsBudgetAndGoesBackWithTheBuilds) {
    Held held;
    // 3000 bytes held and the decode's 500 leave 1000 of 4500 free: the run's largest grant.
    MemoryBudget budget(4500);
    {
        RebuiltChunks store(held.files, held.deltas, *held.uses, 1 << 20, nullptr, &budget, 1000);
        // The decode's grant of 3500 becomes the 3000 held; the rest stays the decode's.
        budget.acquire(3500);
        std::uint64_t grant = 3500;
        ASSERT_TRUE(store.offer(held.bytes, held.slices, &grant));
        EXPECT_EQ(grant, 500u);
        EXPECT_EQ(budget.held(), 3500u);
        // 500 more would leave less than the largest grant free: staged instead.
        EXPECT_FALSE(store.offer(held.other, {held.otherSlice}));
        EXPECT_FALSE(store.holds(held.otherSlice.chunk));
        budget.release(grant);
        EXPECT_EQ(budget.held(), 3000u);
        // Building the first file leaves the buffer in use by the second.
        store.fileBuilt(held.first);
        EXPECT_EQ(budget.held(), 3000u);
        store.fileBuilt(held.second);
        EXPECT_EQ(budget.held(), 0u);
        ASSERT_TRUE(store.offer(held.other, {held.otherSlice}));
        EXPECT_EQ(budget.held(), 500u);
    }
    // A run that ends with chunks still held (a failed file's) gives them back.
    EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace orv
