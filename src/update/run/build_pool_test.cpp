#include "update/run/build_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/remote/mirror_fetch.h"
#include "testing/quick_retry.h"
#include "update/local/staging_layout.h"
#include "update/local/staged_chunks.h"
#include "update/local/chunk_index.h"

namespace orv {
namespace {

using testing::readFile;
using testing::TempGameDir;
namespace stdfs = std::filesystem;

// Waits up to 10 s for a file another thread writes.
bool appears(const std::string& path) {
    for (int i = 0; i < 1000 && !fileExists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fileExists(path);
}

// Chunks "from the server" that the test hands out when it chooses: every fetch of a held
// chunk blocks until the test releases it, so that a build can be kept in the middle for
// as long as a case needs and no longer.
class HeldChunks {
public:
    void hold(const ChunkRef& ref, std::string bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_[ref.digest] = std::move(bytes);
    }
    void release(const ChunkRef& ref) {
        std::lock_guard<std::mutex> guard(lock_);
        released_.insert(ref.digest);
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [digest, bytes] : bytes_) released_.insert(digest);
        changed_.notify_all();
    }
    // Fetches that have begun (and those that have ended); waits up to 10 s for `count`.
    bool waitAsked(std::size_t count) { return waitFor(asked_, count); }
    bool waitAnswered(std::size_t count) { return waitFor(answered_, count); }

    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, std::string& error) {
        std::unique_lock<std::mutex> guard(lock_);
        auto found = bytes_.find(chunk.digest);
        if (found == bytes_.end()) {
            error = "no such chunk";
            return false;
        }
        ++asked_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_.count(chunk.digest) > 0; });
        buffers.plain = found->second;
        ++answered_;
        changed_.notify_all();
        return true;
    }

private:
    bool waitFor(const std::size_t& counter, std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return counter >= count; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, std::string> bytes_;
    std::set<std::string> released_;
    std::size_t asked_ = 0;
    std::size_t answered_ = 0;
};

class HeldChunkSource final : public ChunkSource {
public:
    explicit HeldChunkSource(HeldChunks& held) : held_(held) {}
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool, std::string& error) override {
        return held_.obtain(chunk, buffers, error);
    }

private:
    HeldChunks& held_;
};

// A few files of one-chunk pieces, and a pool over them whose chunks come from the
// staging folder only: nothing listens at the pool's address, so any fetch fails.
struct Pool {
    struct Piece {
        std::string bytes;
        ChunkRef ref;
    };

    Pool() {
        EXPECT_TRUE(makeDir("launcher-data") && makeDir("launcher-data/tmp"));
        for (unsigned i = 0; i < 4; ++i) {
            Piece piece{testing::randomBytes(700 + i, 40 + i), {}};
            piece.ref = {sha256Hex(piece.bytes), piece.bytes.size()};
            pieces.push_back(piece);
        }
    }

    void addFile(const std::string& path, std::vector<unsigned> which) {
        ManifestFile file{path, "", 0, {}};
        std::string content;
        for (unsigned i : which) {
            content += pieces[i].bytes;
            file.chunks.push_back(pieces[i].ref);
        }
        file.digest = sha256Hex(content);
        file.size = content.size();
        contents.push_back(content);
        files.push_back(file);
    }

    void stage(unsigned piece) {
        ASSERT_TRUE(writeStagedObject(stagedChunkPath(pieces[piece].ref), testing::zlibCompress(pieces[piece].bytes)));
    }

    // Every piece is downloaded (listed in `missing`, in piece order).
    void open(int threads) {
        for (const auto& file : files) list.push_back(&file);
        for (const auto& piece : pieces) missing.push_back(piece.ref);
        uses = std::make_unique<StagedChunkUses>(list, missing);
        uses->holdDeletions();
        context = std::make_unique<AssemblyContext>(AssemblyContext{index, progress, written, reused});
        setup = std::make_unique<BuildPoolSetup>(
            BuildPoolSetup{list, missing, *context, *uses, remote, budget, progress.cancel});
        pool = std::make_unique<BuildPool>(*setup, threads);
    }

    bool finish(std::string& error) {
        written.goLive();
        return pool->finish(uses->releaseDeletions(), error);
    }

    std::vector<Piece> pieces;
    std::vector<ManifestFile> files;
    std::vector<std::string> contents;
    std::vector<const ManifestFile*> list;
    std::vector<ChunkRef> missing;
    LocalChunkIndex index;
    Progress progress;
    InstallCounter written{progress, false};
    std::atomic<std::uint64_t> reused{0};
    // Nothing listens on port 9: a chunk the builds must fetch themselves fails.
    MirrorSet mirrors = testing::testMirrors({BaseUrl{"127.0.0.1", 9, "/"}}, HttpTimings{200, 1000, 1});
    RemoteSourceMaker remote = [this] { return std::make_unique<MirrorFetcher>(mirrors); };
    MemoryBudget budget{runMemoryBudget};
    std::unique_ptr<StagedChunkUses> uses;
    std::unique_ptr<AssemblyContext> context;
    std::unique_ptr<BuildPoolSetup> setup;
    std::unique_ptr<BuildPool> pool;
};

