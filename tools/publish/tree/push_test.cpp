/*
 * Publishes releases into the fixture's tree, pushes them with pushTree and compares what arrived,
 * or which helper commands were asked for, with what the tree holds. Folder destinations are real
 * folders, so their files are read back; rsync and rclone never start, because the run callback
 * records each argument vector in calls and answers in their place. Where a remote must already
 * serve something, the callback also copies a pointer out, as the helper would. Time is a number
 * handed to each release, prune and push and counted from day0, so a test crosses the grace period
 * without waiting.
 */
#include "publish/tree/push.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish/platform/platform.h"
#include "publish/tree/prune.h"
#include "publish/test_fixture.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;

// Passing this in as the clock keeps ages exact: day0 + 3600 is one hour later, whatever the
// machine's own time says.
constexpr std::int64_t day0 = 1798761600;  // 2027-01-01 00:00 UTC

// Gives the tests three small files to release, short ways to release and push at a chosen time,
// and the record of helper calls.
class Push : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        // The second argument is the digit's character code, 48 to 50, while tests that change
        // f0.bin pass 40 to 44, so a changed file never repeats an argument used here.
        for (const char* name : {"f0.bin", "f1.bin", "f2.bin"}) put(name, randomBytes(6000, name[1]));
    }

    // An ASSERT in a helper returns from the helper only, so after a failed release the test
    // itself still runs on; the first failure reported is the one to read.
    void release(std::uint32_t version, std::int64_t now) {
        ReleaseOptions o = options(version);
        o.now = now;
        ReleaseSummary summary;
        std::string error;
        ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    }

    // The callback captures this and appends to calls, so the options must not outlive the
    // fixture. It reports success but writes nothing, which makes a remote look as if it served no
    // pointers yet; tests that need another answer replace run afterwards.
    PushOptions pushOptions(std::vector<std::string> dests, std::int64_t now) {
        PushOptions o;
        o.tree = tree;
        o.destinations = std::move(dests);
        o.now = now;
        o.run = [this](const std::vector<std::string>& argv, std::string&) {
            calls.push_back(argv);
            return true;
        };
        return o;
    }

    // Relative path -> content of every file under a folder.
    static std::map<std::string, std::string> files(const std::string& root) {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                // generic_string gives forward slashes on every platform, so the keys can be
                // compared with prefixes such as "objects/" and joined to another root.
                found[fs::relative(entry.path(), root).generic_string()] = readFile(entry.path().string());
            }
        }
        return found;
    }

    // Grows over all pushes of a test, so a test that counts the calls of one push clears it
    // first.
    std::vector<std::vector<std::string>> calls;
};

// The order of the rules matters. "./a:b" has its colon after a slash and is a folder, "host:cdn"
// has none before it and is rsync's; "C:\cdn" also has a colon first, yet must stay a folder.
TEST(PushDestination, IsReadLikeRsyncAndRcloneReadThem) {
    struct Case {
        const char* text;
        DestinationKind kind;
        const char* target;
    };
    // Only the leading "rclone:" is cut off: "rclone::webdav,..." keeps its second colon, with
    // which rclone marks a remote described on the spot. An unsupported URL keeps its whole text
    // as target.
    for (const Case& c : std::vector<Case>{
             {"/srv/cdn", DestinationKind::Folder, "/srv/cdn"},
             {"cdn/origin", DestinationKind::Folder, "cdn/origin"},
             {"./a:b", DestinationKind::Folder, "./a:b"},
             {"C:\\cdn", DestinationKind::Folder, "C:\\cdn"},
             {"user@host:/srv/cdn", DestinationKind::Rsync, "user@host:/srv/cdn"},
             {"host:cdn", DestinationKind::Rsync, "host:cdn"},
             {"rsync://127.0.0.1:8730/tree/", DestinationKind::Rsync, "rsync://127.0.0.1:8730/tree/"},
             {"rclone:s3:bucket/updates", DestinationKind::Rclone, "s3:bucket/updates"},
             {"rclone::webdav,url='http://127.0.0.1:1':", DestinationKind::Rclone, ":webdav,url='http://127.0.0.1:1':"},
             {"s3://bucket/updates", DestinationKind::Unsupported, "s3://bucket/updates"},
             {"https://cdn.example/updates", DestinationKind::Unsupported, "https://cdn.example/updates"},
         }) {
        SCOPED_TRACE(c.text);
        const PushTarget dest = parseDestination(c.text);
        EXPECT_EQ(dest.kind, c.kind);
        EXPECT_EQ(dest.target, c.target);
    }
}

