// Releases with binary deltas: what release writes, and how prune, verify, list, diff
// and rollback treat it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "publish/tree/delta_tree.h"
#include "publish/tree/inspect.h"
#include "publish/tree/prune.h"
#include "publish/make/rollback.h"
#include "publish/test_cli.h"
#include "publish/test_fixture.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/verify.h"
#include "update/format/delta_codec.h"
#include "update/format/objects.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;
using orv::testing::writeFile;

// A rebuilt program: the same bytes with a few small edits scattered over it, the way a
// code change moves addresses all through an executable.
std::string patched(std::string bytes, unsigned seed, int edits = 6) {
    // Four noise bytes per edit, all drawn up front from the seed, so the same bytes, seed and
    // edit count give the same rebuilt program on every run.
    const std::string noise = randomBytes(static_cast<std::size_t>(edits) * 4, seed);
    for (int i = 0; i < edits; ++i) {
        // The edits sit at equal steps that leave a gap after the last one: 120000 bytes with 6
        // edits gives a step of 120000 / 7 = 17142, so offsets 17142, 34284 and on to 102852.
        // Input shorter than edits + 1 bytes makes the step 0 and puts every edit at the start.
        const std::size_t at = (bytes.size() / static_cast<std::size_t>(edits + 1)) * static_cast<std::size_t>(i + 1);
        // Four bytes replace four, so the length stays and everything outside the edits keeps its
        // offset.
        bytes.replace(at, 4, noise.substr(static_cast<std::size_t>(i) * 4, 4));
    }
    return bytes;
}

// Publishes into the fixture's tree and reads the result back from disk, so that the tests compare
// what a release left there and not only what its summary claims.
class Deltas : public PublishFixture {
protected:
    // Hands back publishRelease's own result and error instead of asserting, because some tests
    // expect a refusal.
    bool publishWith(std::uint32_t version, unsigned deltas, std::string& error, ReleaseSummary* summary = nullptr) {
        ReleaseOptions o = options(version);
        o.deltas = deltas;
        // publishRelease needs a summary to fill; this one takes it when the caller asked for
        // none.
        ReleaseSummary local;
        return publishRelease(o, key, summary ? *summary : local, error);
    }

    // The text of the manifest latest serves.
    std::string servedText() {
        // The text is loaded by the served manifest's digest together with the size in the tree's
        // release pointer, so both must describe the same manifest; nothing may be published
        // between the two reads.
        const Manifest manifest = servedManifest();
        TreeReleases releases;
        std::string error, text;
        // EXPECT and not ASSERT here: gtest's ASSERT macros return without a value, which a
        // function returning a string cannot do.
        EXPECT_TRUE(loadTreeReleases(tree, releases, error)) << error;
        EXPECT_TRUE(loadTreeManifestText(tree, manifest.digest, releases.pointer.manifestSize, text, error)) << error;
        return text;
    }

    // Follows the served manifest's delta lines to the index files they name. The tests rely on
    // refs and indexes running in step: refs[0] names the file that indexes[0] was read from.
    std::vector<DeltaIndex> servedIndexes(std::vector<DeltaIndexRef>* refsOut = nullptr) {
        std::vector<DeltaIndexRef> refs;
        std::vector<DeltaIndex> indexes;
        std::string error;
        EXPECT_TRUE(loadManifestDeltas(tree, servedText(), refs, indexes, error)) << error;
        // Assignment replaces what the caller's vector held, so one vector can be passed again
        // after a later release.
        if (refsOut) *refsOut = refs;
        return indexes;
    }

    // Builds a new source for each call, since tests change files in the tree between two calls.
    VerifyReport verify() {
        std::unique_ptr<ReleaseSource> source = makeTreeSource(tree);
        VerifyReport report;
        verifyRelease(*source, {key.publicKey()}, 3, report);
        return report;
    }

