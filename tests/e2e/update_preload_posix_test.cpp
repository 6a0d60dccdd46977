// Patch day against nginx: a release staged with orv-publish release --stage is preloaded
// (orv-update --preload and the engine's runPreload) while the folder is up to date,
// without touching a game file: the changed chunks of an edited file come as the delta the
// update would take, new files as chunk objects. After orv-publish promote the update
// fetches nothing but the pointer, the manifest and the delta index. A staged pointer a
// launcher must not trust is ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <set>
#include <thread>
#include <unordered_set>

#include "publish_fixture.h"
#include "served_tree.h"
#include "base/digest.h"
#include "base/fs.h"
#include "testing/nginx.h"
#include "update/run/job.h"
#include "update/run/preload.h"
#include "update/run/stages.h"
#include "update/local/staging_layout.h"
#include "update/format/preload_record.h"
#include "update/format/private_folder.h"
#include "update/local/staged_chunks.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::CommandResult;
using testing::gameFiles;
using testing::NginxServer;
using testing::objectRequests;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::runCommand;
using testing::shellQuote;
using testing::TempDir;
using testing::TempGameDir;

std::int64_t farFuture() { return systemUnixSeconds() + 30 * 86400; }

class PreloadRun : public ::testing::Test {
protected:
    void SetUp() override {
        release.put("init.lua", "print('orv')\n");
        release.put("otclient_dx.exe", randomBytes(300000, 1));
        release.put("data/maps/world.otbm", randomBytes(1500000, 3));
        release.put("data/things.dat", randomBytes(400000, 4));
        ASSERT_EQ(release.publish(1).exitCode, 0);
        nginx = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        options.updateUrl = nginx->baseUrl();
        options.publicKeys = {release.key()};
    }

    UpdateResult run() {
        Progress progress;
        return runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1});
    }
    PreloadResult preload() {
        Progress progress;
        return runPreload(options, progress);
    }
    // A second release: one file changed in the middle, one added.
    void changeRelease(unsigned seed) {
        std::string map = readFile(release.source("data/maps/world.otbm"));
        map.replace(700000, 8192, randomBytes(8192, seed));
        release.put("data/maps/world.otbm", map);
        release.put("data/new/quest" + std::to_string(seed) + ".lua", randomBytes(90000, seed + 100));
    }
    CommandResult publisher(const std::string& arguments) const {
        return runCommand(shellQuote(ORV_PUBLISH_EXE) + " " + arguments);
    }
    CommandResult promote() const {
        return publisher("promote --tree " + shellQuote(release.tree()) + " --key " + shellQuote(release.keyFile()));
    }
    std::set<std::string> staged() const {
        std::unordered_set<std::string> names;
        listStagedNames(names);
        return std::set<std::string>(names.begin(), names.end());
    }
    std::vector<std::string> urisSince(std::size_t from, std::size_t atLeast) const {
        const auto log = nginx->accessLog(from + atLeast);
        std::vector<std::string> uris;
        for (std::size_t i = from; i < log.size(); ++i) uris.push_back(log[i].uri);
        return uris;
    }
    // The log's length once nginx has written the records of what it already answered
    // (it writes each just after its response).
    std::size_t settledLogSize() const {
        std::size_t size = nginx->accessLog().size();
        for (int quiet = 0; quiet < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::size_t now = nginx->accessLog().size();
            quiet = now == size ? quiet + 1 : 0;
            size = now;
        }
        return size;
    }
    // The staging folder's names the record keeps.
    static std::set<std::string> recorded(const PreloadRecord& record) {
        std::set<std::string> names(record.chunks.begin(), record.chunks.end());
        for (const std::string& digest : record.deltas) names.insert(stagedDeltaName(digest));
        return names;
    }
    std::vector<std::string> objectUris(std::size_t from) const {
        std::vector<std::string> uris;
        for (const std::string& uri : urisSince(from, 0)) {
            if (uri.rfind("/objects/", 0) == 0) uris.push_back(uri.substr(uri.rfind('/') + 1));
        }
        return uris;
    }
    std::string keyHex() const { return hexEncode(release.key().bytes.data(), release.key().bytes.size()); }

    PublishFixture release;
    std::unique_ptr<NginxServer> nginx;
    Options options;
};

