// Release packs in the check, the plan and the apply, in-process: releases cut into small
// chunks, packs made here with the writer, chunk objects and the pack index from a fake
// tree, and the packs from a peer on 127.0.0.1 that serves byte ranges (or ignores them,
// or answers them with wrong bytes).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "net/rate_limiter.h"
#include "testing/routed_server.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/cdc/chunker.h"
#include "update/format/pack_codec.h"
#include "update/format/pack_fixture.h"
#include "update/local/chunk_index.h"
#include "update/local/staged_chunks.h"
#include "update/local/staging_layout.h"
#include "update/remote/mirror_fetch.h"
#include "update/run/pack_download.h"
#include "update/run/plan.h"
#include "update/run/stages.h"

namespace orv {
namespace {

using testing::Ranges;
using testing::readFile;
using testing::TempGameDir;
using testing::writeFile;

const CdcParams smallChunks{256, 10, 4096};

// Chunk objects by digest and other documents (the pack index) by path.
struct FakeTree {
    std::map<std::string, std::string> plain;
    std::map<std::string, std::string> files;
    std::atomic<int> chunkFetches{0};
    std::atomic<int> indexFetches{0};
    // Pack runs being fetched, the most at once, and when objects came and runs ended.
    std::atomic<int> runsInFlight{0};
    std::atomic<int> mostRunsAtOnce{0};
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> objectTimes, runEnds;
};

// Chunk objects and documents from the fake tree; pack ranges from the peer, through the
// mirrors' own fetcher.
class FakeRemote final : public ChunkSource {
public:
    explicit FakeRemote(FakeTree& tree, const MirrorSet* mirrors = nullptr)
        : tree_(tree), mirrors_(mirrors ? std::make_unique<MirrorFetcher>(*mirrors) : nullptr) {}
    Attempt fetchRange(RangeAsk& ask, ObjectRetry& retry) override {
        const int now = ++tree_.runsInFlight;
        for (int most = tree_.mostRunsAtOnce.load();
             now > most && !tree_.mostRunsAtOnce.compare_exchange_weak(most, now);) {
        }
        const Attempt outcome = mirrors_ ? mirrors_->fetchRange(ask, retry) : ChunkSource::fetchRange(ask, retry);
        --tree_.runsInFlight;
        std::lock_guard<std::mutex> guard(tree_.lock);
        tree_.runEnds.push_back(std::chrono::steady_clock::now());
        return outcome;
    }
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool, std::string& error) override {
        auto found = tree_.plain.find(chunk.digest);
        if (found == tree_.plain.end()) {
            error = "o servidor respondeu 404 para " + chunk.digest.substr(0, 12);
            return false;
        }
        ++tree_.chunkFetches;
        {
            std::lock_guard<std::mutex> guard(tree_.lock);
            tree_.objectTimes.push_back(std::chrono::steady_clock::now());
        }
        buffers.plain = found->second;
        buffers.compressed = testing::zlibCompress(found->second);
        return true;
    }
    bool fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                     std::string& error) override {
        ++tree_.indexFetches;
        auto found = tree_.files.find(path);
        if (found == tree_.files.end() || found->second.size() > limit) {
            error = "o servidor respondeu 404";
            return false;
        }
        body = found->second;
        return accept(body, error);
    }

private:
    FakeTree& tree_;
    std::unique_ptr<MirrorFetcher> mirrors_;
};

