// Update runs through flaky links, busy CDNs and bad mirrors: a fault proxy of ours in front
// of nginx serving trees made by orv-publish. Every run must end with the exact release.
// The waits are the test's (a budget of seconds, Retry-After: 1); the time each case takes
// is measured by bench/net_faults.sh, not asserted here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "flaky_links.h"
#include "publish_fixture.h"
#include "served_tree.h"
#include "base/fs.h"
#include "testing/fault_proxy.h"
#include "testing/nginx.h"
#include "testing/scripted_server.h"
#include "update/remote/pipelined_fetch.h"
#include "update/run/job.h"
#include "update/format/launcher_state.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::Fault;
using testing::FaultMix;
using testing::FaultProxy;
using testing::gameFiles;
using testing::NginxServer;
using testing::objectFiles;
using testing::PublishFixture;
using testing::TempDir;
using testing::TempGameDir;

bool isObject(const std::string& path) { return path.rfind("/objects/", 0) == 0; }

std::size_t count(const FaultProxy& proxy, Fault::Kind kind) {
    const auto log = proxy.log();
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [kind](const auto& entry) { return entry.second == kind; }));
}

class NetFaults : public ::testing::Test {
protected:
    void SetUp() override {
        putRelease(1);
        ASSERT_EQ(release.publish(1, "", v1.str()).exitCode, 0);
        putRelease(2);
        ASSERT_EQ(release.publish(2, "", v2.str()).exitCode, 0);
        options.publicKeys = {release.key()};
        options.workerCount = 4;
    }

    // Every file differs between the releases, so that no object is shared.
    void putRelease(unsigned version) {
        testing::putFlakyGame(release, version, {400000, 2500000, 1500000});
        sources[version] = gameFiles(release.source());
    }

    UpdateResult run(int budgetMs = 20000) { return testing::runThroughFaults(options, budgetMs); }

    PublishFixture release;
    TempDir v1;
    TempDir v2;
    std::map<unsigned, std::map<std::string, std::string>> sources;
    Options options;
};

