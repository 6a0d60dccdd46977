// Deltas in the check, the plan and the apply, in-process: two releases of an exe-like file
// changed in scattered places, deltas made here with the encoder, and a fake tree that
// serves chunk objects, delta objects and indexes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "base/digest.h"
#include "base/fs.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/source/delta_source.h"
#include "update/local/staging_layout.h"
#include "update/run/stages.h"
#include "update/format/objects.h"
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

// The tree in memory: chunk objects by digest, other objects (deltas, indexes) by path.
// The delta index as the check looks for it: against the stored manifest, when it is the
// folder's older release.
void lookForIndex(ChunkSource& tree, ReleaseCheck& check) {
    const std::string base = check.stored == StoredCopy::Older ? check.storedManifest.digest : std::string();
    FoundDeltaIndex found =
        findDeltaIndex(tree, {check.manifestText, base, check.changed, check.chunkIndex, check.stagedNames});
    check.deltaIndex = std::move(found.index);
    check.deltaIndexBytes = found.bytes;
}

struct FakeTree {
    std::map<std::string, std::string> plain;
    std::map<std::string, std::string> files;
    Progress* progress = nullptr;
    bool cancelAfterDelta = false;  // cancel the job once a delta object was handed out
    std::atomic<int> chunkFetches{0};
    std::atomic<int> objectFetches{0};
    std::atomic<int> indexFetches{0};
};

class FakeRemote final : public ChunkSource {
public:
    explicit FakeRemote(FakeTree& tree) : tree_(tree) {}
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool, std::string& error) override {
        auto found = tree_.plain.find(chunk.digest);
        if (found == tree_.plain.end()) {
            error = "o servidor respondeu 404 para " + chunk.digest.substr(0, 12);
            return false;
        }
        ++tree_.chunkFetches;
        buffers.plain = found->second;
        buffers.compressed = testing::zlibCompress(found->second);
        return true;
    }
    // As a connection does: a body beyond the limit is refused, whatever it holds.
    bool fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                     std::string& error) override {
        ++(path.rfind("deltas/", 0) == 0 && path.find('/', 7) == std::string::npos ? tree_.indexFetches
                                                                                   : tree_.objectFetches);
        auto found = tree_.files.find(path);
        if (found == tree_.files.end()) {
            error = "o servidor respondeu 404";
            return false;
        }
        if (found->second.size() > limit) {
            error = "resposta grande demais";
            return false;
        }
        body = found->second;
        if (!accept(body, error)) return false;
        if (tree_.cancelAfterDelta && tree_.progress) tree_.progress->cancel.store(true);
        return true;
    }

private:
    FakeTree& tree_;
};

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
    void seal(std::uint32_t version, const std::string& extraLines = "") {
        manifest.version = version;
        manifest.cdc = smallChunks;
        text = formatManifest(manifest) + extraLines;
        manifest.digest = sha256Hex(text);
    }
    void serve(FakeTree& tree) const {
        for (const auto& file : manifest.files) {
            std::uint64_t offset = 0;
            for (const auto& chunk : file.chunks) {
                tree.plain[chunk.digest] = contents.at(file.path).substr(offset, chunk.size);
                offset += chunk.size;
            }
        }
    }
    const ManifestFile& file(const std::string& path) const {
        for (const auto& entry : manifest.files) {
            if (entry.path == path) return entry;
        }
        ADD_FAILURE() << path;
        return manifest.files.front();
    }
};

const std::string exePath = "bin/game.exe";

// A recompiled program: the same size, a byte changed every 700 bytes, so that nearly every
// chunk is new.
std::string recompiled(std::string exe) {
    for (std::size_t at = 350; at < exe.size(); at += 700) exe[at] = static_cast<char>(exe[at] ^ 0x5a);
    return exe;
}

struct Upgrade {
    Release from;
    Release to;
    DeltaIndex index;
    std::map<std::string, std::string> deltaObjects;  // path -> body
    std::map<std::string, std::string> deltaTargets;  // delta digest -> the plain bytes it rebuilds

    std::uint64_t deltaBytes() const {
        std::uint64_t total = 0;
        for (const auto& delta : index.deltas) total += delta.size;
        return total;
    }
};

