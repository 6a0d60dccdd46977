#include "update/local/chunk_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "testing/temp_dir.h"
#include "update/cdc/chunker.h"
#include "update/run/plan.h"

namespace orv {
namespace {

using testing::randomBytes;
using testing::TempGameDir;
using testing::writeFile;

// Small parameters give many chunks from small fixtures.
const CdcParams smallParams{1024, 10, 16384};

// The manifest entry the publisher would write for this content.
ManifestFile entryFor(const std::string& path, const std::string& content, const CdcParams& params = smallParams) {
    ManifestFile entry;
    entry.path = path;
    entry.digest = sha256Hex(content);
    entry.size = content.size();
    EXPECT_TRUE(chunkBuffer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), params,
                            [&](std::uint64_t, const unsigned char* bytes, std::uint32_t length) {
                                entry.chunks.push_back({sha256Hex(bytes, length), length});
                                return true;
                            }));
    return entry;
}

TEST(IndexKnownFile, RecordsOffsetsAndKeepsTheFirstPlace) {
    ManifestFile first{"a.bin", "", 30, {{"d1", 10}, {"d2", 15}, {"d1", 5}}};
    ManifestFile second{"b.bin", "", 8, {{"d2", 3}, {"d3", 5}}};
    LocalChunkIndex index;
    indexKnownFile(first, index);
    indexKnownFile(second, index);
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index.at("d1"), (LocalChunk{"a.bin", 0, 10}));
    EXPECT_EQ(index.at("d2"), (LocalChunk{"a.bin", 10, 15}));
    EXPECT_EQ(index.at("d3"), (LocalChunk{"b.bin", 3, 5}));
}

// The bytes an index entry points at really are the chunk.
void expectIndexedBytes(const LocalChunkIndex& index, const ChunkRef& chunk) {
    auto found = index.find(chunk.digest);
    ASSERT_NE(found, index.end());
    const std::string content = testing::readFile(found->second.path);
    ASSERT_LE(found->second.offset + found->second.size, content.size());
    EXPECT_EQ(sha256Hex(content.substr(found->second.offset, found->second.size)), chunk.digest);
}

struct RunData {
    Manifest manifest;
    Manifest storedManifest;
    LauncherState oldState;
    bool storedValid = false;  // the stored manifest is the folder's (and no full check asks to read all)
    std::atomic<bool> cancel{false};

    RunData() { manifest.cdc = storedManifest.cdc = smallParams; }

    // Built on one thread and on four: the files are read in parallel, but which place
    // is recorded for a digest must not depend on which thread finished first.
    LocalChunkIndex build(const std::vector<const ManifestFile*>& toUpdate,
                          const std::vector<std::string>* gone = nullptr) {
        const Manifest* stored = storedValid ? &storedManifest : nullptr;
        const LocalChunkIndex serial = buildChunkIndex({toUpdate, manifest, stored, oldState, 1, gone}, cancel);
        const LocalChunkIndex parallel = buildChunkIndex({toUpdate, manifest, stored, oldState, 4, gone}, cancel);
        EXPECT_EQ(parallel, serial);
        return serial;
    }
};

TEST(BuildChunkIndex, ChangedSecondHalfReusesTheFirstHalf) {
    TempGameDir game;
    const std::string firstHalf = randomBytes(150000, 31);
    const std::string oldContent = firstHalf + randomBytes(150000, 32);
    const std::string newContent = firstHalf + randomBytes(170000, 33);
    writeFile("game.pak", oldContent);

    RunData run;
    const ManifestFile newEntry = entryFor("game.pak", newContent);
    const LocalChunkIndex index = run.build({&newEntry});
    UpdatePlan plan;
    planMissingChunks(plan, {&newEntry}, index, nullptr);

    std::uint64_t reused = 0;
    for (const ChunkRef& chunk : newEntry.chunks) {
        if (index.count(chunk.digest)) {
            expectIndexedBytes(index, chunk);
            reused += chunk.size;
        }
    }
    // Everything up to the last cut inside the unchanged half is found on disk.
    EXPECT_GT(reused, firstHalf.size() - smallParams.maxSize);
    EXPECT_LT(reused, firstHalf.size() + smallParams.maxSize);
    EXPECT_EQ(plan.missingBytes, newContent.size() - reused);
    EXPECT_EQ(plan.rebuildBytes, newContent.size());
    for (const ChunkRef& chunk : plan.missingChunks) EXPECT_EQ(index.count(chunk.digest), 0u);
}