// Compares path and content in both directions, so a file too many at the destination fails the
// test just as a file too few does.
TEST_F(Push, AFolderGetsTheServedFilesOnlyAndASecondPushSendsNothing) {
    release(1, day0);
    // What a killed run leaves, and what stays home anyway.
    orv::testing::writeFile(treeFile("objects/ab.tmp-1-2"), "half");
    // The folder does not exist yet; the push has to create it.
    const std::string dest = dir.file("cdn");
    PushSummary summary;
    std::string error;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0), summary, error)) << error;
    auto pushed = files(dest);
    auto source = files(tree);
    // Takes out of the expected map what must stay home. erase returns the next iterator, and home
    // is worked out before it because path refers into the erased entry.
    for (auto it = source.begin(); it != source.end();) {
        const std::string& path = it->first;
        const bool home =
            path.rfind("releases/", 0) == 0 || path == lockName || isTempName(fs::path(path).filename().string());
        it = home ? source.erase(it) : std::next(it);
    }
    EXPECT_EQ(pushed, source);
    EXPECT_EQ(summary.sent, source.size() - 1);  // all but latest, which is a pointer
    EXPECT_EQ(summary.pointers, std::vector<std::string>{"latest"});

    // The same push at the same time finds each file in place, so the count of sent files is zero,
    // not merely smaller.
    PushSummary again;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0), again, error)) << error;
    EXPECT_EQ(again.sent, 0u);

    // A second release: only its new files go.
    put("f0.bin", randomBytes(6000, 40));
    release(2, day0 + 3600);
    // f1.bin and f2.bin did not change and their objects are at the destination already, so this
    // push must send something, but less than the first one did.
    PushSummary second;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 3600), second, error)) << error;
    EXPECT_GT(second.sent, 0u);
    EXPECT_LT(second.sent, summary.sent);
    EXPECT_EQ(readFile(dest + "/latest"), readFile(treeFile("latest")));
}

// Follows one prune through two pushes, one on each side of the default grace of 24 hours, which
// counts from the prune and not from the release.
TEST_F(Push, PrunedFilesGoFromTheDestinationOnlyAfterTheirGrace) {
    release(1, day0);
    put("f0.bin", randomBytes(6000, 41));
    release(2, day0 + 3600);
    const std::string dest = dir.file("cdn");
    PushSummary summary;
    std::string error;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 3600), summary, error)) << error;

    // With keep at 1 and no minimum age, release 1 can go although it is only two hours old at
    // this point.
    PruneOptions prune;
    prune.tree = tree;
    prune.keep = 1;
    prune.minAgeDays = 0;
    prune.now = day0 + 7200;
    PruneSummary pruned;
    ASSERT_TRUE(pruneTree(prune, pruned, error)) << error;
    // Without this check an empty list would let the test pass for nothing: the counts below would
    // be 0 and the loops would not run.
    ASSERT_FALSE(pruned.removedPaths.empty());
    // Release 1's pack held the old f0.bin: it goes from the mirrors like its objects.
    EXPECT_TRUE(std::any_of(pruned.removedPaths.begin(), pruned.removedPaths.end(),
                            [](const std::string& path) { return path.rfind("packs/", 0) == 0; }));

    // One hour after the prune, 23 hours of grace are left: each removed path counts as waiting
    // and is still served.
    PushSummary soon;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 7200 + 3600), soon, error)) << error;
    EXPECT_EQ(soon.deleted, 0u);
    EXPECT_EQ(soon.waiting, pruned.removedPaths.size());
    for (const std::string& path : pruned.removedPaths) EXPECT_TRUE(fs::exists(dest + "/" + path)) << path;

    // 25 hours after the prune is 90000 seconds against a grace of 86400, so the same paths are
    // now deleted.
    PushSummary late;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 7200 + 25 * 3600), late, error)) << error;
    EXPECT_EQ(late.deleted, pruned.removedPaths.size());
    for (const std::string& path : pruned.removedPaths) EXPECT_FALSE(fs::exists(dest + "/" + path)) << path;
    // What the live release needs is all there.
    auto pushed = files(dest);
    // Looking up a path the destination lacks gives an empty string, so a lost file shows up as a
    // content mismatch and the loop goes on to name the others.
    for (const auto& [path, content] : files(tree)) {
        if (path.rfind("objects/", 0) == 0 || path.rfind("manifests/", 0) == 0 || path.rfind("packs/", 0) == 0) {
            EXPECT_EQ(pushed[path], content) << path;
        }
    }
}