TEST(BuildPool, FilesAreBuiltAsTheirChunksArriveAndCountedOnceInstallingBegins) {
    TempGameDir game;
    Pool p;
    p.addFile("a.bin", {0});
    p.addFile("b.bin", {1, 0});
    p.addFile("empty.bin", {});
    p.addFile("new/deep/d.bin", {2, 2});
    p.open(4);
    p.pool->start();
    // Needs nothing from the server: built at once.
    ASSERT_TRUE(appears("empty.bin.orvnew"));
    EXPECT_FALSE(fileExists("a.bin.orvnew"));

    p.stage(0);
    p.pool->chunkStaged(0);
    ASSERT_TRUE(appears("a.bin.orvnew"));
    EXPECT_FALSE(fileExists("b.bin.orvnew"));
    // Used up by nobody yet (b.bin needs it too), and held while the download runs.
    EXPECT_TRUE(fileExists(stagedChunkPath(p.pieces[0].ref)));
    // The download's counter is not the builds'.
    EXPECT_EQ(p.progress.doneBytes.load(), 0u);

    p.stage(1);
    p.stage(2);
    p.pool->chunkStaged(1);
    std::string error;
    ASSERT_TRUE(p.finish(error)) << error;
    for (std::size_t i = 0; i < p.files.size(); ++i) {
        EXPECT_EQ(readFile(stagingPath(p.files[i].path)), p.contents[i]) << p.files[i].path;
    }
    std::uint64_t total = 0;
    for (const auto& file : p.files) total += file.size;
    EXPECT_EQ(p.progress.doneBytes.load(), total);
    for (unsigned i = 0; i < 3; ++i) EXPECT_FALSE(fileExists(stagedChunkPath(p.pieces[i].ref))) << i;
}

TEST(BuildPool, AStopDuringTheDownloadTakesBackWhatWasBuiltButKeepsTheStagedChunks) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("old"));
    Pool p;
    p.addFile("old/a.bin", {0});
    p.addFile("new/deep/b.bin", {1});
    p.addFile("c.bin", {2});
    p.open(3);
    p.stage(0);
    p.stage(1);
    p.pool->start();
    p.pool->chunkStaged(0);
    p.pool->chunkStaged(1);
    ASSERT_TRUE(appears("new/deep/b.bin.orvnew"));
    ASSERT_TRUE(appears("old/a.bin.orvnew"));
    p.pool->abandon(false);
    EXPECT_FALSE(fileExists("old/a.bin.orvnew"));
    EXPECT_FALSE(stdfs::exists("new"));
    EXPECT_TRUE(stdfs::is_directory("old"));
    EXPECT_TRUE(fileExists(stagedChunkPath(p.pieces[0].ref)));
    EXPECT_TRUE(fileExists(stagedChunkPath(p.pieces[1].ref)));
}

// A cancel keeps what a build in list order would have finished by then: a file built
// early behind one still waiting for its chunks goes.
TEST(BuildPool, ACancelDuringTheDownloadKeepsTheFilesBuiltInOrder) {
    TempGameDir game;
    Pool p;
    p.addFile("a.bin", {0});
    p.addFile("b.bin", {1});
    p.addFile("c.bin", {2});
    p.open(3);
    p.stage(0);
    p.stage(2);
    p.pool->start();
    p.pool->chunkStaged(0);
    p.pool->chunkStaged(2);
    ASSERT_TRUE(appears("a.bin.orvnew"));
    ASSERT_TRUE(appears("c.bin.orvnew"));
    p.progress.cancel.store(true);
    p.pool->abandon(true);
    EXPECT_EQ(readFile("a.bin.orvnew"), p.contents[0]);
    EXPECT_FALSE(fileExists("b.bin.orvnew"));
    EXPECT_FALSE(fileExists("c.bin.orvnew"));
    EXPECT_TRUE(fileExists(stagedChunkPath(p.pieces[2].ref)));
}

// Built one after the other or on several threads, a run that stops while building
// leaves the same: the files before the one that decides, built; nothing after it.
TEST(BuildPool, TheFirstFileNotBuiltDecidesWhateverTheThreads) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        {
            TempGameDir game;
            Pool p;
            p.addFile("a.bin", {0});
            p.addFile("fails/b.bin", {3});  // piece 3 is never staged: its fetch fails
            p.addFile("later/c.bin", {1});
            p.addFile("d.bin", {2, 0});
            p.open(threads);
            for (unsigned i : {0u, 1u, 2u}) p.stage(i);
            p.pool->start();
            std::string error;
            EXPECT_FALSE(p.finish(error));
            EXPECT_EQ(error.rfind("Nao foi possivel montar fails/b.bin: sem conexao com 127.0.0.1:9", 0), 0u) << error;
            EXPECT_EQ(readFile("a.bin.orvnew"), p.contents[0]);
            EXPECT_FALSE(fileExists("fails/b.bin.orvnew"));
            EXPECT_TRUE(stdfs::is_directory("fails"));
            EXPECT_FALSE(stdfs::exists("later"));
            EXPECT_FALSE(fileExists("d.bin.orvnew"));
            // Chunks of files not built stay for the next run.
            EXPECT_TRUE(fileExists(stagedChunkPath(p.pieces[1].ref)));
            EXPECT_TRUE(fileExists(stagedChunkPath(p.pieces[0].ref)));
        }
        {
            TempGameDir game;
            Pool p;
            p.addFile("a.bin", {0});
            p.addFile("b.bin", {1});
            p.open(threads);
            p.stage(0);
            p.stage(1);
            p.progress.cancel.store(true);
            p.pool->start();
            std::string error;
            EXPECT_FALSE(p.finish(error));
            EXPECT_EQ(error, "Cancelado.");
            EXPECT_FALSE(fileExists("a.bin.orvnew"));
            EXPECT_FALSE(fileExists("b.bin.orvnew"));
        }
    }
}