// A release of files that compress like programs, its packs and its pack index.
struct Release {
    Manifest manifest;
    std::string text;
    std::map<std::string, std::string> contents;
    PackIndex index;
    std::map<std::string, std::string> packs;  // path in the tree -> bytes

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
    std::string chunkBytes(const ChunkRef& wanted) const {
        for (const auto& file : manifest.files) {
            std::uint64_t offset = 0;
            for (const auto& chunk : file.chunks) {
                if (chunk.digest == wanted.digest) return contents.at(file.path).substr(offset, chunk.size);
                offset += chunk.size;
            }
        }
        ADD_FAILURE() << wanted.digest;
        return {};
    }
    // Packs of 16 KiB frames; `lie` may change the index (it must still parse) before it is
    // named by the manifest.
    void seal(std::uint32_t version, std::uint64_t packTarget = 48 << 10,
              const std::function<void(PackIndex&)>& lie = std::function<void(PackIndex&)>()) {
        manifest.version = version;
        manifest.cdc = smallChunks;
        PackWriterSettings settings;
        settings.framePlainTarget = 16 << 10;
        settings.packTarget = packTarget;
        settings.frame.level = 3;
        PackWriter writer(settings, [&](const PackFile& pack, std::string_view bytes, std::string&) {
            packs[packPath(pack)] = std::string(bytes);
            return true;
        });
        std::string error;
        const std::vector<ChunkRef> distinct = distinctChunks(manifest);
        for (const ChunkRef& chunk : distinct) ASSERT_TRUE(writer.add(chunk, chunkBytes(chunk), error)) << error;
        ASSERT_TRUE(writer.finish(index, error)) << error;
        if (lie) lie(index);
        std::string indexText = formatPackIndex(index);
        index.digest = sha256Hex(indexText);
        PackIndex reread;
        ASSERT_TRUE(parsePackIndex(indexText, distinct, reread, error)) << error;
        packIndexBody = testing::zlibCompress(indexText);
        text = formatManifest(manifest) + formatPackIndexRef({index.digest, indexText.size()});
        manifest.digest = sha256Hex(text);
    }
    std::string packIndexBody;

    const ManifestFile& file(const std::string& path) const {
        for (const auto& entry : manifest.files) {
            if (entry.path == path) return entry;
        }
        ADD_FAILURE() << path;
        return manifest.files.front();
    }
};

std::string programBytes(std::size_t size, std::uint64_t seed) { return testing::packChunkBytes(size, seed); }

// Three files of about 60 KiB; `changedAt` bytes of the second altered from the first release.
Release makeRelease(std::uint32_t version, const std::vector<std::size_t>& changedAt = {},
                    std::uint64_t packTarget = 48 << 10,
                    const std::function<void(PackIndex&)>& lie = std::function<void(PackIndex&)>(),
                    std::size_t exeChangedAt = 0) {
    Release release;
    std::string exe = programBytes(70000, 1);
    if (exeChangedAt != 0) exe[exeChangedAt] = static_cast<char>(exe[exeChangedAt] ^ 0x5a);
    release.add("bin/game.exe", exe);
    std::string data = programBytes(60000, 2);
    for (std::size_t at : changedAt) data[at] = static_cast<char>(data[at] ^ 0x5a);
    release.add("data/a.pak", data);
    release.add("data/b.pak", programBytes(50000, 3));
    release.seal(version, packTarget, lie);
    return release;
}

struct Scene {
    Release release;
    FakeTree tree;
    testing::RoutedServer server;
    MirrorSet mirrors;
    std::unique_ptr<RateLimiter> limiter;

    explicit Scene(Release served, Ranges ranges = Ranges::Honoured) : release(std::move(served)) {
        for (const auto& file : release.manifest.files) {
            for (const auto& chunk : file.chunks) tree.plain[chunk.digest] = release.chunkBytes(chunk);
        }
        tree.files["packs/" + release.index.digest] = release.packIndexBody;
        for (const auto& [path, bytes] : release.packs) server.file(path, bytes, ranges);
        BaseUrl url;
        EXPECT_TRUE(parseBaseUrl(server.url(), url));
        mirrors.urls.push_back(url);
        mirrors.timings.retryUnitMs = 5;
        mirrors.timings.socketTimeoutMs = 5000;
    }

    // The folder as `installed` left it (none: a fresh install), against the served release.
    ReleaseCheck check(const Release* installed, std::uint64_t requestCost = 256) {
        ReleaseCheck found;
        found.manifest = release.manifest;
        found.manifestText = release.text;
        found.latest.version = release.manifest.version;
        found.newState.maxVersion = release.manifest.version;
        found.ownName = "not-a-release-file";
        if (installed) {
            found.stored = StoredCopy::Older;
            found.storedManifest = installed->manifest;
            found.oldState.appliedVersion = static_cast<std::int32_t>(installed->manifest.version);
        }
        for (const auto& file : found.manifest.files) {
            if (!installed || installed->contents.at(file.path) != release.contents.at(file.path))
                found.changed.push_back(&file);
        }
        if (installed) {
            for (const auto& file : installed->manifest.files) indexKnownFile(file, found.chunkIndex);
        }
        listStagedNames(found.stagedNames);
        FakeRemote remote(tree);
        found.packs = findPackIndex(remote, found.manifestText, found.manifest, found.changed, found.chunkIndex,
                                    found.stagedNames);
        found.packCosts.requestCost = requestCost;
        return found;
    }
};

