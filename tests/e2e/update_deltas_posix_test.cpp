// Updates with binary deltas against nginx serving trees made by orv-publish: a recompiled
// program comes as deltas against the release the folder has, also two releases behind;
// a tree that lost its delta objects still updates, with the full objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "publish_fixture.h"
#include "served_tree.h"
#include "base/fs.h"
#include "testing/nginx.h"
#include "update/run/job.h"
#include "update/run/plan.h"
#include "update/run/stages.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::gameFiles;
using testing::NginxServer;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::TempGameDir;

// A program rebuilt with a small change: a byte in every 1000 differs, so that nearly every
// chunk is new while a delta against the old build stays small.
std::string rebuilt(std::string program, unsigned seed) {
    for (std::size_t at = 500 + seed * 37; at < program.size(); at += 1000)
        program[at] = static_cast<char>(program[at] + 1 + static_cast<char>(seed));
    return program;
}

class DeltaRun : public ::testing::Test {
protected:
    void SetUp() override {
        program = randomBytes(3000000, 21);
        release.put("bin/game.exe", program);
        release.put("data/world.dat", randomBytes(1000000, 22));
        ASSERT_EQ(release.publish(1).exitCode, 0);
        nginx = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        options.updateUrl = nginx->baseUrl();
        options.publicKeys = {release.key()};
    }

    UpdateResult plan(UpdatePlan& out) {
        Progress progress;
        return planUpdate(options, progress, out, HttpTimings{2000, 5000, 1});
    }
    UpdateResult run() {
        Progress progress;
        return runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1});
    }
    std::uint64_t bytesServed(std::size_t from) const {
        std::uint64_t total = 0;
        const auto log = nginx->accessLog();
        for (std::size_t i = from; i < log.size(); ++i) total += log[i].bodyBytes;
        return total;
    }
    // The objects under objects/ of the chunks the folder lacks, as served sizes.
    std::uint64_t fullObjectBytes(const UpdatePlan& planned) const {
        std::uint64_t total = 0;
        for (const auto& chunk : planned.missingChunks) {
            total += stdfs::file_size(release.tree() + "/objects/" + chunk.digest.substr(0, 2) + "/" + chunk.digest);
        }
        return total;
    }

    std::string program;
    PublishFixture release;
    std::unique_ptr<NginxServer> nginx;
    Options options;
};

// The plan names the deltas and what they cost; the run fetches them and nothing else for
// the program, and serves far fewer bytes than the full objects would have taken.
TEST_F(DeltaRun, ARecompiledProgramComesAsDeltas) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    release.put("bin/game.exe", rebuilt(program, 1));
    ASSERT_EQ(release.publish(2).exitCode, 0);

    UpdatePlan planned;
    const UpdateResult planning = plan(planned);  // holds the manifest the plan points into
    ASSERT_TRUE(planning.ok);
    ASSERT_GT(planned.deltaObjects, 0u);
    EXPECT_EQ(planned.updatePaths(), std::vector<std::string>{"bin/game.exe"});
    const std::uint64_t full = fullObjectBytes(planned);

    const std::size_t before = nginx->accessLog().size();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    EXPECT_EQ(testing::deltaObjectRequests(*nginx, before), planned.deltaObjects);
    EXPECT_EQ(testing::objectRequests(*nginx, before) + planned.deltaObjects, planned.downloadObjects);
    EXPECT_LE(result.downloadedBytes, planned.downloadBytes);
    EXPECT_LT(bytesServed(before), full / 4) << "full objects: " << full;
    EXPECT_TRUE(stdfs::is_empty(dataPath("tmp")));

    // Up to date now: neither the manifest nor any index is asked for again.
    const std::size_t settled = nginx->accessLog().size();
    const UpdateResult again = run();
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_TRUE(again.upToDate);
    const auto log = nginx->accessLog();
    for (std::size_t i = settled; i < log.size(); ++i) EXPECT_EQ(log[i].uri, "/latest");
}

// Two releases behind, the folder takes the index against the release it has.
TEST_F(DeltaRun, TwoReleasesBehindUsesTheIndexAgainstItsOwnRelease) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    release.put("bin/game.exe", rebuilt(program, 1));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    release.put("bin/game.exe", rebuilt(rebuilt(program, 1), 2));
    ASSERT_EQ(release.publish(3).exitCode, 0);

    UpdatePlan planned;
    ASSERT_TRUE(plan(planned).ok);
    EXPECT_EQ(planned.fromVersion, 1);
    ASSERT_GT(planned.deltaObjects, 0u);
    const std::uint64_t full = fullObjectBytes(planned);
    const std::size_t before = nginx->accessLog().size();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 3);
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    EXPECT_LT(bytesServed(before), full / 4);
}

// A tree whose delta objects are gone (a partial upload, a pruned mirror) still updates:
// each missing delta costs one refused request, and its chunks come whole.
TEST_F(DeltaRun, MissingDeltaObjectsFallBackToTheFullObjects) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    release.put("bin/game.exe", rebuilt(program, 1));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    UpdatePlan planned;
    ASSERT_TRUE(plan(planned).ok);
    ASSERT_GT(planned.deltaObjects, 0u);
    std::size_t removed = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(release.tree() + "/deltas")) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() != "deltas") ++removed;
    }
    for (const auto& entry : stdfs::directory_iterator(release.tree() + "/deltas")) {
        if (entry.is_directory()) stdfs::remove_all(entry.path());
    }
    ASSERT_GT(removed, 0u);

    const std::size_t before = nginx->accessLog().size();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    EXPECT_EQ(testing::objectRequests(*nginx, before), planned.missingChunks.size());
    EXPECT_TRUE(stdfs::is_empty(dataPath("tmp")));
}

}  // namespace
}  // namespace orv
