// Planning an update (the engine's check and plan, and orv-update --plan) against nginx
// serving trees made by orv-publish: what it reports is what the run then does, and it
// writes nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <sys/stat.h>

#include "publish_fixture.h"
#include "served_tree.h"
#include "base/digest.h"
#include "base/fs.h"
#include "testing/nginx.h"
#include "update/local/folder_lock.h"
#include "update/run/job.h"
#include "update/run/plan.h"
#include "update/local/staging_layout.h"
#include "update/run/stages.h"
#include "testing/quick_retry.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::CommandResult;
using testing::NginxServer;
using testing::objectFiles;
using testing::objectRequests;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::runCommand;
using testing::shellQuote;
using testing::TempGameDir;

// Every file and folder below the game folder, private folder included, with content
// and modification time: a plan must leave all of it as it was.
std::map<std::string, std::string> everything(const std::string& folder) {
    std::map<std::string, std::string> out;
    // The iterator yields what lies below the folder, not the folder itself, so the root's own
    // time is not recorded. An entry added or removed there still shows as a changed set of keys.
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        const std::string rel = stdfs::relative(entry.path(), folder).generic_string();
        struct ::stat info {};
        ::stat(entry.path().c_str(), &info);
        // The stamp is only compared for equality, so the nanoseconds need no padding: 5 s and 7
        // ns gives "5.7". It makes a file rewritten with the same bytes count as a change.
        std::string stamp = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        // A folder's time moves when an entry in it is created or removed, so even a temporary
        // file that is gone again leaves a trace in the subfolder that held it.
        out[rel] = entry.is_regular_file() ? stamp + ":" + readFile(entry.path().string()) : stamp + ":folder";
    }
    return out;
}

// Each test gets its own tree, published as version 1, and its own nginx. plan() and run() share
// the same options, which is what makes their results comparable. Neither is told a folder, so a
// test that uses them declares its TempGameDir first.
class PlanRun : public ::testing::Test {
protected:
    void SetUp() override {
        release.put("init.lua", "print('orv')\n");
        release.put("otclient_dx.exe", randomBytes(300000, 1));
        release.put("data/maps/world.otbm", randomBytes(2000000, 3));
        // 70000 equal bytes compress to almost nothing while the random files hardly shrink, so
        // this file is what leaves a clear gap between download bytes and plain bytes.
        release.put("modules/ui.otui", std::string(70000, 'u'));
        // A failed ASSERT in SetUp() keeps the test body from running, so no test works on a tree
        // or a server that is not there.
        ASSERT_EQ(release.publish(1).exitCode, 0);
        nginx = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        options.updateUrl = nginx->baseUrl();
        options.publicKeys = {release.key()};
        // A short budget, so that the tests with a missing object or a dead server do not wait
        // long for their failure.
        options.retryBudgetMs = 300;
    }

    // The first install argument is left at its default here; the command line test covers a first
    // install with a folder that does not exist.
    UpdateResult plan(UpdatePlan& out) {
        Progress progress;
        return planUpdate(options, progress, out, HttpTimings{2000, 5000, 1});
    }
    UpdateResult run() {
        Progress progress;
        return runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1}, testing::quickRetry());
    }

    // The arguments go through a shell as they are: callers quote paths and URLs themselves, and
    // can append a redirection such as 2>/dev/null.
    CommandResult cli(const std::string& arguments) const {
        return runCommand(shellQuote(ORV_UPDATE_EXE) + " " + arguments);
    }
    std::string keyHex() const { return hexEncode(release.key().bytes.data(), release.key().bytes.size()); }

    PublishFixture release;
    // Declared after release and so destroyed before it: the server goes before the fixture whose
    // tree it serves.
    std::unique_ptr<NginxServer> nginx;
    Options options;
};