    std::vector<std::string> deltaFiles() const {
        std::vector<std::string> files;
        for (const std::string& name : treeListing()) {
            // rfind with position 0 can only match at the very start, so this is a prefix test.
            // Delta objects, their indexes and leftover temporaries under deltas/ all pass it.
            if (name.rfind("deltas/", 0) == 0) files.push_back(name);
        }
        return files;
    }

    // Release 1: a program, a data file and a text; release 2 rebuilds the program and
    // replaces the data file with other random bytes.
    void twoReleases(unsigned deltas, ReleaseSummary* second = nullptr) {
        // Starts a tree with one file of each kind: edited, replaced and untouched in release 2.
        // The ASSERTs leave only this helper when they fail; the calling test still runs on.
        put("bin/game.exe", program);
        put("data.pak", randomBytes(40000, 2));
        put("readme.txt", "unchanged");
        std::string error;
        ASSERT_TRUE(publishWith(1, deltas, error)) << error;
        // Has to be read before release 2 goes out, as servedManifest gives only the latest
        // release afterwards.
        first = servedManifest();
        put("bin/game.exe", patched(program, 3));
        // Another seed gives bytes unrelated to the old ones, so a delta has nothing to reuse.
        put("data.pak", randomBytes(40000, 4));
        ASSERT_TRUE(publishWith(2, deltas, error, second)) << error;
    }

    // Random bytes hardly compress, so a small delta for an edited copy can only come from reusing
    // the base. gtest builds a new fixture for each test, and the fixed seed gives each the same
    // program.
    const std::string program = randomBytes(120000, 1);
    // Release 1's manifest, filled by twoReleases; it stays empty in tests that publish on their
    // own.
    Manifest first;
};

TEST_F(Deltas, ARebuiltProgramGetsDeltasThatVerifyDecodes) {
    ReleaseSummary summary;
    twoReleases(3, &summary);
    const Manifest second = servedManifest();
    EXPECT_EQ(summary.deltaBases, 1u);
    ASSERT_GT(summary.deltas, 0u);
    // The edits touch at most 6 * 4 = 24 bytes of the program, so the deltas must come to less
    // than a tenth of what they replace.
    EXPECT_LT(summary.deltaBytes * 10, summary.deltaReplacedBytes);

    std::vector<DeltaIndexRef> refs;
    const std::vector<DeltaIndex> indexes = servedIndexes(&refs);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].baseManifest, first.digest);
    // Every chunk a player on release 1 has on disk. A delta is of use to that player only if all
    // its bases are in this set, and worth sending only if its targets are not.
    std::set<std::string> had;
    for (const ManifestFile& file : first.files) {
        for (const ChunkRef& chunk : file.chunks) had.insert(chunk.digest);
    }
    // Points into `second`, which therefore has to outlive it.
    const ManifestFile* exe = nullptr;
    for (const ManifestFile& file : second.files) {
        if (file.path == "bin/game.exe") exe = &file;
    }
    // Must stop the test here, because the pointer is followed just below.
    ASSERT_NE(exe, nullptr);
    std::set<std::string> exeChunks;
    for (const ChunkRef& chunk : exe->chunks) exeChunks.insert(chunk.digest);
    for (const DeltaDescription& delta : indexes[0].deltas) {
        // Only the program's new chunks, from the program's old ones: the replaced random
        // data file would not come out smaller and gets no delta.
        for (const ChunkRef& chunk : delta.targets) {
            EXPECT_TRUE(exeChunks.count(chunk.digest));
            EXPECT_FALSE(had.count(chunk.digest));
        }
        for (const ChunkRef& chunk : delta.bases) EXPECT_TRUE(had.count(chunk.digest));
        EXPECT_TRUE(fs::exists(treeFile(deltaObjectPath(delta))));
    }

    const VerifyReport report = verify();
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(report.deltaIndexes, 1u);
    EXPECT_EQ(report.deltas, indexes[0].deltas.size());
    // Release 1 is still in the tree, so each delta's base chunks can be read and every delta is
    // decoded.
    EXPECT_EQ(report.deltasOk, report.deltas);
}

