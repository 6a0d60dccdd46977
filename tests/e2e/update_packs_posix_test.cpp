// Updates from release packs against nginx: trees made here with the pack writer (chunk
// objects, packs, the pack index and the manifest line that names it). A fresh install
// comes from a few range requests; a small update keeps to its objects; a server that
// ignores ranges, a damaged pack and a kill in the middle of a pack all end with the exact
// release.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "publish_fixture.h"
#include "served_tree.h"
#include "testing/nginx.h"
#include "testing/pack_tree.h"
#include "testing/process_posix.h"
#include "testing/temp_dir.h"
#include "update/format/pack_fixture.h"
#include "update/run/job.h"
#include "update/run/plan.h"
#include "update/run/stages.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::gameFiles;
using testing::NginxOptions;
using testing::NginxServer;
using testing::PackedTree;
using testing::TempDir;
using testing::TempGameDir;

using Files = std::map<std::string, std::string>;

// About 7 MB that compress like programs, in chunks of about 32 KiB.
Files gameV1() {
    return {{"bin/game.exe", testing::packChunkBytes(3000000, 1)},
            {"data/world.dat", testing::packChunkBytes(2500000, 2)},
            {"data/sounds.pak", testing::packChunkBytes(1500000, 3)}};
}

testing::PackedTreeSettings packSettings() {
    testing::PackedTreeSettings settings;
    settings.cdc = CdcParams{8192, 15, 131072};
    settings.packs.framePlainTarget = 1 << 20;
    settings.packs.packTarget = 2 << 20;
    settings.packs.frame.level = 3;
    return settings;
}

std::size_t requestsUnder(const NginxServer& nginx, const std::string& prefix, std::size_t from = 0) {
    const auto log = nginx.accessLog();
    std::size_t count = 0;
    for (std::size_t i = from; i < log.size(); ++i) count += log[i].uri.rfind(prefix, 0) == 0;
    return count;
}

// Requests for packs ("/packs/xx/<digest>"), the indexes aside.
std::size_t packRequests(const NginxServer& nginx, std::size_t from = 0) {
    const auto log = nginx.accessLog();
    std::size_t count = 0;
    for (std::size_t i = from; i < log.size(); ++i)
        count += log[i].uri.rfind("/packs/", 0) == 0 && log[i].uri.find('/', 7) != std::string::npos;
    return count;
}

class PackRun : public ::testing::Test {
protected:
    void SetUp() override { keys = testing::generateTestKeyPair(); }

    void publish(std::uint32_t version, const Files& files,
                 const testing::PackedTreeSettings& settings = packSettings()) {
        std::string error;
        ASSERT_TRUE(testing::makePackedTree(keys, version, files, settings, tree, error)) << error;
        ASSERT_TRUE(testing::writePackedTree(root.str(), tree, error)) << error;
        ASSERT_GE(tree.packPaths.size(), 2u);
    }
    void serve(NginxOptions settings = NginxOptions()) {
        nginx = std::make_unique<NginxServer>(root.str(), settings);
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        options.updateUrl = nginx->baseUrl();
        options.publicKeys = {keys.publicKey};
    }
    UpdateResult run() {
        Progress progress;
        return runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1});
    }
    UpdateResult plan(UpdatePlan& out, bool firstInstall) {
        Progress progress;
        return planUpdate(options, progress, out, HttpTimings{2000, 5000, 1}, firstInstall);
    }
    void expectRelease(const std::string& folder, const Files& files) {
        std::map<std::string, std::string> expected(files.begin(), files.end());
        EXPECT_EQ(gameFiles(folder), expected);
    }

    testing::TestKeyPair keys;
    TempDir root;
    PackedTree tree;
    std::unique_ptr<NginxServer> nginx;
    Options options;
};

