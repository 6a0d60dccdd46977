// orv-publish as the game team runs it: a release published by the real tool, served
// by nginx on 127.0.0.1, read back the way a launcher reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "net/base_url.h"
#include "net/http_connection.h"
#include "testing/nginx.h"
#include "testing/process_posix.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/format/latest.h"
#include "update/format/manifest.h"
#include "update/cdc/chunker.h"
#include "update/format/objects.h"
#include "update/remote/chunk_fetch.h"

#ifndef ORV_PUBLISH_EXE
#error "the build defines ORV_PUBLISH_EXE as the path of orv-publish"
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::NginxServer;
using testing::randomBytes;
using testing::TempDir;
using testing::writeFile;

using ToolRun = testing::ProgramRun;

testing::ProgramRun runPublish(const std::vector<std::string>& args) {
    return testing::runProgram(ORV_PUBLISH_EXE, args);
}

// "new objects: N (" from the summary.
std::uint64_t summaryCount(const std::string& out, const std::string& label) {
    // The first "label: " counts, and the 2 skips the colon and the space. A missing label gives
    // UINT64_MAX instead of 0, so it cannot pass for a real count of none.
    std::size_t at = out.find(label + ": ");
    if (at == std::string::npos) return UINT64_MAX;
    return std::stoull(out.substr(at + label.size() + 2));
}

// Publishes a folder with the real tool and keeps in memory what was put there, so tests can
// compare what the server hands out with the original bytes and not with the tool's own account of
// them.
class PublishRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        ToolRun keygen = runPublish({"keygen", "--out", key});
        ASSERT_EQ(keygen.status, 0) << keygen.err;
        // The key's 64 characters and one more for the line end: keygen prints nothing else on
        // standard output.
        ASSERT_EQ(keygen.out.size(), 65u) << keygen.out;
        publicHex = keygen.out.substr(0, 64);
        // Both forms are needed: the tool takes the hex text, while parseLatest takes the decoded
        // key.
        ASSERT_TRUE(decodePublicKeyText(publicHex, publicKey));
    }

    void put(const std::string& relative, const std::string& content) {
        fs::create_directories((fs::path(game) / relative).parent_path());
        writeFile(game + "/" + relative, content);
        // Has to follow each write to the game folder: the tests take the expected file count,
        // sizes and digests from this map. Putting a path again replaces both the file and its
        // entry.
        contents[relative] = content;
    }

    ToolRun release(std::uint32_t version, std::vector<std::string> extra = {}) {
        // A low pack level keeps the runs short; a later --pack-level in extra wins.
        std::vector<std::string> args = {
            "release", "--key",        key, "--game", game, "--version", std::to_string(version), "--out",
            tree,      "--pack-level", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runPublish(args);
    }

    // The manifest as a launcher obtains it from the server.
    bool fetchManifest(HttpConnection& connection, Manifest& manifest, std::string& error) {
        // The chain starts at latest, which is parsed with the public key and gives the manifest's
        // digest and size. The digest forms the path to fetch, and both values are then used to
        // check what came back.
        std::string pointer;
        Latest latest;
        if (!connection.fetch("latest", pointer, 65536, error) || !parseLatest(pointer, {publicKey}, latest, error)) {
            return false;
        }
        std::string body;
        std::string text;
        // The body is compressed and manifestSize is the size of the plain text. The extra 65536
        // leaves room for data that does not shrink, which zlib makes slightly larger.
        if (!connection.fetch("manifests/" + latest.manifestDigest, body, latest.manifestSize + 65536, error))
            return false;
        // The digest is of the inflated text, not of the bytes sent, so inflating comes first.
        // Neither call takes the error string, which is why it is filled by hand below.
        if (!inflateExact(body, latest.manifestSize, text) || sha256Hex(text) != latest.manifestDigest) {
            error = "manifest damaged";
            return false;
        }
        return parseManifest(text, manifest, error);
    }

    // Declared before the paths, whose initialisers call dir.file; members are initialised in
    // declaration order.
    TempDir dir;
    const std::string key = dir.file("keys/release.pem");
    const std::string game = dir.file("game folder");
    const std::string tree = dir.file("tree");
    std::string publicHex;
    Ed25519PublicKey publicKey;
    std::map<std::string, std::string> contents;

public:
    // Runs after the members are initialised and before SetUp, so the folder for the key exists
    // when keygen writes to it.
    PublishRoundTrip() { fs::create_directories(dir.file("keys")); }
};