TEST_F(Deltas, TodaysManifestReaderTakesTheNewManifestAsBefore) {
    twoReleases(3);
    const std::string text = servedText();
    // The newline in front matches the word only at the start of a line. Without such a line the
    // rest of the test would prove nothing.
    ASSERT_NE(text.find("\ndeltas "), std::string::npos);
    Manifest withLines, plain;
    std::string error;
    ASSERT_TRUE(acceptManifest(text, withLines, error)) << error;
    std::string bare;
    // Formatting the parsed manifest again leaves the delta and pack lines out, which gives a
    // plain manifest of the same release to compare with.
    ASSERT_TRUE(formatManifestChecked(withLines, bare, error)) << error;
    ASSERT_TRUE(parseManifest(bare, plain, error)) << error;
    EXPECT_EQ(withLines.files, plain.files);
    EXPECT_EQ(withLines.version, plain.version);
    EXPECT_EQ(withLines.run, plain.run);
    // The lines are all the difference.
    std::string stripped;
    for (std::size_t at = 0; at < text.size();) {
        // One past the newline, so each piece keeps its own line end. The text has to end with a
        // newline: npos + 1 would wrap to 0 and send the loop back to the start.
        const std::size_t end = text.find('\n', at) + 1;
        if (text.compare(at, 7, "deltas ") != 0 && text.compare(at, 6, "packs ") != 0)
            stripped += text.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(stripped, bare);
}

TEST_F(Deltas, EveryObjectStaysAZlibStream) {
    twoReleases(3);
    // Makes sure that deltas were written; otherwise the loop would only show that a tree without
    // them is fine.
    ASSERT_FALSE(deltaFiles().empty());
    for (const std::string& name : treeListing()) {
        if (name.rfind("objects/", 0) != 0) continue;
        const std::string body = readFile(treeFile(name));
        std::string plain(1 << 20, '\0');
        // Goes in as the buffer's capacity and comes out as the unpacked length. An object of more
        // than 1 MiB unpacked would fail with Z_BUF_ERROR.
        uLongf length = plain.size();
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                             reinterpret_cast<const Bytef*>(body.data()), body.size()),
                  Z_OK)
            << name;
        // Cuts off the unused zero bytes, which would otherwise be hashed too.
        plain.resize(length);
        // An object is named by the digest of its plain content, not of the compressed bytes in
        // the file.
        EXPECT_EQ(sha256Hex(plain), fs::path(name).filename().string()) << name;
    }
}

TEST_F(Deltas, NoneWithDeltasZeroAndTheTreeIsAsBefore) {
    // Pack lines would make the served text differ from formatManifest's output below, just as
    // delta lines would.
    packs = false;
    ReleaseSummary summary;
    twoReleases(0, &summary);
    EXPECT_EQ(summary.deltas, 0u);
    EXPECT_TRUE(deltaFiles().empty());
    EXPECT_FALSE(fs::exists(treeFile("deltas")));
    // Byte for byte the manifest the publisher wrote before deltas existed.
    const std::string text = servedText();
    EXPECT_EQ(text, formatManifest(servedManifest()));

    // A tree without deltas reads as before everywhere.
    const VerifyReport report = verify();
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(report.deltaIndexes, 0u);
    ReleaseDiff diff;
    std::string error;
    ASSERT_TRUE(diffReleases(tree, 1, 2, diff, error)) << error;
    EXPECT_FALSE(diff.deltaIndex);
    // With no deltas to take, both ways of counting the download must agree.
    EXPECT_EQ(diff.withDeltasBytes, diff.downloadBytes);
    PruneSummary pruned;
    ASSERT_TRUE(pruneTree(tree, 1, pruned, error)) << error;
    EXPECT_EQ(pruned.removedDeltas + pruned.removedDeltaIndexes + pruned.keptDeltas, 0u);
}