// Deltas for the new chunks of the exe, in runs of at most `runBytes`, each against the
// whole old exe. `corrupt` may change the bytes a delta is made to rebuild (its description
// still names the real chunks).
Upgrade makeUpgrade(std::size_t runBytes = 12000,
                    const std::function<void(std::string&)>& corrupt = std::function<void(std::string&)>()) {
    Upgrade up;
    const std::string oldExe = randomBytes(90000, 11);
    up.from.add("data/a.pak", randomBytes(20000, 12));
    up.from.add(exePath, oldExe);
    up.from.seal(1);
    up.to.add("data/a.pak", up.from.contents.at("data/a.pak"));
    up.to.add(exePath, recompiled(oldExe));
    up.to.add("new.txt", randomBytes(3000, 13));

    const ManifestFile& oldFile = up.from.file(exePath);
    const ManifestFile& newFile = up.to.file(exePath);
    const std::string& newExe = up.to.contents.at(exePath);
    std::map<std::string, bool> old;
    for (const auto& chunk : oldFile.chunks) old[chunk.digest] = true;
    DeltaEncoder encoder(3);
    DeltaDescription run;
    std::uint64_t runStart = 0;
    std::uint64_t offset = 0;
    auto close = [&] {
        if (run.targets.empty()) return;
        std::string target = newExe.substr(runStart, run.targetSize());
        if (corrupt) corrupt(target);
        std::string delta;
        std::string error;
        ASSERT_TRUE(encoder.encode(oldExe, target, delta, error)) << error;
        run.digest = sha256Hex(delta);
        run.size = delta.size();
        run.bases = oldFile.chunks;
        up.deltaObjects[deltaObjectPath(run)] = delta;
        up.deltaTargets[run.digest] = target;
        up.index.deltas.push_back(run);
        run = DeltaDescription();
    };
    for (const auto& chunk : newFile.chunks) {
        if (old.count(chunk.digest) || run.targetSize() + chunk.size > runBytes) close();
        if (!old.count(chunk.digest)) {
            if (run.targets.empty()) runStart = offset;
            run.targets.push_back(chunk);
        }
        offset += chunk.size;
    }
    close();
    const std::string indexText = formatDeltaIndex(up.index);
    up.index.digest = sha256Hex(indexText);
    const DeltaIndexRef ref{up.index.digest, indexText.size(), up.from.manifest.digest};
    up.to.seal(2, formatDeltaIndexRef(ref));
    return up;
}

// What the check finds in a folder that holds `from` with its stored manifest, and the
// tree that serves `to` with its deltas and index.
struct Scene {
    Upgrade up;
    FakeTree tree;

    explicit Scene(Upgrade upgrade) : up(std::move(upgrade)) {
        up.to.serve(tree);
        tree.files = up.deltaObjects;
        const std::string indexText = formatDeltaIndex(up.index);
        tree.files["deltas/" + up.index.digest] = testing::zlibCompress(indexText);
        for (const auto& [path, content] : up.from.contents) {
            EXPECT_TRUE(makeParentDirs(path));
            writeFile(path, content);
        }
    }

    ReleaseCheck check(bool withIndex = true) {
        ReleaseCheck found;
        found.manifest = up.to.manifest;
        found.manifestText = up.to.text;
        found.latest.version = up.to.manifest.version;
        found.stored = StoredCopy::Older;
        found.storedManifest = up.from.manifest;
        found.oldState.appliedVersion = 1;
        found.newState.maxVersion = 2;
        found.ownName = "not-a-release-file";
        for (const auto& file : found.manifest.files) {
            if (file.path != "data/a.pak") found.changed.push_back(&file);
        }
        indexKnownFile(up.from.file(exePath), found.chunkIndex);
        listStagedNames(found.stagedNames);
        if (withIndex) {
            FakeRemote remote(tree);
            lookForIndex(remote, found);
        }
        return found;
    }
};

struct Applied {
    UpdateResult result;
    UpdatePlan plan;
};

// What the builds may take from memory; 0: every rebuilt chunk is staged.
const std::uint64_t inMemory = Options().rebuiltMemoryBytes;
const std::uint64_t allStaged = 0;

