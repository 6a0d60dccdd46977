/*
 * Publishes two small releases into a tree on disk, rolls back from there and checks both the
 * returned summary and what the tree then holds. The fixture leaves version 2 as latest and keeps
 * both served manifests, so a test can compare a rollback with the content it should bring back or
 * leave behind. rollbackTo builds options that are valid as they stand, and each test then changes
 * what it is about. The error member is shared by all calls, so a message has to be checked before
 * the next call.
 */
#include "publish/make/rollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "publish/make/deflate.h"
#include "publish/tree/go_live.h"
#include "publish/tree/history.h"
#include "publish/platform/platform.h"
#include "publish/tree/pointer.h"
#include "publish/tree/prune.h"
#include "publish/test_fixture.h"
#include "publish/tree/verify.h"
#include "update/format/objects.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;
using orv::testing::writeFile;

// Fixed rather than read from the clock, so that the record's date and the pointer's expiry can be
// compared exactly.
constexpr std::int64_t now = 1798761600;

// A set, because files may share chunks: an object named twice counts once, as it does in
// RollbackSummary::objects.
std::set<std::string> objectsOf(const Manifest& manifest) {
    std::set<std::string> paths;
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) paths.insert(chunkObjectPath(chunk));
    }
    return paths;
}

// Version 1, then a version 2 that changes one file, drops one and adds one.
class Rollback : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        put("keep.bin", randomBytes(20000, 1));
        put("change.bin", randomBytes(30000, 2));
        put("drop.txt", "only in version 1");
        ReleaseOptions o = options(1);
        o.run = {{"dx", "keep.bin"}};
        ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
        // Has to be read before version 2 goes out, since servedManifest follows whatever latest
        // names at that moment.
        first = servedManifest();
        put("change.bin", randomBytes(30000, 3));
        fs::remove(fs::path(game) / "drop.txt");
        put("added.txt", "only in version 2");
        ReleaseOptions two = options(2);
        two.allowDrop = true;  // drop.txt goes on purpose
        ASSERT_TRUE(publishRelease(two, key, summary, error)) << error;
        second = servedManifest();
    }

    // Leaves version unset, so the rollback picks one above the highest published: 3 on the
    // fixture's tree.
    RollbackOptions rollbackTo(std::uint32_t to) const {
        RollbackOptions o;
        o.tree = tree;
        o.to = to;
        o.now = now;
        return o;
    }

    // For tests that look at success and the message alone; the summary is dropped.
    bool rollback(const RollbackOptions& o) {
        RollbackSummary ignored;
        return rollbackRelease(o, key, ignored, error);
    }

    std::string error;
    ReleaseSummary summary;
    Manifest first;
    Manifest second;
};

