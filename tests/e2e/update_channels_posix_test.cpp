// Update channels end to end: one tree with a default and a beta channel, made with the
// real orv-publish and served by nginx, and players of both channels updating with the
// real orv-update. Switching both ways takes the other channel's release even when it is
// older, once; on one channel an older pointer is still refused, also after a switch
// back; a mirror that serves one channel's pointer on the other's path is refused with
// the folder untouched. Then promote --from beta --to default, prune, list, verify, and a
// push through an rsync daemon that a second nginx serves to a beta player.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "served_tree.h"
#include "testing/nginx.h"
#include "testing/ports.h"
#include "testing/process_posix.h"
#include "testing/temp_dir.h"
#include "update/run/job.h"

#ifndef ORV_PUBLISH_EXE
#error "the build defines ORV_PUBLISH_EXE as the path of orv-publish"
#endif
#ifndef ORV_UPDATE_EXE
#error "the build defines ORV_UPDATE_EXE as the path of orv-update"
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::gameFiles;
using testing::NginxServer;
using testing::ProgramRun;
using testing::randomBytes;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using Files = std::map<std::string, std::string>;

ProgramRun publish(const std::vector<std::string>& args) { return testing::runProgram(ORV_PUBLISH_EXE, args); }

class Channels : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.file("keys"));
        ProgramRun keygen = publish({"keygen", "--out", key});
        ASSERT_EQ(keygen.status, 0) << keygen.err;
        publicHex = keygen.out.substr(0, 64);
        put("init.lua", "print('orv')\n");
        put("data/map.bin", randomBytes(200000, 1));
        put("data/things.dat", randomBytes(60000, 2));
    }

    void put(const std::string& relative, const std::string& content) {
        fs::create_directories((fs::path(game) / relative).parent_path());
        writeFile(game + "/" + relative, content);
    }

    // Releases the game folder as it is now and returns its files.
    Files release(std::uint32_t version, const std::string& channel = "") {
        std::vector<std::string> args{
            "release", "--key", key,      "--game", game,    "--version",     std::to_string(version),
            "--out",   tree,    "--jobs", "2",      "--cdc", "4096,12,32768", "--pack-level",
            "3"};
        if (!channel.empty()) args.insert(args.end(), {"--channel", channel});
        ProgramRun made = publish(args);
        EXPECT_EQ(made.status, 0) << made.err;
        return gameFiles(game);
    }

    ProgramRun update(const std::string& url, const std::string& player, const std::string& channel = "",
                      const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--url", url, "--key", publicHex, "--retry-budget", "2"};
        if (!channel.empty()) args.insert(args.end(), {"--channel", channel});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(player);
        return testing::runProgram(ORV_UPDATE_EXE, args);
    }

    std::string state(const std::string& player) { return readFile(player + "/launcher-data/state.txt"); }

    // The mirror: the tree as it is now, its pointers then changed by each case.
    void copyTreeTo(const std::string& mirror) {
        fs::remove_all(mirror);
        fs::copy(tree, mirror, fs::copy_options::recursive);
    }

    TempDir dir;
    const std::string key = dir.file("keys/release.pem");
    const std::string game = dir.file("game");
    const std::string tree = dir.file("tree");
    std::string publicHex;
};

const std::string toBeta = "O servidor ofereceu o canal padrão no lugar do canal \"beta\". Atualização recusada.";
const std::string toDefault = "O servidor ofereceu o canal \"beta\" no lugar do canal padrão. Atualização recusada.";

