#include "update/run/plan.h"
#include "update/local/chunk_index.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace orv {
namespace {

// Each distinct chunk once, in order of first appearance, from the cheapest source that has
// it: a local file, a staged copy, the server; only the server's cost counts.
TEST(PlanChunks, EachChunkOnceFromTheCheapestSource) {
    ManifestFile a{"a.bin", "", 26, {{"d1", 10}, {"d2", 6}, {"d1", 10}}};
    ManifestFile b{"b.bin", "", 19, {{"d3", 4}, {"d2", 6}, {"d4", 9}}};
    const LocalChunkIndex index{{"d3", LocalChunk{"old.bin", 0, 4}}};
    const std::unordered_set<std::string> staged{"d2", "d3"};

    UpdatePlan plan;
    planMissingChunks(plan, {&a, &b}, index, &staged);
    struct Row {
        const char* digest;
        SourceKind source;
        std::uint64_t cost;
    };
    const std::vector<Row> expected{{"d1", SourceKind::Remote, 10},
                                    {"d2", SourceKind::Staged, 0},
                                    {"d3", SourceKind::Local, 0},
                                    {"d4", SourceKind::Remote, 9}};
    ASSERT_EQ(plan.chunks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].digest);
        EXPECT_EQ(plan.chunks[i].chunk.digest, expected[i].digest);
        EXPECT_EQ(plan.chunks[i].source, expected[i].source);
        EXPECT_EQ(plan.chunks[i].cost, expected[i].cost);
    }
    EXPECT_EQ(plan.missingChunks, (std::vector<ChunkRef>{{"d1", 10}, {"d2", 6}, {"d4", 9}}));
    EXPECT_EQ(plan.missingFrom, (std::vector<SourceKind>{SourceKind::Remote, SourceKind::Staged, SourceKind::Remote}));
    EXPECT_EQ(plan.missingBytes, 25u);
    EXPECT_EQ(plan.rebuildBytes, 45u);
    EXPECT_EQ(plan.reusedBytes, 4u);  // every place of a local chunk
    EXPECT_EQ(plan.downloadObjects, 2u);
    EXPECT_EQ(plan.downloadBytes, 19u);

    UpdatePlan none;
    planMissingChunks(none, {}, index, &staged);
    EXPECT_TRUE(none.chunks.empty());
    EXPECT_TRUE(none.missingChunks.empty());
    EXPECT_EQ(none.rebuildBytes, 0u);
    EXPECT_TRUE(none.nothingToDo());
}

// With the tree's sizes a remote chunk costs its object as served; one the sizes do not
// list costs its plain size, and the plan says it holds an estimate.
TEST(PlanChunks, ServedSizesAreTheCostAndAGapMakesItAnEstimate) {
    ManifestFile a{"a.bin", "", 25, {{"d1", 10}, {"d2", 6}, {"d4", 9}}};
    const LocalChunkIndex index;
    const std::unordered_set<std::string> staged{"d2"};
    const ObjectSizes all{{"d1", 4}, {"d2", 3}, {"d4", 5}};
    UpdatePlan served;
    planMissingChunks(served, {&a}, index, &staged, &all);
    EXPECT_EQ(served.downloadBytes, 9u);
    EXPECT_EQ(served.downloadPlainBytes, 19u);
    EXPECT_FALSE(served.costEstimated);
    EXPECT_EQ(served.chunks[0].cost, 4u);
    EXPECT_EQ(served.chunks[1].cost, 0u);  // staged: no download

    const ObjectSizes partial{{"d1", 4}};
    UpdatePlan gap;
    planMissingChunks(gap, {&a}, index, &staged, &partial);
    EXPECT_EQ(gap.downloadBytes, 13u);
    EXPECT_TRUE(gap.costEstimated);

    served.pointerBytes = 200;
    served.manifestBytes = 300;
    EXPECT_EQ(served.wireBytes(), 509u);
}

}  // namespace
}  // namespace orv