void install(const Release& release) {
    for (const auto& [path, content] : release.contents) {
        ASSERT_TRUE(makeParentDirs(path));
        writeFile(path, content);
    }
}

void expectRelease(const Release& release) {
    for (const auto& [path, content] : release.contents) EXPECT_EQ(readFile(path), content) << path;
}

struct Applied {
    UpdateResult result;
    UpdatePlan plan;
};

Applied apply(Scene& scene, const ReleaseCheck& check, Progress& progress,
              std::uint64_t rebuilt = Options().rebuiltMemoryBytes) {
    Options options;
    options.buildThreads = 4;
    options.workerCount = 4;
    options.rebuiltMemoryBytes = rebuilt;
    Applied applied;
    if (!prepareWorkspace(applied.result)) return applied;
    applied.plan = planFrom(check);
    RemoteSourceMaker remote = [&scene] { return std::make_unique<FakeRemote>(scene.tree, &scene.mirrors); };
    applied.result = applyPlan(options, progress, check, applied.plan, remote).result;
    return applied;
}

std::size_t distinctCount(const Release& release) { return distinctChunks(release.manifest).size(); }

void expectCountsAddUp(const UpdatePlan& plan) {
    std::uint64_t costs = 0;
    for (const PlannedChunk& chunk : plan.chunks) costs += chunk.cost;
    EXPECT_EQ(costs, plan.downloadBytes);
    std::uint64_t runs = 0;
    for (const PackRun& run : plan.packRuns) runs += run.length;
    EXPECT_EQ(runs, plan.packBytes);
    std::uint32_t objects = plan.packRequests();
    for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) {
        if (plan.missingFrom[i] == SourceKind::Remote && !(plan.missingPack.size() && plan.missingPack[i])) ++objects;
    }
    EXPECT_EQ(objects, plan.downloadObjects);
}

// A fresh install takes every chunk from packs: a request per run, no object, the release
// exact, with the chunks held in memory or staged.
TEST(PackApply, AFreshInstallComesFromAFewRangeRequests) {
    for (const std::uint64_t rebuilt : {Options().rebuiltMemoryBytes, std::uint64_t{0}}) {
        SCOPED_TRACE(rebuilt);
        TempGameDir game;
        Scene scene(makeRelease(1));
        ReleaseCheck check = scene.check(nullptr, defaultRequestCost);
        ASSERT_FALSE(check.packs.index.packs.empty());
        EXPECT_GT(check.packs.bytes, 0u);
        Progress progress;
        const Applied applied = apply(scene, check, progress, rebuilt);
        ASSERT_TRUE(applied.result.ok) << applied.result.message;
        expectRelease(scene.release);

        const UpdatePlan& plan = applied.plan;
        expectCountsAddUp(plan);
        EXPECT_EQ(plan.packRequests(), scene.release.packs.size());  // one run per pack
        EXPECT_EQ(plan.downloadObjects, plan.packRequests());
        EXPECT_EQ(plan.packTargetBytes, plan.missingBytes);
        EXPECT_EQ(plan.packIndexBytes, check.packs.bytes);
        EXPECT_EQ(plan.wireBytes(), plan.packBytes + plan.packIndexBytes);
        EXPECT_EQ(downloadStageTotal(plan), plan.packBytes);
        EXPECT_EQ(applied.result.downloadedBytes, plan.packBytes);
        EXPECT_EQ(scene.tree.chunkFetches.load(), 0);
        EXPECT_EQ(scene.server.count("packs/"), plan.packRequests());
        EXPECT_LT(plan.packRequests() * 20, distinctCount(scene.release));
        std::vector<std::string> staged;
        ASSERT_TRUE(listFiles("launcher-data/tmp", staged));
        EXPECT_TRUE(staged.empty());
    }
}