Applied apply(Scene& scene, ReleaseCheck& check, Progress& progress, std::int32_t buildThreads = 4,
              const std::function<void()>& afterPlan = std::function<void()>(), std::uint64_t rebuilt = inMemory) {
    Options options;
    options.buildThreads = buildThreads;
    options.rebuiltMemoryBytes = rebuilt;
    options.workerCount = 4;
    scene.tree.progress = &progress;
    Applied applied;
    if (!prepareWorkspace(applied.result)) return applied;
    applied.plan = planFrom(check);
    if (afterPlan) afterPlan();
    RemoteSourceMaker remote = [&scene] { return std::make_unique<FakeRemote>(scene.tree); };
    applied.result = applyPlan(options, progress, check, applied.plan, remote).result;
    return applied;
}

void expectRelease(const Release& release) {
    for (const auto& [path, content] : release.contents) EXPECT_EQ(readFile(path), content) << path;
}

std::size_t newChunks(const Release& release, const std::string& path) { return release.file(path).chunks.size(); }

// The plan counts what comes: every delta object, and the chunks no delta rebuilds (the new
// file's), each once; the run downloads just that and builds the release.
TEST(DeltaApply, PlanCountsDeltasAndTheRunDownloadsThem) {
    struct Way {
        std::int32_t threads;
        std::uint64_t rebuilt;
    };
    for (const Way way : {Way{1, inMemory}, Way{4, inMemory}, Way{4, allStaged}}) {
        SCOPED_TRACE(::testing::Message() << way.threads << " threads, " << way.rebuilt << " bytes in memory");
        TempGameDir game;
        Scene scene(makeUpgrade());
        const Upgrade& up = scene.up;
        ASSERT_GE(up.index.deltas.size(), 3u);
        ReleaseCheck check = scene.check();
        EXPECT_EQ(scene.tree.indexFetches.load(), 1);
        ASSERT_EQ(check.deltaIndex.deltas.size(), up.index.deltas.size());

        Progress progress;
        const Applied applied = apply(scene, check, progress, way.threads, {}, way.rebuilt);
        ASSERT_TRUE(applied.result.ok) << applied.result.message;
        expectRelease(up.to);

        const UpdatePlan& plan = applied.plan;
        const ManifestFile& newTxt = up.to.file("new.txt");
        EXPECT_EQ(plan.deltas.size(), up.index.deltas.size());
        EXPECT_EQ(plan.deltaObjects, up.index.deltas.size());
        EXPECT_EQ(plan.deltaBytes, up.deltaBytes());
        EXPECT_EQ(plan.downloadObjects, up.index.deltas.size() + newTxt.chunks.size());
        EXPECT_EQ(plan.downloadBytes, up.deltaBytes() + newTxt.size);
        std::uint64_t costs = 0;
        for (const PlannedChunk& chunk : plan.chunks) costs += chunk.cost;
        EXPECT_EQ(costs, plan.downloadBytes);
        EXPECT_EQ(downloadStageTotal(plan), up.deltaBytes() + newTxt.size);

        EXPECT_EQ(scene.tree.objectFetches.load(), static_cast<int>(up.index.deltas.size()));
        EXPECT_EQ(scene.tree.chunkFetches.load(), static_cast<int>(newTxt.chunks.size()));
        EXPECT_LT(applied.result.downloadedBytes, up.to.contents.at(exePath).size() / 4);
        std::vector<std::string> staged;
        ASSERT_TRUE(listFiles("launcher-data/tmp", staged));
        EXPECT_TRUE(staged.empty());
    }
}