TEST_F(Deltas, APlayerBehindByTwoHasDeltasToo) {
    put("game.exe", program);
    std::string error;
    std::vector<std::string> digests;
    for (std::uint32_t version = 1; version <= 3; ++version) {
        // Each version is made from the original program and not from the one before: 6 edits for
        // release 2 and 9 for release 3, at different steps. So release 3 differs from release 2
        // at the places of both.
        if (version > 1) put("game.exe", patched(program, version, 3 * static_cast<int>(version)));
        ASSERT_TRUE(publishWith(version, 3, error)) << error;
        digests.push_back(servedManifest().digest);
    }
    std::vector<DeltaIndexRef> refs;
    servedIndexes(&refs);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].baseManifest, digests[1]);  // newest base first
    EXPECT_EQ(refs[1].baseManifest, digests[0]);

    // Both older releases must gain, the one just behind and the one two behind: the download has
    // to shrink to under a fifth.
    for (std::uint32_t from : {1u, 2u}) {
        ReleaseDiff diff;
        ASSERT_TRUE(diffReleases(tree, from, 3, diff, error)) << error;
        EXPECT_TRUE(diff.deltaIndex);
        EXPECT_GT(diff.deltasTaken, 0u);
        EXPECT_LT(diff.withDeltasBytes * 5, diff.downloadBytes) << "from " << from;
    }

    // With --deltas 1 only the newest base has an index.
    put("game.exe", patched(program, 9, 20));
    ASSERT_TRUE(publishWith(4, 1, error)) << error;
    servedIndexes(&refs);
    // The limit counts bases and applies to the release being made, so the two earlier bases drop
    // out although their manifests are still in the tree.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].baseManifest, digests[2]);
}

// A file moved to another folder, one renamed as well, both with small edits, and one
// moved unchanged: the first two get deltas against their old places (paired by what they
// share, whatever their names), the third costs nothing, and diff counts just that.
TEST_F(Deltas, MovedAndRenamedFilesAreEncodedAgainstTheirOldPlaces) {
    const std::string pak = randomBytes(90000, 7);
    const std::string text = randomBytes(30000, 8);
    put("old/game.exe", program);
    put("data/a.pak", pak);
    put("docs/readme.txt", text);
    put("decoy/b.pak", randomBytes(50000, 9));  // the renamed file's new name, other bytes
    std::string error;
    ASSERT_TRUE(publishWith(1, 3, error)) << error;
    // All four old folders go, the decoy's too, so the new paths have no file of the same path in
    // release 1 and pairing has to work by content.
    fs::remove_all(fs::path(game) / "old");
    fs::remove_all(fs::path(game) / "data");
    fs::remove_all(fs::path(game) / "docs");
    fs::remove_all(fs::path(game) / "decoy");
    put("new/game.exe", patched(program, 5));
    // Content of data/a.pak under the name of decoy/b.pak. Pairing by file name would pick the
    // decoy, whose random bytes share nothing with it.
    put("levels/b.pak", patched(pak, 6));
    put("help/readme.txt", text);
    ReleaseSummary summary;
    // Every path of the release goes: a move of everything is meant here.
    ReleaseOptions moved = options(2);
    moved.deltas = 3;
    moved.allowDrop = true;
    ASSERT_TRUE(publishRelease(moved, key, summary, error)) << error;
    EXPECT_TRUE(verify().problems.empty());

    const Manifest release = servedManifest();
    std::set<std::string> deltaFor;  // the paths whose chunks the deltas rebuild
    for (const DeltaIndex& index : servedIndexes()) {
        for (const DeltaDescription& delta : index.deltas) {
            for (const ManifestFile& file : release.files) {
                for (const ChunkRef& chunk : file.chunks) {
                    // The first target is enough to tell which file a delta belongs to; a chunk
                    // found in several files would name them all.
                    if (chunk == delta.targets.front()) deltaFor.insert(file.path);
                }
            }
        }
    }
    EXPECT_EQ(deltaFor, (std::set<std::string>{"levels/b.pak", "new/game.exe"}));

    ReleaseDiff diff;
    ASSERT_TRUE(diffReleases(tree, 1, 2, diff, error)) << error;
    // A move counts as one path removed and one added: four old paths are gone, the decoy among
    // them, and three are new.
    EXPECT_EQ(diff.removed.size(), 4u);
    EXPECT_EQ(diff.added.size(), 3u);
    // Only the edited chunks are new; the moved readme's are all on disk.
    EXPECT_LT(diff.downloadPlainBytes, (program.size() + pak.size()) / 2);
    EXPECT_GT(diff.deltasTaken, 1u);
    EXPECT_LT(diff.withDeltasBytes * 4, diff.downloadBytes);
}