// A small update keeps to its objects: a frame costs more than the few chunks it would
// bring. A tree without packs plans as before.
TEST(PackApply, ASmallUpdateTakesObjects) {
    TempGameDir game;
    const Release installed = makeRelease(1);
    install(installed);
    Scene scene(makeRelease(2, {30000}));
    ReleaseCheck check = scene.check(&installed, defaultRequestCost);
    EXPECT_EQ(scene.tree.indexFetches.load(), 1);
    Progress progress;
    const Applied applied = apply(scene, check, progress);
    ASSERT_TRUE(applied.result.ok) << applied.result.message;
    expectRelease(scene.release);
    EXPECT_TRUE(applied.plan.packRuns.empty());
    EXPECT_TRUE(applied.plan.missingPack.empty());
    EXPECT_GT(scene.tree.chunkFetches.load(), 0);
    EXPECT_EQ(scene.server.count("packs/"), 0u);
    expectCountsAddUp(applied.plan);

    // Nothing to fetch: no index is asked for.
    FakeTree empty;
    FakeRemote remote(empty);
    ReleaseCheck upToDate = check;
    upToDate.changed.clear();
    EXPECT_TRUE(findPackIndex(remote, upToDate.manifestText, upToDate.manifest, upToDate.changed, upToDate.chunkIndex,
                              upToDate.stagedNames)
                    .distinct.empty());
    EXPECT_EQ(empty.indexFetches.load(), 0);
}

// A folder far behind (one file new throughout) takes packs for that file's frames and
// objects for nothing else; a frame's chunks that the folder has are decoded and dropped.
TEST(PackApply, APartlyNewReleaseTakesTheFramesOfWhatChanged) {
    TempGameDir game;
    const Release installed = makeRelease(1);
    install(installed);
    std::vector<std::size_t> everywhere;
    for (std::size_t at = 100; at < 60000; at += 900) everywhere.push_back(at);
    Scene scene(makeRelease(2, everywhere));
    ReleaseCheck check = scene.check(&installed);
    Progress progress;
    const Applied applied = apply(scene, check, progress);
    ASSERT_TRUE(applied.result.ok) << applied.result.message;
    expectRelease(scene.release);
    const UpdatePlan& plan = applied.plan;
    ASSERT_FALSE(plan.packRuns.empty());
    EXPECT_LT(plan.packBytes, [&] {
        std::uint64_t all = 0;
        for (const auto& [path, bytes] : scene.release.packs) all += bytes.size();
        return all;
    }());
    expectCountsAddUp(plan);
    EXPECT_EQ(scene.server.count("packs/"), plan.packRequests());
}

// Pack runs are jobs of the download workers: several are fetched at once, each over a
// worker's connection, and the objects of the same update come beside them rather than
// after the last run.
TEST(PackApply, RunsAndObjectsShareTheWorkers) {
    TempGameDir game;
    const Release installed = makeRelease(1, {}, 8 << 10);
    install(installed);
    std::vector<std::size_t> everywhere;
    for (std::size_t at = 100; at < 60000; at += 900) everywhere.push_back(at);
    Scene scene(makeRelease(2, everywhere, 8 << 10, {}, 35000));
    std::uint64_t all = 0;
    for (const auto& [path, bytes] : scene.release.packs) all += bytes.size();
    scene.limiter = std::make_unique<RateLimiter>(all);  // the runs take about a second
    scene.mirrors.limiter = scene.limiter.get();
    ReleaseCheck check = scene.check(&installed);
    Progress progress;
    const Applied applied = apply(scene, check, progress);
    ASSERT_TRUE(applied.result.ok) << applied.result.message;
    expectRelease(scene.release);
    ASSERT_GE(applied.plan.packRuns.size(), 2u);
    ASSERT_GT(scene.tree.chunkFetches.load(), 0);
    EXPECT_EQ(scene.server.count("packs/"), applied.plan.packRequests());
    EXPECT_GE(scene.tree.mostRunsAtOnce.load(), 2);
    const auto lastRun = *std::max_element(scene.tree.runEnds.begin(), scene.tree.runEnds.end());
    EXPECT_LT(scene.tree.objectTimes.front(), lastRun);
}