TEST(BuildChunkIndex, MissingFileContributesNothingAndFirstFindStays) {
    TempGameDir game;
    const std::string shared = randomBytes(40000, 41);
    writeFile("a.bin", shared);
    writeFile("b.bin", shared);
    RunData run;
    const ManifestFile missing = entryFor("gone.bin", shared);
    const ManifestFile a = entryFor("a.bin", randomBytes(1000, 42) + shared);
    const ManifestFile b = entryFor("b.bin", shared);

    EXPECT_TRUE(run.build({&missing}).empty());

    // gone.bin's chunks are all on disk in a.bin and b.bin; the earlier file keeps them.
    const LocalChunkIndex index = run.build({&missing, &a, &b});
    UpdatePlan plan;
    planMissingChunks(plan, {&missing}, index, nullptr);
    EXPECT_TRUE(plan.missingChunks.empty());
    for (const ChunkRef& chunk : missing.chunks) {
        ASSERT_EQ(index.count(chunk.digest), 1u);
        EXPECT_EQ(index.at(chunk.digest).path, "a.bin");
        expectIndexedBytes(index, chunk);
    }
}

TEST(BuildChunkIndex, FirstFileOfTheListKeepsAChunkWhateverThreadFindsItFirst) {
    // Eleven files of the same content after one large unrelated file (read longest):
    // every thread finds the same chunks, and the first of the eleven must keep them.
    TempGameDir game;
    const std::string shared = randomBytes(60000, 71);
    std::vector<ManifestFile> entries;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "copy" + std::to_string(i) + ".bin";
        writeFile(name, i == 0 ? randomBytes(400000, 72) : shared);
        entries.push_back(entryFor(name, randomBytes(10, 73 + i)));
    }
    std::vector<const ManifestFile*> toUpdate;
    for (const auto& entry : entries) toUpdate.push_back(&entry);
    RunData run;
    const LocalChunkIndex index = run.build(toUpdate);
    const ManifestFile sharedEntry = entryFor("x", shared);
    for (const ChunkRef& chunk : sharedEntry.chunks) {
        ASSERT_EQ(index.count(chunk.digest), 1u);
        EXPECT_EQ(index.at(chunk.digest).path, "copy1.bin");
    }
}