TEST_F(PlanRun, PlanOfAFreshFolderWritesNothingAndMatchesTheRun) {
    TempGameDir game;
    UpdatePlan planned;
    UpdateResult result = plan(planned);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(result.upToDate);
    EXPECT_TRUE(stdfs::is_empty(game.dir().path()));  // not even the private folder
    EXPECT_EQ(planned.fromVersion, 0);
    EXPECT_EQ(planned.toVersion, 1);
    // The paths come sorted, not in the order SetUp() put them.
    EXPECT_EQ(planned.updatePaths(),
              (std::vector<std::string>{"data/maps/world.otbm", "init.lua", "modules/ui.otui", "otclient_dx.exe"}));
    EXPECT_TRUE(planned.toDelete.empty());
    EXPECT_EQ(planned.reusedBytes, 0u);

    // The plan's own requests (pointer, manifest, sizes) are logged before the run's.
    const std::size_t before = nginx->accessLog(3).size();
    UpdateResult applied = run();
    ASSERT_TRUE(applied.ok) << applied.message;
    // A chunk that several files share, or that repeats within one file, is fetched once. So its
    // size is added only when its digest is first inserted.
    std::set<std::string> distinct;
    std::uint64_t plainBytes = 0;
    for (const auto& file : applied.manifest.files)
        for (const auto& chunk : file.chunks)
            if (distinct.insert(chunk.digest).second) plainBytes += chunk.size;
    EXPECT_EQ(planned.downloadObjects, distinct.size());
    EXPECT_EQ(planned.downloadPlainBytes, plainBytes);
    EXPECT_EQ(objectRequests(*nginx, before), planned.downloadObjects);
    // The costs are what nginx then served: the objects, and with the pointer and the
    // manifest everything the run received.
    EXPECT_FALSE(planned.costEstimated);
    std::uint64_t objectBytes = 0;
    std::uint64_t allBytes = 0;
    const auto log = nginx->accessLog();
    // Only records from before on belong to the run. A request of the plan counted here would make
    // both sums too large and break the equalities below.
    for (std::size_t i = before; i < log.size(); ++i) {
        allBytes += log[i].bodyBytes;
        if (log[i].uri.rfind("/objects/", 0) == 0) objectBytes += log[i].bodyBytes;
    }
    EXPECT_EQ(planned.downloadBytes, objectBytes);
    EXPECT_LT(planned.downloadBytes, plainBytes);
    EXPECT_GT(planned.pointerBytes, 0u);
    EXPECT_GT(planned.manifestBytes, 0u);
    EXPECT_EQ(planned.wireBytes(), allBytes);
}

// With the sizes gone the plan still succeeds, but it takes the plain bytes as the cost and says
// so in costEstimated. In the test above, where the sizes are there, the cost is lower than the
// plain bytes.
TEST_F(PlanRun, WithoutTheTreesSizesThePlanStatesAnEstimate) {
    TempGameDir game;
    // A tree published before there were sizes documents.
    stdfs::remove_all(release.tree() + "/sizes");
    UpdatePlan planned;
    ASSERT_TRUE(plan(planned).ok);
    EXPECT_TRUE(planned.costEstimated);
    EXPECT_EQ(planned.downloadBytes, planned.downloadPlainBytes);
    EXPECT_GT(planned.downloadBytes, 0u);
}