// A range that fails for a reason that may pass is asked again under the objects' retry
// policy, from the first frame not yet decoded, and the run still comes from the packs.
TEST(PackApply, APassingFailureOfARangeIsAskedAgainFromTheFrameItReached) {
    const Release release = makeRelease(1);
    const PackFile& pack = release.index.packs.front();
    ASSERT_GE(pack.frames.size(), 3u);
    const std::string& bytes = release.packs.at(packPath(pack));
    const std::uint64_t first = pack.frames.front().offset;
    const std::uint64_t last = pack.frames.back().offset + pack.frames.back().length - 1;
    // The first frame and half the second, then the connection ends.
    const std::uint64_t cut = pack.frames[1].offset + pack.frames[1].length / 2;
    testing::Reply cutShort;
    cutShort.bytes = "HTTP/1.1 206 X\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                     "/" + std::to_string(bytes.size()) + "\r\nContent-Length: " + std::to_string(last - first + 1) +
                     "\r\n\r\n" + bytes.substr(first, cut - first);
    cutShort.closeAfter = true;
    // The same from a server that ignores ranges: the pack whole, cut; asked again, it comes
    // whole again and what lies before the frame reached is read and dropped.
    testing::Reply wholeCutShort;
    wholeCutShort.bytes =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes.substr(0, cut);
    wholeCutShort.closeAfter = true;
    ASSERT_EQ(first, 0u);  // the figures below take the first frame at the pack's start
    const struct {
        const char* name;
        testing::Reply fault;
        int times;
        Ranges ranges;
        std::uint64_t extra;  // bytes received twice
    } rows[] = {
        {"busy twice", testing::answer(503, "", "Retry-After: 0\r\n"), 2, Ranges::Honoured, 0},
        {"cut in the middle of a frame", cutShort, 1, Ranges::Honoured, cut - pack.frames[1].offset},
        {"cut in the middle of a frame of a whole pack", wholeCutShort, 1, Ranges::Ignored, cut},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempGameDir game;
        Scene scene(release, row.ranges);
        scene.mirrors.retry.firstDelayMs = 5;
        scene.mirrors.retry.mirrorRestMs = 5;
        scene.server.failFirst(packPath(pack), row.times, row.fault);
        ReleaseCheck check = scene.check(nullptr, defaultRequestCost);
        Progress progress;
        const Applied applied = apply(scene, check, progress);
        ASSERT_TRUE(applied.result.ok) << applied.result.message;
        expectRelease(scene.release);
        EXPECT_EQ(scene.tree.chunkFetches.load(), 0);
        EXPECT_EQ(scene.server.count("packs/"), applied.plan.packRequests() + row.times);
        EXPECT_EQ(progress.downloadedBytes.load(), applied.plan.packBytes + row.extra);
    }
}

