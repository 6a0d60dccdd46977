// Updates with binary deltas against nginx serving trees made by orv-publish: a recompiled
// program comes as deltas against the release the folder has, also two releases behind;
// moved and renamed files come as deltas against their old places; a player on a release
// rolled back from comes back with deltas; a tree that lost its delta objects still
// updates, with the full objects.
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

// A data file with a small edit: the chunks around it are new, the others stay (and pair
// the file with its old name).
std::string edited(std::string data) {
    for (std::size_t at = data.size() / 3; at < data.size() / 3 + 40; ++at) data[at] = static_cast<char>(~data[at]);
    return data;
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

// Files the release moves and renames, with small edits, come as deltas against their old
// paths, which stay on disk until the files are built; a file moved unchanged downloads
// nothing. The plan's count is what the run fetches, and the folder ends exact.
TEST_F(DeltaRun, MovedAndRenamedFilesComeAsDeltasAgainstTheirOldPlaces) {
    const std::string theme = randomBytes(600000, 23);
    release.put("music/theme.ogg", theme);
    ASSERT_EQ(release.publish(2).exitCode, 0);
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    const std::string world = readFile(release.source("data/world.dat"));
    release.drop("bin/game.exe");
    release.drop("data/world.dat");
    release.drop("music/theme.ogg");
    release.put("game/bin/game.exe", rebuilt(program, 1));  // moved, recompiled
    release.put("data/world-v2.pak", edited(world));        // renamed, edited
    release.put("audio/theme.ogg", theme);                  // moved as it was
    const testing::CommandResult published = release.publish(3);
    ASSERT_EQ(published.exitCode, 0) << published.output;

    UpdatePlan planned;
    const UpdateResult planning = plan(planned);
    ASSERT_TRUE(planning.ok) << planning.message;
    EXPECT_EQ(planned.toDelete.size(), 3u);
    ASSERT_GT(planned.deltaObjects, 1u);
    for (const ChunkRef& chunk : planned.missingChunks) {
        for (const ManifestFile* file : planned.toUpdate) {
            if (file->path != "audio/theme.ogg") continue;
            for (const ChunkRef& own : file->chunks) EXPECT_NE(own.digest, chunk.digest) << "the moved theme";
        }
    }
    const std::uint64_t full = fullObjectBytes(planned);

    const std::size_t before = nginx->accessLog().size();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    EXPECT_EQ(testing::deltaObjectRequests(*nginx, before), planned.deltaObjects);
    EXPECT_EQ(testing::objectRequests(*nginx, before) + planned.deltaObjects, planned.downloadObjects);
    EXPECT_LE(result.downloadedBytes, planned.downloadBytes);
    // Far below the moved and renamed files' own size (4 MB), and below their new chunks'.
    EXPECT_LT(bytesServed(before), (program.size() + world.size()) / 10);
    EXPECT_LT(bytesServed(before), full / 4) << "full objects: " << full;
    EXPECT_FALSE(stdfs::exists("bin/game.exe"));
    EXPECT_FALSE(stdfs::exists("music"));
    EXPECT_TRUE(stdfs::is_empty(dataPath("tmp")));
}

// After a rollback the players on the bad release come back with deltas (made from it by
// the rollback), not with the full objects.
TEST_F(DeltaRun, APlayerOnTheReleaseRolledBackFromComesBackWithDeltas) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    release.put("bin/game.exe", rebuilt(program, 1));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    ASSERT_TRUE(run().ok);
    const testing::CommandResult rolled = testing::runCommand(
        testing::shellQuote(ORV_PUBLISH_EXE) + " rollback --tree " + testing::shellQuote(release.tree()) + " --key " +
        testing::shellQuote(release.keyFile()) + " --to 1 --jobs 4 --no-packs");
    ASSERT_EQ(rolled.exitCode, 0) << rolled.output;

    UpdatePlan planned;
    const UpdateResult planning = plan(planned);
    ASSERT_TRUE(planning.ok) << planning.message;
    EXPECT_EQ(planned.fromVersion, 2);
    EXPECT_EQ(planned.toVersion, 3);
    ASSERT_GT(planned.deltaObjects, 0u);
    const std::uint64_t full = fullObjectBytes(planned);
    const std::size_t before = nginx->accessLog().size();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 3);
    EXPECT_EQ(readFile("bin/game.exe"), program);
    EXPECT_LT(bytesServed(before), full / 4) << "full objects: " << full;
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