TEST_F(PublishRoundTrip, ServedByNginxAndReadLikeALauncher) {
    // The sizes sit on the chunker's edges: nothing at all, a single byte, 65536 and one more, and
    // one byte over 1048576, the largest chunk. The two terrain files have to be cut into several
    // chunks.
    put("empty.dat", "");
    put("one.bin", randomBytes(1, 1));
    put("exact 64k.bin", randomBytes(65536, 2));
    put("64k plus one.bin", randomBytes(65537, 3));
    put("data/one mib plus one.bin", randomBytes(1048577, 4));
    put("data/levels/world one/terrain.pak", randomBytes(5 * 1048576 + 123, 5));
    put("data/levels/world two/terrain.pak", randomBytes(3 * 1048576, 6));
    put("bin/Game DX.exe", randomBytes(200000, 7));
    put("bin/game-gl.exe", randomBytes(150000, 8));
    put("ORV Kelvane.exe", randomBytes(90000, 9));

    // The tree is empty, and its first release may carry a number other than 1. No chunking option
    // is given, so the manifest has to name the default parameters, which is checked below.
    ToolRun published =
        release(12, {"--run", "dx=bin/Game DX.exe", "--run", "gl=bin/game-gl.exe", "--launcher", "ORV Kelvane.exe"});
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_EQ(summaryCount(published.out, "files"), contents.size()) << published.out;
    EXPECT_TRUE(published.err.empty()) << published.err;

    NginxServer nginx(tree);
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    ToolRun verified = runPublish({"verify", "--url", nginx.baseUrl(), "--key-hex", publicHex});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out.rfind("ok: version 12", 0), 0u) << verified.out;
    // Nothing staged: said in English, not in the player's Portuguese.
    ToolRun noNext = runPublish({"verify", "--url", nginx.baseUrl(), "--key-hex", publicHex, "--staged"});
    EXPECT_EQ(noNext.status, 1);
    EXPECT_NE(noNext.err.find("next: missing (the server answered 404); no release is staged there"), std::string::npos)
        << noNext.err;

    BaseUrl base;
    ASSERT_TRUE(parseBaseUrl(nginx.baseUrl(), base));
    HttpConnection connection(base);
    Manifest manifest;
    std::string error;
    ASSERT_TRUE(fetchManifest(connection, manifest, error)) << error;
    EXPECT_EQ(manifest.version, 12u);
    EXPECT_EQ(manifest.cdc, CdcParams());
    EXPECT_EQ(manifest.launcher, "ORV Kelvane.exe");
    EXPECT_EQ(manifest.run.at("dx"), "bin/Game DX.exe");
    // With equal counts and each manifest path found in contents below, the manifest lists the
    // game's files and no others. A path that was never put there makes at() throw and fails the
    // test.
    ASSERT_EQ(manifest.files.size(), contents.size());

    // A set of digests, because equal chunks share one object: its size, not the number of chunks
    // fetched, is what the summary's count of new objects must equal.
    std::set<std::string> fetched;
    for (const ManifestFile& file : manifest.files) {
        const std::string& content = contents.at(file.path);
        EXPECT_EQ(file.size, content.size()) << file.path;
        EXPECT_EQ(file.digest, sha256Hex(content)) << file.path;
        // The launcher's chunker finds exactly the manifest's chunks in the original.
        std::vector<ChunkRef> onDisk;
        ASSERT_TRUE(chunkFile(game + "/" + file.path, manifest.cdc,
                              [&](std::uint64_t, const unsigned char* bytes, std::uint32_t length) {
                                  onDisk.push_back(ChunkRef{sha256Hex(bytes, length), length});
                                  return true;
                              }));
        // Compares order, digest and length of the chunks. A launcher that cut its files at other
        // places would find none of the manifest's digests on disk and could reuse nothing.
        EXPECT_EQ(onDisk, file.chunks) << file.path;

        std::string rebuilt;
        // Chunks are joined in manifest order, with nothing between them. An empty file skips the
        // loop and leaves rebuilt empty, which equals its content.
        for (const ChunkRef& chunk : file.chunks) {
            std::string plain;
            std::string compressed;
            ASSERT_TRUE(fetchChunk(connection, chunk, plain, compressed, error)) << file.path << ": " << error;
            rebuilt += plain;
            fetched.insert(chunk.digest);
        }
        // EXPECT_TRUE and not EXPECT_EQ, which on a mismatch would print megabytes of binary data.
        EXPECT_TRUE(rebuilt == content) << file.path;
    }
    std::map<std::string, std::vector<ChunkRef>> chunksOf;
    for (const ManifestFile& file : manifest.files) chunksOf[file.path] = file.chunks;
    // At most the minimum size, a file is one chunk.
    EXPECT_EQ(chunksOf["exact 64k.bin"], (std::vector<ChunkRef>{{sha256Hex(contents["exact 64k.bin"]), 65536}}));
    // One byte over the minimum still gives a single chunk here, not one of 65536 bytes with a
    // tail of one byte.
    EXPECT_EQ(chunksOf["64k plus one.bin"].size(), 1u);
    EXPECT_TRUE(chunksOf["empty.dat"].empty());
    // No chunk may exceed 1048576 bytes, so this file of 1048577 has at least two.
    for (const ChunkRef& chunk : chunksOf["data/one mib plus one.bin"]) EXPECT_LE(chunk.size, 1048576u);
    // This is the tree's first release, so each distinct chunk had to be written as a new object.
    EXPECT_EQ(summaryCount(published.out, "new objects"), fetched.size()) << published.out;

    // Damage two objects on the server: verify names both and fails.
    const std::vector<ChunkRef>& chunks = chunksOf["data/levels/world one/terrain.pak"];
    // The file is 5 MiB and 123 bytes and a chunk at most 1 MiB, so there are at least 6 to choose
    // from.
    ASSERT_GE(chunks.size(), 2u);
    const std::string missing = chunkObjectPath(chunks[0]);
    const std::string damaged = chunkObjectPath(chunks[1]);
    fs::remove(tree + "/" + missing);
    // The replacement inflates without error to exactly the expected size. Only its digest is
    // wrong, so verify has to hash the content to notice it.
    writeFile(tree + "/" + damaged, testing::zlibCompress(std::string(chunks[1].size, 'x')));
    ToolRun broken = runPublish({"verify", "--url", nginx.baseUrl(), "--key-hex", publicHex});
    EXPECT_EQ(broken.status, 1) << broken.out << broken.err;
    EXPECT_NE(broken.err.find(nginx.baseUrl() + missing + ": "), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find(nginx.baseUrl() + damaged + ": chunk corrompido"), std::string::npos) << broken.err;
    // The removed object and the overwritten one count once each, and nothing else may be
    // reported.
    EXPECT_NE(broken.out.find("2 problems found"), std::string::npos) << broken.out;
}