// Whatever is wrong with a pack, its index or the server, the chunks a run could not bring
// come as objects and the release ends exact.
TEST(PackApply, EveryPackFailureFallsBackToTheObjects) {
    // Moves the boundary between the first two frames of the first pack (the index stays
    // well formed): the first frame is read cut short, the second with a foreign head.
    const auto shiftOffsets = [](PackIndex& index) {
        PackFile& pack = index.packs.front();
        ASSERT_GE(pack.frames.size(), 2u);
        pack.frames[0].length -= 7;
        pack.frames[1].offset -= 7;
        pack.frames[1].length += 7;
    };
    // Says the first frame holds one chunk more than it does, and the next one less.
    const auto shiftChunks = [](PackIndex& index) {
        PackFile& pack = index.packs.front();
        ASSERT_GE(pack.frames.size(), 2u);
        ++pack.frames[0].count;
        ++pack.frames[1].first;
        --pack.frames[1].count;
    };
    struct Row {
        const char* name;
        std::function<void(PackIndex&)> lie;
        std::function<void(Scene&)> serve;
        Ranges ranges = Ranges::Honoured;
        bool fellBack = true;  // some chunk came as an object
    };
    const Row rows[] = {
        {"a pack is missing", {}, [](Scene& scene) { scene.server.forget(scene.release.packs.begin()->first); }},
        {"a pack is damaged",
         {},
         [](Scene& scene) {
             auto& [path, bytes] = *scene.release.packs.begin();
             std::string damaged = bytes;
             damaged[damaged.size() / 3] = static_cast<char>(damaged[damaged.size() / 3] ^ 0x40);
             scene.server.file(path, damaged);
         }},
        {"a pack is cut short",
         {},
         [](Scene& scene) {
             auto& [path, bytes] = *scene.release.packs.begin();
             scene.server.file(path, bytes.substr(0, bytes.size() - 100));
         }},
        {"the index lies about offsets", shiftOffsets, {}},
        {"the index lies about which chunks a frame holds", shiftChunks, {}},
        {"the server answers ranges with wrong bytes", {}, {}, Ranges::WrongBytes},
        // A run that covers the whole pack reads it whole: nothing falls back.
        {"the server ignores ranges", {}, {}, Ranges::Ignored, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempGameDir game;
        Scene scene(makeRelease(1, {}, 48 << 10, row.lie), row.ranges);
        if (row.serve) row.serve(scene);
        ReleaseCheck check = scene.check(nullptr);
        Progress progress;
        const Applied applied = apply(scene, check, progress);
        ASSERT_TRUE(applied.result.ok) << applied.result.message;
        expectRelease(scene.release);
        ASSERT_FALSE(applied.plan.packRuns.empty());
        EXPECT_EQ(scene.tree.chunkFetches.load() > 0, row.fellBack) << scene.tree.chunkFetches.load();
        EXPECT_LT(static_cast<std::size_t>(scene.tree.chunkFetches.load()), distinctCount(scene.release));
    }
}

// A server that ignores ranges, asked for a small part of a large pack, is not read whole:
// that mirror's packs are given up and the chunks come as objects.
TEST(PackApply, AServerThatIgnoresRangesIsNotReadWholeForAFewFrames) {
    TempGameDir game;
    const Release installed = makeRelease(1, {}, 512 << 10);
    install(installed);
    std::vector<std::size_t> everywhere;
    for (std::size_t at = 100; at < 60000; at += 900) everywhere.push_back(at);
    Scene scene(makeRelease(2, everywhere, 512 << 10), Ranges::Ignored);
    ASSERT_EQ(scene.release.packs.size(), 1u);
    ReleaseCheck check = scene.check(&installed);
    Progress progress;
    const Applied applied = apply(scene, check, progress);
    ASSERT_TRUE(applied.result.ok) << applied.result.message;
    expectRelease(scene.release);
    ASSERT_FALSE(applied.plan.packRuns.empty());
    EXPECT_LT(applied.plan.packBytes * 2, scene.release.packs.begin()->second.size());
    EXPECT_GT(scene.tree.chunkFetches.load(), 0);
    // Each run asks once; after the first 200 no more go to that mirror.
    EXPECT_EQ(scene.server.count("packs/"), 1u);
    EXPECT_LT(progress.downloadedBytes.load(), scene.release.packs.begin()->second.size());
}

// A run cancelled in the middle of its packs keeps what it staged; the next run finds those
// chunks staged and ends exact.
TEST(PackApply, ACancelInTheMiddleOfAPackLosesOnlyWhatWasInFlight) {
    TempGameDir game;
    Scene scene(makeRelease(1));
    std::uint64_t all = 0;
    for (const auto& [path, bytes] : scene.release.packs) all += bytes.size();
    scene.limiter = std::make_unique<RateLimiter>(all);  // about a second for everything
    scene.mirrors.limiter = scene.limiter.get();
    {
        ReleaseCheck check = scene.check(nullptr);
        Progress progress;
        std::atomic<bool> done{false};
        const std::uint64_t half = downloadStageTotal(planFrom(check)) / 2;
        std::thread canceller([&] {
            while (!done.load() && progress.doneBytes.load() < half)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            progress.cancel.store(true);
        });
        const Applied applied = apply(scene, check, progress, 0);
        done.store(true);
        canceller.join();
        EXPECT_FALSE(applied.result.ok);
        EXPECT_EQ(scene.tree.chunkFetches.load(), 0);
    }
    scene.mirrors.limiter = nullptr;
    ReleaseCheck again = scene.check(nullptr);
    const UpdatePlan plan = planFrom(again);
    std::size_t staged = 0;
    for (SourceKind kind : plan.missingFrom) staged += kind == SourceKind::Staged;
    EXPECT_GT(staged, 0u);
    EXPECT_LT(staged, plan.missingChunks.size());
    Progress progress;
    const Applied applied = apply(scene, again, progress);
    ASSERT_TRUE(applied.result.ok) << applied.result.message;
    expectRelease(scene.release);
    EXPECT_EQ(scene.tree.chunkFetches.load(), 0);
}

}  // namespace
}  // namespace orv