TEST_F(PreloadRun, StagePreloadPromoteThenTheUpdateFetchesOnlyTheManifestAndTheDeltaIndex) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    changeRelease(7);
    CommandResult stagedRelease = release.publish(2, "--stage");
    ASSERT_EQ(stagedRelease.exitCode, 0) << stagedRelease.output;
    EXPECT_NE(stagedRelease.output.find("staged"), std::string::npos) << stagedRelease.output;
    EXPECT_TRUE(stdfs::exists(release.tree() + "/next"));

    // latest is untouched: the folder stays at 1, and the headless preload stages 2.
    const auto installed = gameFiles(game.dir().str());
    Manifest one;
    ASSERT_TRUE(loadStoredManifest(one));
    std::size_t before = settledLogSize();
    CommandResult cli = runCommand(shellQuote(ORV_UPDATE_EXE) + " --preload --url " + shellQuote(nginx->baseUrl()) +
                                   " --key " + keyHex() + " .");
    ASSERT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_NE(cli.output.find("up to date: version 1"), std::string::npos) << cli.output;
    EXPECT_NE(cli.output.find("preloaded version 2"), std::string::npos) << cli.output;
    EXPECT_EQ(gameFiles(game.dir().str()), installed);
    const std::set<std::string> preloaded = staged();
    PreloadRecord record;
    ASSERT_TRUE(parsePreloadRecord(readFile(dataPath(preloadRecordName)), record));
    EXPECT_EQ(preloaded, recorded(record));
    // The map's changed chunks came as a delta against 1, the new quest as its objects.
    ASSERT_FALSE(record.deltas.empty());
    ASSERT_FALSE(record.chunks.empty());
    settledLogSize();
    EXPECT_EQ(testing::deltaObjectRequests(*nginx, before), record.deltas.size());
    const std::vector<std::string> fetchedObjects = objectUris(before);
    EXPECT_EQ(std::set<std::string>(fetchedObjects.begin(), fetchedObjects.end()),
              std::set<std::string>(record.chunks.begin(), record.chunks.end()));
    EXPECT_EQ(fetchedObjects.size(), record.chunks.size());

    // Ordinary runs keep the preload; a second preload has nothing left to fetch.
    const UpdateResult again = run();
    ASSERT_TRUE(again.ok && again.upToDate) << again.message;
    EXPECT_EQ(staged(), preloaded);
    before = settledLogSize();
    const PreloadResult second = preload();
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_TRUE(second.offered);
    EXPECT_EQ(second.fetched, 0u);
    EXPECT_EQ(second.chunks, record.chunks.size());
    EXPECT_EQ(second.deltas, record.deltas.size());
    EXPECT_EQ(objectRequests(*nginx, before) + testing::deltaObjectRequests(*nginx, before), 0u);

    CommandResult promoted = promote();
    ASSERT_EQ(promoted.exitCode, 0) << promoted.output;
    EXPECT_FALSE(stdfs::exists(release.tree() + "/next"));

    before = settledLogSize();
    const UpdateResult updated = run();
    ASSERT_TRUE(updated.ok) << updated.message;
    EXPECT_EQ(updated.version, 2);
    EXPECT_EQ(updated.downloadedBytes, 0u);
    Latest live;
    std::string error;
    ASSERT_TRUE(parseLatest(readFile(release.tree() + "/latest"), {release.key()}, live, error)) << error;
    const std::vector<std::string> uris = urisSince(before, 3);
    ASSERT_EQ(uris.size(), 3u);
    EXPECT_EQ(uris[0], "/latest");
    EXPECT_EQ(uris[1], "/manifests/" + live.manifestDigest);
    EXPECT_EQ(uris[2].rfind("/deltas/", 0), 0u) << uris[2];
    EXPECT_EQ(uris[2].find('/', 8), std::string::npos) << "an index, not a delta object: " << uris[2];
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    // The objects the preload fetched are none of the map's: its new chunks came as the delta.
    Manifest two;
    ASSERT_TRUE(loadStoredManifest(two));
    std::unordered_set<std::string> oldMap;
    for (const ManifestFile& file : one.files) {
        if (file.path == "data/maps/world.otbm")
            for (const ChunkRef& chunk : file.chunks) oldMap.insert(chunk.digest);
    }
    std::size_t mapChanged = 0;
    for (const ManifestFile& file : two.files) {
        if (file.path != "data/maps/world.otbm") continue;
        for (const ChunkRef& chunk : file.chunks) {
            if (oldMap.count(chunk.digest)) continue;
            ++mapChanged;
            EXPECT_EQ(std::count(fetchedObjects.begin(), fetchedObjects.end(), chunk.digest), 0) << chunk.digest;
        }
    }
    EXPECT_GT(mapChanged, 0u);
    EXPECT_TRUE(staged().empty());
    EXPECT_FALSE(fileExists(dataPath(preloadRecordName)));
}

