// The apply stage in-process: the check's findings made by hand, the chunks from sources
// injected in place of the server.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "base/digest.h"
#include "base/fs.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/local/staging_layout.h"
#include "update/run/stages.h"
#include "update/local/staged_chunks.h"
#include "update/cdc/chunker.h"
#include "update/local/chunk_index.h"
#include "update/run/plan.h"

namespace orv {
namespace {

using testing::randomBytes;
using testing::readFile;
using testing::TempGameDir;
using testing::writeFile;

const CdcParams smallChunks{256, 9, 4096};

// The server's objects in memory, shared by every remote source the run makes. A chosen
// chunk fails (as a mirror that refuses it would), and a cancel can come with the n-th
// object handed out.
struct FakeTree {
    std::map<std::string, std::string> plain;  // digest -> bytes
    std::string failing;                       // digest that no mirror delivers
    int cancelAt = -1;                         // cancel when this many objects were handed out
    Progress* progress = nullptr;
    std::atomic<int> handedOut{0};
    std::atomic<int> sourcesMade{0};
};

class FakeRemote final : public ChunkSource {
public:
    explicit FakeRemote(FakeTree& tree) : tree_(tree) {}
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool, std::string& error) override {
        auto found = tree_.plain.find(chunk.digest);
        if (found == tree_.plain.end() || chunk.digest == tree_.failing) {
            error = "o servidor respondeu 404 para " + chunk.digest.substr(0, 12);
            return false;
        }
        if (++tree_.handedOut == tree_.cancelAt && tree_.progress) tree_.progress->cancel.store(true);
        buffers.plain = found->second;
        buffers.compressed = testing::zlibCompress(found->second);
        return true;
    }

private:
    FakeTree& tree_;
};

// A release of files cut into chunks, and what the check would have found in a folder that
// holds `present` of them already (by path) and nothing else.
struct Release {
    Manifest manifest;
    std::string text;
    std::map<std::string, std::string> contents;

    void add(const std::string& path, const std::string& content) {
        ManifestFile file{path, sha256Hex(content), content.size(), {}};
        chunkBuffer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), smallChunks,
                    [&](std::uint64_t offset, const unsigned char*, std::uint32_t length) {
                        file.chunks.push_back({sha256Hex(content.substr(offset, length)), length});
                        return true;
                    });
        manifest.files.push_back(file);
        contents[path] = content;
    }

    void seal(std::uint32_t version) {
        manifest.version = version;
        manifest.cdc = smallChunks;
        text = formatManifest(manifest);
        manifest.digest = sha256Hex(text);
    }

    void serve(FakeTree& tree) const {
        for (const auto& file : manifest.files) {
            const std::string& content = contents.at(file.path);
            std::uint64_t offset = 0;
            for (const auto& chunk : file.chunks) {
                tree.plain[chunk.digest] = content.substr(offset, chunk.size);
                offset += chunk.size;
            }
        }
    }

    // Every file is to be built; chunks of files already on disk under other names are
    // found through `index`.
    ReleaseCheck check(const LocalChunkIndex& index = {}) const {
        ReleaseCheck found;
        found.manifest = manifest;
        found.manifestText = text;
        found.latest.version = manifest.version;
        found.newState.maxVersion = static_cast<std::int32_t>(manifest.version);
        for (const auto& file : found.manifest.files) found.changed.push_back(&file);
        found.chunkIndex = index;
        found.ownName = "not-a-release-file";
        return found;
    }
};

struct Applied {
    UpdateResult result;
    int sourcesMade = 0;
};

Applied apply(ReleaseCheck& check, FakeTree& tree, Progress& progress, std::int32_t buildThreads) {
    Options options;
    options.buildThreads = buildThreads;
    options.workerCount = 4;
    tree.progress = &progress;
    Applied applied;
    if (!prepareWorkspace(applied.result)) return applied;
    const UpdatePlan plan = planFrom(check);
    RemoteSourceMaker remote = [&tree] {
        ++tree.sourcesMade;
        return std::make_unique<FakeRemote>(tree);
    };
    applied.result = applyPlan(options, progress, check, plan, remote).result;
    applied.sourcesMade = tree.sourcesMade.load();
    return applied;
}

Release sampleRelease() {
    Release release;
    release.add("init.lua", randomBytes(3000, 1));
    release.add("data/a.pak", randomBytes(40000, 2));
    release.add("data/b.pak", randomBytes(25000, 3));
    release.add("bin/client.exe", randomBytes(60000, 4));
    release.seal(2);
    return release;
}