// Whatever goes wrong with a delta, the run takes the full objects of its chunks and builds
// the right files; it is not a failure.
TEST(DeltaApply, EveryDeltaFailureFallsBackToTheFullObjects) {
    struct Row {
        const char* name;
        std::function<void(Scene&)> serve;  // changes the tree before the run
        std::function<void()> afterPlan;    // changes the folder once the plan is made
        std::function<void(std::string&)> corrupt;
    };
    const auto firstDelta = [](Scene& scene) -> std::string& {
        return scene.tree.files.at(scene.up.deltaObjects.begin()->first);
    };
    const Row rows[] = {
        {"delta missing", [](Scene& scene) { scene.tree.files.erase(scene.up.deltaObjects.begin()->first); }, {}, {}},
        {"delta damaged", [&](Scene& scene) { firstDelta(scene)[firstDelta(scene).size() / 2] ^= 1; }, {}, {}},
        {"delta larger than stated", [&](Scene& scene) { firstDelta(scene) += std::string(5000, 'x'); }, {}, {}},
        {"delta cut short", [&](Scene& scene) { firstDelta(scene).pop_back(); }, {}, {}},
        {"base changed on disk",
         {},
         [] {
             std::string exe = readFile(exePath);
             exe[10] ^= 1;
             writeFile(exePath, exe);
         },
         {}},
        {"base absent", {}, [] { ASSERT_TRUE(deleteFile(exePath)); }, {}},
        {"delta rebuilds other bytes", {}, {}, [](std::string& target) { target[target.size() / 3] ^= 1; }},
    };
    for (const Row& row : rows) {
        for (const std::uint64_t rebuilt : {inMemory, allStaged}) {
            SCOPED_TRACE(::testing::Message() << row.name << ", " << rebuilt << " bytes in memory");
            TempGameDir game;
            Scene scene(makeUpgrade(12000, row.corrupt));
            if (row.serve) row.serve(scene);
            ReleaseCheck check = scene.check();
            ASSERT_FALSE(check.deltaIndex.deltas.empty());
            Progress progress;
            const Applied applied = apply(scene, check, progress, 4, row.afterPlan, rebuilt);
            ASSERT_TRUE(applied.result.ok) << applied.result.message;
            expectRelease(scene.up.to);
            // Some chunks of the exe came whole: those of the failed delta(s).
            EXPECT_GT(scene.tree.chunkFetches.load(), static_cast<int>(newChunks(scene.up.to, "new.txt")));
            EXPECT_LE(progress.doneBytes.load(), progress.totalBytes.load());
        }
    }
}

// A run cut short after a delta object came leaves its staged copy; the next run's plan
// counts it as here, and the run takes it instead of downloading it again. A damaged staged
// copy is fetched again.
TEST(DeltaApply, AStagedDeltaIsReusedAfterAnInterruptedRun) {
    for (const bool damage : {false, true}) {
        SCOPED_TRACE(damage);
        TempGameDir game;
        Scene scene(makeUpgrade());
        {
            ReleaseCheck check = scene.check();
            scene.tree.cancelAfterDelta = true;
            Progress progress;
            const Applied cut = apply(scene, check, progress, 1);
            EXPECT_FALSE(cut.result.ok);
            EXPECT_EQ(cut.result.message, "Cancelado.");
        }
        scene.tree.cancelAfterDelta = false;
        const int fetchedBefore = scene.tree.objectFetches.load();
        // (The one with the most chunks: the run may have staged all chunks of a short one.)
        std::string stagedDelta;
        std::size_t most = 0;
        for (const auto& delta : scene.up.index.deltas) {
            if (!fileExists(stagedDeltaPath(delta.digest)) || delta.targets.size() <= most) continue;
            stagedDelta = delta.digest;
            most = delta.targets.size();
        }
        ASSERT_FALSE(stagedDelta.empty());
        if (damage) writeFile(stagedDeltaPath(stagedDelta), "not the delta");

        ReleaseCheck check = scene.check();
        check.interrupted = true;
        Progress progress;
        const Applied finished = apply(scene, check, progress);
        ASSERT_TRUE(finished.result.ok) << finished.result.message;
        expectRelease(scene.up.to);
        const PlannedDelta* reused = nullptr;
        for (const auto& planned : finished.plan.deltas) {
            if (planned.delta.digest == stagedDelta) reused = &planned;
        }
        ASSERT_NE(reused, nullptr);
        EXPECT_TRUE(reused->staged);
        EXPECT_EQ(reused->cost, 0u);
        const int fetched = scene.tree.objectFetches.load() - fetchedBefore;
        EXPECT_EQ(fetched, static_cast<int>(finished.plan.deltaObjects) + (damage ? 1 : 0));
        EXPECT_LT(finished.plan.deltaObjects, finished.plan.deltas.size());
    }
}