TEST_F(PreloadRun, AnInterruptedPreloadGoesOnWhereItStopped) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    changeRelease(8);
    release.put("data/big.bin", randomBytes(600000, 9));
    ASSERT_EQ(release.publish(2, "--stage").exitCode, 0);
    // The chunk objects are missing on the server for a while (the deltas come first).
    const std::string hidden = release.tree() + "/objects";
    stdfs::rename(hidden, hidden + ".aside");
    const PreloadResult broken = preload();
    EXPECT_FALSE(broken.ok);
    EXPECT_NE(broken.message.find("Falha no pre-carregamento"), std::string::npos) << broken.message;
    const std::size_t first = staged().size();
    stdfs::rename(hidden + ".aside", hidden);

    const std::size_t before = settledLogSize();
    const PreloadResult resumed = preload();
    ASSERT_TRUE(resumed.ok) << resumed.message;
    EXPECT_GT(resumed.deltas, 0u);
    EXPECT_GE(first, resumed.deltas);
    EXPECT_EQ(resumed.fetched, resumed.chunks + resumed.deltas - first);
    settledLogSize();
    EXPECT_EQ(objectRequests(*nginx, before), resumed.chunks + resumed.deltas - first);
    EXPECT_EQ(testing::deltaObjectRequests(*nginx, before), 0u);
}

// A tree whose delta objects are gone (the index still names them): the preload stages
// the chunks they would have rebuilt, and the update after the promotion still fetches no
// object.
TEST_F(PreloadRun, DeltaObjectsTheServerDoesNotGiveAreReplacedByTheirChunks) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    changeRelease(11);
    ASSERT_EQ(release.publish(2, "--stage").exitCode, 0);
    for (const auto& entry : stdfs::directory_iterator(release.tree() + "/deltas")) {
        if (entry.is_directory()) stdfs::remove_all(entry.path());
    }
    const PreloadResult result = preload();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.deltas, 0u);
    PreloadRecord record;
    ASSERT_TRUE(parsePreloadRecord(readFile(dataPath(preloadRecordName)), record));
    EXPECT_TRUE(record.deltas.empty());
    EXPECT_EQ(staged(), recorded(record));

    ASSERT_EQ(promote().exitCode, 0);
    const std::size_t before = settledLogSize();
    const UpdateResult updated = run();
    ASSERT_TRUE(updated.ok) << updated.message;
    EXPECT_EQ(updated.downloadedBytes, 0u);
    settledLogSize();
    EXPECT_EQ(objectRequests(*nginx, before) + testing::deltaObjectRequests(*nginx, before), 0u);
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
}

TEST_F(PreloadRun, AStagedPointerALauncherMustNotTrustIsIgnored) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    changeRelease(9);
    ASSERT_EQ(release.publish(2, "--stage --expires-in 1").exitCode, 0);
    const std::string good = readFile(release.tree() + "/next");
    // The last hex digit of the signature changed to a different one, whatever it was.
    std::string damaged = good;
    char& last = damaged[damaged.size() - 2];
    last = last == '0' ? '1' : '0';
    PublishFixture stranger;
    stranger.put("init.lua", "other\n");
    ASSERT_EQ(stranger.publish(5, "--stage").exitCode, 0);

    struct Case {
        const char* name;
        std::string next;
        std::int64_t (*clock)();
    };
    const Case cases[] = {
        {"signed with a key the launcher does not trust", readFile(stranger.tree() + "/next"), &systemUnixSeconds},
        {"expired", good, &farFuture},
        {"damaged", damaged, &systemUnixSeconds},
    };
    for (const Case& c : cases) {
        testing::writeFile(release.tree() + "/next", c.next);
        options.wallClock = c.clock;
        const std::size_t before = settledLogSize();
        const PreloadResult result = preload();
        EXPECT_TRUE(result.ok) << c.name << ": " << result.message;
        EXPECT_FALSE(result.offered) << c.name;
        EXPECT_EQ(urisSince(before, 1), std::vector<std::string>{"/next"}) << c.name;
        EXPECT_TRUE(staged().empty()) << c.name;
    }

    // Not newer than what the folder holds: once 2 is live, its old next is past.
    testing::writeFile(release.tree() + "/next", good);
    options.wallClock = &systemUnixSeconds;
    ASSERT_EQ(publisher("promote --tree " + shellQuote(release.tree()) + " --key " + shellQuote(release.keyFile()) +
                        " --expires-in 5")
                  .exitCode,
              0);
    ASSERT_TRUE(run().ok);
    testing::writeFile(release.tree() + "/next", good);
    const PreloadResult old = preload();
    EXPECT_TRUE(old.ok) << old.message;
    EXPECT_FALSE(old.offered) << old.message;
}

