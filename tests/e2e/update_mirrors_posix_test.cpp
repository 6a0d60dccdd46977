// Update runs with several mirrors, expiring release pointers and a bandwidth limit,
// against nginx serving trees made by orv-publish.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "publish_fixture.h"
#include "served_tree.h"
#include "base/digest.h"
#include "base/fs.h"
#include "testing/keys.h"
#include "testing/nginx.h"
#include "update/run/job.h"
#include "update/format/launcher_state.h"
#include "update/run/stages.h"
#include "testing/quick_retry.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::gameFiles;
using testing::NginxOptions;
using testing::NginxServer;
using testing::objectFiles;
using testing::objectRequests;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::TempDir;
using testing::TempGameDir;

std::vector<std::string> uris(const NginxServer& nginx) {
    std::vector<std::string> out;
    for (const auto& record : nginx.accessLog()) out.push_back(record.uri);
    return out;
}

// A stored object with one byte changed: its digest no longer matches.
void corrupt(const stdfs::path& object) {
    std::string bytes = readFile(object.string());
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    testing::writeFile(object.string(), bytes);
}

// The time the run compares expiries with.
std::int64_t fakeNow = 0;
std::int64_t fakeClock() { return fakeNow; }

class MirrorRun : public ::testing::Test {
protected:
    void SetUp() override {
        release.put("init.lua", "print('orv')\n");
        release.put("otclient_dx.exe", randomBytes(300000, 1));
        release.put("data/things.dat", randomBytes(3000000, 2));
        ASSERT_EQ(release.publish(1).exitCode, 0);
        options.publicKeys = {release.key(), signer.publicKey};
        options.wallClock = &fakeClock;
        fakeNow = 1800000000;
    }

    UpdateResult run(HttpTimings timings = HttpTimings{2000, 5000, 1}) {
        Progress progress;
        return runUpdateWithTimings(options, progress, timings, testing::quickRetry());
    }

    // A second copy of the release tree, as a mirror would hold it.
    void copyTree(const std::string& to) const {
        stdfs::copy(release.tree(), to, stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
    }

    // The run asks `first`, then `second`; false when either did not start.
    bool useMirrors(const NginxServer& first, const NginxServer& second) {
        options.updateUrl = first.baseUrl();
        options.mirrorUrls = {second.baseUrl()};
        return first.started() && second.started();
    }

    // Replaces a tree's pointer by one for the same release signed by the test key, with
    // extra signed lines.
    void resign(const std::string& tree, const std::string& extraLines) const {
        const std::string current = readFile(tree + "/latest");
        const std::string region = current.substr(0, current.rfind("\nsig ") + 1);
        testing::writeFile(tree + "/latest", testing::signedDocument(signer, region + extraLines));
    }

    PublishFixture release;
    testing::TestKeyPair signer = testing::generateTestKeyPair();
    Options options;
};

TEST_F(MirrorRun, MirrorStoppedInTheMiddleOfTheDownload) {
    TempGameDir game;
    TempDir copy;
    copyTree(copy.str());
    // The first mirror is slow enough to be caught in the middle of the download.
    NginxServer first(release.tree(), NginxOptions{"100k"});
    NginxServer second(copy.str());
    ASSERT_TRUE(useMirrors(first, second));

    auto running = std::async(std::launch::async, [this] { return run(); });
    // Two objects served: the download is under way.
    std::size_t servedBefore = 0;
    for (int i = 0; i < 400 && servedBefore < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        servedBefore = objectRequests(first);
    }
    first.stop();
    UpdateResult result = running.get();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    EXPECT_GE(servedBefore, 2u);
    EXPECT_GT(objectRequests(second), 0u);
    // The pointer is asked of every mirror at once; the manifest was the first's, and only
    // objects came from the second.
    for (const auto& uri : uris(second)) {
        if (uri != "/latest") {
            EXPECT_EQ(uri.rfind("/objects/", 0), 0u) << uri;
        }
    }
    EXPECT_EQ(loadLauncherState().appliedVersion, 1);
}

TEST_F(MirrorRun, TamperedObjectOnOneMirrorComesFromTheOther) {
    TempGameDir game;
    TempDir tampered;
    copyTree(tampered.str());
    const auto objects = objectFiles(tampered.str());
    ASSERT_GT(objects.size(), 3u);
    const stdfs::path bad = objects[objects.size() / 2];
    corrupt(bad);
    const std::string badUri = "/" + stdfs::relative(bad, tampered.path()).generic_string();

    NginxServer first(tampered.str());
    NginxServer second(release.tree());
    ASSERT_TRUE(useMirrors(first, second));
    UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    const auto fromSecond = uris(second);
    EXPECT_NE(std::find(fromSecond.begin(), fromSecond.end(), badUri), fromSecond.end());
    const auto fromFirst = uris(first);
    EXPECT_NE(std::find(fromFirst.begin(), fromFirst.end(), badUri), fromFirst.end());
}

TEST_F(MirrorRun, ObjectBadOnEveryMirrorFailsWithTheFirstMirrorsError) {
    TempGameDir game;
    TempDir missing;
    copyTree(missing.str());
    const auto objects = objectFiles(release.tree());
    ASSERT_GT(objects.size(), 3u);
    const stdfs::path bad = objects[1];
    // Corrupt on the first mirror, absent on the second.
    corrupt(bad);
    stdfs::remove(missing.path() / stdfs::relative(bad, release.tree()));

    NginxServer first(release.tree());
    NginxServer second(missing.str());
    ASSERT_TRUE(useMirrors(first, second));
    UpdateResult result = run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Falha no download: chunk corrompido recebido do servidor: " +
                                  bad.filename().string().substr(0, 12));
    EXPECT_FALSE(fileExists(dataPath("state.txt")));
}