TEST(BuildChunkIndex, TrustsAnUnchangedStampOnlyWhenEverythingAgrees) {
    // On disk: content X. The stored manifest says the file holds Y, and the remembered
    // stamp matches the file. With the shortcut the index lists Y's chunks, which proves
    // that the file was not read; otherwise it lists X's.
    TempGameDir game;
    const std::string onDisk = randomBytes(60000, 51);
    const std::string remembered = randomBytes(60000, 52);
    writeFile("data.pak", onDisk);
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    ASSERT_TRUE(statFile("data.pak", size, mtime));
    const ManifestFile storedEntry = entryFor("data.pak", remembered);
    const ManifestFile newEntry = entryFor("data.pak", randomBytes(60000, 53));

    enum Change { None, NotValid, OtherCdc, OtherMtime, OtherSize, NoStamp, StampDigestUnknown };
    struct Case {
        Change change;
        bool shortcut;
    };
    const Case cases[] = {{None, true},       {NotValid, false}, {OtherCdc, false},          {OtherMtime, false},
                          {OtherSize, false}, {NoStamp, false},  {StampDigestUnknown, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        RunData run;
        run.storedValid = c.change != NotValid;
        run.storedManifest.files = {ManifestFile{"other.pak", storedEntry.digest, 1, {}}, storedEntry};
        if (c.change == OtherCdc) run.storedManifest.cdc.maskBits = 11;
        FileStamp stamp{size, mtime, storedEntry.digest};
        if (c.change == OtherMtime) stamp.mtime += 1;
        if (c.change == OtherSize) stamp.size += 1;
        if (c.change == StampDigestUnknown) stamp.digest = sha256Hex(onDisk);
        if (c.change != NoStamp) run.oldState.files["data.pak"] = stamp;

        const LocalChunkIndex index = run.build({&newEntry});
        LocalChunkIndex expected;
        if (c.shortcut) {
            indexKnownFile(storedEntry, expected);
        } else {
            indexKnownFile(entryFor("data.pak", onDisk), expected);
        }
        EXPECT_EQ(index, expected);
    }
}

TEST(BuildChunkIndex, AfterACancelNoFileIsRead) {
    TempGameDir game;
    writeFile("a.bin", randomBytes(100000, 61));
    writeFile("b.bin", randomBytes(100000, 62));
    const ManifestFile a = entryFor("a.bin", randomBytes(10, 63));
    const ManifestFile b = entryFor("b.bin", randomBytes(10, 64));

    RunData run;
    EXPECT_GT(run.build({&a, &b}).size(), 10u);
    run.cancel = true;
    EXPECT_TRUE(run.build({&a, &b}).empty());
}

// Files the release no longer names (a move, a rename) are indexed after the files to
// rebuild, read or known from their stamp, and only when those leave a chunk unfound.
TEST(BuildChunkIndex, GoneFilesServeWhatTheFilesToRebuildLack) {
    TempGameDir dir;
    const std::string program = randomBytes(60000, 31);
    const std::string kept = randomBytes(20000, 32);
    ASSERT_TRUE(makeParentDirs("old/game.exe"));
    writeFile("old/game.exe", program);
    writeFile("kept.dat", kept);
    std::string changed = program;
    changed[30000] = static_cast<char>(~changed[30000]);
    struct Row {
        const char* name;
        bool moved;    // the release has the program at a new path (else only kept.dat, whose chunks are all there)
        bool stamped;  // old/game.exe has a stamp and a stored entry: not read
    };
    const Row rows[] = {
        {"needed, read", true, false},
        {"needed, known from its stamp", true, true},
        {"not needed", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunData run;
        run.manifest.files = {entryFor("kept.dat", kept)};
        if (row.moved) run.manifest.files.push_back(entryFor("new/game.exe", changed));
        const ManifestFile oldEntry = entryFor("old/game.exe", program);
        if (row.stamped) {
            run.storedValid = true;
            run.storedManifest.files = {oldEntry};
            std::uint64_t size = 0;
            std::int64_t mtime = 0;
            ASSERT_TRUE(statFile("old/game.exe", size, mtime));
            run.oldState.files["old/game.exe"] = FileStamp{size, mtime, oldEntry.digest};
        }
        const std::vector<std::string> gone{"old/game.exe", "missing.bin"};
        std::vector<const ManifestFile*> toUpdate;
        for (const ManifestFile& file : run.manifest.files) toUpdate.push_back(&file);
        const LocalChunkIndex index = run.build(toUpdate, &gone);
        std::size_t found = 0;
        for (const ChunkRef& chunk : oldEntry.chunks) {
            auto at = index.find(chunk.digest);
            if (at == index.end()) continue;
            ++found;
            EXPECT_EQ(at->second.path, "old/game.exe");
            expectIndexedBytes(index, chunk);
        }
        EXPECT_EQ(found, row.moved ? oldEntry.chunks.size() : 0u);
    }
}

}  // namespace
}  // namespace orv
