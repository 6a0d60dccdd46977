/*
 * Publishes three small releases into a real tree, prunes it and checks which files are left on
 * disk. The fixture stores each served manifest right after publishing, so the tests can work out
 * which objects each release needs and compare that with the summary. All tests call the short
 * form of pruneTree, so no release is kept for its age.
 */
#include "publish/tree/prune.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "publish/test_fixture.h"
#include "publish/tree/verify.h"
#include "update/format/objects.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;
using orv::testing::writeFile;

// A set, because chunks with the same content share one path and must count once when compared
// with removedObjects.
std::set<std::string> objectsOf(const Manifest& manifest) {
    std::set<std::string> paths;
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) paths.insert(chunkObjectPath(chunk));
    }
    return paths;
}

// Three releases: each changes one of three files.
class Prune : public PublishFixture {
protected:
    // Release 1 holds the first a.bin and b.bin, release 2 a new a.bin, release 3 a new b.bin as
    // well. Only the first a.bin is thus used by release 1 alone. manifests[0] belongs to version
    // 1, so the index is the version less one.
    void SetUp() override {
        PublishFixture::SetUp();
        put("a.bin", randomBytes(20000, 1));
        put("b.bin", randomBytes(20000, 2));
        put("c.txt", "stays the same");
        for (std::uint32_t version = 1; version <= 3; ++version) {
            if (version == 2) put("a.bin", randomBytes(20000, 3));
            if (version == 3) put("b.bin", randomBytes(20000, 4));
            std::string error;
            ASSERT_TRUE(publish(version, error)) << error;
            manifests.push_back(servedManifest());
        }
    }

    // Looks only at whether the manifest and its objects exist, not at their content.
    bool allPresent(const Manifest& manifest) const {
        if (!fs::exists(treeFile("manifests/" + manifest.digest))) return false;
        for (const std::string& path : objectsOf(manifest)) {
            if (!fs::exists(treeFile(path))) return false;
        }
        return true;
    }

    std::vector<Manifest> manifests;
};

TEST_F(Prune, KeepsExactlyWhatTheNewestReleasesUse) {
    // A temporary name inside a two-character folder tests the sharded sweep, while the one in
    // manifests/ tests the flat one; together they make the two temporaries expected below.
    const std::string leftover = "objects/00/" + std::string(64, '0') + ".tmp-12-3";
    writeFile(treeFile("manifests/x.tmp-1-2"), "half");
    fs::create_directories(treeFile("objects/00"));
    writeFile(treeFile(leftover), "half");
    // Neither a digest nor a temporary name, so prune has to leave it.
    writeFile(treeFile("objects/index.html"), "not ours");

    PruneSummary summary;
    std::string error;
    ASSERT_TRUE(pruneTree(tree, 2, summary, error)) << error;
    EXPECT_EQ(summary.keptVersions, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(summary.removedVersions, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(summary.removedManifests, 1u);
    EXPECT_EQ(summary.removedTemporaries, 2u);

    EXPECT_TRUE(allPresent(manifests[1]));
    EXPECT_TRUE(allPresent(manifests[2]));
    // What remains after subtracting the objects of releases 2 and 3 is exactly what prune may
    // delete.
    std::set<std::string> onlyFirst = objectsOf(manifests[0]);
    for (const Manifest& later : {manifests[1], manifests[2]}) {
        for (const std::string& path : objectsOf(later)) onlyFirst.erase(path);
    }
    // Without this check an empty set would let the loop below pass while testing nothing.
    ASSERT_FALSE(onlyFirst.empty());
    EXPECT_EQ(summary.removedObjects, onlyFirst.size());
    for (const std::string& path : onlyFirst) EXPECT_FALSE(fs::exists(treeFile(path))) << path;
    EXPECT_FALSE(fs::exists(treeFile("manifests/" + manifests[0].digest)));
    EXPECT_FALSE(fs::exists(treeFile("releases/1.txt")));
    EXPECT_FALSE(fs::exists(treeFile(leftover)));
    EXPECT_TRUE(fs::exists(treeFile("objects/index.html")));

    std::unique_ptr<ReleaseSource> source = makeTreeSource(tree);
    VerifyReport report;
    EXPECT_TRUE(verifyRelease(*source, {key.publicKey()}, 2, report));

    // Again: nothing more to do.
    ASSERT_TRUE(pruneTree(tree, 2, summary, error)) << error;
    EXPECT_EQ(summary.removedObjects + summary.removedManifests + summary.removedVersions.size(), 0u);

    // And the tree takes the next release as before.
    put("c.txt", "changed at last");
    // Release 4 changes only c.txt and still needs the current a.bin and b.bin, so it would show
    // if prune had taken an object in use.
    ASSERT_TRUE(publish(4, error)) << error;
    EXPECT_TRUE(allPresent(servedManifest()));
}

// Asking for more releases than exist is no error: the count takes all three and nothing is
// dropped.
TEST_F(Prune, KeepingAllRemovesNothing) {
    const std::size_t before = treeListing().size();
    PruneSummary summary;
    std::string error;
    ASSERT_TRUE(pruneTree(tree, 10, summary, error)) << error;
    EXPECT_EQ(treeListing().size(), before);
    EXPECT_EQ(summary.keptVersions.size(), 3u);
}

// With its record gone, release 3 is known only from the latest pointer. Keep 1 is used up by
// release 2, the newest record, and the pointer adds release 3, so two releases stay.
TEST_F(Prune, TheServedReleaseIsKeptEvenWithoutItsRecord) {
    fs::remove(treeFile("releases/3.txt"));
    PruneSummary summary;
    std::string error;
    ASSERT_TRUE(pruneTree(tree, 1, summary, error)) << error;
    EXPECT_EQ(summary.keptVersions, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(allPresent(manifests[2]));
    EXPECT_TRUE(allPresent(manifests[1]));
}

// The damaged manifest is that of release 2, read after release 3 has passed, which shows that no
// deletion starts until the last kept manifest is read. The damage changes content but not names,
// so the listings can be compared.
TEST_F(Prune, AnUnreadableKeptManifestStopsEverything) {
    const std::vector<std::string> before = treeListing();
    writeFile(treeFile("manifests/" + manifests[1].digest), "damaged");
    PruneSummary summary;
    std::string error;
    EXPECT_FALSE(pruneTree(tree, 2, summary, error));
    EXPECT_NE(error.find(manifests[1].digest + "\" is damaged; nothing was removed"), std::string::npos) << error;
    EXPECT_EQ(treeListing(), before);
}

// Three refusals, each by a different check: a count of 0 on a good tree, a folder that does not
// exist, and an existing folder with neither pointer nor records.
TEST_F(Prune, RefusesWhatIsNoTree) {
    PruneSummary summary;
    std::string error;
    EXPECT_FALSE(pruneTree(tree, 0, summary, error));
    EXPECT_FALSE(pruneTree(dir.file("nothing"), 1, summary, error));
    EXPECT_NE(error.find("not a release tree"), std::string::npos) << error;
    fs::create_directories(dir.file("empty"));
    EXPECT_FALSE(pruneTree(dir.file("empty"), 1, summary, error));
    EXPECT_NE(error.find("holds no published release"), std::string::npos) << error;
}

}  // namespace
}  // namespace orv::publish::testing
