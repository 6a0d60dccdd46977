#include "update/run/assembly.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/fs.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/remote/mirror_fetch.h"
#include "testing/quick_retry.h"
#include "update/local/staging_layout.h"
#include "update/local/staged_chunks.h"
#include "update/cdc/chunker.h"
#include "update/local/chunk_index.h"

namespace orv {
namespace {

using testing::readFile;
using testing::TempGameDir;
using testing::writeFile;

const CdcParams smallChunks{64, 8, 1024};

ManifestFile describe(const std::string& path, const std::string& content) {
    ManifestFile file{path, sha256Hex(content), content.size(), {}};
    chunkBuffer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), smallChunks,
                [&](std::uint64_t offset, const unsigned char*, std::uint32_t length) {
                    file.chunks.push_back({sha256Hex(content.substr(offset, length)), length});
                    return true;
                });
    return file;
}

std::string chunkBytes(const std::string& content, const ManifestFile& file, std::size_t index) {
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index; ++i) offset += file.chunks[i].size;
    return content.substr(offset, file.chunks[index].size);
}

void stage(const std::string& plain) {
    ASSERT_TRUE(makeDir("launcher-data"));
    ASSERT_TRUE(makeDir("launcher-data/tmp"));
    ChunkRef chunk{sha256Hex(plain), plain.size()};
    ASSERT_TRUE(writeStagedObject(stagedChunkPath(chunk), testing::zlibCompress(plain)));
}

// The run's surroundings for one build: an index, use counts and a connection that can
// only fail (nothing listens on the port), so any network use shows as an error.
struct Build {
    LocalChunkIndex index;
    StagedChunkUses uses;
    MirrorSet mirrors = testing::testMirrors({BaseUrl{"127.0.0.1", 9, "/"}}, HttpTimings{200, 1000, 1});
    MirrorFetcher fetcher{mirrors};
    LocalCopySource local{index};
    StagedCopySource staged;
    SourceChain sources = chain(fetcher);
    Progress progress;
    InstallCounter written{progress, true};
    std::atomic<std::uint64_t> reused{0};
    AssemblyContext context{index, progress, written, reused};
    MemoryBudget budget{runMemoryBudget};
    ChunkBuffers buffers{budget, 1};
    AssemblyWorker worker{sources, buffers};

    SourceChain chain(ChunkSource& remote) {
        SourceChain made;
        made.set(SourceKind::Local, &local);
        made.set(SourceKind::Staged, &staged);
        made.set(SourceKind::Remote, &remote);
        return made;
    }

    // As the run does it: a built file's staged chunks are released.
    bool assemble(const ManifestFile& file, std::string& error) {
        if (!assembleFile(file, context, worker, error)) return false;
        uses.fileBuilt(file);
        return true;
    }
};

TEST(Assembly, RebuildsFromTheOldFileWithoutNetwork) {
    TempGameDir game;
    const std::string content = testing::randomBytes(20000, 1);
    ASSERT_TRUE(makeDir("data"));
    writeFile("data/old.bin", content);
    const ManifestFile file = describe("data/new.bin", content);
    Build build;
    indexKnownFile(describe("data/old.bin", content), build.index);
    std::string error;
    ASSERT_TRUE(build.assemble(file, error)) << error;
    EXPECT_EQ(readFile(stagingPath("data/new.bin")), content);
    EXPECT_EQ(build.reused.load(), content.size());
    EXPECT_EQ(build.progress.doneBytes.load(), content.size());
    EXPECT_EQ(build.progress.downloadedBytes.load(), 0u);
}

TEST(Assembly, ChangedLocalCopyFallsBackToTheStagedChunk) {
    TempGameDir game;
    const std::string content = testing::randomBytes(5000, 2);
    const ManifestFile file = describe("f.bin", content);
    Build build;
    indexKnownFile(file, build.index);
    std::string changed = content;
    changed[10] ^= 0x55;  // the index was built before this change
    writeFile("f.bin", changed);
    stage(chunkBytes(content, file, 0));
    build.uses.set(file.chunks[0].digest, 1);
    std::string error;
    ASSERT_TRUE(build.assemble(file, error)) << error;
    EXPECT_EQ(readFile(stagingPath("f.bin")), content);
    // The changed copy is only found by the whole file's digest; the second, checked
    // build counts neither the bytes nor the reuse twice.
    EXPECT_EQ(build.reused.load(), content.size() - file.chunks[0].size);
    EXPECT_EQ(build.progress.doneBytes.load(), content.size());
    EXPECT_FALSE(fileExists(stagedChunkPath(file.chunks[0])));
}

