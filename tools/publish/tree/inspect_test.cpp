/*
 * Publishes small releases into the fixture's tree and checks what listReleases and diffReleases
 * report about them. Expected figures come from the publisher's own summaries or from recounting
 * the chunks of the saved manifests, so the tests do not depend on where files happen to be cut.
 * The game folder carries over from one release to the next, so each step edits it with put or
 * remove before publishing again. The last two tests take an object or a manifest away to see how
 * the loss is reported.
 */
#include "publish/tree/inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "publish/make/rollback.h"
#include "publish/test_fixture.h"
#include "update/format/objects.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;

// A fixed time lets the recorded publishing time and the pointer's expiry be compared exactly.
constexpr std::int64_t now = 1798761600;

// Keeps the order of the list, so the comparisons below check the order as well as the names.
std::vector<std::string> paths(const std::vector<FileChange>& files) {
    std::vector<std::string> names;
    for (const FileChange& file : files) names.push_back(file.path);
    return names;
}

class Inspect : public PublishFixture {
protected:
    // Publishes the game folder as it stands at the call. A failure is recorded by EXPECT_TRUE and
    // the test goes on, since a fatal assertion cannot be used in a function that returns a value.
    ReleaseSummary release(std::uint32_t version, std::int64_t at = now) {
        ReleaseOptions o = options(version);
        o.now = at;
        o.allowDrop = true;  // the releases here drop a file on purpose
        ReleaseSummary summary;
        std::string error;
        EXPECT_TRUE(publishRelease(o, key, summary, error)) << error;
        // Taken right after publishing, while the pointer still names this release; the next one
        // replaces it.
        manifests[version] = servedManifest();
        return summary;
    }

    // Reads the size from the object's file itself, as a check on the size diffReleases gets from
    // storedObjectSize.
    std::uint64_t objectBytes(const ChunkRef& chunk) const {
        return fs::file_size(treeFile(chunkObjectPath(chunk)));
    }

    // By version; holds only releases made through release(), so not a rollback or one published
    // directly.
    std::map<std::uint32_t, Manifest> manifests;
};

TEST_F(Inspect, ListCountsWhatEachReleaseAdded) {
    const std::string big = randomBytes(40000, 1);
    put("big.bin", big);
    put("small.txt", "hello");
    ReleaseSummary one = release(1);
    // Version 2: big.bin changes in its middle only, a copy of the old content appears
    // under another name (no new object for it), small.txt goes.
    std::string changed = big;
    changed.replace(20000, 100, randomBytes(100, 2));
    put("big.bin", changed);
    put("copy.bin", big);
    fs::remove(fs::path(game) / "small.txt");
    ReleaseSummary two = release(2, now + 3600);
    std::string error;
    RollbackOptions back;
    back.tree = tree;
    // Publishes the content of release 1 again under the next version, 3, which is why the listing
    // has three entries.
    back.to = 1;
    back.now = now + 7200;
    back.expiresInDays = 2;
    RollbackSummary rolled;
    ASSERT_TRUE(rollbackRelease(back, key, rolled, error)) << error;

    TreeReleases releases;
    std::vector<ReleaseListing> listing;
    ASSERT_TRUE(listReleases(tree, releases, listing, error)) << error;
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].record.published, now);
    EXPECT_EQ(listing[0].files, 2u);
    // 40000 bytes of big.bin and the 5 of "hello".
    EXPECT_EQ(listing[0].bytes, 40005u);
    EXPECT_EQ(listing[0].objects, one.distinctChunks);
    EXPECT_EQ(listing[0].newObjects, one.newObjects);
    EXPECT_EQ(listing[0].newObjectBytes, one.newCompressedBytes);
    // Release 1 has the same content as the served rollback, yet only version 3 is marked.
    EXPECT_FALSE(listing[0].served);

    EXPECT_EQ(listing[1].files, 2u);
    EXPECT_EQ(listing[1].newObjects, two.newObjects);
    EXPECT_EQ(listing[1].newObjectBytes, two.newCompressedBytes);
    // Nothing before held the 100 replaced bytes, so at least one chunk is new. The other bound
    // holds because copy.bin brings only chunks that release 1 already stored.
    EXPECT_GE(two.newObjects, 1u);
    EXPECT_LT(two.newObjects, listing[1].objects);

    EXPECT_EQ(listing[2].record.version, 3u);
    EXPECT_EQ(listing[2].record.rollbackOf, std::optional<std::uint32_t>(1));
    EXPECT_EQ(listing[2].newObjects, 0u);  // a rollback adds nothing
    // Same content, so the same number of distinct objects, though none is new.
    EXPECT_EQ(listing[2].objects, listing[0].objects);
    EXPECT_TRUE(listing[2].served);
    // Two days after the rollback's own time, not after that of the release it returns to.
    EXPECT_EQ(releases.pointer.expires, now + 7200 + 2 * 86400);
}