// The staged pointer is asked of every mirror at once, as the update asks for "latest": a
// first mirror that lacks it, serves a damaged one or is still on an older staged release
// does not keep the preload from the newest one another mirror offers.
TEST_F(PreloadRun, EveryMirrorIsAskedForTheStagedPointerAndTheNewestAcceptableWins) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    changeRelease(12);
    ASSERT_EQ(release.publish(2, "--stage").exitCode, 0);
    TempDir behind;
    stdfs::copy(release.tree(), behind.str(), stdfs::copy_options::recursive);
    const std::string nextOfTwo = readFile(behind.str() + "/next");
    std::string damaged = nextOfTwo;
    char& last = damaged[damaged.size() - 2];
    last = last == '0' ? '1' : '0';
    changeRelease(13);
    ASSERT_EQ(release.publish(3, "--stage --restage").exitCode, 0);
    NginxServer first(behind.str());
    ASSERT_TRUE(first.started()) << first.failure();
    options.updateUrl = first.baseUrl();
    options.mirrorUrls = {nginx->baseUrl()};

    struct Case {
        const char* name;
        const std::string* next;  // the first mirror's; null: none
    };
    const Case cases[] = {{"none", nullptr}, {"damaged", &damaged}, {"an older staged release", &nextOfTwo}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.next) {
            testing::writeFile(behind.str() + "/next", *c.next);
        } else {
            stdfs::remove(behind.str() + "/next");
        }
        deleteFile(dataPath(preloadRecordName));
        const PreloadResult result = preload();
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_TRUE(result.offered);
        EXPECT_EQ(result.version, 3u);
        PreloadRecord record;
        ASSERT_TRUE(parsePreloadRecord(readFile(dataPath(preloadRecordName)), record));
        EXPECT_EQ(record.version, 3u);
        EXPECT_EQ(staged(), recorded(record));
    }
}

TEST_F(PreloadRun, ANewerStagedReleaseSupersedesTheOldPreloadAndARunInBetweenKeepsIt) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    const std::string map = readFile(release.source("data/maps/world.otbm"));
    changeRelease(10);
    ASSERT_EQ(release.publish(3, "--stage").exitCode, 0);
    ASSERT_TRUE(preload().ok);
    const std::set<std::string> forThree = staged();
    ASSERT_FALSE(forThree.empty());

    // A hotfix of 1 goes live under the staged release: the preload of 3 stays staged.
    release.put("data/maps/world.otbm", map);
    release.drop("data/new/quest10.lua");
    release.put("init.lua", "print('hotfix')\n");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    EXPECT_TRUE(stdfs::exists(release.tree() + "/next"));
    const UpdateResult hotfix = run();
    ASSERT_TRUE(hotfix.ok) << hotfix.message;
    EXPECT_EQ(hotfix.version, 2);
    for (const std::string& name : forThree) EXPECT_TRUE(staged().count(name)) << name;

    // Staged again as 4, with other content: what only 3 needed goes.
    std::string mapFour = map;
    mapFour.replace(100000, 8192, randomBytes(8192, 77));
    release.put("data/maps/world.otbm", mapFour);
    ASSERT_EQ(release.publish(4, "--stage --restage").exitCode, 0);
    const PreloadResult four = preload();
    ASSERT_TRUE(four.ok) << four.message;
    EXPECT_EQ(four.version, 4u);
    PreloadRecord record;
    ASSERT_TRUE(parsePreloadRecord(readFile(dataPath(preloadRecordName)), record));
    EXPECT_EQ(record.version, 4u);
    EXPECT_EQ(staged(), recorded(record));

    // A plain release of 4 goes live and takes the staged pointer with it.
    ASSERT_EQ(release.publish(4).exitCode, 0);
    EXPECT_FALSE(stdfs::exists(release.tree() + "/next"));
    const std::size_t before = settledLogSize();
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(objectRequests(*nginx, before), 0u);
    EXPECT_TRUE(staged().empty());
}

}  // namespace
}  // namespace orv
