#include "publish/tree/push.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish/tree/prune.h"
#include "publish/test_fixture.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;

constexpr std::int64_t day0 = 1798761600;  // 2027-01-01 00:00 UTC

class Push : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        for (const char* name : {"f0.bin", "f1.bin", "f2.bin"}) put(name, randomBytes(6000, name[1]));
    }

    void release(std::uint32_t version, std::int64_t now) {
        ReleaseOptions o = options(version);
        o.now = now;
        ReleaseSummary summary;
        std::string error;
        ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    }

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
                found[fs::relative(entry.path(), root).generic_string()] = readFile(entry.path().string());
            }
        }
        return found;
    }

    std::vector<std::vector<std::string>> calls;
};

TEST(PushDestination, IsReadLikeRsyncAndRcloneReadThem) {
    struct Case {
        const char* text;
        DestinationKind kind;
        const char* target;
    };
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
         }) {
        SCOPED_TRACE(c.text);
        const PushTarget dest = parseDestination(c.text);
        EXPECT_EQ(dest.kind, c.kind);
        EXPECT_EQ(dest.target, c.target);
    }
}

TEST_F(Push, AFolderGetsTheServedFilesOnlyAndASecondPushSendsNothing) {
    release(1, day0);
    // What a killed run leaves, and what stays home anyway.
    orv::testing::writeFile(treeFile("objects/ab.tmp-1-2"), "half");
    const std::string dest = dir.file("cdn");
    PushSummary summary;
    std::string error;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0), summary, error)) << error;
    auto pushed = files(dest);
    auto source = files(tree);
    for (auto it = source.begin(); it != source.end();) {
        const std::string& path = it->first;
        const bool home =
            path.rfind("releases/", 0) == 0 || path == lockName || isTempName(fs::path(path).filename().string());
        it = home ? source.erase(it) : std::next(it);
    }
    EXPECT_EQ(pushed, source);
    EXPECT_EQ(summary.sent, source.size() - 1);  // all but latest, which is a pointer
    EXPECT_EQ(summary.pointers, std::vector<std::string>{"latest"});

    PushSummary again;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0), again, error)) << error;
    EXPECT_EQ(again.sent, 0u);

    // A second release: only its new files go.
    put("f0.bin", randomBytes(6000, 40));
    release(2, day0 + 3600);
    PushSummary second;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 3600), second, error)) << error;
    EXPECT_GT(second.sent, 0u);
    EXPECT_LT(second.sent, summary.sent);
    EXPECT_EQ(readFile(dest + "/latest"), readFile(treeFile("latest")));
}