// The plan of a fresh install counts one request per pack run, and the run makes just those
// (one per pack here: every frame is needed) and no object request.
TEST_F(PackRun, AFreshInstallComesFromAFewRangeRequests) {
    publish(1, gameV1());
    serve();
    UpdatePlan planned;
    const UpdateResult planning = plan(planned, true);
    ASSERT_TRUE(planning.ok) << planning.message;
    EXPECT_EQ(planned.packRequests(), tree.packPaths.size());
    EXPECT_EQ(planned.downloadObjects, planned.packRequests());
    EXPECT_EQ(planned.packBytes, tree.packBytes());
    EXPECT_GT(planned.packIndexBytes, 0u);
    // orv-update --plan shows the same, as text and as JSON.
    TempDir fresh;
    const std::string absent = fresh.str() + "/game";
    const auto json = testing::runProgram(
        ORV_UPDATE_EXE, {"--plan", "--json", "--url", nginx->baseUrl(), "--key", keys.publicHex(), absent});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"packRuns\":" + std::to_string(planned.packRequests()) + ","), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"packBytes\":" + std::to_string(planned.packBytes) + ","), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"schema\":2,"), std::string::npos);
    const auto text =
        testing::runProgram(ORV_UPDATE_EXE, {"--plan", "--url", nginx->baseUrl(), "--key", keys.publicHex(), absent});
    EXPECT_NE(text.out.find("of them " + std::to_string(planned.packRequests()) + " pack range request(s), " +
                            std::to_string(planned.packBytes) + " bytes"),
              std::string::npos)
        << text.out;
    EXPECT_FALSE(stdfs::exists(absent));

    TempGameDir game;
    const std::size_t before = nginx->accessLog().size();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    expectRelease(game.dir().str(), gameV1());
    EXPECT_EQ(requestsUnder(*nginx, "/objects/", before), 0u);
    EXPECT_EQ(packRequests(*nginx, before), tree.packPaths.size());
    EXPECT_EQ(requestsUnder(*nginx, "/packs/", before), tree.packPaths.size() + 1);  // and the index
    // The pointer, the manifest, the index and the packs; the plan's last request may reach
    // the log late, so only this run's kinds are counted.
    EXPECT_EQ(requestsUnder(*nginx, "/latest", before) + requestsUnder(*nginx, "/manifests/", before), 2u);
    EXPECT_LT(distinctChunks(tree.manifest).size(), tree.packPaths.size() * 100);
    EXPECT_GT(distinctChunks(tree.manifest).size(), 100u);
    EXPECT_TRUE(stdfs::is_empty("launcher-data/tmp"));

    // A small change afterwards comes as its objects; no pack is asked for.
    Files v2 = gameV1();
    v2["data/world.dat"][1000000] ^= 0x11;
    publish(2, v2);
    const std::size_t settled = nginx->accessLog().size();
    const UpdateResult update = run();
    ASSERT_TRUE(update.ok) << update.message;
    expectRelease(game.dir().str(), v2);
    EXPECT_GT(requestsUnder(*nginx, "/objects/", settled), 0u);
    EXPECT_EQ(packRequests(*nginx, settled), 0u);

    // Up to date: the pack index is not asked for, early or late.
    const std::size_t current = nginx->accessLog().size();
    const UpdateResult again = run();
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(requestsUnder(*nginx, "/packs/", current), 0u);
    EXPECT_EQ(requestsUnder(*nginx, "/objects/", current), 0u);
}

// nginx with ranges turned off answers every range with the whole pack: a fresh install's
// runs cover their packs, so they are read whole and the release still comes from packs.
TEST_F(PackRun, AServerThatIgnoresRangesStillInstallsExactly) {
    publish(1, gameV1());
    NginxOptions settings;
    settings.maxRanges = 0;
    serve(settings);
    TempGameDir game;
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    expectRelease(game.dir().str(), gameV1());
    const auto log = nginx->accessLog();
    for (const auto& record : log) {
        if (record.uri.rfind("/packs/", 0) == 0) {
            EXPECT_EQ(record.status, 200) << record.uri;
        }
    }
    EXPECT_EQ(requestsUnder(*nginx, "/objects/"), 0u);
}