TEST_F(PlanRun, PlanOfASecondReleaseListsItsWorkAndLeavesTheFolderAsItWas) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    std::string map = readFile(release.source("data/maps/world.otbm"));
    // The replacement is as long as what it replaces, so the bytes before and after the edit keep
    // their offsets and most of the installed map can be reused.
    map.replace(900000, 4096, randomBytes(4096, 7));
    release.put("data/maps/world.otbm", map);
    release.put("data/new/quest.lua", "quest()\n");
    release.drop("modules/ui.otui");
    ASSERT_EQ(release.publish(2).exitCode, 0);

    // The snapshot is taken before the lock and compared after its release, so taking the lock
    // must not change a file or a time either.
    const auto before = everything(game.dir().str());
    // Planned while a run holds the folder: a plan writes nothing and takes no lock.
    const std::atomic<bool> noCancel{false};
    FolderLock otherRun;
    ASSERT_EQ(otherRun.take(false, noCancel), FolderLockOutcome::Held);
    UpdatePlan planned;
    UpdateResult result = plan(planned);
    // Released before the assertions, because a failed ASSERT leaves the test at once, and before
    // run() works on the same folder below.
    otherRun.release();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(everything(game.dir().str()), before);
    EXPECT_EQ(planned.fromVersion, 1);
    EXPECT_EQ(planned.toVersion, 2);
    EXPECT_EQ(planned.updatePaths(), (std::vector<std::string>{"data/maps/world.otbm", "data/new/quest.lua"}));
    EXPECT_EQ(planned.toDelete, std::vector<std::string>{"modules/ui.otui"});
    // Only 4096 of the map's 2000000 bytes changed, so well over 500000 can come from the
    // installed copy. Random bytes do not compress, so a cost below 2000000 in the next check
    // shows that the map is not fetched whole.
    EXPECT_GT(planned.reusedBytes, 500000u);
    EXPECT_LT(planned.downloadBytes, 2000000u);

    const std::size_t logBefore = nginx->accessLog().size();
    UpdateResult applied = run();
    ASSERT_TRUE(applied.ok) << applied.message;
    // The run must do what the plan listed: two files rebuilt, one deleted, and the same number of
    // bytes reused.
    EXPECT_EQ(applied.filesUpdated, planned.updatePaths().size());
    EXPECT_EQ(applied.filesDeleted, planned.toDelete.size());
    EXPECT_EQ(applied.reusedBytes, planned.reusedBytes);
    // The map's changed chunks come as a delta against release 1 (the publisher's default).
    EXPECT_GT(planned.deltaObjects, 0u);
    EXPECT_EQ(objectRequests(*nginx, logBefore) + testing::deltaObjectRequests(*nginx, logBefore),
              planned.downloadObjects);

    // Up to date: a plan with nothing in it, and still nothing written (no state commit).
    const auto current = everything(game.dir().str());
    UpdatePlan nothing;
    UpdateResult upToDate = plan(nothing);
    ASSERT_TRUE(upToDate.ok) << upToDate.message;
    // Being up to date is a success with its own flag, not an error; both versions are then the
    // installed one.
    EXPECT_TRUE(upToDate.upToDate);
    EXPECT_EQ(nothing.fromVersion, 2);
    EXPECT_EQ(nothing.toVersion, 2);
    EXPECT_TRUE(nothing.toUpdate.empty() && nothing.toDelete.empty());
    EXPECT_EQ(nothing.downloadObjects, 0u);
    EXPECT_EQ(everything(game.dir().str()), current);
}

TEST_F(PlanRun, ChunksStagedByAnInterruptedRunAreNotCountedAsDownloads) {
    TempGameDir game;
    // One object missing on the server: the run fails after staging the others.
    const std::vector<stdfs::path> objects = objectFiles(release.tree());
    const stdfs::path hidden = objects[objects.size() / 2];
    stdfs::rename(hidden, hidden.string() + ".aside");
    options.workerCount = 1;
    ASSERT_FALSE(run().ok);
    std::unordered_set<std::string> staged;
    listStagedNames(staged);
    // With nothing staged the subtraction below would only repeat the count of a fresh plan and
    // prove nothing.
    ASSERT_FALSE(staged.empty());

    UpdatePlan planned;
    ASSERT_TRUE(plan(planned).ok);
    // The tree holds release 1 alone, so its objects are the distinct chunks of the manifest. With
    // 40 objects and 25 staged, the plan must count 15. The hidden object is still aside, so
    // planning does not depend on its being served.
    EXPECT_EQ(planned.downloadObjects, objects.size() - staged.size());
    std::unordered_set<std::string> still;
    listStagedNames(still);
    // The plan reads the staged chunks but neither adds nor removes one, so the next run can still
    // use them.
    EXPECT_EQ(still, staged);
}