TEST_F(Push, PrunedFilesGoFromTheDestinationOnlyAfterTheirGrace) {
    release(1, day0);
    put("f0.bin", randomBytes(6000, 41));
    release(2, day0 + 3600);
    const std::string dest = dir.file("cdn");
    PushSummary summary;
    std::string error;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 3600), summary, error)) << error;

    PruneOptions prune;
    prune.tree = tree;
    prune.keep = 1;
    prune.minAgeDays = 0;
    prune.now = day0 + 7200;
    PruneSummary pruned;
    ASSERT_TRUE(pruneTree(prune, pruned, error)) << error;
    ASSERT_FALSE(pruned.removedPaths.empty());
    // Release 1's pack held the old f0.bin: it goes from the mirrors like its objects.
    EXPECT_TRUE(std::any_of(pruned.removedPaths.begin(), pruned.removedPaths.end(),
                            [](const std::string& path) { return path.rfind("packs/", 0) == 0; }));

    PushSummary soon;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 7200 + 3600), soon, error)) << error;
    EXPECT_EQ(soon.deleted, 0u);
    EXPECT_EQ(soon.waiting, pruned.removedPaths.size());
    for (const std::string& path : pruned.removedPaths) EXPECT_TRUE(fs::exists(dest + "/" + path)) << path;

    PushSummary late;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 7200 + 25 * 3600), late, error)) << error;
    EXPECT_EQ(late.deleted, pruned.removedPaths.size());
    for (const std::string& path : pruned.removedPaths) EXPECT_FALSE(fs::exists(dest + "/" + path)) << path;
    // What the live release needs is all there.
    auto pushed = files(dest);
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
    const std::string dest = dir.file("mirror/cdn");
    fs::create_directories(dir.file("mirror"));
    orv::testing::writeFile(dir.file("mirror/victim"), "not the tree's");
    fs::create_directories(dest + "/objects/ab");
    orv::testing::writeFile(dest + "/objects/ab/kept", "a stray file the tree never named");
    orv::testing::writeFile(treeFile(pruneLogPath), std::to_string(day0 - 7 * 86400) + " objects/../../victim\n" +
                                                        std::to_string(day0 - 7 * 86400) + " objects/ab/../ab/kept\n");
    PushSummary summary;
    std::string error;
    ASSERT_TRUE(pushTree(pushOptions({dest}, day0 + 30 * 86400), summary, error)) << error;
    EXPECT_EQ(summary.deleted, 0u);
    EXPECT_TRUE(fs::exists(dir.file("mirror/victim")));
    EXPECT_TRUE(fs::exists(dest + "/objects/ab/kept"));
}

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
    ASSERT_TRUE(pushTree(pushOptions({"host:/srv/cdn", "rclone:s3:bucket"}, day0 + 30 * 3600), summary, error))
        << error;
    ASSERT_EQ(calls.size(), 10u);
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
    EXPECT_TRUE(has(calls[1], "/./manifests"));
    EXPECT_TRUE(calls[2][calls[2].size() - 2].size() > 5 && calls[2][calls[2].size() - 2].ends_with("/next"));
    EXPECT_TRUE(calls[3][calls[3].size() - 2].ends_with("/latest"));
    EXPECT_TRUE(has(calls[4], "--delete") && has(calls[4], "--existing"));
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i][0], "rsync");
        EXPECT_EQ(calls[i].back(), "host:/srv/cdn/");
    }
    // rclone: the same order; immutable content, revalidated pointers.
    EXPECT_TRUE(has(calls[5], "+ /objects/**") && has(calls[5], immutableCacheControl));
    EXPECT_TRUE(has(calls[5], "+ /packs/**"));
    EXPECT_TRUE(has(calls[6], "+ /manifests/**") && has(calls[6], immutableCacheControl));
    EXPECT_EQ(calls[7][3], "s3:bucket/next");
    EXPECT_EQ(calls[8][3], "s3:bucket/latest");
    EXPECT_TRUE(has(calls[7], pointerCacheControl) && has(calls[8], pointerCacheControl));
    EXPECT_EQ(calls[9][1], "delete");
    for (std::size_t i = 5; i < 10; ++i) EXPECT_EQ(calls[i][0], "rclone");
    EXPECT_EQ(summary.pointers, (std::vector<std::string>{"next", "latest"}));
}

TEST_F(Push, AFailedUploadLeavesThePointersAloneAndABrokenTreeIsNotPushed) {
    release(1, day0);
    PushOptions o = pushOptions({"host:/srv/cdn"}, day0);
    o.run = [this](const std::vector<std::string>& argv, std::string& error) {
        calls.push_back(argv);
        error = "rsync exited with status 23";
        return false;
    };
    PushSummary summary;
    std::string error;
    EXPECT_FALSE(pushTree(o, summary, error));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_NE(error.find("status 23"), std::string::npos) << error;

    // An object latest needs is gone: nothing is sent anywhere.
    calls.clear();
    for (const auto& entry : fs::recursive_directory_iterator(treeFile("objects"))) {
        if (entry.is_regular_file()) {
            fs::remove(entry.path());
            break;
        }
    }
    const std::string dest = dir.file("cdn");
    EXPECT_FALSE(pushTree(pushOptions({dest, "host:/srv"}, day0), summary, error));
    EXPECT_NE(error.find("objects are missing"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace orv::publish::testing