// A damaged pack and an index whose frame boundaries are off: the chunks those runs could
// not bring come as objects.
TEST_F(PackRun, ADamagedPackOrALyingIndexFallsBackToTheObjects) {
    auto shifted = packSettings();
    shifted.lie = [](PackIndex& index) {
        PackFile& pack = index.packs.front();
        ASSERT_GE(pack.frames.size(), 2u);
        pack.frames[0].length -= 3;
        pack.frames[1].offset -= 3;
        pack.frames[1].length += 3;
    };
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged pack" : "lying index");
        TempGameDir game;
        publish(1, gameV1(), damaged ? packSettings() : shifted);
        if (damaged) {
            const std::string path = root.str() + "/" + tree.packPaths.front();
            std::string bytes = tree.files.at(tree.packPaths.front());
            bytes[bytes.size() / 2] ^= 0x20;
            testing::writeFile(path, bytes);
        }
        serve();
        const UpdateResult result = run();
        ASSERT_TRUE(result.ok) << result.message;
        expectRelease(game.dir().str(), gameV1());
        const std::size_t objects = requestsUnder(*nginx, "/objects/");
        EXPECT_GT(objects, 0u);
        EXPECT_LT(objects, distinctChunks(tree.manifest).size());
        nginx.reset();
    }
}

// orv-update killed while it reads a pack: the next start finds what was staged and built
// and ends with the exact release.
TEST_F(PackRun, AKillInTheMiddleOfAPackEndsExactOnTheNextStart) {
    publish(1, gameV1());
    NginxOptions slow;
    slow.limitRate = "512k";  // a few seconds for the packs
    serve(slow);
    TempGameDir game;
    TempDir logs;
    const std::string log = logs.file("orv-update.log");
    const pid_t pid = testing::startProgram(
        ORV_UPDATE_EXE, {"--url", nginx->baseUrl(), "--key", keys.publicHex(), game.dir().str()}, log);
    ASSERT_GT(pid, 0);
    // Killed once a pack is being read.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (packRequests(*nginx) < 1 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "orv-update ended before the kill";

    nginx.reset();
    serve();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    expectRelease(game.dir().str(), gameV1());
}

// The packs orv-publish makes: a fresh install takes them and no object, and the next
// release (one file changed) keeps to its objects and deltas.
TEST(PublishedPacks, AFreshInstallTakesThePublishersPacks) {
    testing::PublishFixture release;
    release.packs = true;
    release.put("bin/game.exe", testing::packChunkBytes(3000000, 7));
    release.put("data/world.dat", testing::packChunkBytes(2000000, 8));
    const auto published = release.publish(1, "--pack-frame-mib 1");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    NginxServer nginx(release.tree());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    Options options;
    options.updateUrl = nginx.baseUrl();
    options.publicKeys = {release.key()};
    TempGameDir game;
    Progress progress;
    const UpdateResult result = runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    EXPECT_EQ(requestsUnder(nginx, "/objects/"), 0u);
    EXPECT_GT(packRequests(nginx), 0u);
    EXPECT_LE(packRequests(nginx), 3u);

    std::string program = testing::packChunkBytes(3000000, 7);
    program[2000000] ^= 0x11;
    release.put("bin/game.exe", program);
    ASSERT_EQ(release.publish(2, "--pack-frame-mib 1").exitCode, 0);
    const std::size_t before = nginx.accessLog().size();
    Progress again;
    const UpdateResult update = runUpdateWithTimings(options, again, HttpTimings{2000, 5000, 1});
    ASSERT_TRUE(update.ok) << update.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    // (the publisher makes deltas against the release before too)
    EXPECT_GT(requestsUnder(nginx, "/objects/", before) + testing::deltaObjectRequests(nginx, before), 0u);
    EXPECT_EQ(packRequests(nginx, before), 0u);
}

}  // namespace
}  // namespace orv