// The index is fetched only when chunks must come from the server and the manifest names
// one against the stored release; any failure leaves the plan as it is without deltas.
TEST(DeltaCheck, TheIndexIsFetchedOnlyWhenItCanServe) {
    struct Row {
        const char* name;
        std::function<void(Scene&, ReleaseCheck&)> change;
        int indexFetches;
        bool deltas;
    };
    auto indexBody = [](Scene& scene) -> std::string& { return scene.tree.files["deltas/" + scene.up.index.digest]; };
    const Row rows[] = {
        {"usable", {}, 1, true},
        {"index missing",
         [&](Scene& scene, ReleaseCheck&) { scene.tree.files.erase("deltas/" + scene.up.index.digest); }, 1, false},
        {"index damaged",
         [&](Scene& scene, ReleaseCheck&) { indexBody(scene) = testing::zlibCompress("ORVDELTA 1\nD x 1\n"); }, 1,
         false},
        {"no deltas line (an older tree)",
         [](Scene& scene, ReleaseCheck& check) {
             scene.up.to.seal(2);
             check.manifestText = scene.up.to.text;
         },
         0, false},
        {"index against another release",
         [](Scene&, ReleaseCheck& check) { check.storedManifest.digest = std::string(64, 'a'); }, 0, false},
        {"no stored manifest", [](Scene&, ReleaseCheck& check) { check.stored = StoredCopy::None; }, 0, false},
        {"every chunk on disk",
         [](Scene& scene, ReleaseCheck& check) {
             for (const auto& file : scene.up.to.manifest.files) indexKnownFile(file, check.chunkIndex);
         },
         0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempGameDir game;
        Scene scene(makeUpgrade());
        ReleaseCheck check = scene.check(false);
        if (row.change) row.change(scene, check);
        FakeRemote remote(scene.tree);
        lookForIndex(remote, check);
        EXPECT_EQ(scene.tree.indexFetches.load(), row.indexFetches);
        EXPECT_EQ(!check.deltaIndex.deltas.empty(), row.deltas);

        const UpdatePlan plan = planFrom(check);
        UpdatePlan plain;
        planMissingChunks(plain, check.changed, check.chunkIndex, &check.stagedNames);
        if (!row.deltas) {
            EXPECT_TRUE(plan.deltas.empty());
            EXPECT_EQ(plan.missingFrom, plain.missingFrom);
            EXPECT_EQ(plan.downloadBytes, plain.downloadBytes);
            EXPECT_EQ(plan.downloadObjects, plain.downloadObjects);
            EXPECT_TRUE(plan.missingWeight.empty());
        } else {
            EXPECT_LT(plan.downloadBytes, plain.downloadBytes);
        }
    }
}

// A delta is taken only where it is cheaper than the chunks it spares and its whole base is
// on disk; a chunk some other source gives (a staged copy) is never taken from a delta.
TEST(DeltaPlan, TakesADeltaOnlyWhereItPays) {
    TempGameDir game;
    Scene scene(makeUpgrade());
    ReleaseCheck base = scene.check();
    const DeltaDescription& first = base.deltaIndex.deltas.front();
    struct Row {
        const char* name;
        std::function<void(ReleaseCheck&)> change;
        bool takesFirst;
        bool takesOthers;  // every delta here has the whole old exe for its base
    };
    const Row rows[] = {
        {"as published", {}, true, true},
        {"object as large as its chunks",
         [](ReleaseCheck& check) {
             check.deltaIndex.deltas.front().size = check.deltaIndex.deltas.front().targetSize();
         },
         false, true},
        {"a base chunk not on disk", [&](ReleaseCheck& check) { check.chunkIndex.erase(first.bases[3].digest); }, false,
         false},
        {"a base chunk of another size on disk",
         [&](ReleaseCheck& check) { check.chunkIndex[first.bases[0].digest].size += 1; }, false, false},
        {"every chunk it rebuilds staged",
         [&](ReleaseCheck& check) {
             for (const auto& target : first.targets) check.stagedNames.insert(target.digest);
         },
         false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReleaseCheck check = scene.check(false);
        check.deltaIndex = base.deltaIndex;
        if (row.change) row.change(check);
        const UpdatePlan plan = planFrom(check);
        bool taken = false;
        for (const auto& planned : plan.deltas) taken = taken || planned.delta.digest == first.digest;
        EXPECT_EQ(taken, row.takesFirst);
        const std::size_t all = base.deltaIndex.deltas.size();
        EXPECT_EQ(plan.deltas.size(), row.takesOthers ? all - (row.takesFirst ? 0 : 1) : 0u);
        for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) {
            if (check.stagedNames.count(plan.missingChunks[i].digest)) {
                EXPECT_EQ(plan.missingFrom[i], SourceKind::Staged);
            }
        }
    }
}

// The source decodes once per delta, hands out each chunk it rebuilds, and holds only the
// rebuilt run (and room for one staged chunk) of the budget between chunks; nothing once
// the run is done, or after a failed rebuild.
TEST(DeltaSource, DecodesOncePerRunWithinTheBudget) {
    TempGameDir game;
    Scene scene(makeUpgrade(30000));
    ReleaseCheck check = scene.check();
    const UpdatePlan plan = planFrom(check);
    ASSERT_GE(plan.deltas.size(), 2u);
    MemoryBudget budget(64ull << 20);
    Progress progress;
    DeltaRuns runs(plan.deltas, plan.missingChunks, check.chunkIndex, budget, progress);
    FakeRemote remote(scene.tree);
    DeltaSource source(runs, &remote);
    MemoryBudget unbounded(UINT64_MAX);
    ChunkBuffers buffers(unbounded, 2);
    const PlannedDelta& planned = plan.deltas.front();
    EXPECT_EQ(runs.ledAt(planned.positions.front()), &planned);
    if (planned.positions.size() > 1) {
        EXPECT_EQ(runs.ledAt(planned.positions[1]), nullptr);
    }
    ASSERT_TRUE(source.rebuild(planned));
    std::uint64_t largest = 0;
    for (const auto& chunk : planned.delta.targets) largest = std::max(largest, chunk.size);
    for (std::uint32_t position : planned.positions) {
        const ChunkRef& chunk = plan.missingChunks[position];
        buffers.prepare(chunk.size);
        std::string error;
        ASSERT_TRUE(source.obtain(chunk, buffers, false, error));
        EXPECT_EQ(sha256Hex(buffers.plain), chunk.digest);
        const std::string* stream = source.stagedStream(chunk);
        ASSERT_NE(stream, nullptr);
        std::string staged;
        ASSERT_TRUE(inflateExact(*stream, chunk.size, staged));
        EXPECT_EQ(staged, buffers.plain);
        // The run's target and staged chunk, and the base buffer kept for the next delta.
        EXPECT_EQ(budget.held(), planned.delta.targetSize() + compressedSizeLimit(largest) + planned.delta.baseSize());
    }
    EXPECT_EQ(scene.tree.objectFetches.load(), 1);
    // A chunk of another delta, or of none, is not this run's.
    std::string error;
    EXPECT_FALSE(source.obtain(plan.missingChunks[plan.deltas[1].positions.front()], buffers, false, error));
    EXPECT_EQ(source.stagedStream(scene.up.to.file("new.txt").chunks[0]), nullptr);
    source.finishRun();
    EXPECT_EQ(budget.held(), planned.delta.baseSize());
    source.letGo();
    EXPECT_EQ(budget.held(), 0u);

    // Back to back, the kept base buffer stands in for the next delta's base, counted once;
    // a delta that fails gives it back with the rest.
    ASSERT_TRUE(source.rebuild(planned));
    source.finishRun();
    ASSERT_TRUE(source.rebuild(planned));
    EXPECT_EQ(budget.held(), planned.delta.targetSize() + compressedSizeLimit(largest) + planned.delta.baseSize());
    source.finishRun();
    scene.tree.files.erase(deltaObjectPath(plan.deltas[1].delta));
    EXPECT_FALSE(source.rebuild(plan.deltas[1]));
    EXPECT_EQ(budget.held(), 0u);
}

// The source never hands out a bad chunk: a bad rebuild either fails (nothing of the
// budget or the decodes stays held), or the chunk it rebuilt wrong is refused wherever it
// is handed out one by one (staged, or obtained with its digest checked). Handed to the
// builds in memory it is checked there (DeltaApply.EveryDeltaFailureFallsBackToTheFullObjects).
TEST(DeltaSource, NeverHandsOutABadChunk) {
    struct Row {
        const char* name;
        std::function<void(std::string&)> corrupt;                // the bytes the delta is made to rebuild
        std::function<void(Scene&, const PlannedDelta&)> change;  // the tree or the folder after the plan
    };
    const Row rows[] = {
        {"rebuilds other bytes", [](std::string& target) { target[target.size() / 2] ^= 1; }, {}},
        {"object damaged",
         {},
         [](Scene& scene, const PlannedDelta& planned) {
             scene.tree.files.at(deltaObjectPath(planned.delta))[40] ^= 1;
         }},
        // Every byte: the base is not hashed, and a byte the delta never reads may change
        // without harm (what it rebuilds is still checked).
        {"base changed",
         {},
         [](Scene&, const PlannedDelta&) {
             std::string exe = readFile(exePath);
             for (char& byte : exe) byte ^= 0x5a;
             writeFile(exePath, exe);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempGameDir game;
        Scene scene(makeUpgrade(12000, row.corrupt));
        ReleaseCheck check = scene.check();
        const UpdatePlan plan = planFrom(check);
        ASSERT_FALSE(plan.deltas.empty());
        const PlannedDelta& planned = plan.deltas.front();
        if (row.change) row.change(scene, planned);
        MemoryBudget budget(64ull << 20);
        Progress progress;
        DeltaRuns runs(plan.deltas, plan.missingChunks, check.chunkIndex, budget, progress);
        FakeRemote remote(scene.tree);
        DeltaSource source(runs, &remote);
        const bool rebuilt = source.rebuild(planned);
        if (!rebuilt) {
            EXPECT_EQ(budget.held(), 0u);
        }
        MemoryBudget unbounded(UINT64_MAX);
        ChunkBuffers buffers(unbounded, 2);
        std::size_t refused = 0;
        for (std::uint32_t position : planned.positions) {
            const ChunkRef& chunk = plan.missingChunks[position];
            const std::string* stream = source.stagedStream(chunk);
            buffers.prepare(chunk.size);
            std::string error;
            const bool obtained = source.obtain(chunk, buffers, true, error);
            EXPECT_EQ(obtained, stream != nullptr);
            if (!stream) {
                ++refused;
                continue;
            }
            std::string plain;
            ASSERT_TRUE(inflateExact(*stream, chunk.size, plain));
            EXPECT_EQ(sha256Hex(plain), chunk.digest);
            EXPECT_EQ(buffers.plain, plain);
        }
        EXPECT_GT(refused, 0u);
        source.finishRun();
        // At most the base buffer stays, for a next delta.
        EXPECT_LE(budget.held(), planned.delta.baseSize());
        source.letGo();
        EXPECT_EQ(budget.held(), 0u);
        // Every place among the decodes is free again (a source that still held one would
        // make this wait for ever).
        for (unsigned i = 0; i < maxConcurrentDecodes; ++i) runs.takeDecode();
        for (unsigned i = 0; i < maxConcurrentDecodes; ++i) runs.giveDecode();
        // Only a delta made to rebuild other bytes decodes at all.
        if (rebuilt) {
            EXPECT_STREQ(row.name, "rebuilds other bytes");
        }
    }
}

TEST(DeltaSource, StoredZlibReadsBackForAnyLength) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{200001}}) {
        SCOPED_TRACE(size);
        const std::string plain = randomBytes(size, 5);
        std::string stream;
        storedZlib(plain, stream);
        EXPECT_LE(stream.size(), compressedSizeLimit(size));
        std::string back;
        ASSERT_TRUE(inflateExact(stream, size, back));
        EXPECT_EQ(back, plain);
    }
}

}  // namespace
}  // namespace orv
