// Release packs as the publisher writes them, and as verify, prune, push and rollback
// find them in the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "publish/make/rollback.h"
#include "publish/test_fixture.h"
#include "publish/tree/delta_tree.h"
#include "publish/tree/pack_tree.h"
#include "publish/tree/prune.h"
#include "publish/tree/push.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/verify.h"
#include "update/format/pack_codec.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;
using orv::testing::writeFile;

// Publishes small releases into a temporary tree and looks at them again through the tree's own
// readers, so the tests judge what lies on disk and not only what the publisher reports.
class PackReleases : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        // The seeds are fixed, so contents repeat from run to run, and different seeds give
        // different files. Random bytes hardly compress: 90000 + 70000 + 13 = 160013 bytes cannot
        // fit in two 64 KiB packs' worth of space, so a release spans several packs.
        put("bin/game.exe", randomBytes(90000, 1));
        put("data/a.pak", randomBytes(70000, 2));
        put("readme.txt", "the same nine");
    }

    // EXPECT is used because ASSERT needs a function returning void. After a failure the test goes
    // on with whatever the summary holds.
    ReleaseSummary release(std::uint32_t version) {
        ReleaseSummary summary;
        std::string error;
        EXPECT_TRUE(publish(version, error, &summary)) << error;
        return summary;
    }

    // Follows the path a launcher takes: the pointer gives the manifest's digest and size, and
    // those lead to its text.
    std::string servedText() {
        TreeReleases releases;
        std::string error, text;
        EXPECT_TRUE(loadTreeReleases(tree, releases, error)) << error;
        EXPECT_TRUE(
            loadTreeManifestText(tree, releases.pointer.manifestDigest, releases.pointer.manifestSize, text, error))
            << error;
        return text;
    }

    // The index the served manifest names (none for a release without packs).
    std::optional<PackIndexRef> servedPacks(PackIndex& index) {
        std::optional<PackIndexRef> ref;
        std::string error;
        EXPECT_TRUE(loadManifestPacks(tree, servedText(), servedManifest(), ref, index, error)) << error;
        return ref;
    }

    std::vector<std::string> packFiles() const {
        std::vector<std::string> files;
        for (const std::string& name : treeListing()) {
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            if (name.rfind("packs/", 0) == 0) files.push_back(name);
        }
        return files;
    }

    VerifyReport verify() {
        std::unique_ptr<ReleaseSource> source = makeTreeSource(tree);
        VerifyReport report;
        // The returned bool is dropped on purpose of the callers: they look at the report, which
        // names each problem.
        verifyRelease(*source, {key.publicKey()}, 3, report);
        return report;
    }

    bool prune(unsigned keep, PruneSummary& summary, std::string& error, bool dryRun = false) {
        PruneOptions o;
        o.tree = tree;
        o.keep = keep;
        // Without an age limit, files the test wrote a moment ago can be removed.
        o.minAgeDays = 0;
        o.dryRun = dryRun;
        return pruneTree(o, summary, error);
    }
};