// A cancel that comes while several files are being built keeps what a build in list
// order would: the files before the first one not finished, and that one if it was being
// built (or has just been) when the cancel was noticed. Whatever else was built goes.
//
// Each row gives every file's state at the cancel: 'B' built, 'T' being built (its one
// chunk is fetched from a source that holds the answer back until the test releases it), 'W' waiting for its chunk.
// The pool has one thread per 'T', so at the cancel every thread is inside a held fetch.
// The cancel is noticed by the run's stop (abandon) or by the pool's thread that finishes
// the first held file, whose answer comes first.
TEST(BuildPool, ACancelWhileSeveralFilesAreBuiltKeepsWhatABuildInOrderWould) {
    struct Row {
        const char* states;
        bool poolNotices;
        std::size_t kept;
    };
    const Row rows[] = {
        {"BTTW", false, 2},
        {"BBWTT", false, 2},
        {"TTT", false, 1},
        {"WTT", false, 0},
        {"BTTW", true, 2},
        // The first file has just been built, the second too, out of order: only the first
        // stays, as if the second had never started.
        {"TBTW", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.states << (row.poolNotices ? ", noticed by the pool" : ""));
        const std::string states = row.states;
        TempGameDir game;
        // Outlives the pool, whose threads it answers until they are joined.
        HeldChunks held;
        Pool p;
        // One piece of its own per file.
        for (unsigned i = static_cast<unsigned>(p.pieces.size()); i < states.size(); ++i) {
            Pool::Piece piece{testing::randomBytes(700 + i, 40 + i), {}};
            piece.ref = {sha256Hex(piece.bytes), piece.bytes.size()};
            p.pieces.push_back(piece);
        }
        std::vector<std::size_t> heldFiles;
        for (std::size_t i = 0; i < states.size(); ++i) {
            p.addFile(std::to_string(i) + ".bin", {static_cast<unsigned>(i)});
            if (states[i] != 'T') continue;
            held.hold(p.pieces[i].ref, p.pieces[i].bytes);
            heldFiles.push_back(i);
        }
        p.remote = [&held] { return std::make_unique<HeldChunkSource>(held); };
        p.open(static_cast<int>(heldFiles.size()));
        // Every file but the 'W' ones is ready before the threads start, so that no thread
        // waits for a chunk: the first in list order go first, the 'B' ones are built, and
        // each thread ends up inside the held fetch of a 'T' file.
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (states[i] == 'B') p.stage(static_cast<unsigned>(i));
            if (states[i] != 'W') p.pool->chunkStaged(i);
        }
        // A failed check must not leave the threads in the held fetches when the pool goes.
        struct ReleaseAtEnd {
            HeldChunks& held;
            ~ReleaseAtEnd() { held.releaseAll(); }
        } releaseAtEnd{held};
        p.pool->start();
        ASSERT_TRUE(held.waitAsked(heldFiles.size()));
        p.progress.cancel.store(true);
        if (row.poolNotices) {
            // The first held file is answered and built: its thread notices the cancel.
            held.release(p.pieces[heldFiles.front()].ref);
            ASSERT_TRUE(held.waitAnswered(1));
            ASSERT_TRUE(appears(stagingPath(p.files[heldFiles.front()].path)));
        }
        // The others are answered once the stop has begun: their builds finish during it.
        std::thread answers([&held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            held.releaseAll();
        });
        p.pool->abandon(true);
        answers.join();
        for (std::size_t i = 0; i < states.size(); ++i) {
            const std::string staging = stagingPath(p.files[i].path);
            if (i < row.kept) {
                EXPECT_TRUE(fileExists(staging) && readFile(staging) == p.contents[i]) << p.files[i].path;
            } else {
                EXPECT_FALSE(fileExists(staging)) << p.files[i].path;
            }
        }
    }
}

TEST(BuildThreadCount, OnePerCoreUpToEightUnlessAsked) {
    struct Case {
        std::int32_t requested;
        unsigned cores;
        int threads;
    };
    const Case cases[] = {{0, 15, 8}, {0, 4, 4}, {0, 0, 1}, {-3, 2, 2}, {1, 15, 1}, {12, 4, 12}, {40, 4, 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(buildThreadCount(c.requested, c.cores), c.threads) << c.requested << " " << c.cores;
    }
}

}  // namespace
}  // namespace orv