// The prune log is a file of the tree, so it is input like any other: a line that climbs
// out of the served folders deletes nothing, at any destination.
TEST_F(Push, APruneLogNamingAPathOutOfTheTreeDeletesNothingOutside) {
    release(1, day0);
    // The extra level matters: from mirror/cdn, "objects/../../victim" climbs to mirror/victim,
    // which lies inside the test's own folder and can be checked afterwards.
    const std::string dest = dir.file("mirror/cdn");
    fs::create_directories(dir.file("mirror"));
    orv::testing::writeFile(dir.file("mirror/victim"), "not the tree's");
    // This creates objects/ab for the second log line, which leaves the folder and comes back to a
    // file inside it. A path with ".." is passed over even when it ends up among the served files.
    fs::create_directories(dest + "/objects/ab");
    orv::testing::writeFile(dest + "/objects/ab/kept", "a stray file the tree never named");
    // Each log line is a time in seconds, a space and a path. The entries are 37 days old at the
    // push below, far past the grace, so only their paths can be what keeps the files.
    orv::testing::writeFile(treeFile(pruneLogPath), std::to_string(day0 - 7 * 86400) + " objects/../../victim\n" +
                                                        std::to_string(day0 - 7 * 86400) + " objects/ab/../ab/kept\n");
    PushSummary summary;
    std::string error;
    // The push itself succeeds: such lines are skipped and do not stop the upload.
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 30 * 86400), summary, error)) << error;
    EXPECT_EQ(summary.deleted, 0u);
    EXPECT_TRUE(fs::exists(dir.file("mirror/victim")));
    EXPECT_TRUE(fs::exists(dest + "/objects/ab/kept"));
}

