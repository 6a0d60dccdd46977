// Release day end to end: players update in a loop from two servers (one also preloads)
// while the operator releases, stages and promotes, prunes with its default grace and
// pushes with orv-publish push, to a folder one nginx serves and through an rsync daemon
// to a folder a second nginx serves, with two mistakes in between that must change
// nothing: a push from a stale copy of the tree and a release of a half-copied build
// folder. Every update run ends with exactly one release's files. Then a push through
// rclone to a WebDAV server, and a tree made and pushed under umask 077 that nginx serves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "served_tree.h"
#include "testing/nginx.h"
#include "testing/ports.h"
#include "testing/process_posix.h"
#include "testing/temp_dir.h"

#ifndef ORV_PUBLISH_EXE
#error "the build defines ORV_PUBLISH_EXE as the path of orv-publish"
#endif
#ifndef ORV_UPDATE_EXE
#error "the build defines ORV_UPDATE_EXE as the path of orv-update"
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::acceptsOnLoopback;
using testing::freeLoopbackPort;
using testing::gameFiles;
using testing::NginxServer;
using testing::ProgramRun;
using testing::randomBytes;
using testing::TempDir;
using testing::writeFile;

using Files = std::map<std::string, std::string>;

ProgramRun publish(const std::vector<std::string>& args) { return testing::runProgram(ORV_PUBLISH_EXE, args); }

// A helper server this test started (rsync --daemon, rclone serve): killed at the end.
class Server {
public:
    Server(const std::string& program, const std::vector<std::string>& args, const std::string& log, int port) {
        pid_ = testing::startProgram(program, args, log);
        for (int i = 0; i < 100 && pid_ > 0 && !acceptsOnLoopback(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        up_ = pid_ > 0 && acceptsOnLoopback(port);
    }
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return up_; }

private:
    int pid_ = -1;
    bool up_ = false;
};

// The files a server of the tree serves: what push sends, nothing of releases/ or the lock.
std::set<std::string> servedFiles(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (relative.rfind("releases/", 0) != 0 && relative != ".orv-publish.lock") names.insert(relative);
    }
    return names;
}

class PublishPush : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.file("keys"));
        ProgramRun keygen = publish({"keygen", "--out", key});
        ASSERT_EQ(keygen.status, 0) << keygen.err;
        publicHex = keygen.out.substr(0, 64);
    }

    void put(const std::string& relative, const std::string& content) {
        fs::create_directories((fs::path(game) / relative).parent_path());
        writeFile(game + "/" + relative, content);
    }

    ProgramRun release(std::uint32_t version, bool stage = false) {
        std::vector<std::string> args{
            "release", "--key", key,      "--game", game,    "--version",     std::to_string(version),
            "--out",   tree,    "--jobs", "2",      "--cdc", "4096,12,32768", "--pack-level",
            "3"};
        if (stage) args.push_back("--stage");
        return publish(args);
    }

    ProgramRun update(const std::string& url, const std::string& player, bool preload = false) {
        std::vector<std::string> args{"--url", url, "--key", publicHex, player};
        if (preload) args.insert(args.begin(), "--preload");
        return testing::runProgram(ORV_UPDATE_EXE, args);
    }

    TempDir dir;
    const std::string key = dir.file("keys/release.pem");
    const std::string game = dir.file("game");
    const std::string tree = dir.file("origin");
    std::string publicHex;
};