// The serial engine and the pool leave the same folder: the release and its state.
TEST(Apply, InstallsFromInjectedSourcesSeriallyAndOnThePool) {
    for (const std::int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TempGameDir game;
        const Release release = sampleRelease();
        FakeTree tree;
        release.serve(tree);
        ReleaseCheck check = release.check();
        Progress progress;
        const Applied applied = apply(check, tree, progress, threads);
        ASSERT_TRUE(applied.result.ok) << applied.result.message;
        EXPECT_EQ(applied.result.filesUpdated, 4u);
        EXPECT_GT(applied.result.downloadedBytes, 0u);
        for (const auto& [path, content] : release.contents) EXPECT_EQ(readFile(path), content) << path;
        LauncherState state;
        ASSERT_TRUE(readLauncherState(state));
        EXPECT_EQ(state.appliedDigest, release.manifest.digest);
        EXPECT_EQ(state.files.size(), 4u);
        std::vector<std::string> staged;
        ASSERT_TRUE(listFiles("launcher-data/tmp", staged));
        EXPECT_TRUE(staged.empty());
        EXPECT_FALSE(fileExists("launcher-data/applying"));
    }
}

// A chunk found in a local file never reaches a remote source.
TEST(Apply, LocalCopiesAreTakenBeforeTheServer) {
    TempGameDir game;
    Release release;
    const std::string big = randomBytes(50000, 7);
    release.add("data/moved.pak", big);
    release.seal(3);
    writeFile("old.pak", big);
    LocalChunkIndex index;
    ManifestFile old = release.manifest.files[0];
    old.path = "old.pak";
    indexKnownFile(old, index);
    FakeTree tree;  // serves nothing: any remote use fails the run
    ReleaseCheck check = release.check(index);
    Progress progress;
    const Applied applied = apply(check, tree, progress, 0);
    ASSERT_TRUE(applied.result.ok) << applied.result.message;
    EXPECT_EQ(readFile("data/moved.pak"), big);
    EXPECT_EQ(applied.result.downloadedBytes, 0u);
    EXPECT_EQ(applied.result.reusedBytes, big.size());
    EXPECT_EQ(tree.handedOut.load(), 0);
}

// A failing source or a cancel stops the run before any game file changes; what was staged
// stays for the next run, which then finishes the release from it.
TEST(Apply, AFailureOrCancelChangesNoGameFileAndTheNextRunFinishes) {
    struct Row {
        const char* name;
        bool failOne;
        int cancelAt;
        const char* message;
    };
    const Row rows[] = {
        {"a chunk no mirror has", true, -1, "Falha no download: o servidor respondeu 404 para "},
        {"cancel during the download", false, 3, "Cancelado."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempGameDir game;
        writeFile("init.lua", "player's old file");
        const Release release = sampleRelease();
        FakeTree tree;
        release.serve(tree);
        if (row.failOne) tree.failing = release.manifest.files[2].chunks[1].digest;
        tree.cancelAt = row.cancelAt;
        for (const std::int32_t threads : {1, 4}) {
            SCOPED_TRACE(threads);
            ReleaseCheck check = release.check();
            Progress progress;
            const Applied failed = apply(check, tree, progress, threads);
            EXPECT_FALSE(failed.result.ok);
            EXPECT_EQ(failed.result.message.rfind(row.message, 0), 0u) << failed.result.message;
            EXPECT_EQ(readFile("init.lua"), "player's old file");
            for (const char* path : {"data/a.pak", "data/b.pak", "bin/client.exe"}) EXPECT_FALSE(fileExists(path));
            EXPECT_FALSE(fileExists("launcher-data/state.txt"));
            tree.handedOut = 0;
        }
        tree.failing.clear();
        tree.cancelAt = -1;
        const int before = tree.handedOut.load();
        ReleaseCheck check = release.check();
        check.interrupted = true;
        // What the failed runs staged is found by name, as the check lists the folders.
        listStagedNames(check.stagedNames);
        EXPECT_FALSE(check.stagedNames.empty());
        Progress progress;
        const Applied finished = apply(check, tree, progress, 0);
        ASSERT_TRUE(finished.result.ok) << finished.result.message;
        for (const auto& [path, content] : release.contents) EXPECT_EQ(readFile(path), content) << path;
        std::size_t chunks = 0;
        for (const auto& file : release.manifest.files) chunks += file.chunks.size();
        EXPECT_LT(static_cast<std::size_t>(tree.handedOut.load() - before), chunks);
    }
}

// A staged copy that is damaged is fetched again from the next source, never built in.
TEST(Apply, DamagedStagedCopyIsFetchedAgain) {
    TempGameDir game;
    const Release release = sampleRelease();
    FakeTree tree;
    release.serve(tree);
    ASSERT_TRUE(makeDir("launcher-data") && makeDir("launcher-data/tmp"));
    const ChunkRef& damaged = release.manifest.files[1].chunks[0];
    std::string wrong = tree.plain.at(damaged.digest);
    wrong[0] ^= 1;
    ASSERT_TRUE(writeStagedObject(stagedChunkPath(damaged), testing::zlibCompress(wrong)));
    ReleaseCheck check = release.check();
    check.stagedNames.insert(damaged.digest);
    Progress progress;
    const Applied applied = apply(check, tree, progress, 0);
    ASSERT_TRUE(applied.result.ok) << applied.result.message;
    EXPECT_EQ(readFile("data/a.pak"), release.contents.at("data/a.pak"));
}

}  // namespace
}  // namespace orv