TEST_F(MirrorRun, ManifestBadOnTheChosenMirrorComesFromAnother) {
    TempGameDir game;
    TempDir missing;
    copyTree(missing.str());
    stdfs::remove_all(missing.path() / "manifests");
    // The first mirror serves a manifest cut short, the second none at all.
    std::map<std::string, std::string> manifests;
    for (const auto& entry : stdfs::directory_iterator(release.tree() + "/manifests")) {
        manifests[entry.path().filename().string()] = readFile(entry.path().string());
        testing::writeFile(entry.path().string(), manifests[entry.path().filename().string()].substr(0, 100));
    }
    NginxServer first(release.tree());
    NginxServer second(missing.str());
    ASSERT_TRUE(useMirrors(first, second));
    UpdateResult failed = run();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "A lista de arquivos chegou corrompida.");

    // With a whole copy on the second mirror, the run takes it from there.
    stdfs::create_directories(missing.path() / "manifests");
    for (const auto& [name, text] : manifests) testing::writeFile(missing.file("manifests/" + name), text);
    UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    const auto fromSecond = uris(second);
    EXPECT_EQ(std::count_if(fromSecond.begin(), fromSecond.end(),
                            [](const std::string& uri) { return uri.rfind("/manifests/", 0) == 0; }),
              2);
}