// Two bases that hold the same program (only another file changed between them): each
// piece of the rebuilt program is encoded once, and both indexes name its delta.
TEST_F(Deltas, ContentTwoBasesShareIsEncodedOnce) {
    put("bin/game.exe", program);
    put("data.pak", randomBytes(40000, 2));
    std::string error;
    ASSERT_TRUE(publishWith(1, 3, error)) << error;
    put("data.pak", randomBytes(40000, 4));
    ASSERT_TRUE(publishWith(2, 3, error)) << error;
    // Only now does the program change, so releases 1 and 2 offer the same old chunks to encode
    // against.
    put("bin/game.exe", patched(program, 3));
    ReleaseSummary summary;
    ASSERT_TRUE(publishWith(3, 3, error, &summary)) << error;
    EXPECT_EQ(summary.deltaBases, 2u);
    // Pieces are counted for each base, encodings only once for shared content, so the second
    // number has to be the smaller one.
    EXPECT_LT(summary.deltaEncoded, summary.deltaPieces);
    const std::vector<DeltaIndex> indexes = servedIndexes();
    ASSERT_EQ(indexes.size(), 2u);
    std::set<std::string> against2, against1;
    for (const DeltaDescription& delta : indexes[0].deltas) against2.insert(delta.digest);
    for (const DeltaDescription& delta : indexes[1].deltas) against1.insert(delta.digest);
    ASSERT_FALSE(against2.empty());
    // Equal digests mean that both indexes point to the same delta objects, not to two copies.
    EXPECT_EQ(against2, against1);
    EXPECT_TRUE(verify().problems.empty());
}

TEST_F(Deltas, TheSameReleaseCanBePublishedAgain) {
    twoReleases(3);
    const std::string before = servedManifest().digest;
    ReleaseSummary summary;
    std::string error;
    ASSERT_TRUE(publishWith(2, 3, error, &summary)) << error;
    EXPECT_TRUE(summary.republished);
    // Publishing again must reproduce the manifest exactly, deltas included, since its digest
    // covers the delta lines.
    EXPECT_EQ(summary.manifestDigest, before);
    // Other deltas are another manifest for the same version: refused, with the reason.
    EXPECT_FALSE(publishWith(2, 0, error));
    EXPECT_NE(error.find("only the deltas or packs differ"), std::string::npos) << error;
}

TEST_F(Deltas, ALowMemoryBudgetRunsOneEncoder) {
    put("a.exe", program);
    put("b.exe", randomBytes(60000, 7));
    std::string error;
    ASSERT_TRUE(publishWith(1, 3, error)) << error;
    put("a.exe", patched(program, 8));
    // The same size and seed as in release 1 give the same bytes again, so this is an edited copy
    // and not a new file.
    put("b.exe", patched(randomBytes(60000, 7), 9));
    ReleaseOptions o = options(2);
    // Many jobs with a tiny budget: the budget has to win over the job count, yet leave one
    // encoder so that the work still gets done.
    o.jobs = 8;
    o.deltaMemory = 1;
    ReleaseSummary summary;
    ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    EXPECT_EQ(summary.deltaEncoders, 1u);
    EXPECT_GT(summary.deltas, 1u);
    EXPECT_TRUE(verify().problems.empty());
}