TEST_F(Channels, PlayersOnBothChannelsSwitchBothWaysAndEveryRollbackStaysRefused) {
    const Files v10 = release(10);
    put("data/map.bin", randomBytes(200000, 3));
    const Files v11 = release(11, "beta");
    const std::string beta11 = readFile(tree + "/channels/beta/latest");
    put("data/new.lua", "print('beta')\n");
    const Files v12 = release(12, "beta");
    // A channel release leaves the default channel's pointer alone: older launchers see
    // the tree as before.
    EXPECT_EQ(readFile(tree + "/latest").find("channel"), std::string::npos);

    NginxServer nginx(tree);
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    const std::string url = nginx.baseUrl();
    const std::string stable = dir.file("stable");
    const std::string tester = dir.file("tester");

    ProgramRun first = update(url, stable);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(gameFiles(stable), v10);
    EXPECT_EQ(state(stable).find("channel"), std::string::npos) << "a default-channel state is as it always was";
    ProgramRun plan = update(url, tester, "beta", {"--plan", "--json"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("\"toVersion\":12,"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("\"channel\":\"beta\"}"), std::string::npos) << plan.out;
    ProgramRun tested = update(url, tester, "beta");
    ASSERT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(gameFiles(tester), v12);
    EXPECT_NE(state(tester).find("\nmaxversion 12\nchannel beta\n"), std::string::npos) << state(tester);

    // The tester goes back to the stable channel: 10 after 12, taken because he chose it.
    ProgramRun back = update(url, tester);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find("updated to version 10"), std::string::npos) << back.out;
    EXPECT_EQ(gameFiles(tester), v10);
    EXPECT_NE(state(tester).find("\nmaxversion 10\nchannelmax beta 12\n"), std::string::npos) << state(tester);
    // The stable player joins the testers.
    ProgramRun joined = update(url, stable, "beta");
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(gameFiles(stable), v12);

    // A mirror that is behind on beta: refused on the channel itself, and refused for the
    // tester switching back, whose highest beta release was 12.
    const std::string mirror = dir.file("mirror");
    copyTreeTo(mirror);
    writeFile(mirror + "/channels/beta/latest", beta11);
    NginxServer behind(mirror);
    ASSERT_TRUE(behind.started()) << behind.failure();
    const std::string older =
        "O servidor ofereceu a versao 11, mais antiga que a ja instalada (12). Atualizacao recusada.";
    for (const std::string& player : {stable, tester}) {
        SCOPED_TRACE(player);
        const Files before = gameFiles(player);
        const std::string stateBefore = state(player);
        ProgramRun refused = update(behind.baseUrl(), player, "beta");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(older), std::string::npos) << refused.err;
        EXPECT_EQ(gameFiles(player), before);
        EXPECT_EQ(state(player), stateBefore);
    }
    (void)v11;

    // A mirror serving one channel's pointer on the other's path, both ways.
    struct Swap {
        const char* path;
        const char* from;
        std::string asked;
        std::string message;
    };
    const Swap swaps[] = {
        {"latest", "channels/beta/latest", "", toDefault},
        {"channels/beta/latest", "latest", "beta", toBeta},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.path);
        copyTreeTo(mirror);
        writeFile(mirror + "/" + swap.path, readFile(tree + "/" + swap.from));
        const std::string player = swap.asked.empty() ? tester : stable;
        const Files before = gameFiles(player);
        const std::string stateBefore = state(player);
        ProgramRun refused = update(behind.baseUrl(), player, swap.asked);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(swap.message), std::string::npos) << refused.err;
        EXPECT_EQ(gameFiles(player), before);
        EXPECT_EQ(state(player), stateBefore);
    }

    // The engine's outcome names the channel of its release, updated or up to date (the
    // window shows it beside the version); a name a URL path must not carry is refused.
    {
        testing::TempGameDir folder;
        Options options;
        options.updateUrl = url;
        ASSERT_TRUE(decodePublicKeyText(publicHex, options.publicKeys.emplace_back()));
        options.retryBudgetMs = 2000;
        options.channel = "beta";
        for (const bool upToDate : {false, true}) {
            Progress progress;
            const UpdateResult result = runUpdate(options, progress);
            ASSERT_TRUE(result.ok) << result.message;
            EXPECT_EQ(result.upToDate, upToDate);
            EXPECT_EQ(result.version, 12);
            EXPECT_EQ(result.channel, "beta");
        }
        options.channel = "Beta/../x";
        Progress progress;
        const UpdateResult refused = runUpdate(options, progress);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.message, "Canal de atualizacao invalido: Beta/../x");
    }
    // orv-update refuses such a name as a usage error.
    ProgramRun bad = update(url, tester, "../latest");
    EXPECT_EQ(bad.status, 2) << bad.err;
}

