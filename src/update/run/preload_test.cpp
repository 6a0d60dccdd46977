#include "update/run/preload.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "testing/temp_dir.h"
#include "base/file_io.h"
#include "update/format/private_folder.h"
#include "update/local/staged_chunks.h"
#include "update/format/preload_record.h"
#include "update/run/plan.h"
#include "update/remote/pointer_race.h"

namespace orv {
namespace {

std::string digest(char c) { return std::string(64, c); }

ManifestFile file(const char* path, char content, std::vector<ChunkRef> chunks) {
    std::uint64_t size = 0;
    for (const auto& chunk : chunks) size += chunk.size;
    return ManifestFile{path, digest(content), size, std::move(chunks)};
}

TEST(PreloadPlan, WhatTheUpdateWouldDownload) {
    Manifest installed;
    installed.files = {file("a.bin", 'a', {{digest('1'), 10}, {digest('2'), 10}}),
                       file("same.bin", 's', {{digest('3'), 10}}), file("gone.bin", 'g', {{digest('4'), 10}})};
    Manifest next;
    next.files = {file("a.bin", 'A', {{digest('1'), 10}, {digest('5'), 10}, {digest('5'), 10}}),
                  file("same.bin", 's', {{digest('3'), 10}}),
                  // New: its chunk 3 lies only in an unchanged file, which the update's index
                  // does not hold, so it is fetched; 4 lies in a dropped one, still on disk
                  // until the update has built its files.
                  file("new.bin", 'n', {{digest('3'), 10}, {digest('4'), 10}, {digest('6'), 10}})};
    const std::vector<ChunkRef> wanted{{digest('5'), 10}, {digest('3'), 10}, {digest('6'), 10}};
    using K = SourceKind;

    UpdatePlan plan = planPreload(installed, next, DeltaIndex(), {});
    EXPECT_EQ(plan.missingChunks, wanted);
    EXPECT_EQ(plan.missingFrom, (std::vector<K>{K::Remote, K::Remote, K::Remote}));
    EXPECT_TRUE(plan.deltas.empty());
    EXPECT_TRUE(planPreload(next, next, DeltaIndex(), {}).missingChunks.empty());

    // A chunk staged before (by an earlier run) is not fetched again.
    plan = planPreload(installed, next, DeltaIndex(), {digest('6')});
    EXPECT_EQ(plan.missingChunks, wanted);
    EXPECT_EQ(plan.missingFrom, (std::vector<K>{K::Remote, K::Remote, K::Staged}));

    // A delta whose base the changed file's old content holds replaces its target, and so
    // does one whose base lies in the dropped file; one whose base lies only in an
    // unchanged file does not (the update's index lacks it).
    DeltaIndex index;
    index.deltas.push_back(DeltaDescription{digest('d'), 4, {{digest('5'), 10}}, {{digest('2'), 10}}});
    index.deltas.push_back(DeltaDescription{digest('e'), 4, {{digest('6'), 10}}, {{digest('4'), 10}}});
    index.deltas.push_back(DeltaDescription{digest('f'), 4, {{digest('3'), 10}}, {{digest('3'), 10}}});
    plan = planPreload(installed, next, index, {});
    EXPECT_EQ(plan.missingChunks, wanted);
    EXPECT_EQ(plan.missingFrom, (std::vector<K>{K::Delta, K::Remote, K::Delta}));
    ASSERT_EQ(plan.deltas.size(), 2u);
    EXPECT_EQ(plan.deltas[0].delta.digest, digest('d'));
    EXPECT_EQ(plan.deltas[0].positions, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(plan.deltas[1].delta.digest, digest('e'));
    EXPECT_EQ(plan.deltas[1].positions, (std::vector<std::uint32_t>{2}));
}

// One rule for both pointers: neither goes below the highest release ever accepted; the
// staged one must also be newer than the release applied (there is nothing to preload of
// what the folder has), while "latest" may name it again (the update repairs the folder).
TEST(PointerRule, TheStagedPointerIsTheLiveRuleAndNewerThanTheApplied) {
    struct Row {
        PointerKind kind;
        std::int32_t highest;
        std::int32_t applied;
        std::uint32_t offered;
        bool accepted;
    };
    using P = PointerKind;
    const Row rows[] = {
        {P::Live, 5, 5, 5, true},
        {P::Live, 5, 5, 6, true},
        {P::Live, 5, 5, 4, false},
        {P::Live, 0, 3, 2, true},  // a state written before maxversion was recorded
        {P::Staged, 5, 5, 5, false},
        {P::Staged, 5, 5, 6, true},
        {P::Staged, 5, 5, 4, false},
        {P::Staged, 0, 3, 3, false},
        {P::Staged, 0, 3, 2, false},
        {P::Staged, 0, 3, 4, true},
        // The highest release accepted is not the applied one: the update takes that one
        // (not below it), so the preload stages it, and nothing older.
        {P::Staged, 5, 3, 5, true},
        {P::Staged, 5, 3, 4, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.kind == P::Live ? "live" : "staged") << " highest " << row.highest
                                          << " applied " << row.applied << " offered " << row.offered);
        const PointerRule rule{row.kind, row.highest, row.applied, {}};
        std::string message;
        EXPECT_EQ(rule.accepts(row.offered, message), row.accepted);
        EXPECT_EQ(message.empty(), row.accepted) << message;
    }
    // The default channel's pointers stay where older launchers look; another channel's
    // lie under channels/.
    EXPECT_EQ((PointerRule{P::Live, 0, 0, {}}.document()), "latest");
    EXPECT_EQ((PointerRule{P::Staged, 0, 0, {}}.document()), nextPointerName);
    EXPECT_EQ((PointerRule{P::Live, 0, 0, "beta"}.document()), "channels/beta/latest");
    EXPECT_EQ((PointerRule{P::Staged, 0, 0, "beta"}.document()), "channels/beta/next");
}

// A pointer is taken only for the channel asked for, both ways: a mirror cannot pass the
// beta pointer off as the live one, nor the reverse.
TEST(PointerRule, TakesOnlyThePointerOfTheChannelAskedFor) {
    struct Row {
        const char* asked;
        const char* offered;
        const char* message;  // empty: accepted
    };
    const Row rows[] = {
        {"", "", ""},
        {"beta", "beta", ""},
        {"beta", "", "O servidor ofereceu o canal padrão no lugar do canal \"beta\". Atualização recusada."},
        {"", "beta", "O servidor ofereceu o canal \"beta\" no lugar do canal padrão. Atualização recusada."},
        {"beta", "alpha", "O servidor ofereceu o canal \"alpha\" no lugar do canal \"beta\". Atualização recusada."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.asked) + " <- " + row.offered);
        const PointerRule rule{PointerKind::Live, 0, 0, row.asked};
        std::string message;
        EXPECT_EQ(rule.acceptsChannel(row.offered, message), *row.message == 0);
        EXPECT_EQ(message, row.message);
    }
}

TEST(StagedForPreload, KeptUntilItsReleaseOrANewerOneIsApplied) {
    testing::TempGameDir game;
    ASSERT_TRUE(makeDir(privateFolder));
    EXPECT_TRUE(stagedForPreload(3).empty());  // no record
    const PreloadRecord record{5, digest('e'), {digest('1'), digest('2')}, {digest('d')}};
    ASSERT_TRUE(writeFileAtomic(dataPath(preloadRecordName), formatPreloadRecord(record)));
    EXPECT_EQ(stagedForPreload(4),
              (std::unordered_set<std::string>{digest('1'), digest('2'), stagedDeltaName(digest('d'))}));
    EXPECT_TRUE(fileExists(dataPath(preloadRecordName)));
    EXPECT_TRUE(stagedForPreload(5).empty());
    EXPECT_FALSE(fileExists(dataPath(preloadRecordName)));
}

}  // namespace
}  // namespace orv