// The packs as nginx serves them: verify reads the index and every pack over HTTP and
// names a damaged one by its URL, like a damaged object.
TEST_F(PublishRoundTrip, PacksAreServedVerifiedAndNamedWhenDamaged) {
    put("data/world.pak", randomBytes(3 * 1048576 + 77, 21));
    put("bin/game.exe", randomBytes(700000, 22));
    // Small frames make the pack hold several of them: the two files come to 3845805 bytes, about
    // 3.67 MiB, which fits the 4 frames expected below.
    ToolRun published = release(1, {"--pack-frame-mib", "1"});
    ASSERT_EQ(published.status, 0) << published.err;
    // The two files are one pack and its index, told apart further down.
    EXPECT_NE(published.out.find("packs: 2 files, "), std::string::npos) << published.out;
    EXPECT_NE(published.out.find("x of the objects)"), std::string::npos) << published.out;

    NginxServer nginx(tree);
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    ToolRun verified = runPublish({"verify", "--url", nginx.baseUrl(), "--key-hex", publicHex});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("1 pack (4 frames) decoded to their chunks"), std::string::npos) << verified.out;

    // The folder decides the kind: a file directly in packs/ is an index, one in a subfolder of it
    // is a pack.
    std::vector<std::string> packs, indexes;
    for (const auto& entry : fs::recursive_directory_iterator(tree + "/packs")) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), tree).generic_string();
        (entry.path().parent_path().filename() == "packs" ? indexes : packs).push_back(relative);
    }
    ASSERT_EQ(packs.size(), 1u);
    ASSERT_EQ(indexes.size(), 1u);
    // Kept whole in memory so that the pack can be put back after the first kind of damage.
    const std::string pack = testing::readFile(tree + "/" + packs[0]);
    writeFile(tree + "/" + packs[0], pack.substr(0, pack.size() / 2));
    ToolRun truncated = runPublish({"verify", "--url", nginx.baseUrl(), "--key-hex", publicHex});
    EXPECT_EQ(truncated.status, 1);
    EXPECT_NE(truncated.err.find("problem: " + nginx.baseUrl() + packs[0] + ": truncated"), std::string::npos)
        << truncated.err;
    // Restored before the index is removed; otherwise the pack's damage could show up in the next
    // run, which must report exactly one problem.
    writeFile(tree + "/" + packs[0], pack);

    fs::remove(tree + "/" + indexes[0]);
    ToolRun noIndex = runPublish({"verify", "--url", nginx.baseUrl(), "--key-hex", publicHex});
    EXPECT_EQ(noIndex.status, 1);
    EXPECT_NE(noIndex.err.find("problem: " + nginx.baseUrl() + indexes[0] + ": "), std::string::npos) << noIndex.err;
    // The lost index counts as a single problem: the pack it describes, intact on disk, must not
    // add another.
    EXPECT_NE(noIndex.out.find("1 problem found"), std::string::npos) << noIndex.out;
}