// nginx limit_req and CDNs under load: 429 (or 503) with Retry-After on many objects. The
// run waits as asked and finishes, with one worker or several.
TEST_F(NetFaults, BusyServerWithRetryAfterIsWaitedFor) {
    NginxServer nginx(v2.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    for (int status : {429, 503}) {
        for (int workers : {1, 4}) {
            SCOPED_TRACE(std::to_string(status) + " with " + std::to_string(workers) + " worker(s)");
            TempGameDir game;
            FaultProxy proxy(nginx.port(), [status](const std::string& path, std::size_t n) {
                return isObject(path) && n % 3 == 1 ? Fault::busy(status) : Fault::none();
            });
            ASSERT_TRUE(proxy.started());
            options.updateUrl = proxy.baseUrl();
            options.workerCount = workers;
            const UpdateResult result = run();
            ASSERT_TRUE(result.ok) << result.message;
            EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
            EXPECT_GT(count(proxy, Fault::Kind::Busy), 0u);
        }
    }
}

// The only mirror answers 503 to everything, pointer included, for a while, then recovers.
TEST_F(NetFaults, MirrorBusyForAWhileIsWaitedOut) {
    NginxServer nginx(v2.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    TempGameDir game;
    FaultProxy proxy(nginx.port(),
                     [](const std::string&, std::size_t n) { return n < 3 ? Fault::busy(503, 1) : Fault::none(); });
    options.updateUrl = proxy.baseUrl();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
}

// Random resets, stalls, slow first bytes, truncated bodies and busy answers on the only
// mirror: the run still ends with the exact release.
TEST_F(NetFaults, RandomFaultsEndWithTheExactRelease) {
    NginxServer nginx(v2.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    TempGameDir game;
    FaultMix mix;
    mix.reset = 0.08;
    mix.stall = 0.04;
    mix.busy429 = 0.08;
    mix.busy503 = 0.04;
    mix.slowFirstByte = 0.05;
    mix.truncate = 0.08;
    mix.stallMs = 200;
    mix.slowMs = 200;
    FaultProxy proxy(nginx.port(), testing::randomFaults(mix));
    options.updateUrl = proxy.baseUrl();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
    EXPECT_EQ(loadLauncherState().appliedVersion, 2);
}

// A release of many small objects, the shape pipelining is for: 120 files of 20 KB.
class ManyObjects : public NetFaults {
protected:
    void SetUp() override {
        for (unsigned i = 0; i < 120; ++i)
            many.put("data/part" + std::to_string(i) + ".bin", testing::randomBytes(20000, 900 + i));
        expected = gameFiles(many.source());
        ASSERT_EQ(many.publish(1, "", tree.str()).exitCode, 0);
        options.publicKeys = {many.key()};
        options.workerCount = 4;
    }

    PublishFixture many;
    TempDir tree;
    std::map<std::string, std::string> expected;
};

// The workers pipeline their object requests: most of them reach nginx while the answer
// ahead of them is still going out ($pipe), which one request at a time never does. When nginx closes each connection after 7
// requests, what it never answered is asked again and the run still ends exact.
TEST_F(ManyObjects, PipelinedWorkersEndExactAlsoWhenTheServerClosesMidPipeline) {
    for (int keepalive : {100000, 7}) {
        SCOPED_TRACE("keepalive_requests " + std::to_string(keepalive));
        testing::NginxOptions served;
        served.keepaliveRequests = keepalive;
        // Each answer takes a while, as over a real link, so that a pipelined request is
        // sure to arrive before the answer ahead of it has gone out.
        served.limitRate = "1m";
        NginxServer nginx(tree.str(), served);
        ASSERT_TRUE(nginx.started()) << nginx.failure();
        TempGameDir game;
        options.updateUrl = nginx.baseUrl();
        const UpdateResult result = run();
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(gameFiles(game.dir().str()), expected);
        std::size_t objects = 0;
        std::size_t pipelined = 0;
        std::set<std::uint64_t> connections;
        std::uint64_t longest = 0;
        for (const auto& record : nginx.accessLog()) {
            if (!isObject(record.uri) || record.status != 200) continue;
            ++objects;
            pipelined += record.pipelined ? 1 : 0;
            connections.insert(record.connection);
            longest = std::max(longest, record.connectionRequests);
        }
        EXPECT_GE(objects, 120u);
        // nginx marks a request only when it came in the same read as the one before (a
        // window's first burst, not the refills): a quarter is far from the none that one
        // request at a time gives.
        EXPECT_GT(pipelined * 4, objects) << pipelined << " of " << objects << " pipelined";
        if (keepalive == 7) {
            EXPECT_LE(longest, 7u);
            EXPECT_GE(connections.size(), objects / 7);
        }
    }
}

// A proxy that answers pipelined requests in the wrong order: the wrong objects are seen,
// that mirror is asked one request at a time for the rest of the run, and the run ends
// exact. (With the only mirror, a swapped object blamed on it would end the run.)
TEST_F(ManyObjects, MirrorThatBreaksPipeliningIsAskedOneRequestAtATime) {
    NginxServer nginx(tree.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    for (int workers : {1, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s)");
        TempGameDir game;
        FaultProxy proxy(nginx.port(), [](const std::string& path, std::size_t) {
            return isObject(path) ? Fault::swap() : Fault::none();
        });
        ASSERT_TRUE(proxy.started());
        options.updateUrl = proxy.baseUrl();
        options.workerCount = workers;
        const UpdateResult result = run();
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(gameFiles(game.dir().str()), expected);
        EXPECT_GT(proxy.swapped(), 0u);
        // Once found out, the mirror gets one request at a time on every connection: only
        // the sessions under way by then can have had answers swapped.
        EXPECT_LE(proxy.swapped(), static_cast<std::size_t>(workers) * PipelinePace::mostRequests / 2);
    }
}

// A stale mirror listed first never takes the run back to its older release.
TEST_F(NetFaults, StaleFirstMirrorNeverWins) {
    NginxServer stale(v1.str());
    NginxServer fresh(v2.str());
    ASSERT_TRUE(stale.started() && fresh.started());
    TempGameDir game;
    options.updateUrl = stale.baseUrl();
    options.mirrorUrls = {fresh.baseUrl()};
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
}

// Dead, hanging, 503, 429 and stale mirrors before a fresh one: the fresh release, with the
// hanging one costing no more than the pointer's grace.
TEST_F(NetFaults, BadMirrorsThenAFreshOne) {
    NginxServer stale(v1.str());
    NginxServer fresh(v2.str());
    ASSERT_TRUE(stale.started() && fresh.started());
    testing::ScriptedServer hanging({{testing::receiveHead(), testing::pause(8000)}}, 10000);
    FaultProxy busy503(fresh.port(), [](const std::string&, std::size_t) { return Fault::busy(503); });
    FaultProxy busy429(fresh.port(), [](const std::string&, std::size_t) { return Fault::busy(429); });
    TempGameDir game;
    options.updateUrl = "http://127.0.0.1:1/";
    options.mirrorUrls = {"http://127.0.0.1:" + std::to_string(hanging.port()) + "/", busy503.baseUrl(),
                          busy429.baseUrl(), stale.baseUrl(), fresh.baseUrl()};
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
}

// The preferred mirror fails for a moment: its objects go to the other mirror meanwhile,
// and the workers come back to it once its rest is over instead of leaving it for good.
TEST_F(NetFaults, WorkersComeBackToThePreferredMirrorAfterItsFailure) {
    NginxServer nginx(v2.str());
    NginxServer other(v2.str());
    ASSERT_TRUE(nginx.started() && other.started());
    // Slow enough that the download outlasts the preferred mirror's rest.
    FaultProxy slow(other.port(), [](const std::string&, std::size_t) { return Fault::slowFirstByte(100); });
    TempGameDir game;
    FaultProxy preferred(nginx.port(), [](const std::string& path, std::size_t n) {
        return isObject(path) && n >= 2 && n < 6 ? Fault::reset() : Fault::none();
    });
    options.updateUrl = preferred.baseUrl();
    options.mirrorUrls = {slow.baseUrl()};
    options.workerCount = 2;
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
    const auto log = preferred.log();
    std::size_t lastFault = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].second != Fault::Kind::None) lastFault = i;
    }
    std::size_t servedAfter = 0;
    for (std::size_t i = lastFault + 1; i < log.size(); ++i) servedAfter += isObject(log[i].first);
    EXPECT_GT(servedAfter, 0u) << "no object was asked of the preferred mirror after its failures";
    std::size_t fromOther = 0;
    for (const auto& record : other.accessLog()) fromOther += isObject(record.uri);
    EXPECT_GT(fromOther, 0u);
}

// The preferred mirror's link dies in the middle of an object's body (half of it sent, then
// silence past the receive time-out), under a download limit: that object is asked again,
// of the other mirror while the stalled one rests, and the run ends with the exact release.
TEST_F(NetFaults, MirrorStallingInTheMiddleOfABodyIsLeftForThatObject) {
    NginxServer nginx(v2.str());
    NginxServer other(v2.str());
    ASSERT_TRUE(nginx.started() && other.started());
    TempGameDir game;
    std::string stalled;
    FaultProxy preferred(nginx.port(), [&stalled](const std::string& path, std::size_t) {
        if (!isObject(path) || !stalled.empty()) return Fault::none();
        stalled = path;
        return Fault::stallInBody(8000);
    });
    FaultProxy second(other.port(), [](const std::string&, std::size_t) { return Fault::none(); });
    options.updateUrl = preferred.baseUrl();
    options.mirrorUrls = {second.baseUrl()};
    options.limitBytesPerSecond = 4 * 1024 * 1024;
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
    ASSERT_EQ(count(preferred, Fault::Kind::StallInBody), 1u);
    std::size_t askedAgain = 0;
    for (const FaultProxy* mirror : {&preferred, &second}) {
        for (const auto& entry : mirror->log()) askedAgain += entry.first == stalled;
    }
    EXPECT_EQ(askedAgain, 2u) << stalled << " was not asked exactly once more after its stall";
}

// A mirror that lacks objects of the chosen release (it is behind) is used only for what it
// has: the rest comes from the other mirror.
TEST_F(NetFaults, MirrorBehindIsUsedForWhatItHas) {
    NginxServer full(v2.str());
    ASSERT_TRUE(full.started());
    TempDir partial;
    stdfs::copy(v2.str(), partial.str(), stdfs::copy_options::recursive);
    const auto objects = objectFiles(partial.str());
    for (std::size_t i = 0; i < objects.size(); i += 2) stdfs::remove(objects[i]);
    NginxServer behind(partial.str());
    ASSERT_TRUE(behind.started());
    TempGameDir game;
    options.updateUrl = behind.baseUrl();
    options.mirrorUrls = {full.baseUrl()};
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
}

// The release moves on under a running client (a prune, a CDN's cached older pointer): the
// objects of the release being applied are gone from every mirror. The run asks for the
// pointer again and ends at the newer release, never mixed.
TEST_F(NetFaults, ReleaseMovedUnderARunningClientEndsAtTheNewerRelease) {
    NginxServer old(v1.str());
    NginxServer moved(v2.str());
    ASSERT_TRUE(old.started() && moved.started());
    TempGameDir game;
    FaultProxy* self = nullptr;
    FaultProxy proxy(old.port(), [&self, &moved](const std::string& path, std::size_t) {
        if (isObject(path) && self) self->setUpstream(moved.port());  // pruned right then
        return Fault::none();
    });
    self = &proxy;
    options.updateUrl = proxy.baseUrl();
    const UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(gameFiles(game.dir().str()), sources[2]);
    EXPECT_EQ(loadLauncherState().appliedVersion, 2);
}

// One object fails for good on every mirror (and the release did not move): the others are
// still fetched and staged for the next run, and the run fails with that object's error.
TEST_F(NetFaults, ObjectMissingEverywhereFailsAfterTheOthersAreStaged) {
    TempDir broken;
    stdfs::copy(v2.str(), broken.str(), stdfs::copy_options::recursive);
    const auto objects = objectFiles(broken.str());
    ASSERT_GT(objects.size(), 4u);
    const stdfs::path gone = objects[0];
    stdfs::remove(gone);
    NginxServer nginx(broken.str());
    ASSERT_TRUE(nginx.started());
    TempGameDir game;
    options.updateUrl = nginx.baseUrl();
    options.workerCount = 1;  // the broken object may come first: the one worker goes on
    const UpdateResult result = run();
    EXPECT_FALSE(result.ok);
    const std::string path = stdfs::relative(gone, broken.path()).generic_string();
    EXPECT_EQ(result.message, "Falha no download: o servidor respondeu 404 para " + path);
    std::set<std::string> asked;
    for (const auto& record : nginx.accessLog()) {
        if (isObject(record.uri)) asked.insert(record.uri);
    }
    EXPECT_EQ(asked.size(), objects.size());
    EXPECT_FALSE(fileExists(dataPath("state.txt")));
}

}  // namespace
}  // namespace orv