// Checks the commands word by word for a tree that has everything to push: content, manifests,
// both pointers and a pruned release past its grace. Since each call is a vector of separate
// arguments, no quoting is involved.
TEST_F(Push, RsyncAndRcloneRunInOrderWithCacheHeadersAndNeverThroughAShell) {
    release(1, day0);
    put("f0.bin", randomBytes(6000, 42));
    release(2, day0 + 60);
    PruneOptions prune;
    prune.tree = tree;
    prune.keep = 1;
    prune.minAgeDays = 0;
    prune.now = day0 + 120;
    PruneSummary pruned;
    std::string error;
    ASSERT_TRUE(pruneTree(prune, pruned, error)) << error;
    orv::testing::writeFile(treeFile("next"), readFile(treeFile("latest")));  // a staged pointer

    PushSummary summary;
    // The push comes 30 hours after day0 and the prune two minutes after it, so the 24 hours have
    // passed and both destinations get a deletion step.
    ASSERT_TRUE(pushTree(pushOptions({"host:/srv/cdn", "rclone:s3:bucket"}, day0 + 30 * 3600), summary, error))
        << error;
    // Each destination's pointers are read first, then each is written.
    ASSERT_EQ(calls.size(), 14u);
    EXPECT_EQ(calls[0][0], "rsync");
    EXPECT_EQ(calls[1][0], "rclone");
    // Fourteen calls are two reads, five for rsync and seven for rclone, whose two pointers take
    // two calls each. With the reads dropped, rsync holds indexes 0 to 4 and rclone 5 to 11.
    calls.erase(calls.begin(), calls.begin() + 2);
    // Looks for the word anywhere inside an argument, because sources begin with the tree's
    // folder. It therefore also accepts a longer option that merely contains the word.
    auto has = [](const std::vector<std::string>& argv, const std::string& word) {
        for (const std::string& arg : argv) {
            if (arg.find(word) != std::string::npos) return true;
        }
        return false;
    };
    // rsync: objects, manifests, next, latest, deletions.
    EXPECT_TRUE(has(calls[0], "/./objects") && has(calls[0], "--ignore-existing")) << calls[0][2];
    EXPECT_TRUE(has(calls[0], "/./packs"));  // packs go with the content, before any manifest names them
    EXPECT_FALSE(has(calls[0], "/./manifests"));
    // Manifests get a call of their own after the content; in one call with it, a client could
    // find a manifest before the objects it names.
    EXPECT_TRUE(has(calls[1], "/./manifests"));
    // The last argument is the destination and the one before it the source, hence size() - 2.
    // "next" goes before "latest".
    EXPECT_TRUE(calls[2][calls[2].size() - 2].size() > 5 && calls[2][calls[2].size() - 2].ends_with("/next"));
    EXPECT_TRUE(calls[3][calls[3].size() - 2].ends_with("/latest"));
    // --existing keeps rsync from creating files, so this call can only take away, and it runs
    // when the new pointers are already up.
    EXPECT_TRUE(has(calls[4], "--delete") && has(calls[4], "--existing"));
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i][0], "rsync");
        EXPECT_EQ(calls[i].back(), "host:/srv/cdn/");
    }
    // rclone: the same order; immutable content, revalidated pointers.
    EXPECT_TRUE(has(calls[5], "+ /objects/**") && has(calls[5], immutableCacheControl));
    EXPECT_TRUE(has(calls[5], "+ /packs/**"));
    EXPECT_TRUE(has(calls[6], "+ /manifests/**") && has(calls[6], immutableCacheControl));
    // Each pointer goes up beside its place and is moved there.
    EXPECT_EQ(calls[7][1], "copyto");
    // The rest of the name varies from run to run, so only its start is compared here; below, the
    // moved source must equal exactly this name.
    EXPECT_TRUE(calls[7][3].starts_with("s3:bucket/next.tmp-")) << calls[7][3];
    EXPECT_EQ(calls[8][1], "moveto");
    EXPECT_EQ(calls[8][2], calls[7][3]);
    EXPECT_EQ(calls[8][3], "s3:bucket/next");
    EXPECT_TRUE(calls[9][3].starts_with("s3:bucket/latest.tmp-")) << calls[9][3];
    EXPECT_EQ(calls[10][3], "s3:bucket/latest");
    // The header is given at the upload beside the place, since the move that follows only renames
    // what was stored.
    EXPECT_TRUE(has(calls[7], pointerCacheControl) && has(calls[9], pointerCacheControl));
    EXPECT_EQ(calls[11][1], "delete");
    for (std::size_t i = 5; i < 12; ++i) EXPECT_EQ(calls[i][0], "rclone");
    // Two destinations took the pointers, but each name is listed once.
    EXPECT_EQ(summary.pointers, (std::vector<std::string>{"next", "latest"}));
}

