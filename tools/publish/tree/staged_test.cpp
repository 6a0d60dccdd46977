// release --stage, promote and verify --staged on a tree folder: latest never moves until
// promote, and promote moves it only to a staged release that is whole and ours.
#include "publish/tree/staged.h"

#include <gtest/gtest.h>

#include <set>

#include "publish/tree/prune.h"
#include "publish/tree/tree_reader.h"
#include "publish/test_cli.h"
#include "publish/test_fixture.h"
#include "update/format/object_sizes.h"

namespace orv::publish::testing {
namespace {

// Starts each test from a tree with version 1 live and a fresh key, held both as a file for
// command-line runs and loaded for direct calls.
class Staging : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        std::string error;
        std::string publicHex;
        ASSERT_TRUE(writeNewKeyFile(keyFile, publicHex, error)) << error;
        // The key is loaded before the first publish, so version 1, the staged releases and the
        // commands given keyFile all work with one key.
        ASSERT_TRUE(key.load(keyFile, error)) << error;
        keyHex = publicHex;
        put("init.lua", "print(1)\n");
        // Tests put this file again with another second argument, which gives the new release
        // chunks that the live one lacks.
        put("data/map.bin", orv::testing::randomBytes(30000, 1));
        ASSERT_TRUE(publish(1, error)) << error;
    }
    // Calls publishRelease directly, not through the command line, so a test can compare the error
    // text as it is returned.
    bool stage(std::uint32_t version, std::string& error, std::uint32_t expiresInDays = 0) {
        ReleaseOptions o = options(version);
        o.stage = true;
        o.allowJump = true;  // staged above a gap that a hotfix then fills
        o.now = systemClock();
        o.expiresInDays = expiresInDays;
        ReleaseSummary summary;
        return publishRelease(o, key, summary, error);
    }
    // Parses with the fixture's key, so each use checks the signature as well as the fields.
    // EXPECT is used because ASSERT does not compile in a function that returns a value; after a
    // failure the test goes on with whatever was read.
    Latest pointer(const std::string& name) {
        Latest read;
        std::string error;
        EXPECT_TRUE(parseLatest(orv::testing::readFile(treeFile(name)), {key.publicKey()}, read, error)) << error;
        return read;
    }
    // Runs the whole command, so tests see its exit status and printed text. The extra arguments
    // follow the fixed ones.
    Outcome promote(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"promote", "--tree", tree, "--key", keyFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Initialised with the fixture object, before SetUp writes the key to this path.
    const std::string keyFile = dir.file("release.pem");
    std::string keyHex;
};

// Follows one release from staged to live and looks at the tree on both sides of the promotion.
TEST_F(Staging, StageLeavesLatestAndPromoteMovesItThere) {
    // The raw text is kept, not the parsed fields, so a rewrite of the file with any other text
    // would show.
    const std::string live = orv::testing::readFile(treeFile("latest"));
    put("data/map.bin", orv::testing::randomBytes(30000, 2));
    std::string error;
    ASSERT_TRUE(stage(2, error)) << error;
    EXPECT_EQ(orv::testing::readFile(treeFile("latest")), live);
    const Latest next = pointer("next");
    EXPECT_EQ(next.version, 2u);
    // promoteStaged has no step that writes the sizes document, so it has to be there from staging
    // on.
    EXPECT_TRUE(fs::exists(treeFile(objectSizesPath(next.manifestDigest))));
    // Recorded only once live: a hotfix may still take a version below it.
    EXPECT_FALSE(fs::exists(treeFile("releases/2.txt")));

    Outcome staged = run({"verify", "--tree", tree, "--key-hex", keyHex, "--staged"});
    EXPECT_EQ(staged.status, 0) << staged.err;
    // rfind from position 0 can match only at the start, so this compares a prefix and ignores the
    // rest of the output.
    EXPECT_EQ(staged.out.rfind("ok: staged version 2, manifest " + next.manifestDigest, 0), 0u) << staged.out;
    // The same tree without --staged still gives version 1, since that run follows the live
    // pointer.
    EXPECT_EQ(run({"verify", "--tree", tree, "--key-hex", keyHex}).out.rfind("ok: version 1,", 0), 0u);

    Outcome promoted = promote();
    ASSERT_EQ(promoted.status, 0) << promoted.err;
    EXPECT_EQ(promoted.out.rfind("promoted version 2 in \"" + tree + "\" (latest was version 1)\n", 0), 0u)
        << promoted.out;
    // The two are equal because neither carries an expiry; a promotion given days would set its
    // own.
    EXPECT_EQ(pointer("latest"), next);
    EXPECT_FALSE(fs::exists(treeFile("next")));
    EXPECT_TRUE(fs::exists(treeFile("releases/2.txt")));
    EXPECT_EQ(servedManifest().version, 2u);
}

TEST_F(Staging, AStageMustBeNewerThanLatest) {
    std::string error;
    // Version 1 is live from SetUp, so this tries the boundary: an equal version is not newer.
    EXPECT_FALSE(stage(1, error));
    EXPECT_EQ(error, "latest already serves version 1; a staged release must be newer");
    EXPECT_FALSE(fs::exists(treeFile("next")));
}

// Takes one staged release through several refusals and ends with a promotion that works, which
// shows that the refusals did not spoil it.
TEST_F(Staging, PromoteRefusesWhatLauncherWouldNotTakeAndChangesNothing) {
    const std::string live = orv::testing::readFile(treeFile("latest"));
    Outcome none = promote();
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("has no staged release (no next)"), std::string::npos) << none.err;