// Rebuilds the chunk stream from the packs alone and compares it with the game files joined
// together. It checks the order of chunks as well as their content.
TEST_F(PackReleases, DecodeToExactlyTheReleasesDistinctChunksInOrder) {
    const ReleaseSummary summary = release(1);
    PackIndex index;
    ASSERT_TRUE(servedPacks(index).has_value());
    // The fixture's 64 KiB packs of 16 KiB frames: several of each.
    ASSERT_GE(index.packs.size(), 2u);
    // The tree starts out empty, so each pack counts as new.
    EXPECT_EQ(summary.packs.packs, index.packs.size());
    EXPECT_EQ(summary.packs.newPacks, index.packs.size());

    const std::vector<ChunkRef> distinct = distinctChunks(servedManifest());
    std::string all;
    // Position in distinct where the next frame has to start. It is not reset between packs, so a
    // gap or an overlap at a pack's edge fails too: a frame with first 4 and count 3 must be
    // followed by one with first 7.
    std::uint64_t next = 0;
    for (const PackFile& pack : index.packs) {
        const std::string bytes = readFile(treeFile(packPath(pack)));
        ASSERT_EQ(bytes.size(), pack.size);
        EXPECT_EQ(sha256Hex(bytes), pack.digest);
#ifndef _WIN32
        // Served by another user than the publisher's, whatever the umask.
        EXPECT_EQ(fs::status(treeFile(packPath(pack))).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(fs::status(treeFile("packs")).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
#endif
        for (const PackFrame& frame : pack.frames) {
            ASSERT_EQ(frame.first, next);
            std::string plain, error;
            // A frame carries two ranges: offset and length select bytes in its pack, first and
            // count select the chunks those bytes must decode to.
            ASSERT_TRUE(decodePackFrame(std::string_view(bytes).substr(frame.offset, frame.length),
                                        std::span(distinct).subspan(frame.first, frame.count), plain, error))
                << error;
            all += plain;
            next += frame.count;
        }
    }
    // The check inside the loop cannot notice frames missing at the end; this one does.
    EXPECT_EQ(next, distinct.size());
    // The chunks back to back are the files' bytes with each repeated chunk once.
    std::string expected;
    // The names are in byte order, as in the manifest. Whole files can be joined here only because
    // these contents repeat no chunk.
    for (const char* name : {"bin/game.exe", "data/a.pak", "readme.txt"}) {
        expected += readFile(game + "/" + std::string(name));
    }
    EXPECT_EQ(all, expected);

    const VerifyReport report = verify();
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(report.packIndexes, 1u);
    EXPECT_EQ(report.packsOk, index.packs.size());
}

// Publishes three times into one tree: first as a base, then with the same files, then with the
// last file changed. The number of new packs shows what was reused.
TEST_F(PackReleases, ByteIdenticalPacksAreReused) {
    release(1);
    PackIndex first;
    const std::optional<PackIndexRef> firstRef = servedPacks(first);
    ASSERT_TRUE(firstRef);
    const std::vector<std::string> before = packFiles();

    // The same files as a new version: the same index, every pack already there.
    const ReleaseSummary same = release(2);
    EXPECT_EQ(same.packs.newPacks, 0u);
    // The index depends on the chunks and not on the release number, so versions 1 and 2 share one
    // reference.
    EXPECT_EQ(same.packs.ref, firstRef);
    EXPECT_EQ(packFiles(), before);

    // Only the last file changes: the packs before it stay as they are.
    put("readme.txt", "another text, longer than nine");
    const ReleaseSummary changed = release(3);
    PackIndex third;
    ASSERT_TRUE(servedPacks(third));
    EXPECT_GE(changed.packs.newPacks, 1u);
    // "readme.txt" comes last in the manifest, so its chunks can alter only the end of the pack
    // sequence. Both bounds matter: something new was written, but not everything.
    EXPECT_LT(changed.packs.newPacks, changed.packs.packs);
    EXPECT_EQ(third.packs.front(), first.packs.front());
    EXPECT_TRUE(verify().problems.empty());
}

// Turns packs off in the fixture and follows such a release through publishing, verifying and
// pruning, where the pack counters must stay at zero.
TEST_F(PackReleases, NoPacksLeavesTheTreeAsBeforeAndItVerifiesAndPrunesAsBefore) {
    packs = false;
    const ReleaseSummary summary = release(1);
    EXPECT_FALSE(summary.packs.ref);
    EXPECT_FALSE(fs::exists(treeFile("packs")));
    // Formatting the parsed manifest gives the served text back byte for byte, so the text has no
    // extra line for packs.
    EXPECT_EQ(servedText(), formatManifest(servedManifest()));
    put("readme.txt", "version two");
    release(2);

    const VerifyReport report = verify();
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(report.packIndexes, 0u);
    PruneSummary pruned;
    std::string error;
    ASSERT_TRUE(prune(1, pruned, error)) << error;
    EXPECT_EQ(pruned.removedVersions, std::vector<std::uint32_t>{1});
    // Only the old "readme.txt" differs between the two versions. Its 13 bytes are a single chunk,
    // so exactly one object loses its last user.
    EXPECT_EQ(pruned.removedObjects, 1u);
    EXPECT_EQ(pruned.removedPacks + pruned.removedPackIndexes, 0u);
    EXPECT_TRUE(verify().problems.empty());
}

// Each case spoils one file, expects exactly one problem that starts with that file's path, and
// then restores the tree for the next case.
TEST_F(PackReleases, VerifyNamesEveryDamage) {
    release(1);
    PackIndex index;
    const std::optional<PackIndexRef> ref = servedPacks(index);
    ASSERT_TRUE(ref);
    const std::string pack = treeFile(packPath(index.packs.back()));
    const std::string indexFile = treeFile(packIndexPath(*ref));
    // Both good copies are read before any damage, since the cases overwrite or delete the
    // originals.
    const std::string goodPack = readFile(pack);
    const std::string goodIndex = readFile(indexFile);
    auto flipped = [](std::string bytes, std::size_t at) {
        // XOR with a value other than zero changes the byte whatever it was, so the damage cannot
        // turn out to be no change.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        return bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string path;  // named by the problem
        const char* words;
    };
    const std::vector<Case> cases = {
        {"a flipped byte in a pack", [&] { writeFile(pack, flipped(goodPack, goodPack.size() / 2)); }, pack, "damaged"},
        {"a truncated pack", [&] { writeFile(pack, goodPack.substr(0, goodPack.size() - 7)); }, pack, "truncated"},
        {"a missing pack", [&] { fs::remove(pack); }, pack, "missing"},
        {"a damaged index", [&] { writeFile(indexFile, flipped(goodIndex, goodIndex.size() / 2)); }, indexFile,
         "damaged"},
        {"a missing index", [&] { fs::remove(indexFile); }, indexFile, "missing"},
    };
    for (const Case& c : cases) {
        c.damage();
        const VerifyReport report = verify();
        // One problem and no more: an unreadable index must not bring a string of further
        // complaints about its packs. ASSERT guards the problems[0] reads that follow.
        ASSERT_EQ(report.problems.size(), 1u) << c.name;
        EXPECT_EQ(report.problems[0].find(c.path + ": "), 0u) << c.name << ": " << report.problems[0];
        EXPECT_NE(report.problems[0].find(c.words), std::string::npos) << c.name << ": " << report.problems[0];
        EXPECT_EQ(report.objectsOk, report.objects) << c.name;  // the objects are not at fault
        // Both files are written back whichever one was hit, which also recreates a file the case
        // removed.
        writeFile(pack, goodPack);
        writeFile(indexFile, goodIndex);
    }
    EXPECT_TRUE(verify().problems.empty());
}

// Prunes down to one release, first as a dry run and then for real, and ends with an index that
// cannot be read.
TEST_F(PackReleases, PruneRemovesUnusedPacksAndKeepsUsedOnes) {
    release(1);
    PackIndex first;
    const std::optional<PackIndexRef> firstRef = servedPacks(first);
    // The first file in manifest order changes, so the very first pack must differ. The ASSERT
    // below confirms this, because the later checks need a pack that only release 1 uses.
    put("bin/game.exe", randomBytes(90000, 9));
    release(2);
    PackIndex second;
    const std::optional<PackIndexRef> secondRef = servedPacks(second);
    ASSERT_TRUE(firstRef && secondRef);
    ASSERT_NE(first.packs.front(), second.packs.front());

    // A dry run lists what would go and removes nothing.
    const std::vector<std::string> before = treeListing();
    PruneSummary dry;
    std::string error;
    ASSERT_TRUE(prune(1, dry, error, true)) << error;
    // Compared with the listing taken before, this catches additions as well as removals.
    EXPECT_EQ(treeListing(), before);
    EXPECT_FALSE(fs::exists(treeFile(pruneLogPath)));
    EXPECT_NE(std::find(dry.removedPaths.begin(), dry.removedPaths.end(), packPath(first.packs.front())),
              dry.removedPaths.end());
    EXPECT_NE(std::find(dry.removedPaths.begin(), dry.removedPaths.end(), packIndexPath(*firstRef)),
              dry.removedPaths.end());

    PruneSummary pruned;
    ASSERT_TRUE(prune(1, pruned, error)) << error;
    // The dry run has to foresee the real one exactly, including the order of the paths.
    EXPECT_EQ(pruned.removedPaths, dry.removedPaths);
    EXPECT_EQ(pruned.removedPackIndexes, 1u);
    EXPECT_GE(pruned.removedPacks, 1u);
    // The kept count equals what release 2 names, so no pack of release 1 alone survived.
    EXPECT_EQ(pruned.keptPacks, second.packs.size());
    EXPECT_FALSE(fs::exists(treeFile(packPath(first.packs.front()))));
    EXPECT_FALSE(fs::exists(treeFile(packIndexPath(*firstRef))));
    // A pack both releases share stays, as does everything release 2 names.
    for (const PackFile& pack : second.packs) EXPECT_TRUE(fs::exists(treeFile(packPath(pack)))) << pack.digest;
    EXPECT_TRUE(verify().problems.empty());

    // A kept release whose index cannot be read might need any pack: nothing goes.
    writeFile(treeFile("packs/" + std::string(64, 'a')), "stray");
    // Release 2 is the only one left after the prune, so losing its index leaves no list of the
    // packs in use.
    fs::remove(treeFile(packIndexPath(*secondRef)));
    EXPECT_FALSE(prune(1, pruned, error));
    EXPECT_NE(error.find("nothing was removed"), std::string::npos) << error;
    // No release names the stray file, so its survival shows that prune gave up before deleting,
    // not that it found nothing to delete.
    EXPECT_TRUE(fs::exists(treeFile("packs/" + std::string(64, 'a'))));
}

// Makes the second publish fail while storing packs, then checks that the tree still serves
// release 1.
TEST_F(PackReleases, AReleaseWhosePacksCannotBeWrittenLeavesThePreviousOneServed) {
    release(1);
    const std::string pointer = readFile(treeFile("latest"));
    // A file where the packs folder should be: the first pack cannot be written.
    fs::remove_all(treeFile("packs"));
    writeFile(treeFile("packs"), "in the way");
    // New content gives new packs, so the publish must really write into the blocked folder.
    put("bin/game.exe", randomBytes(90000, 5));
    ReleaseSummary summary;
    std::string error;
    EXPECT_FALSE(publish(2, error, &summary));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(treeFile("latest")), pointer);
    // Neither the pointer nor the list of releases may mention version 2: a record without its
    // files would mislead later commands.
    EXPECT_FALSE(fs::exists(treeFile("releases/2.txt")));
    for (const std::string& name : treeListing()) {
        // The whole tree is searched, so a temporary file left in any folder fails the test.
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
        EXPECT_NE(name, "manifests/" + summary.manifestDigest);
    }
}

// Removes one pack from the source tree before a push to an empty destination. The error must name
// the missing pack.
TEST_F(PackReleases, PushRefusesAPointerWhosePacksAreMissing) {
    release(1);
    PackIndex index;
    ASSERT_TRUE(servedPacks(index));
    fs::remove(treeFile(packPath(index.packs.front())));
    PushOptions o;
    o.tree = tree;
    o.destinations = {dir.file("cdn")};
    PushSummary summary;
    std::string error;
    EXPECT_FALSE(pushTree(o, summary, error));
    EXPECT_NE(error.find(packPath(index.packs.front())), std::string::npos) << error;
    // Without "latest" at the destination no launcher there is sent to an incomplete release.
    EXPECT_FALSE(fs::exists(dir.file("cdn") + "/latest"));
}

// Covers three rollbacks in one tree: to a release with packs, to one without while packs are
// enabled, and to the same one with packs disabled.
TEST_F(PackReleases, RollbackCarriesThePacksLineOrMakesPacksForAReleaseWithout) {
    packs = false;
    release(1);  // published before packs
    packs = true;
    put("bin/game.exe", randomBytes(90000, 6));
    release(2);
    PackIndex second;
    const std::optional<PackIndexRef> secondRef = servedPacks(second);
    ASSERT_TRUE(secondRef);

    RollbackOptions o;
    o.tree = tree;
    // Taken while the fixture's packs are on, so the first two rollbacks may make packs, with the
    // same settings the releases used.
    o.packs = options(0).packs;
    // Back to 2's content: its index and packs, nothing written for them.
    o.to = 2;
    const std::vector<std::string> before = packFiles();
    RollbackSummary carried;
    std::string error;
    ASSERT_TRUE(rollbackRelease(o, key, carried, error)) << error;
    EXPECT_TRUE(carried.packsCarried);
    PackIndex index;
    // The served reference is the one release 2 had, so its index was taken over and not built
    // anew.
    EXPECT_EQ(servedPacks(index), secondRef);
    EXPECT_EQ(packFiles(), before);
    EXPECT_TRUE(verify().problems.empty());

    // Back to 1, which has none: packs made from its objects now.
    o.to = 1;
    RollbackSummary made;
    ASSERT_TRUE(rollbackRelease(o, key, made, error)) << error;
    EXPECT_FALSE(made.packsCarried);
    // ASSERT, because the checks below compare against this reference and would prove little if it
    // were empty.
    ASSERT_TRUE(made.packs.ref);
    EXPECT_EQ(servedPacks(index), made.packs.ref);
    const VerifyReport report = verify();
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    // Verify counts the packs it found intact; matching the number just made shows that each of
    // them reached the tree.
    EXPECT_EQ(report.packsOk, made.packs.packs);

    // Without packs a rollback of a release without them stays without.
    o.packs.enabled = false;
    RollbackSummary none;
    ASSERT_TRUE(rollbackRelease(o, key, none, error)) << error;
    EXPECT_FALSE(none.packs.ref);
    // Looks at the served manifest as well as the summary: the packs made by the previous rollback
    // must not be picked up again.
    EXPECT_FALSE(servedPacks(index));
}

}  // namespace
}  // namespace orv::publish::testing