TEST_F(Rollback, PublishesTheOldContentAsTheNextVersionWithoutWritingObjects) {
    // std::set_difference below needs both listings in sorted order, and this one has to be taken
    // before the rollback writes.
    const std::vector<std::string> before = treeListing();
    std::vector<std::string> written;
    RollbackSummary result;
    ASSERT_TRUE(rollbackRelease(rollbackTo(1), key, result, error, [&](const std::string& f) { written.push_back(f); }))
        << error;
    EXPECT_EQ(result.version, 3u);
    EXPECT_EQ(result.replaced, 2u);
    // Release 1 held keep.bin, change.bin and drop.txt, so drop.txt is back and added.txt is gone.
    // The 17 bytes are the text of drop.txt.
    EXPECT_EQ(result.files, 3u);
    EXPECT_EQ(result.objects, objectsOf(first).size());
    EXPECT_EQ(result.bytes, 20000u + 30000u + 17u);
    EXPECT_FALSE(result.otherKey);

    // The old manifest, the new number: everything else is identical.
    Manifest served = servedManifest();
    EXPECT_EQ(served.version, 3u);
    EXPECT_EQ(result.manifestDigest, served.digest);
    // Version and digest are the two fields allowed to differ. The digest follows from the
    // version, which is part of the manifest's text, so it is taken from the served manifest
    // instead of being predicted.
    Manifest expected = first;
    expected.version = 3;
    expected.digest = served.digest;
    EXPECT_EQ(served, expected);

    // The new manifest and its sizes, then latest, then our record; no object.
    EXPECT_EQ(written, (std::vector<std::string>{"manifests/" + served.digest, "sizes/" + served.digest, "latest",
                                                 "releases/3.txt"}));
    std::vector<std::string> after = treeListing();
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    // latest is missing here although it was written: its path was in the tree before, so only its
    // content changed.
    EXPECT_EQ(added,
              (std::vector<std::string>{"manifests/" + served.digest, "releases/3.txt", "sizes/" + served.digest}));

    ReleaseRecord record;
    ASSERT_TRUE(parseReleaseRecord(readFile(treeFile("releases/3.txt")), record, error)) << error;
    // The record keeps the number of the release whose content went out, which is 1, not the
    // replaced version 2.
    EXPECT_EQ(record.rollbackOf, std::optional<std::uint32_t>(1));
    EXPECT_EQ(record.published, now);
    EXPECT_EQ(record.manifestDigest, served.digest);

    VerifyReport report;
    EXPECT_TRUE(verifyRelease(*makeTreeSource(tree), {key.publicKey()}, 2, report, {}));

    // An ordinary release continues above it, and a rollback of a rollback works too.
    EXPECT_FALSE(publish(3, error));
    // Version 3 now belongs to the rollback, so an ordinary release may not use it again. Release
    // 2 is still in the tree and can itself be the target.
    RollbackOptions again = rollbackTo(2);
    // A chosen version may leave a gap: 4 to 9 stay unused, and later defaults count on from 10.
    again.version = 10;
    again.expiresInDays = 3;
    ASSERT_TRUE(rollbackRelease(again, key, result, error)) << error;
    EXPECT_EQ(result.expires, now + 3 * secondsPerDay);
    served = servedManifest();
    EXPECT_EQ(served.version, 10u);
    // Only the files are compared, as the version and digest are new again.
    EXPECT_EQ(served.files, second.files);
    Latest pointer;
    LatestFault fault;
    ASSERT_TRUE(parseLatestFields(readFile(treeFile("latest")), pointer, fault));
    // The expiry is read back from the signed pointer too, so the summary cannot report a date
    // that was not published.
    EXPECT_EQ(expirySeconds(pointer), now + 3 * secondsPerDay);

    // Signed with another key: refused, unless the change is meant; then done, and said.
    SigningKey second;
    // This key hides the fixture's manifest of the same name, so the comparison with release 2's
    // files has to come before it.
    ASSERT_TRUE(second.generate(error));
    EXPECT_FALSE(rollbackRelease(rollbackTo(1), second, result, error));
    EXPECT_NE(error.find("--new-key"), std::string::npos) << error;
    RollbackOptions rotated = rollbackTo(1);
    rotated.newKey = true;
    ASSERT_TRUE(rollbackRelease(rotated, second, result, error)) << error;
    EXPECT_TRUE(result.otherKey);
    // One above 10: the refused attempt just before used up no version number.
    EXPECT_EQ(result.version, 11u);
}