TEST_F(Inspect, DiffCountsWhatALauncherOnTheFirstDownloads) {
    const std::string big = randomBytes(40000, 1);
    put("big.bin", big);
    put("same.txt", "unchanged");
    put("gone.txt", "removed in 2");
    release(1);
    std::string changed = big;
    changed.replace(20000, 100, randomBytes(100, 2));
    put("big.bin", changed);
    // A launcher reuses only the old version of the same file: the moved copy is
    // downloaded again even though the tree holds its objects.
    put("moved/big.bin", big);
    fs::remove(fs::path(game) / "gone.txt");
    release(2);

    ReleaseDiff diff;
    std::string error;
    ASSERT_TRUE(diffReleases(tree, 1, 2, diff, error)) << error;
    EXPECT_EQ(paths(diff.changed), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(diff.changed[0].fromSize, 40000u);
    EXPECT_EQ(paths(diff.added), std::vector<std::string>{"moved/big.bin"});
    EXPECT_EQ(paths(diff.removed), std::vector<std::string>{"gone.txt"});
    EXPECT_EQ(diff.unchanged, 1u);
    EXPECT_TRUE(diff.sameChunking);
    // Two files of 40000 bytes are rebuilt whole, big.bin and moved/big.bin, however little of
    // them is downloaded.
    EXPECT_EQ(diff.rebuildBytes, 80000u);

    // Expected: the new big.bin's chunks that its old version lacks, and every chunk of
    // the moved copy; each object once.
    const Manifest& a = manifests[1];
    const Manifest& b = manifests[2];
    // The removed gone.txt is left out: its text occurs in neither rebuilt file, so its chunks
    // could not change the count.
    std::set<std::string> old;
    for (const ManifestFile& f : a.files) {
        if (f.path == "big.bin") for (const ChunkRef& c : f.chunks) old.insert(c.digest);
    }
    std::set<std::string> wanted;
    std::uint64_t plain = 0;
    std::uint64_t served = 0;
    for (const ManifestFile& f : b.files) {
        if (f.path != "big.bin" && f.path != "moved/big.bin") continue;
        for (const ChunkRef& c : f.chunks) {
            // The same two conditions as in chunksToDownload: not held already, and not counted
            // before. The moved copy has the old big.bin's content and chunking, so old filters
            // out its chunks, and wanted keeps those of the changed middle.
            if (old.count(c.digest) || !wanted.insert(c.digest).second) continue;
            plain += c.size;
            served += objectBytes(c);
        }
    }
    EXPECT_EQ(diff.downloadObjects, wanted.size());
    EXPECT_EQ(diff.downloadPlainBytes, plain);
    EXPECT_EQ(diff.downloadBytes, served);
    EXPECT_EQ(diff.missingObjects, 0u);

    // Backwards (a rollback's view) and a release against itself.
    ASSERT_TRUE(diffReleases(tree, 2, 1, diff, error)) << error;
    EXPECT_EQ(paths(diff.added), std::vector<std::string>{"gone.txt"});
    EXPECT_EQ(paths(diff.removed), std::vector<std::string>{"moved/big.bin"});
    ASSERT_TRUE(diffReleases(tree, 2, 2, diff, error)) << error;
    EXPECT_TRUE(diff.changed.empty() && diff.added.empty() && diff.removed.empty());
    EXPECT_EQ(diff.downloadObjects, 0u);
    // Release 2 holds big.bin, moved/big.bin and same.txt.
    EXPECT_EQ(diff.unchanged, 3u);

    EXPECT_FALSE(diffReleases(tree, 1, 5, diff, error));
    // The message lists the versions the tree does have, so a mistyped number is easy to correct.
    EXPECT_NE(error.find("release 5 is not in \"" + tree + "\" (its releases: 1 2)"), std::string::npos) << error;
}

TEST_F(Inspect, OtherChunkingReusesNothingAndAMissingObjectIsCounted) {
    put("big.bin", randomBytes(40000, 1));
    release(1);
    // The old content with four bytes added. Cut with the same parameters, much of it could be
    // reused, so the full download below is due to the other chunking.
    put("big.bin", randomBytes(40000, 1) + "tail");
    ReleaseOptions o = options(2);
    // Chunking parameters other than those release 1 was cut with. release() has no way to pass
    // them, so this one calls publishRelease itself.
    o.cdc = CdcParams{2048, 11, 16384};
    ReleaseSummary summary;
    std::string error;
    ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    const Manifest b = servedManifest();

    ReleaseDiff diff;
    ASSERT_TRUE(diffReleases(tree, 1, 2, diff, error)) << error;
    EXPECT_FALSE(diff.sameChunking);
    // The whole new file, 40000 + 4 bytes, although most of its content is on the launcher's disk.
    EXPECT_EQ(diff.downloadPlainBytes, 40004u);

    // Takes away one object that the new release needs. The diff still succeeds and reports the
    // gap in missingObjects instead of failing.
    fs::remove(treeFile(chunkObjectPath(b.files[0].chunks[0])));
    ASSERT_TRUE(diffReleases(tree, 1, 2, diff, error)) << error;
    EXPECT_EQ(diff.missingObjects, 1u);
}

TEST_F(Inspect, ADamagedManifestIsNamed) {
    put("a.txt", "a");
    release(1);
    // Manifests are stored under their own digest, so the saved manifest leads to the file to
    // delete.
    const std::string manifestFile = treeFile("manifests/" + manifests[1].digest);
    fs::remove(manifestFile);
    TreeReleases releases;
    std::vector<ReleaseListing> listing;
    std::string error;
    EXPECT_FALSE(listReleases(tree, releases, listing, error));
    // The part before the colon is added by listReleases, the rest comes from loading the
    // manifest.
    EXPECT_EQ(error, "release 1: the manifest \"" + manifestFile + "\" is missing or unreadable");
    ReleaseDiff diff;
    // Even a release compared with itself has its manifest loaded, so the missing file is noticed
    // here too.
    EXPECT_FALSE(diffReleases(tree, 1, 1, diff, error));
    // A folder that is not there is an error, unlike a tree without a releases folder, which
    // loadReleaseHistory takes as an empty history.
    EXPECT_FALSE(listReleases(dir.file("nowhere"), releases, listing, error));
    EXPECT_NE(error.find("is not a release tree folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace orv::publish::testing