    put("data/map.bin", orv::testing::randomBytes(30000, 3));
    std::string error;
    // The 10 days put an expiry on next, so the promotion below, which gives no days, runs into
    // the expiry rule.
    ASSERT_TRUE(stage(2, error, 10)) << error;
    const std::string staged = orv::testing::readFile(treeFile("next"));
    Outcome noExpiry = promote();
    EXPECT_EQ(noExpiry.status, 1);
    EXPECT_NE(noExpiry.err.find("give --expires-in DAYS"), std::string::npos) << noExpiry.err;

    const std::string otherFile = dir.file("other.pem");
    std::string hex;
    ASSERT_TRUE(writeNewKeyFile(otherFile, hex, error)) << error;
    // Days are given here, which leaves the key as the one thing wrong with the command.
    Outcome otherKey = run({"promote", "--tree", tree, "--key", otherFile, "--expires-in", "5"});
    EXPECT_EQ(otherKey.status, 1);
    EXPECT_NE(otherKey.err.find("next was not signed with this key"), std::string::npos) << otherKey.err;

    // An object of the staged release missing (a push cut short): not promoted.
    const Latest next = pointer("next");
    Manifest stagedManifest;
    ASSERT_TRUE(loadTreeManifest(tree, next.manifestDigest, next.manifestSize, stagedManifest, error)) << error;
    const Manifest liveManifest = servedManifest();
    // Chunks the live release also uses are ruled out, since losing one of those would damage
    // version 1 too. What remains is an object that version 2 alone needs; if several qualify, the
    // last one is taken.
    std::set<std::string> liveChunks;
    for (const auto& file : liveManifest.files)
        for (const auto& chunk : file.chunks) liveChunks.insert(chunk.digest);
    fs::path object;
    for (const auto& file : stagedManifest.files)
        for (const auto& chunk : file.chunks)
            if (!liveChunks.count(chunk.digest)) object = treeFile(objectRelativePath(chunk.digest, chunk.size));
    ASSERT_FALSE(object.empty());
    // Moved aside and not deleted, so that it can be put back for the promotion at the end.
    fs::rename(object, object.string() + ".aside");
    Outcome missing = promote({"--expires-in", "5"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("the tree lacks"), std::string::npos) << missing.err;
    // Compared after the last refusal, so these two checks cover all the failed promotions above.
    EXPECT_EQ(orv::testing::readFile(treeFile("latest")), live);
    EXPECT_EQ(orv::testing::readFile(treeFile("next")), staged);
    fs::rename(object.string() + ".aside", object);

    // The same command as the one just refused; the object being back is the only difference.
    Outcome promoted = promote({"--expires-in", "5"});
    ASSERT_EQ(promoted.status, 0) << promoted.err;
    EXPECT_TRUE(pointer("latest").hasExpiry);
    EXPECT_EQ(pointer("latest").version, next.version);
}

TEST_F(Staging, APlainReleaseRetiresAStagedOneItReachesAndPruneKeepsAStagedOne) {
    put("data/map.bin", orv::testing::randomBytes(30000, 4));
    std::string error;
    // Staged at 3 while 1 is live, which leaves 2 free for the hotfix below.
    ASSERT_TRUE(stage(3, error)) << error;
    const Latest next = pointer("next");
    // A hotfix below it leaves it staged.
    put("init.lua", "print(2)\n");
    ASSERT_TRUE(publish(2, error)) << error;
    EXPECT_TRUE(fs::exists(treeFile("next")));

    // prune --keep 1 keeps the live release and the staged one whole.
    PruneSummary summary;
    // The count of 1 is used up by live version 2, so version 3 has to survive for being staged,
    // not for being recent.
    ASSERT_TRUE(pruneTree(tree, 1, summary, error)) << error;
    Outcome verified = run({"verify", "--tree", tree, "--key-hex", keyHex, "--staged"});
    EXPECT_EQ(verified.status, 0) << verified.err;

    // A plain release of 3 (or above) goes live and the staged pointer goes.
    ASSERT_TRUE(publish(3, error)) << error;
    // Staged 3 is not above live 3, and equal is enough for it to be removed.
    EXPECT_FALSE(fs::exists(treeFile("next")));
}

}  // namespace
}  // namespace orv::publish::testing