// Covers the two ways a push stops early: a helper that fails on the way, and a tree found
// incomplete before anything is touched.
TEST_F(Push, AFailedUploadLeavesThePointersAloneAndABrokenTreeIsNotPushed) {
    release(1, day0);
    PushOptions o = pushOptions({"host:/srv/cdn"}, day0);
    // Every call fails in the same way, yet the first failure is forgiven because status 23 on the
    // read means an empty destination. On the upload the same status is an error and ends the
    // push.
    o.run = [this](const std::vector<std::string>& argv, std::string& error) {
        calls.push_back(argv);
        error = "rsync exited with status 23";
        return false;
    };
    PushSummary summary;
    std::string error;
    EXPECT_FALSE(pushTree(o, summary, error));
    EXPECT_EQ(calls.size(), 2u);  // the read (status 23: no folder there yet), then the first upload
    EXPECT_NE(error.find("status 23"), std::string::npos) << error;

    // An object latest needs is gone: nothing is sent anywhere.
    calls.clear();
    // One missing object is enough. The tree holds a single release, so whichever file the
    // iterator meets first can be taken.
    for (const auto& entry : fs::recursive_directory_iterator(treeFile("objects"))) {
        if (entry.is_regular_file()) {
            fs::remove(entry.path());
            break;
        }
    }
    const std::string dest = dir.file("cdn");
    // The folder is not even created and no helper is asked for pointers: the tree is checked
    // before the first destination is contacted.
    EXPECT_FALSE(pushTree(pushOptions({dest, "host:/srv"}, day0), summary, error));
    EXPECT_NE(error.find("objects are missing"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(calls.empty());
}

// A destination that must not be replaced: what it serves is newer than the tree's, signed
// with a key the tree never carried, or a release the tree never held. Reached the way
// push reaches each kind: a folder read directly, rsync and rclone asked to copy the
// pointers out (the fake copies what the destination "serves").
TEST_F(Push, AStaleOrForeignTreeReplacesNoDestinationWithoutForce) {
    // The tree is copied between the two releases, so the copy's latest stays at version 1 while
    // the destinations below serve version 2.
    release(1, day0);
    const std::string stale = dir.file("stale");
    fs::copy(tree, stale, fs::copy_options::recursive);
    put("f0.bin", randomBytes(6000, 43));
    release(2, day0 + 60);
    const std::string newer = readFile(treeFile("latest"));

    // The same files released into a tree of its own, with another key and with this one.
    auto otherTree = [&](const std::string& name, const SigningKey& signer) {
        ReleaseOptions o = options(3);
        o.tree = dir.file(name);
        o.now = day0 + 120;
        o.deltas = 0;
        ReleaseSummary summary;
        std::string error;
        // EXPECT and not ASSERT, because this lambda returns a value and ASSERT can only return
        // without one.
        EXPECT_TRUE(publishRelease(o, signer, summary, error)) << error;
        return o.tree;
    };
    SigningKey otherKey;
    std::string error;
    ASSERT_TRUE(otherKey.generate(error)) << error;
    const std::string foreign = otherTree("foreign", otherKey);
    const std::string twin = otherTree("twin", key);

    struct Case {
        const char* name;
        std::string from;     // the tree pushed
        std::string serving;  // the destination's latest
        const char* refusal;
    };
    // Each case trips one rule: 2 is newer than the copy's 1; the foreign tree does not carry the
    // key that signed version 2; the twin shares that key, but version 2 was never released in it.
    const std::vector<Case> cases = {
        {"stale copy", stale, newer, "newer than this tree's 1"},
        {"foreign key", foreign, newer, "signed with a key this tree never signed with"},
        {"another tree", twin, newer, "which this tree never held"},
    };
    for (const char* kind : {"folder", "rsync", "rclone"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind) + ", " + c.name);
            // A folder for each kind and case keeps the nine runs apart. For rsync and rclone it
            // is not the destination, only the place the fake takes the served pointer from.
            const std::string folder = dir.file(std::string("cdn-") + kind + "-" + c.name);
            fs::create_directories(folder);
            orv::testing::writeFile(folder + "/latest", c.serving);
            const std::string dest = std::string(kind) == "folder"  ? folder
                                     : std::string(kind) == "rsync" ? "host:/srv/cdn"
                                                                    : "rclone:s3:bucket";
            calls.clear();
            PushOptions o = pushOptions({dest}, day0 + 180);
            o.tree = c.from;
            o.run = [&](const std::vector<std::string>& argv, std::string&) {
                calls.push_back(argv);
                // The read is told from an upload by its filter for latest, written as an include
                // option for rsync and as a "+" rule for rclone.
                const bool read = std::find(argv.begin(), argv.end(), "--include=/latest") != argv.end() ||
                                  std::find(argv.begin(), argv.end(), "+ /latest") != argv.end();
                // The read's last argument is a local folder ending in a slash, where push looks
                // for the pointers afterwards. copy_file throws if a latest is already there, so
                // that folder must be a fresh one.
                if (read) fs::copy_file(folder + "/latest", argv.back() + "latest");
                return true;
            };
            PushSummary summary;
            EXPECT_FALSE(pushTree(o, summary, error));
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_NE(error.find("--force"), std::string::npos) << error;
            EXPECT_EQ(readFile(folder + "/latest"), newer);
            // For a folder this shows that no content went out before the refusal. The fake
            // helpers write nothing here, so for them the number of calls below has to show it.
            EXPECT_EQ(fs::exists(folder + "/objects"), false);
            EXPECT_EQ(calls.size(), std::string(kind) == "folder" ? 0u : 1u);  // the read, nothing after

            // The same options with force must get through, which also shows that the refusal was
            // the only obstacle.
            o.force = true;
            calls.clear();
            ASSERT_TRUE(pushTree(o, summary, error)) << error;
            if (std::string(kind) == "folder") {
                EXPECT_EQ(readFile(folder + "/latest"), readFile(c.from + "/latest"));
            } else {
                // The fakes store nothing that could be compared, so a longer list of calls stands
                // for an upload that went ahead.
                EXPECT_GT(calls.size(), 3u);
            }
        }
    }

    // The tree's own destination, one release behind, takes the push; so does one that
    // serves what the tree pruned since.
    const std::string cdn = dir.file("cdn");
    fs::create_directories(cdn);
    // Serves version 1 while the tree is at 2, the ordinary case of a destination waiting for its
    // next push.
    orv::testing::writeFile(cdn + "/latest", readFile(stale + "/latest"));
    PushSummary summary;
    ASSERT_TRUE(pushTree(pushOptions({cdn}, day0 + 180), summary, error)) << error;
    EXPECT_EQ(readFile(cdn + "/latest"), newer);
    // Puts the old pointer back and then prunes version 1 away. A release the tree once had still
    // counts as held, or a mirror that missed a few pushes could never catch up without force.
    orv::testing::writeFile(cdn + "/latest", readFile(stale + "/latest"));
    PruneOptions prune;
    prune.tree = tree;
    prune.keep = 1;
    prune.minAgeDays = 0;
    prune.now = day0 + 30 * 86400;
    PruneSummary pruned;
    ASSERT_TRUE(pruneTree(prune, pruned, error)) << error;
    ASSERT_EQ(pruned.removedVersions, std::vector<std::uint32_t>{1});
    ASSERT_TRUE(pushTree(pushOptions({cdn}, day0 + 30 * 86400), summary, error)) << error;
    EXPECT_EQ(readFile(cdn + "/latest"), newer);
}