TEST_F(Deltas, PruneKeepsTheDeltasOfKeptReleasesOnly) {
    put("game.exe", program);
    std::string error;
    for (std::uint32_t version = 1; version <= 3; ++version) {
        if (version > 1) put("game.exe", patched(program, version));
        // One base each, so release 3 has an index against 2 and release 2 one against 1. Pruning
        // down to one release must drop the second and keep the first.
        ASSERT_TRUE(publishWith(version, 1, error)) << error;
    }
    // Read before pruning, so that the expected set does not depend on what prune leaves.
    const std::vector<DeltaIndex> keptIndexes = servedIndexes();
    std::set<std::string> kept;
    for (const DeltaDescription& delta : keptIndexes[0].deltas) kept.insert(deltaObjectPath(delta));
    std::vector<DeltaIndexRef> refs;
    servedIndexes(&refs);
    // The index file counts as kept as well: the manifest names it, and without it no delta could
    // be found.
    kept.insert(deltaIndexPath(refs[0]));
    const std::string leftover = "deltas/" + std::string(64, 'a') + ".tmp-1-1";
    writeFile(treeFile(leftover), "half");

    PruneSummary summary;
    ASSERT_TRUE(pruneTree(tree, 1, summary, error)) << error;
    const std::vector<std::string> left = deltaFiles();
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept);
    EXPECT_EQ(summary.removedDeltaIndexes, 1u);  // release 2's, against 1
    EXPECT_GT(summary.removedDeltas, 0u);
    EXPECT_EQ(summary.keptDeltas, keptIndexes[0].deltas.size());
    EXPECT_EQ(summary.removedTemporaries, 1u);

    // Release 3's deltas start from release 2's chunks, gone with it: still intact, not
    // decoded, no problem (players on 2 hold those chunks).
    const VerifyReport report = verify();
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(report.deltasUnchecked, report.deltas);
}

TEST_F(Deltas, AKeptIndexThatIsDamagedStopsPrune) {
    twoReleases(3);
    std::vector<DeltaIndexRef> refs;
    servedIndexes(&refs);
    writeFile(treeFile(deltaIndexPath(refs[0])), "damaged");
    // Taken after the damage. The index says which deltas to keep, so prune has to give up before
    // its first removal and leave this listing as it is.
    const std::vector<std::string> before = treeListing();
    PruneSummary summary;
    std::string error;
    EXPECT_FALSE(pruneTree(tree, 1, summary, error));
    EXPECT_NE(error.find("nothing was removed"), std::string::npos) << error;
    EXPECT_EQ(treeListing(), before);
}

TEST_F(Deltas, VerifyNamesEveryDamagedDelta) {
    twoReleases(3);
    std::vector<DeltaIndexRef> refs;
    const std::vector<DeltaIndex> indexes = servedIndexes(&refs);
    const DeltaDescription& delta = indexes[0].deltas[0];
    const std::string object = treeFile(deltaObjectPath(delta));
    const std::string index = treeFile(deltaIndexPath(refs[0]));
    // The intact bytes stay in memory so that each case can be undone before the next.
    const std::string objectBytes = readFile(object);
    const std::string indexBytes = readFile(index);

    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"flipped byte",
         [&] {
             std::string b = objectBytes;
             // Flips a single bit and keeps the size, so only a check of the content can notice
             // it.
             b[b.size() / 2] ^= 1;
             writeFile(object, b);
         },
         "damaged"},
        {"truncated", [&] { writeFile(object, objectBytes.substr(0, objectBytes.size() - 1)); }, "damaged"},
        {"missing", [&] { fs::remove(object); }, "missing"},
        {"index missing", [&] { fs::remove(index); }, "missing"},
        {"index damaged", [&] { writeFile(index, indexBytes.substr(1)); }, "damaged"},
    };
    for (const Case& c : cases) {
        c.damage();
        const VerifyReport report = verify();
        ASSERT_FALSE(report.problems.empty()) << c.name;
        EXPECT_NE(report.problems[0].find(c.expected), std::string::npos) << c.name << ": " << report.problems[0];
        // Both files are written back whichever one was hit; this also brings back a removed file.
        writeFile(object, objectBytes);
        writeFile(index, indexBytes);
        // Shows that the tree is whole again, so the next case's first problem is its own.
        EXPECT_TRUE(verify().problems.empty()) << c.name;
    }

    // A base chunk the tree holds only damaged: the delta is not decoded (verify reads
    // bases through their digests), and says so.
    const std::string basePath = treeFile(chunkObjectPath(delta.bases[0]));
    writeFile(basePath, "damaged");
    const VerifyReport report = verify();
    EXPECT_GT(report.deltasUnchecked, 0u);
    EXPECT_LT(report.deltasOk, report.deltas);
}