// A staged copy that inflates to the right length but is another chunk (or was damaged
// in a way its stream check misses) never ends in a bad file: the checked build fetches
// the chunk from the server.
TEST(Assembly, WrongStagedCopyIsFetchedAgainNeverBuiltIn) {
    TempGameDir game;
    const std::string right = testing::randomBytes(900, 5);
    const std::string other = testing::randomBytes(900, 6);
    ManifestFile file{"w.bin", sha256Hex(right), right.size(), {{sha256Hex(right), right.size()}}};
    ASSERT_TRUE(makeDir("launcher-data") && makeDir("launcher-data/tmp"));
    ASSERT_TRUE(writeStagedObject(stagedChunkPath(file.chunks[0]), testing::zlibCompress(other)));

    // Without a server: the build fails with the download's error and leaves nothing.
    {
        Build build;
        build.uses.set(file.chunks[0].digest, 1);
        std::string error;
        EXPECT_FALSE(build.assemble(file, error));
        EXPECT_EQ(error.rfind("Nao foi possivel montar w.bin: sem conexao com 127.0.0.1:9", 0), 0u) << error;
        EXPECT_FALSE(fileExists(stagingPath("w.bin")));
        EXPECT_EQ(build.uses.remaining(file.chunks[0].digest), 1u);
    }
    // With one: the right object comes from the server.
    const std::string body = testing::zlibCompress(right);
    testing::ScriptedServer server({{testing::receiveHead(), testing::sendBytes(testing::httpResponse(200, body))}});
    Build build;
    // Asked after a mirror that cannot be reached.
    const MirrorSet mirrors =
        testing::testMirrors({build.mirrors.urls[0], server.baseUrl()}, HttpTimings{2000, 2000, 1});
    MirrorFetcher fetcher(mirrors);
    SourceChain sources = build.chain(fetcher);
    AssemblyWorker worker{sources, build.buffers};
    std::string error;
    ASSERT_TRUE(assembleFile(file, build.context, worker, error)) << error;
    EXPECT_EQ(readFile(stagingPath("w.bin")), right);
    build.uses.fileBuilt(file);
    EXPECT_EQ(build.progress.downloadedBytes.load(), body.size());
    EXPECT_EQ(build.progress.doneBytes.load(), right.size());
}

TEST(Assembly, StagedChunkGoesAfterItsLastUse) {
    TempGameDir game;
    const std::string piece = testing::randomBytes(700, 3);
    // Three places of the same chunk: the content repeats with boundaries that fall alike.
    const std::string content = piece + piece + piece;
    ManifestFile file{"triple.bin", sha256Hex(content), content.size(), {}};
    const ChunkRef chunk{sha256Hex(piece), piece.size()};
    file.chunks = {chunk, chunk, chunk};
    stage(piece);
    Build build;
    build.uses.set(chunk.digest, 3);
    std::string error;
    ASSERT_TRUE(build.assemble(file, error)) << error;
    EXPECT_EQ(build.uses.remaining(chunk.digest), 0u);
    EXPECT_FALSE(fileExists(stagedChunkPath(chunk)));

    // With one more place to come, the staged copy stays.
    stage(piece);
    build.uses.set(chunk.digest, 4);
    ASSERT_TRUE(build.assemble(file, error)) << error;
    EXPECT_EQ(build.uses.remaining(chunk.digest), 1u);
    EXPECT_TRUE(fileExists(stagedChunkPath(chunk)));
}

TEST(Assembly, CreatesMissingFoldersAndEmptyFiles) {
    TempGameDir game;
    Build build;
    std::string error;
    const ManifestFile empty = describe("a/b/empty.dat", "");
    ASSERT_TRUE(build.assemble(empty, error)) << error;
    EXPECT_EQ(readFile("a/b/empty.dat.orvnew"), "");
    EXPECT_EQ(empty.digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Assembly, FailuresNameTheFileAndLeaveNoStagingFile) {
    TempGameDir game;
    const std::string content = testing::randomBytes(3000, 4);
    Build build;
    std::string error;

    // No source for the chunks: the direct download fails.
    ManifestFile file = describe("x.bin", content);
    EXPECT_FALSE(build.assemble(file, error));
    EXPECT_EQ(error.rfind("Nao foi possivel montar x.bin: sem conexao com 127.0.0.1:9", 0), 0u) << error;
    EXPECT_FALSE(fileExists(stagingPath("x.bin")));

    // The chunks are there but the whole file's digest differs.
    writeFile("src.bin", content);
    indexKnownFile(describe("src.bin", content), build.index);
    file.digest = sha256Hex("something else");
    EXPECT_FALSE(build.assemble(file, error));
    EXPECT_EQ(error, "Nao foi possivel montar x.bin");
    EXPECT_FALSE(fileExists(stagingPath("x.bin")));

    // A file where a folder should be: an existing name counts as a folder that exists,
    // so the folder below it is the one that cannot be made.
    writeFile("blocker", "x");
    EXPECT_FALSE(build.assemble(describe("blocker/sub/y.bin", content), error));
    EXPECT_EQ(error, "Nao foi possivel criar a pasta de blocker/sub/y.bin");
    EXPECT_FALSE(build.assemble(describe("blocker/y.bin", content), error));
    EXPECT_EQ(error, "Nao foi possivel criar blocker/y.bin.orvnew");
}

TEST(SwapIntoPlace, OldImageMovesToTheSideName) {
    TempGameDir game;
    writeFile("Launcher.exe", "old image");
    writeFile("Launcher.exe.orvnew", "new image");
    writeFile("Launcher.exe.orvold", "older leftover");
    std::string error;
    ASSERT_TRUE(swapIntoPlace("Launcher.exe.orvnew", "Launcher.exe", error)) << error;
    EXPECT_EQ(readFile("Launcher.exe"), "new image");
    EXPECT_EQ(readFile("Launcher.exe.orvold"), "old image");
    EXPECT_FALSE(fileExists("Launcher.exe.orvnew"));
}

TEST(SwapIntoPlace, FailedMoveOfTheNewImagePutsTheOldOneBack) {
    TempGameDir game;
    writeFile("Launcher.exe", "old image");
    std::string error;
    EXPECT_FALSE(swapIntoPlace("missing.orvnew", "Launcher.exe", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile("Launcher.exe"), "old image");
}

}  // namespace
}  // namespace orv