TEST_F(PublishPush, PlayersUpdatingWhileTheOperatorReleasesStagesPromotesPrunesAndPushesAlwaysEndExact) {
    const std::string cdnA = dir.file("cdn-a");
    const std::string cdnB = dir.file("cdn-b");
    fs::create_directories(cdnA);
    fs::create_directories(cdnB);
    const int rsyncPort = freeLoopbackPort();
    const std::string config = dir.file("rsyncd.conf");
    // As root the daemon would switch to nobody, who cannot write the test's folders.
    const std::string owner = ::geteuid() == 0 ? "uid = 0\ngid = 0\n" : "";
    writeFile(config, "use chroot = no\n" + owner + "pid file = " + dir.file("rsyncd.pid") + "\n[cdn]\npath = " + cdnB +
                          "\nread only = false\n");
    Server rsyncd(
        "/usr/bin/rsync",
        {"--daemon", "--no-detach", "--address=127.0.0.1", "--port=" + std::to_string(rsyncPort), "--config=" + config},
        dir.file("rsyncd.log"), rsyncPort);
    ASSERT_TRUE(rsyncd.up()) << testing::readFile(dir.file("rsyncd.log"));
    const std::string rsyncDest = "rsync://127.0.0.1:" + std::to_string(rsyncPort) + "/cdn/";

    std::mutex mutex;  // guards releases and failures, shared with the players
    std::map<std::uint32_t, Files> releases;
    // Every other release goes out as on patch day: staged and pushed (players preload it),
    // then promoted.
    const std::string stale = dir.file("stale-copy");
    auto publishAndPush = [&](std::uint32_t version, bool stage) {
        // A build folder still being copied: half of data/ is there.
        if (version == 5) {
            const std::string partial = dir.file("partial");
            fs::remove_all(partial);
            fs::copy(game, partial, fs::copy_options::recursive);
            for (int i = 0; i < 6; i += 2) fs::remove(partial + "/data/file" + std::to_string(i) + ".bin");
            const std::string latest = testing::readFile(tree + "/latest");
            ProgramRun cut = publish({"release", "--key", key, "--game", partial, "--version", "5", "--out", tree,
                                      "--jobs", "2", "--cdc", "4096,12,32768", "--pack-level", "3"});
            EXPECT_EQ(cut.status, 1) << cut.out;
            EXPECT_NE(cut.err.find("--allow-drop"), std::string::npos) << cut.err;
            EXPECT_EQ(testing::readFile(tree + "/latest"), latest);
        }
        ProgramRun made = release(version, stage);
        ASSERT_EQ(made.status, 0) << made.err;
        {
            Files files = gameFiles(game);
            std::lock_guard<std::mutex> lock(mutex);  // the players read releases[]
            releases[version] = std::move(files);
        }
        if (stage) {
            ProgramRun pushedStaged = publish({"push", "--tree", tree, cdnA, rsyncDest});
            ASSERT_EQ(pushedStaged.status, 0) << pushedStaged.out << pushedStaged.err;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ProgramRun promoted = publish({"promote", "--tree", tree, "--key", key});
            ASSERT_EQ(promoted.status, 0) << promoted.err;
        }
        ProgramRun pruned = publish({"prune", "--tree", tree, "--keep", "1", "--key", key});
        ASSERT_EQ(pruned.status, 0) << pruned.err;
        ProgramRun pushed = publish({"push", "--tree", tree, cdnA, rsyncDest});
        ASSERT_EQ(pushed.status, 0) << pushed.out << pushed.err;
        // A copy of the tree taken at 3 and pushed later: refused, both servers untouched.
        if (version == 3) fs::copy(tree, stale, fs::copy_options::recursive);
        if (version > 3) {
            const std::string latestA = testing::readFile(cdnA + "/latest");
            const std::string latestB = testing::readFile(cdnB + "/latest");
            // Each server on its own too: the folder is read directly, the daemon through rsync.
            for (const std::string& dest : {cdnA, rsyncDest}) {
                ProgramRun old = publish({"push", "--tree", stale, dest});
                EXPECT_EQ(old.status, 1) << old.out;
                EXPECT_NE(old.err.find("newer than this tree's 3"), std::string::npos) << old.err;
            }
            EXPECT_EQ(testing::readFile(cdnA + "/latest"), latestA);
            EXPECT_EQ(testing::readFile(cdnB + "/latest"), latestB);
        }
    };
    for (int i = 0; i < 6; ++i) put("data/file" + std::to_string(i) + ".bin", randomBytes(60000, i + 1));
    put("bin/client.exe", randomBytes(30000, 99));
    publishAndPush(1, false);

    NginxServer nginxA(cdnA);
    ASSERT_TRUE(nginxA.started()) << nginxA.failure();
    NginxServer nginxB(cdnB);
    ASSERT_TRUE(nginxB.started()) << nginxB.failure();

    std::vector<std::string> failures;
    std::atomic<bool> done{false};
    std::atomic<int> runs{0};
    auto player = [&](int id) {
        const std::string folder = dir.file("player" + std::to_string(id));
        // Bounded whatever happens: the operator's steps take a few seconds.
        for (int n = 0; n < 200 && !(done && n > 2); ++n) {
            // A player stays with one server, as with a CDN: one that moved to a server
            // not yet pushed to would rightly refuse the older release there.
            const std::string& url = id % 2 ? nginxA.baseUrl() : nginxB.baseUrl();
            ProgramRun run = update(url, folder, id == 2);  // one player also preloads
            ++runs;
            std::lock_guard<std::mutex> lock(mutex);
            if (run.status != 0) {
                failures.push_back("player " + std::to_string(id) + " run " + std::to_string(n) + " on " + url + ": " +
                                   run.err);
                continue;
            }
            const Files found = gameFiles(folder);
            bool exact = false;
            for (const auto& [version, files] : releases) exact = exact || files == found;
            if (!exact)
                failures.push_back("player " + std::to_string(id) + " run " + std::to_string(n) + ": mixed files");
        }
    };
    std::vector<std::thread> players;
    for (int id = 0; id < 3; ++id) players.emplace_back(player, id);
    for (std::uint32_t version = 2; version <= 6; ++version) {
        {
            std::lock_guard<std::mutex> lock(mutex);  // releases[] is read by the players
            put("data/file" + std::to_string(version % 6) + ".bin", randomBytes(60000, 100 + version));
            put("data/new" + std::to_string(version) + ".bin", randomBytes(20000, 200 + version));
        }
        publishAndPush(version, version % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    done = true;
    for (std::thread& t : players) t.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs
                                  << " runs failed; the first: " << failures.front();
    EXPECT_GT(runs.load(), 9);

    // Both servers end with the origin's served files, nothing of releases/ or the lock.
    for (const std::string& cdn : {cdnA, cdnB}) {
        SCOPED_TRACE(cdn);
        EXPECT_FALSE(fs::exists(cdn + "/releases"));
        EXPECT_FALSE(fs::exists(cdn + "/.orv-publish.lock"));
        EXPECT_EQ(testing::readFile(cdn + "/latest"), testing::readFile(tree + "/latest"));
        ProgramRun verified = publish({"verify", "--tree", cdn, "--key-hex", publicHex});
        EXPECT_EQ(verified.status, 0) << verified.err;
    }
    // Pruned for good and pushed with no grace: the servers hold what the origin holds.
    ProgramRun pruned = publish({"prune", "--tree", tree, "--keep", "1", "--min-age", "0"});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    ProgramRun cleaned = publish({"push", "--tree", tree, "--grace", "0", cdnA, rsyncDest});
    ASSERT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
    for (const std::string& cdn : {cdnA, cdnB}) {
        SCOPED_TRACE(cdn);
        EXPECT_EQ(servedFiles(cdn), servedFiles(tree));
        EXPECT_EQ(publish({"verify", "--tree", cdn, "--key-hex", publicHex}).status, 0);
    }
    ProgramRun last = update(nginxA.baseUrl(), dir.file("fresh"));
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(gameFiles(dir.file("fresh")), releases[6]);
}

TEST_F(PublishPush, RcloneUploadsToAWebDavServerAndAResumedPushSendsOnlyWhatIsMissing) {
    put("a.bin", randomBytes(50000, 1));
    put("b.bin", randomBytes(30000, 2));
    ASSERT_EQ(release(1).status, 0);
    const std::string served = dir.file("webdav");
    fs::create_directories(served);
    const int port = freeLoopbackPort();
    Server webdav("/usr/bin/rclone", {"serve", "webdav", "--addr", "127.0.0.1:" + std::to_string(port), served},
                  dir.file("webdav.log"), port);
    ASSERT_TRUE(webdav.up()) << testing::readFile(dir.file("webdav.log"));
    const std::string remote = "rclone::webdav,url='http://127.0.0.1:" + std::to_string(port) + "':updates";

    ProgramRun pushed = publish({"push", "--tree", tree, remote});
    ASSERT_EQ(pushed.status, 0) << pushed.out << pushed.err;
    const std::string dest = served + "/updates";
    EXPECT_EQ(testing::readFile(dest + "/latest"), testing::readFile(tree + "/latest"));
    EXPECT_FALSE(fs::exists(dest + "/releases"));
    ProgramRun verified = publish({"verify", "--tree", dest, "--key-hex", publicHex});
    EXPECT_EQ(verified.status, 0) << verified.err;

    // An upload cut short: a lost object comes back, the rest stays as it was.
    const auto objects = testing::objectFiles(dest);
    ASSERT_FALSE(objects.empty());
    const std::string lost = fs::relative(objects.front(), served).generic_string();
    ProgramRun removed = testing::runProgram(
        "/usr/bin/rclone", {"deletefile", ":webdav,url='http://127.0.0.1:" + std::to_string(port) + "':" + lost});
    ASSERT_EQ(removed.status, 0) << removed.err;
    ASSERT_FALSE(fs::exists(objects.front()));
    const std::string stale = dir.file("stale-copy");
    fs::copy(tree, stale, fs::copy_options::recursive);
    put("b.bin", randomBytes(30000, 3));
    ASSERT_EQ(release(2).status, 0);
    ProgramRun again = publish({"push", "--tree", tree, remote});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    // rclone reads the server's latest first: the copy taken at 1 replaces nothing.
    const std::string latest = testing::readFile(dest + "/latest");
    ProgramRun old = publish({"push", "--tree", stale, remote});
    EXPECT_EQ(old.status, 1) << old.out;
    EXPECT_NE(old.err.find("newer than this tree's 1"), std::string::npos) << old.err;
    EXPECT_EQ(testing::readFile(dest + "/latest"), latest);
    EXPECT_TRUE(fs::exists(objects.front()));
    EXPECT_EQ(publish({"verify", "--tree", dest, "--key-hex", publicHex}).status, 0);

    ProgramRun pruned = publish({"prune", "--tree", tree, "--keep", "1", "--min-age", "0"});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    ProgramRun cleaned = publish({"push", "--tree", tree, "--grace", "0", remote});
    ASSERT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
    EXPECT_EQ(servedFiles(dest), servedFiles(tree));

    NginxServer nginx(dest);
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    ProgramRun run = update(nginx.baseUrl(), dir.file("player"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(gameFiles(dir.file("player")), gameFiles(game));
}

TEST_F(PublishPush, ATreeMadeUnderATightUmaskIsServedByNginx) {
    put("a.bin", randomBytes(50000, 1));
    put("sub/b.bin", randomBytes(30000, 2));
    // The release and the pushes run with umask 077 as a careful operator's shell has it;
    // rclone's local backend creates files with the umask it inherits.
    const mode_t old = ::umask(077);
    ProgramRun made = release(1);
    const std::string cdn = dir.file("cdn");
    const std::string bucket = dir.file("rclone-cdn");
    ProgramRun pushed = publish({"push", "--tree", tree, cdn, "rclone:" + bucket});
    ::umask(old);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(pushed.status, 0) << pushed.err;
    // The pointer went up beside its place and was moved there: no twin stays.
    for (const auto& entry : fs::directory_iterator(bucket)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
    // The test's nginx runs its workers as root (the test folders are private), so the
    // bits a web server of another user needs are checked as well.
    for (const std::string& root : {tree, cdn, bucket}) {
        SCOPED_TRACE(root);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            if (relative == ".orv-publish.lock" || relative.rfind("releases", 0) == 0) continue;
            const fs::perms wanted =
                entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec : fs::perms::others_read;
            EXPECT_EQ(entry.status().permissions() & wanted, wanted) << relative;
        }
        NginxServer nginx(root);
        ASSERT_TRUE(nginx.started()) << nginx.failure();
        ProgramRun run = update(nginx.baseUrl(), dir.file("player-" + fs::path(root).filename().string()));
        ASSERT_EQ(run.status, 0) << run.err << nginx.errorLog();
        EXPECT_EQ(gameFiles(dir.file("player-" + fs::path(root).filename().string())), gameFiles(game));
    }
}

}  // namespace
}  // namespace orv