TEST_F(Deltas, ListAndDiffShowTheDeltaBytes) {
    twoReleases(3);
    TreeReleases releases;
    std::vector<ReleaseListing> listing;
    std::string error;
    ASSERT_TRUE(listReleases(tree, releases, listing, error)) << error;
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].deltaIndexes, 0u);
    EXPECT_EQ(listing[1].deltaIndexes, 1u);
    // The listing's figure must match the one worked out from the index itself.
    EXPECT_EQ(listing[1].deltaBytes, deltaIndexBytes(servedIndexes()[0]));

    ReleaseDiff diff;
    ASSERT_TRUE(diffReleases(tree, 1, 2, diff, error)) << error;
    EXPECT_TRUE(diff.deltaIndex);
    EXPECT_GT(diff.deltasTaken, 0u);
    // The data file's objects stay; the program's come as deltas.
    EXPECT_LT(diff.withDeltasBytes, diff.downloadBytes);
    EXPECT_GT(diff.withDeltasBytes, diff.deltaBytes);
    // From 2 back to 1 there are none.
    ASSERT_TRUE(diffReleases(tree, 2, 1, diff, error)) << error;
    // Deltas lead only from old to new. The same `diff` is used again, so the flag set by the
    // first call must be cleared.
    EXPECT_FALSE(diff.deltaIndex);
}

TEST_F(Deltas, ARollbackCarriesTheDeltasOfTheReleaseItRepeatsAndMakesDeltasBack) {
    twoReleases(3);
    std::vector<DeltaIndexRef> refs;
    // Release 2's lines, kept before release 3 is served, to compare with what the rollback sends
    // out.
    servedIndexes(&refs);
    put("bin/game.exe", patched(program, 11));
    std::string error;
    ASSERT_TRUE(publishWith(3, 3, error)) << error;
    // The base that the deltas back must start from: the players to be served are on release 3.
    const std::string bad = servedManifest().digest;

    // Without deltas back only 2's own lines go out again.
    RollbackOptions rollback;
    rollback.tree = tree;
    rollback.to = 2;
    rollback.deltas = 0;
    RollbackSummary summary;
    ASSERT_TRUE(rollbackRelease(rollback, key, summary, error)) << error;
    EXPECT_EQ(summary.deltaIndexes, 1u);
    EXPECT_EQ(summary.newDeltaBases, 0u);
    std::vector<DeltaIndexRef> carried;
    servedIndexes(&carried);
    // The lines must come through unchanged and in order, not be made anew.
    EXPECT_EQ(carried, refs);

    // By default the players on 3, the release rolled back from, get deltas back; 1 is
    // served by 2's own lines and 2's content needs none.
    rollback.deltas = 3;
    ASSERT_TRUE(rollbackRelease(rollback, key, summary, error)) << error;
    // A rollback takes the next free version instead of reusing the old one: the first became 4,
    // so this one is 5.
    EXPECT_EQ(summary.version, 5u);
    EXPECT_EQ(summary.deltaIndexes, 1u);
    EXPECT_EQ(summary.newDeltaBases, 1u);
    EXPECT_GT(summary.newDeltas, 0u);
    servedIndexes(&carried);
    ASSERT_EQ(carried.size(), 2u);
    // The carried lines come first and those for the deltas back follow.
    EXPECT_EQ(carried[0], refs[0]);
    EXPECT_EQ(carried[1].baseManifest, bad);
    EXPECT_TRUE(verify().problems.empty());
    ReleaseDiff diff;
    ASSERT_TRUE(diffReleases(tree, 3, 5, diff, error)) << error;
    EXPECT_TRUE(diff.deltaIndex);
    EXPECT_LT(diff.withDeltasBytes * 4, diff.downloadBytes);

    // A release after the rollback has deltas against it (and so against 2's content).
    put("bin/game.exe", patched(program, 12));
    ReleaseSummary next;
    ASSERT_TRUE(publishWith(6, 3, error, &next)) << error;
    EXPECT_GT(next.deltas, 0u);
    EXPECT_TRUE(verify().problems.empty());
}