TEST_F(PlanRun, FailedCheckGivesTheRunsMessage) {
    TempGameDir game;
    PublishFixture stranger;
    // The stranger's key did not sign this tree, so the signature check has to refuse the pointer.
    options.publicKeys = {stranger.key()};
    UpdatePlan planned;
    UpdateResult refused = plan(planned);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, run().message);
    EXPECT_EQ(refused.message, "assinatura invalida: a atualizacao nao veio do servidor do ORV Kelvane");
    // The run() above may have left a private folder behind. It is removed so that the final check
    // for an empty folder speaks of the plan alone.
    stdfs::remove_all(privateFolder);
    options.publicKeys = {release.key()};
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails at
    // once and without any outside network.
    options.updateUrl = "http://127.0.0.1:1/";
    EXPECT_EQ(plan(planned).message,
              "Nao foi possivel falar com o servidor de atualizacao: sem conexao com 127.0.0.1:1");
    EXPECT_TRUE(stdfs::is_empty(game.dir().path()));
}

TEST_F(PlanRun, CommandLinePlanTextJsonAndExitCodes) {
    // A plain TempDir is enough, because the program gets the folder as its last argument.
    testing::TempDir game;
    const std::string common =
        "--url " + shellQuote(nginx->baseUrl()) + " --key " + keyHex() + " " + shellQuote(game.str());
    CommandResult text = cli("--plan " + common);
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(text.output.find("plan: version 0 -> 1\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("rebuild: 4 file(s)\n  data/maps/world.otbm\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("delete: 0 file(s)\n"), std::string::npos) << text.output;
    EXPECT_TRUE(stdfs::is_empty(game.path()));

    CommandResult json = cli("--plan --json " + common);
    ASSERT_EQ(json.exitCode, 0) << json.output;
    // rfind() from position 0 matches only at the start, so this is a prefix check. It stops at
    // downloadObjects, because the numbers from there on depend on chunking and compression; the
    // loop below looks for their keys instead. firstInstall is false as the folder exists, though
    // empty.
    EXPECT_EQ(
        json.output.rfind("{\"schema\":2,\"ok\":true,\"fromVersion\":0,\"toVersion\":1,\"upToDate\":false,"
                          "\"firstInstall\":false,\"rebuild\":[\"data/maps/world.otbm\","
                          "\"init.lua\",\"modules/ui.otui\",\"otclient_dx.exe\"],\"delete\":[],\"downloadObjects\":",
                          0),
        0u)
        << json.output;
    for (const char* key : {"\"downloadBytes\":", "\"downloadPlainBytes\":", "\"estimated\":false", "\"pointerBytes\":",
                            "\"manifestBytes\":", "\"wireBytes\":", "\"reusedBytes\":0,", "\"deltaObjects\":0,"}) {
        EXPECT_NE(json.output.find(key), std::string::npos) << key << "\n" << json.output;
    }
    // The whole answer is one line, so a caller can read it up to the newline.
    EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 1) << json.output;

    // A dead first mirror and a rate limit: the update itself.
    CommandResult updated = cli("--limit-rate 64M --url http://127.0.0.1:1/ " + common);
    ASSERT_EQ(updated.exitCode, 0) << updated.output;
    EXPECT_NE(updated.output.find("updated to version 1"), std::string::npos) << updated.output;
    // The folder now holds version 1, so the same command that planned 0 to 1 above has to report
    // nothing to do.
    CommandResult again = cli("--plan --json " + common);
    EXPECT_NE(again.output.find("\"fromVersion\":1,\"toVersion\":1,\"upToDate\":true"), std::string::npos)
        << again.output;

    // common is not used here, because its --url would add the live server as a mirror and the
    // plan would succeed.
    CommandResult failed =
        cli("--plan --retry-budget 1 --url http://127.0.0.1:1/ --key " + keyHex() + " " + shellQuote(game.str()));
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("orv-update: Nao foi possivel falar com o servidor de atualizacao: sem conexao com"),
              std::string::npos)
        << failed.output;

    // Under --json a failure is JSON as well, on stdout, with the exit status of its kind.
    CommandResult failedJson = cli("--plan --json --retry-budget 1 --url http://127.0.0.1:1/ --key " + keyHex() + " " +
                                   shellQuote(game.str()) + " 2>/dev/null");
    EXPECT_EQ(failedJson.exitCode, 1) << failedJson.output;
    EXPECT_EQ(
        failedJson.output.rfind("{\"schema\":2,\"ok\":false,\"error\":\"Nao foi possivel falar com o servidor", 0), 0u)
        << failedJson.output;
    // The arguments are refused although the server in common is alive. Status 2 marks a usage
    // error, against 1 for a failed check, and the text has no varying part, so it is compared
    // whole.
    CommandResult usageJson = cli("--plan --json --workers 99 " + common + " 2>/dev/null");
    EXPECT_EQ(usageJson.exitCode, 2) << usageJson.output;
    EXPECT_EQ(usageJson.output,
              "{\"schema\":2,\"ok\":false,\"usage\":true,\"error\":\"--workers takes a number from 1 to 16\"}\n");

    // In turn: --json without --plan, a rate of zero, a rate too large (64M was accepted above),
    // --limit-rate with nothing after it (the substr is empty), an empty URL, and --plan together
    // with --wait.
    for (const std::string& bad :
         {"--json " + common, "--limit-rate 0 " + common, "--limit-rate 2G " + common,
          "--limit-rate " + common.substr(0, 0), "--plan --url '' --key " + keyHex(), "--plan --wait " + common}) {
        CommandResult usage = cli(bad);
        EXPECT_EQ(usage.exitCode, 2) << bad << "\n" << usage.output;
    }
    // A folder that does not exist yet is planned as a first install, and not created.
    const std::string absent = game.file("not/there");
    CommandResult noFolder =
        cli("--plan --json --url " + shellQuote(nginx->baseUrl()) + " --key " + keyHex() + " " + shellQuote(absent));
    EXPECT_EQ(noFolder.exitCode, 0) << noFolder.output;
    EXPECT_EQ(noFolder.output.rfind("{\"schema\":2,\"ok\":true,\"fromVersion\":0,\"toVersion\":1,\"upToDate\":false,"
                                    "\"firstInstall\":true,\"rebuild\":[\"data/maps/world.otbm\",\"init.lua\","
                                    "\"modules/ui.otui\",\"otclient_dx.exe\"],\"delete\":[],\"downloadObjects\":",
                                    0),
              0u)
        << noFolder.output;
    // Looking for the parent "not" also catches a run that created only part of the path.
    EXPECT_FALSE(stdfs::exists(game.file("not")));
    // The same numbers as the plan of an empty folder.
    testing::TempDir empty;
    CommandResult emptyPlan = cli("--plan --json --url " + shellQuote(nginx->baseUrl()) + " --key " + keyHex() + " " +
                                  shellQuote(empty.str()));
    std::string expected = emptyPlan.output;
    const std::string notFirst = "\"firstInstall\":false";
    // Only the firstInstall flag may differ, so it is swapped and the rest compared byte for byte.
    // If the flag were not found, replace() would throw and the test would fail.
    expected.replace(expected.find(notFirst), notFirst.size(), "\"firstInstall\":true");
    EXPECT_EQ(noFolder.output, expected);
    EXPECT_TRUE(stdfs::is_empty(empty.path()));

    CommandResult help = cli("--help");
    EXPECT_EQ(help.exitCode, 0);
    // The last entry checks that the help shows --url as an option that can be repeated, which is
    // how mirrors are given.
    for (const char* flag : {"--plan", "--json", "--limit-rate", "--wait", "--url URL [--url URL]"}) {
        EXPECT_NE(help.output.find(flag), std::string::npos) << flag;
    }
}

}  // namespace
}  // namespace orv
