// Shared by the publisher's tests: a game folder, a release tree and a fresh key in a
// temporary folder, and a reader of what a launcher would find in the tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.h"
#include "publish/tree/keys.h"
#include "publish/make/release.h"
#include "publish/tree/tree_writer.h"
#include "testing/temp_dir.h"
#include "update/format/latest.h"
#include "update/format/manifest.h"
#include "base/file_io.h"
#include "update/cdc/chunker.h"

namespace orv::publish::testing {

namespace fs = std::filesystem;

// Small chunks, so small fixtures give several of them.
inline const CdcParams smallCdc{1024, 10, 8192};

class PublishFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(key.generate(error)) << error;
        fs::create_directories(game);
    }

    void put(const std::string& relative, const std::string& content) {
        fs::path path = fs::path(game) / relative;
        fs::create_directories(path.parent_path());
        orv::testing::writeFile(path.generic_string(), content);
    }

    ReleaseOptions options(std::uint32_t version) const {
        ReleaseOptions o;
        o.gameDir = game;
        o.tree = tree;
        o.version = version;
        o.cdc = smallCdc;
        o.jobs = 3;
        o.packs.enabled = packs;
        // Small frames and packs at a low level: small fixtures give several of each, fast.
        o.packs.level = 3;
        o.packs.framePlainTarget = 16 << 10;
        o.packs.packTarget = 64 << 10;
        return o;
    }

    bool publish(std::uint32_t version, std::string& error, ReleaseSummary* summary = nullptr) {
        ReleaseSummary local;
        return publishRelease(options(version), key, summary ? *summary : local, error);
    }

    std::string treeFile(const std::string& relative) const { return tree + "/" + relative; }

    // The manifest the tree's latest names, checked on the way with the launcher's own chain.
    Manifest servedManifest() {
        Manifest manifest;
        std::string text;
        Latest latest;
        std::string error;
        std::string pointer;
        EXPECT_TRUE(readFileLimited(treeFile("latest"), pointer, maxLatestSize));
        EXPECT_TRUE(parseLatest(pointer, {key.publicKey()}, latest, error)) << error;
        std::string body;
        EXPECT_TRUE(readFileLimited(treeFile("manifests/" + latest.manifestDigest), body, manifestBodyLimit(latest)));
        EXPECT_EQ(acceptManifestBody(latest, body, text, manifest, error), ManifestRefusal::None) << error;
        return manifest;
    }

    // Files of the tree, relative, sorted (the lock file aside).
    std::vector<std::string> treeListing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (!entry.is_regular_file()) continue;
            std::string relative = fs::relative(entry.path(), tree).generic_string();
            if (relative != lockName) names.push_back(relative);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    orv::testing::TempDir dir;
    const std::string game = dir.file("game");
    const std::string tree = dir.file("tree");
    SigningKey key;
    bool packs = true;  // releases write packs, as the command does by default
};

// The chunks the launcher's chunker finds in a file.
inline std::vector<ChunkRef> chunksOnDisk(const std::string& path, const CdcParams& cdc) {
    std::vector<ChunkRef> chunks;
    bool ok = chunkFile(path, cdc, [&](std::uint64_t, const unsigned char* bytes, std::uint32_t length) {
        chunks.push_back(ChunkRef{sha256Hex(bytes, length), length});
        return true;
    });
    EXPECT_TRUE(ok) << path;
    return chunks;
}

}  // namespace orv::publish::testing