// A release rolled back from whose manifest cannot be read costs its deltas back and a
// warning; the rollback itself goes out.
TEST_F(Deltas, ARollbackFromAnUnreadableReleaseGoesOutWithoutDeltasBack) {
    twoReleases(3);
    const std::string bad = treeFile("manifests/" + servedManifest().digest);
    // Kept so that the manifest can be put back once the rollback is done.
    const std::string body = readFile(bad);
    writeFile(bad, "damaged");
    RollbackOptions rollback;
    rollback.tree = tree;
    rollback.to = 1;
    RollbackSummary summary;
    std::string error;
    ASSERT_TRUE(rollbackRelease(rollback, key, summary, error)) << error;
    EXPECT_EQ(summary.newDeltaBases, 0u);
    ASSERT_EQ(summary.deltaWarnings.size(), 1u);
    EXPECT_EQ(summary.deltaWarnings[0].rfind("no deltas back from release 2: ", 0), 0u) << summary.deltaWarnings[0];
    writeFile(bad, body);
    // The content is release 1's, but it goes out as a new release after 2, so the version is 3.
    EXPECT_EQ(servedManifest().version, 3u);
}

}  // namespace
}  // namespace orv::publish::testing

namespace orv::publish::testing {
namespace {

TEST(DeltasCommandLine, TheOptionAndWhatReleaseAndDiffSay) {
    orv::testing::TempDir dir;
    const std::string key = dir.file("release.pem");
    ASSERT_EQ(run({"keygen", "--out", key}).status, exitOk);
    const std::string game = dir.file("game"), tree = dir.file("tree");
    fs::create_directories(game);
    const std::string program = randomBytes(300000, 1);
    writeFile(game + "/game.exe", program);
    auto release = [&](const char* version, const char* deltas) {
        return run({"release", "--key", key, "--game", game, "--version", version, "--out", tree, "--deltas", deltas});
    };
    // A count out of range and text that is no number are both refused as wrong usage.
    for (const char* bad : {"17", "-1", "x"}) EXPECT_EQ(release("1", bad).status, exitUsage) << bad;
    Outcome first = release("1", "0");
    ASSERT_EQ(first.status, exitOk) << first.err;
    // Without deltas the summary leaves the line out instead of printing a zero.
    EXPECT_EQ(first.out.find("deltas:"), std::string::npos) << first.out;

    writeFile(game + "/game.exe", patched(program, 2));
    Outcome second = release("2", "3");
    ASSERT_EQ(second.status, exitOk) << second.err;
    // Six edits spread over 300000 bytes still end up in one delta; the text also pins the
    // singular "release".
    EXPECT_NE(second.out.find("deltas: 1 against 1 release ("), std::string::npos) << second.out;
    Outcome diff = run({"diff", "--tree", tree, "1", "2"});
    ASSERT_EQ(diff.status, exitOk) << diff.err;
    EXPECT_NE(diff.out.find("with the deltas of 2 against 1: "), std::string::npos) << diff.out;
}

}  // namespace
}  // namespace orv::publish::testing