// Another channel's pointers are read and guarded like the default one's, at every kind
// of destination: rsync must be told each folder on the way, rclone the depth.
TEST_F(Push, AStaleChannelPointerAtTheDestinationIsNotReplaced) {
    // Only the beta channel is released here, so a guard that looked at the top-level latest alone
    // would notice nothing and let the stale tree through.
    auto releaseBeta = [&](std::uint32_t version, std::int64_t now) {
        ReleaseOptions o = options(version);
        o.now = now;
        o.channel = "beta";
        ReleaseSummary summary;
        std::string error;
        ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    };
    releaseBeta(1, day0);
    const std::string stale = dir.file("stale");
    fs::copy(tree, stale, fs::copy_options::recursive);
    put("f0.bin", randomBytes(6000, 44));
    releaseBeta(2, day0 + 60);
    const std::string pointer = "channels/beta/latest";
    const std::string newer = readFile(treeFile(pointer));

    struct Case {
        const char* dest;
        std::vector<std::string> readArguments;  // what the read of the pointers must carry
    };
    // rsync enters a folder only if its filters let it, so each level needs its own include.
    // channels/beta/latest lies three levels deep, hence rclone's "3".
    const std::vector<Case> cases = {
        {"folder", {}},
        {"host:/srv/cdn", {"--include=/channels/", "--include=/channels/beta/", "--include=/channels/beta/latest"}},
        {"rclone:s3:bucket", {"+ /channels/beta/latest", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        // The destination texts contain colons and slashes, so their first letter names the folder
        // instead.
        const std::string folder = dir.file(std::string("cdn-") + (c.dest[0] == 'f'   ? "f"
                                                                   : c.dest[0] == 'h' ? "h"
                                                                                      : "r"));
        fs::create_directories(folder + "/channels/beta");
        orv::testing::writeFile(folder + "/" + pointer, newer);
        const std::string dest = c.dest == std::string("folder") ? folder : c.dest;
        calls.clear();
        PushOptions o = pushOptions({dest}, day0 + 180);
        o.tree = stale;
        o.run = [&](const std::vector<std::string>& argv, std::string&) {
            calls.push_back(argv);
            bool read = true;
            // The pointer is handed over only if each wanted word is a whole argument. If one is
            // lacking, push sees no pointer, goes ahead, and the expected refusal fails the test.
            for (const std::string& wanted : c.readArguments) {
                read = read && std::find(argv.begin(), argv.end(), wanted) != argv.end();
            }
            if (read) {
                fs::create_directories(argv.back() + "channels/beta");
                fs::copy_file(folder + "/" + pointer, argv.back() + pointer);
            }
            return true;
        };
        PushSummary summary;
        std::string error;
        EXPECT_FALSE(pushTree(o, summary, error));
        EXPECT_NE(error.find("its channels/beta/latest is version 2, newer than this tree's 1"), std::string::npos)
            << error;
        EXPECT_EQ(readFile(folder + "/" + pointer), newer);
        EXPECT_EQ(calls.size(), c.readArguments.empty() ? 0u : 1u);

        // The tree that made it pushes over it.
        o.tree = tree;
        ASSERT_TRUE(pushTree(o, summary, error)) << error;
    }
}

// rsync's status 23 and rclone's 3 say the destination does not exist yet; any other
// failure to read it stops the push.
TEST_F(Push, ADestinationThatCannotBeReadIsNotPushedToUnlessItIsNew) {
    // Each program has its own number for a missing folder, and the table pairs it with one
    // failure that must stop the push.
    release(1, day0);
    struct Case {
        const char* dest;
        const char* status;
        bool pushed;
    };
    for (const Case& c : std::vector<Case>{{"host:/srv/cdn", "23", true},
                                           {"host:/srv/cdn", "12", false},
                                           {"rclone:local:/srv/cdn", "3", true},
                                           {"rclone:s3:bucket", "1", false}}) {
        SCOPED_TRACE(std::string(c.dest) + " " + c.status);
        calls.clear();
        PushOptions o = pushOptions({c.dest}, day0);
        // Only the first call, the read, fails. run hands back a bool and a text, so the status in
        // that text is all that tells a new destination from an unreachable one.
        o.run = [&](const std::vector<std::string>& argv, std::string& error) {
            calls.push_back(argv);
            if (calls.size() > 1) return true;
            error = argv[0] + " exited with status " + c.status;
            return false;
        };
        PushSummary summary;
        std::string error;
        EXPECT_EQ(pushTree(o, summary, error), c.pushed) << error;
        EXPECT_EQ(calls.size() > 1, c.pushed);
        if (!c.pushed) {
            EXPECT_NE(error.find("cannot read its latest and next"), std::string::npos) << error;
        }
    }
    std::string error;
    PushSummary summary;
    // A scheme push does not speak is refused with a message that shows the rclone form to write
    // instead.
    EXPECT_FALSE(pushTree(pushOptions({"s3://bucket/updates"}, day0), summary, error));
    EXPECT_NE(error.find("rclone:REMOTE:BUCKET/PATH"), std::string::npos) << error;
}

// A push killed in a folder leaves its twins; the next push removes them, but not those
// of a push still running.
TEST_F(Push, TheTwinsOfAKilledFolderPushAreRemovedByTheNext) {
    // Twins are named after the process that wrote them, as ".tmp-", its id and a number, and that
    // id decides whether a twin is a leftover.
    release(1, day0);
    const std::string dest = dir.file("cdn");
    PushSummary summary;
    std::string error;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0), summary, error)) << error;
    // The test's own process is alive, but a twin with its id that is there before the push starts
    // still counts as left behind.
    const std::string dead = std::to_string(currentProcessId()) + "-7";
    std::vector<std::string> names = {"latest.tmp-" + dead, "objects/ab/cd.tmp-" + dead,
                                      "objects/ab/cd.tmp-999999999-0"};
#ifndef _WIN32
    // init runs on every POSIX system; Windows has no process every test can count on.
    const std::string running = "objects/ab/ef.tmp-1-3";
    // Process 1 is alive, so its twin must survive and stay out of the count: four files are
    // written here and three removed.
    names.push_back(running);
#endif
    fs::create_directories(dest + "/objects/ab");
    for (const std::string& name : names) orv::testing::writeFile(dest + "/" + name, "half");
    // Nothing new is waiting to be sent, and the sweep still takes place, at the top of the folder
    // as well as below objects.
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0), summary, error)) << error;
    EXPECT_EQ(summary.leftovers, 3u);
    EXPECT_FALSE(fs::exists(dest + "/latest.tmp-" + dead));
    EXPECT_FALSE(fs::exists(dest + "/objects/ab/cd.tmp-999999999-0"));
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(dest + "/" + running));
#endif
}

}  // namespace
}  // namespace orv::publish::testing