TEST_F(PublishRoundTrip, FourKibChangedInASixtyFourMibFile) {
    // 67108864 random bytes, in which chunks do not repeat, so the count of new objects follows
    // the number of chunks.
    std::string content = randomBytes(64u << 20, 11);
    put("world.pak", content);
    ToolRun first = release(1);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::uint64_t firstObjects = summaryCount(first.out, "new objects");
    // Chunks of at most 1 MiB would give 64 or more. The bound only has to show that the file was
    // split finely enough for the small count after the patch to mean something.
    EXPECT_GT(firstObjects, 32u) << first.out;

    const std::string patch = randomBytes(4096, 12);
    // Overwrites 4096 bytes at offset 33554432 and keeps the length, so the bytes behind the patch
    // stay at their offsets.
    content.replace(content.size() / 2, patch.size(), patch);
    put("world.pak", content);
    ToolRun second = release(2);
    ASSERT_EQ(second.status, 0) << second.err;
    // The patch touches the chunk or chunks it lies in and may move a cut nearby. Cuts depend on
    // content, so the chunks further on come out as before and their objects are reused. A missing
    // summary line reads as UINT64_MAX and fails here.
    EXPECT_LE(summaryCount(second.out, "new objects"), 3u) << second.out;
    // The changed bytes must be stored somewhere, so a count of 0 would mean that the patch was
    // missed.
    EXPECT_GE(summaryCount(second.out, "new objects"), 1u) << second.out;

    ToolRun verified = runPublish({"verify", "--tree", tree, "--key-hex", publicHex});
    EXPECT_EQ(verified.status, 0) << verified.err;
}

TEST_F(PublishRoundTrip, RefusalsExitWithOneAndNameTheFile) {
    put("good.txt", "fine");
    // One refused path beside an acceptable file has to stop the whole release, not just be left
    // out of it.
    put("launcher-data/state.txt", "the launcher's own folder");
    ToolRun refused = release(1);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("\"launcher-data/state.txt\": the launcher refuses this path"), std::string::npos)
        << refused.err;
    // latest is what a launcher fetches first; without it the refused release cannot be seen by
    // anyone.
    EXPECT_FALSE(fs::exists(tree + "/latest"));

    // The refused file is still in the folder, yet the status is 2 and not 1: a bad option value
    // is reported as wrong usage, ahead of any complaint about the content.
    ToolRun usage = release(1, {"--level", "11"});
    EXPECT_EQ(usage.status, 2) << usage.err;
}

}  // namespace
}  // namespace orv