TEST_F(Channels, PromoteFromBetaToDefaultThenPrunePushAndVerifyKeepEveryChannel) {
    release(1);
    put("data/map.bin", randomBytes(200000, 4));
    release(2);
    put("data/things.dat", randomBytes(60000, 5));
    const Files v3 = release(3, "beta");

    ProgramRun listed = publish({"list", "--tree", tree});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("latest: version 2, no expiry\nchannel beta: latest version 3, no expiry\n"),
              std::string::npos)
        << listed.out;

    // Prune keeps what the beta pointer names beside the default's.
    ProgramRun pruned = publish({"prune", "--tree", tree, "--keep", "1", "--min-age", "0"});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_TRUE(fs::exists(tree + "/releases/2.txt"));
    EXPECT_TRUE(fs::exists(tree + "/releases/3.txt"));
    EXPECT_FALSE(fs::exists(tree + "/releases/1.txt"));
    ProgramRun verified = publish({"verify", "--tree", tree, "--key-hex", publicHex});
    ASSERT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("channel default: ok: version 2,"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("channel beta: ok: version 3,"), std::string::npos) << verified.out;

    // Through an rsync daemon to a folder a second nginx serves: the channel's pointer
    // goes to its own path there.
    const std::string cdn = dir.file("cdn");
    fs::create_directories(cdn);
    const int port = testing::freeLoopbackPort();
    const std::string config = dir.file("rsyncd.conf");
    writeFile(config, "use chroot = no\npid file = " + dir.file("rsyncd.pid") + "\n[cdn]\npath = " + cdn +
                          "\nread only = false\n" + (::geteuid() == 0 ? "uid = 0\ngid = 0\n" : ""));
    const int rsyncd = testing::startProgram(
        "/usr/bin/rsync",
        {"--daemon", "--no-detach", "--address=127.0.0.1", "--port=" + std::to_string(port), "--config=" + config},
        dir.file("rsyncd.log"));
    for (int i = 0; i < 100 && rsyncd > 0 && !testing::acceptsOnLoopback(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ProgramRun pushed = publish({"push", "--tree", tree, "rsync://127.0.0.1:" + std::to_string(port) + "/cdn/"});
    if (rsyncd > 0) {
        ::kill(rsyncd, SIGTERM);
        ::waitpid(rsyncd, nullptr, 0);
    }
    ASSERT_EQ(pushed.status, 0) << pushed.err << readFile(dir.file("rsyncd.log"));
    EXPECT_EQ(readFile(cdn + "/channels/beta/latest"), readFile(tree + "/channels/beta/latest"));
    EXPECT_EQ(readFile(cdn + "/latest"), readFile(tree + "/latest"));
    NginxServer served(cdn);
    ASSERT_TRUE(served.started()) << served.failure();
    const std::string tester = dir.file("tester");
    ProgramRun tested = update(served.baseUrl(), tester, "beta");
    ASSERT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(gameFiles(tester), v3);

    // The testers are content: the default channel gets beta's release as it is.
    const std::string manifests = std::to_string(std::distance(fs::directory_iterator(tree + "/manifests"), {}));
    ProgramRun promoted = publish({"promote", "--tree", tree, "--key", key, "--from", "beta", "--to", "default"});
    ASSERT_EQ(promoted.status, 0) << promoted.err;
    EXPECT_EQ(promoted.out.rfind("promoted version 3 from the channel beta to the channel default", 0), 0u)
        << promoted.out;
    EXPECT_EQ(std::to_string(std::distance(fs::directory_iterator(tree + "/manifests"), {})), manifests);
    EXPECT_EQ(readFile(tree + "/latest").find("channel"), std::string::npos);
    ProgramRun again = publish({"promote", "--tree", tree, "--key", key, "--from", "beta", "--to", "default"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("latest already serves version 3; there is nothing to promote"), std::string::npos)
        << again.err;

    NginxServer origin(tree);
    ASSERT_TRUE(origin.started()) << origin.failure();
    const std::string stable = dir.file("stable");
    ProgramRun updated = update(origin.baseUrl(), stable);
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(gameFiles(stable), v3);
}

}  // namespace
}  // namespace orv