// Release 3 names the same objects as release 1 under a manifest of its own, so pruning must go by
// what the kept manifests name and not by which release first wrote an object.
TEST_F(Rollback, PruneKeepsTheObjectsOfRolledBackContent) {
    ASSERT_TRUE(rollback(rollbackTo(1))) << error;
    // Keep only the rollback: release 1's record and manifest go, its objects stay.
    PruneSummary pruned;
    ASSERT_TRUE(pruneTree(tree, 1, pruned, error)) << error;
    EXPECT_EQ(pruned.keptVersions, std::vector<std::uint32_t>{3});
    EXPECT_EQ(pruned.removedVersions, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_FALSE(fs::exists(treeFile("manifests/" + first.digest)));
    for (const std::string& object : objectsOf(first)) EXPECT_TRUE(fs::exists(treeFile(object))) << object;
    for (const std::string& object : objectsOf(second)) {
        // Objects both releases name, such as those of the unchanged keep.bin, are still needed by
        // release 3; only those that release 2 alone names must be gone.
        if (!objectsOf(first).count(object)) {
            EXPECT_FALSE(fs::exists(treeFile(object))) << object;
        }
    }
    VerifyReport report;
    EXPECT_TRUE(verifyRelease(*makeTreeSource(tree), {key.publicKey()}, 2, report, {}));

    // The pruned release can no longer be the target.
    EXPECT_FALSE(rollback(rollbackTo(2)));
    EXPECT_NE(error.find("release 2 is not in \"" + tree + "\" (its releases: 3)"), std::string::npos) << error;
}

// Every refusal here runs on one tree, and whatever a step removes it puts back, so each one fails
// for its own reason alone.
TEST_F(Rollback, RefusalsLeaveLatestAsItWas) {
    const std::string latest = readFile(treeFile("latest"));
    const std::string object = treeFile(*objectsOf(first).begin());
    struct Case {
        const char* what;
        std::function<void(RollbackOptions&)> change;
        const char* message;
    };
    // Each case spoils one field of otherwise valid options, and the message shows which check
    // refused it. Version 2 against a highest version of 2 covers the boundary: equal is not
    // above.
    const std::vector<Case> cases = {
        {"unknown release", [](RollbackOptions& o) { o.to = 7; }, "release 7 is not in"},
        {"version not above", [](RollbackOptions& o) { o.version = 2; }, "version 2 is not above version 2"},
        {"version too high", [](RollbackOptions& o) { o.version = maxReleaseVersion + 1; }, "the version must be"},
        {"expiry too long", [](RollbackOptions& o) { o.expiresInDays = maxExpiryDays + 1; }, "the expiry must be"},
        {"no tree", [](RollbackOptions& o) { o.tree += "/missing"; }, "is not a release tree folder"},
    };
    for (const Case& c : cases) {
        RollbackOptions o = rollbackTo(1);
        c.change(o);
        EXPECT_FALSE(rollback(o)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }

    // Never generated, so it holds no key to sign with.
    SigningKey none;
    RollbackSummary ignored;
    EXPECT_FALSE(rollbackRelease(rollbackTo(1), none, ignored, error));
    EXPECT_EQ(error, "no signing key");

    {
        // The block ends the lock before the next refusal is tried. On POSIX a flock belongs to
        // the opened file and not to the process, so a second acquire within this same process is
        // turned away as well.
        FileLock other;
        ASSERT_TRUE(other.acquire(treeFile(lockName), error)) << error;
        EXPECT_FALSE(rollback(rollbackTo(1)));
        EXPECT_NE(error.find("another orv-publish is working on this tree"), std::string::npos) << error;
    }

    // Kept so that the object can be put back. The message names it relative to the tree, hence
    // the cut of the tree's path and one separator.
    const std::string body = readFile(object);
    fs::remove(object);
    EXPECT_FALSE(rollback(rollbackTo(1)));
    EXPECT_NE(error.find("release 1 needs 1 object the tree no longer holds; nothing was published:\n  \"" +
                         object.substr(tree.size() + 1) + "\""),
              std::string::npos)
        << error;
    writeFile(object, body);

    const std::string manifestFile = treeFile("manifests/" + first.digest);
    const std::string manifest = readFile(manifestFile);
    fs::remove(manifestFile);
    EXPECT_FALSE(rollback(rollbackTo(1)));
    EXPECT_NE(error.find("release 1 cannot be published again: the manifest \"" + manifestFile +
                         "\" is missing or unreadable"),
              std::string::npos)
        << error;
    writeFile(manifestFile, manifest);

    // Compared byte for byte after all the refusals. The rollback that then succeeds shows that
    // the tree was whole again and that none of them left a lock or half a release behind.
    EXPECT_EQ(readFile(treeFile("latest")), latest);
    EXPECT_FALSE(fs::exists(treeFile("releases/3.txt")));
    ASSERT_TRUE(rollback(rollbackTo(1))) << error;
}

TEST_F(Rollback, NothingAboveTheHighestVersionALauncherAccepts) {
    // release refuses the highest version; a tree an older publisher left there is made
    // by hand: version 2's files signed as it.
    Manifest top = second;
    top.version = maxReleaseVersion;
    LiveRelease live;
    live.version = maxReleaseVersion;
    ASSERT_TRUE(formatManifestChecked(top, live.manifestText, error)) << error;
    // The digest is taken over the plain text, not over the compressed form that goes out beside
    // it.
    live.manifestDigest = sha256Hex(live.manifestText);
    ASSERT_TRUE(deflateZlib(live.manifestText, 9, live.manifestCompressed, error)) << error;
    {
        TreeWriter writer(tree);
        std::int64_t expires = 0;
        ASSERT_TRUE(goLive(writer, live, key, expires, error)) << error;
    }
    const std::string latest = readFile(treeFile("latest"));
    // No version is given, so the default would be one above the highest published, which is
    // already the limit.
    EXPECT_FALSE(rollback(rollbackTo(1)));
    EXPECT_NE(error.find("version 1000000000 is the highest a launcher accepts"), std::string::npos) << error;
    EXPECT_EQ(readFile(treeFile("latest")), latest);
}

}  // namespace
}  // namespace orv::publish::testing