TEST_F(MirrorRun, PointerComesFromTheFirstMirrorWithAnAcceptableOne) {
    TempGameDir game;
    TempDir stale;
    copyTree(stale.str());  // stays at version 1
    release.put("data/new.txt", "v2");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    NginxServer staleServer(stale.str());
    NginxServer current(release.tree());
    ASSERT_TRUE(staleServer.started() && current.started());

    // Unreachable, then unparseable pointer, then the good one.
    TempDir broken;
    testing::writeFile(broken.file("latest"), "not a pointer");
    NginxServer brokenServer(broken.str());
    ASSERT_TRUE(brokenServer.started());
    options.updateUrl = "http://127.0.0.1:1/";
    options.mirrorUrls = {brokenServer.baseUrl(), current.baseUrl()};
    UpdateResult installed = run();
    ASSERT_TRUE(installed.ok) << installed.message;
    EXPECT_EQ(installed.version, 2);

    // Version 1 is older than the highest applied: that mirror is passed over.
    release.put("data/new.txt", "v3");
    ASSERT_EQ(release.publish(3).exitCode, 0);
    options.updateUrl = staleServer.baseUrl();
    options.mirrorUrls = {current.baseUrl()};
    UpdateResult updated = run();
    ASSERT_TRUE(updated.ok) << updated.message;
    EXPECT_EQ(updated.version, 3);
    EXPECT_EQ(uris(staleServer), std::vector<std::string>{"/latest"});
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));

    // When no mirror offers an acceptable pointer, the first one's refusal is the outcome.
    options.mirrorUrls = {brokenServer.baseUrl()};
    UpdateResult refused = run();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "O servidor ofereceu a versao 1, mais antiga que a ja instalada (3). Atualizacao recusada.");
    // A malformed mirror address is refused like a malformed update address.
    options.mirrorUrls = {"https://mirror/"};
    EXPECT_EQ(run().message, "Endereco de atualizacao invalido: https://mirror/");
    EXPECT_EQ(loadLauncherState().appliedVersion, 3);
}

TEST_F(MirrorRun, ExpiredPointerIsRefusedAndChangesNothing) {
    TempGameDir game;
    NginxServer server(release.tree());
    ASSERT_TRUE(server.started());
    options.updateUrl = server.baseUrl();
    resign(release.tree(), "expires 1800000600\n");
    fakeNow = 1800000599;
    ASSERT_TRUE(run().ok);

    release.put("data/new.txt", "v2");
    // latest was signed by the test's own key above; the publisher signs with its own.
    ASSERT_EQ(release.publish(2, "--new-key").exitCode, 0);
    resign(release.tree(), "expires 1800000600\n");
    const auto files = gameFiles(game.dir().str());
    const std::string state = readFile(dataPath("state.txt"));
    fakeNow = 1800000600;
    UpdateResult expired = run();
    EXPECT_FALSE(expired.ok);
    EXPECT_EQ(expired.message, "latest expirado em 2027-01-15");
    EXPECT_EQ(expired.version, 0);
    EXPECT_EQ(gameFiles(game.dir().str()), files);
    EXPECT_EQ(readFile(dataPath("state.txt")), state);

    // A mirror with a fresh pointer for the same release is used instead.
    TempDir fresh;
    copyTree(fresh.str());
    resign(fresh.str(), "expires 1900000000\n");
    NginxServer freshServer(fresh.str());
    ASSERT_TRUE(freshServer.started());
    options.mirrorUrls = {freshServer.baseUrl()};
    UpdateResult updated = run();
    ASSERT_TRUE(updated.ok) << updated.message;
    EXPECT_EQ(updated.version, 2);

    // A malformed signed expiry ends the parse like any malformed line.
    resign(fresh.str(), "expires soon\n");
    options.mirrorUrls.clear();
    options.updateUrl = freshServer.baseUrl();
    EXPECT_EQ(run().message, "linha expires invalida");
}

TEST_F(MirrorRun, LimitedRunKeepsItsRateAndIsNotTakenForATrickle) {
    TempGameDir game;
    NginxServer server(release.tree());
    ASSERT_TRUE(server.started());
    options.updateUrl = server.baseUrl();
    options.limitBytesPerSecond = 1048576;
    // A receive time-out of 200 ms: a connection that gets a sixth of 1 MiB/s takes
    // far longer than that per 64 KiB. Only the peer's slowness may count.
    const auto start = std::chrono::steady_clock::now();
    UpdateResult result = run(HttpTimings{2000, 200, 1});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), gameFiles(release.source()));
    // The limit applies (a lower bound only: a slow machine may always take longer).
    const double expected = static_cast<double>(result.downloadedBytes) / 1048576.0;
    EXPECT_GT(seconds, expected * 0.7) << result.downloadedBytes << " bytes";
}

}  // namespace
}  // namespace orv
