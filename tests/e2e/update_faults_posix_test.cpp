// The real orv-update against nginx with one file-system call made to fail, or with the
// process stopped at a chosen moment (a library preloaded into it, fault_shim_posix.cpp):
// every failure is reported and the next run repairs it, and an interruption never leaves
// files behind that the release does not name.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "publish_fixture.h"
#include "base/digest.h"
#include "base/fs.h"
#include "testing/nginx.h"
#include "testing/process_posix.h"
#include "update/format/launcher_state.h"
#include "update/format/manifest.h"
#include "update/local/staging_layout.h"
#include "update/format/objects.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;
using testing::NginxServer;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;

std::string keyHex(const Ed25519PublicKey& key) { return hexEncode(key.bytes.data(), key.bytes.size()); }

// Every file below a folder with the digest of its content; the private folder apart
// unless asked.
Files snapshot(const std::string& folder, bool withPrivate = false) {
    Files files;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = stdfs::relative(entry.path(), folder).generic_string();
        if (!withPrivate && rel.rfind("launcher-data/", 0) == 0) continue;
        files[rel] = sha256Hex(readFile(entry.path().string()));
    }
    return files;
}

struct Finished {
    bool killed = false;
    int exitCode = -1;
    std::string output;
};

// Players keep their own files in the game folder; no update may touch them.
const std::map<std::string, std::string> playerFiles = {{"screenshots/shot 1.png", "a screenshot"},
                                                        {"config.otml", "volume = 3\n"}};

// Waits (at most 10 s) until a signal sent to the process is no longer pending: its
// handler has run.
void waitUntilDelivered(pid_t pid, int signal) {
    const unsigned long long bit = 1ull << (signal - 1);
    for (int i = 0; i < 1000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        bool pending = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            }
        }
        if (!pending) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class UpdateFaults : public ::testing::Test {
protected:
    void SetUp() override {
        release.put("init.lua", "print('orv')\n");
        release.put("otclient_dx.exe", randomBytes(400000, 1));
        release.put("data/things/items.otb", randomBytes(900000, 2));
        release.put("data/old.dat", randomBytes(70000, 3));
        release.put("modules/game/ui.otui", std::string(70000, 'u'));
        ASSERT_EQ(release.publish(1).exitCode, 0);
        nginx = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        for (const auto& [path, content] : playerFiles) putInGame(path, content);
        const Finished installed = update();
        ASSERT_EQ(installed.exitCode, 0) << installed.output;
    }

    void putInGame(const std::string& path, const std::string& content) {
        stdfs::create_directories(stdfs::path(game.file(path)).parent_path());
        testing::writeFile(game.file(path), content);
    }

    // Runs orv-update with the preloaded library set by `faults` ("NAME=piece" words).
    // When the library pauses (its flag file appears), `atPause` gets the process id, and
    // the flag is removed afterwards so that the process goes on unless it was killed.
    Finished update(const std::vector<std::string>& faults = {}, const std::function<void(pid_t)>& atPause = {},
                    const std::vector<std::string>& options = {}, const std::string& folder = std::string()) {
        std::vector<std::string> environment = faults;
        if (!faults.empty()) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            environment.push_back(std::string("LD_PRELOAD=") + ORV_FAULT_SHIM);
            environment.push_back("ORV_PAUSE_FLAG=" + flag);
            // The sanitizer build's runtime would refuse to come second to the library.
            environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
        }
        Finished finished;
        std::vector<std::string> args = options;
        args.insert(args.end(),
                    {"--url", nginx->baseUrl(), "--key", keyHex(release.key()), folder.empty() ? game.str() : folder});
        const pid_t pid = testing::startProgram(ORV_UPDATE_EXE, args, logs.file("orv-update.log"), environment);
        if (pid < 0) {
            finished.output = "cannot start orv-update";
            return finished;
        }
        const auto giveUp = Clock::now() + std::chrono::seconds(120);
        int status = 0;
        bool acted = false;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (!acted && atPause && stdfs::exists(flag)) {
                atPause(pid);
                acted = true;
                stdfs::remove(flag);
            }
            if (Clock::now() > giveUp) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "orv-update did not end within 120 s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stdfs::remove(flag);
        finished.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
        finished.output = readFile(logs.file("orv-update.log"));
        return finished;
    }

    // The game folder holds exactly these release files and the player's own files.
    void expectFolder(const Files& releaseFiles, const std::map<std::string, std::string>& players = playerFiles) {
        Files expected = releaseFiles;
        for (const auto& [path, content] : players) expected[path] = sha256Hex(content);
        EXPECT_EQ(snapshot(game.str()), expected);
    }

    std::string stateFile() const { return readFile(game.file("launcher-data/state.txt")); }

    PublishFixture release;
    std::unique_ptr<NginxServer> nginx;
    testing::TempDir game;
    testing::TempDir logs;
    const std::string flag = logs.file("paused");
};

// An update killed after it put some new files in place but before its commit; the next
// start meets a release without those files. Whatever the kill left, the completed run
// leaves exactly that release, and the player's files.
TEST_F(UpdateFaults, KillBeforeTheCommitThenAReleaseWithoutTheNewFiles) {
    struct KillPoint {
        const char* name;
        std::string fault;
    };
    const KillPoint points[] = {
        {"at the second move into place", "ORV_PAUSE_RENAME=mods/b.lua.orvnew"},
        {"at the commit", "ORV_PAUSE_OPEN=launcher-data/manifest.txt.part"},
        {"between the stored manifest and the state", "ORV_PAUSE_OPEN=launcher-data/state.txt.part"},
    };
    std::map<std::string, std::string> v1;
    for (const auto& entry : stdfs::recursive_directory_iterator(release.source())) {
        if (entry.is_regular_file())
            v1[stdfs::relative(entry.path(), release.source()).generic_string()] = readFile(entry.path().string());
    }
    std::uint32_t version = 1;
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        // The next release adds modules (one of them at a path where the player keeps a
        // file of their own) and changes the client.
        release.put("mods/a.lua", "a()\n");
        release.put("mods/b.lua", "b()\n");
        release.put("mods/c.lua", "c()\n");
        release.put("mods/d.lua", "d()\n");
        release.put("otclient_dx.exe", randomBytes(400000, 10 + version));
        putInGame("mods/d.lua", "mine\n");
        ASSERT_EQ(release.publish(++version).exitCode, 0);
        const Finished killed = update({point.fault}, [](pid_t pid) { ::kill(pid, SIGKILL); });
        ASSERT_TRUE(killed.killed) << killed.output;
        ASSERT_EQ(readFile(game.file("mods/a.lua")), "a()\n") << "the kill came before the first move";
        ASSERT_TRUE(stdfs::exists(game.file("mods/c.lua.orvnew")) || readFile(game.file("mods/c.lua")) == "c()\n");

        // The release after it has none of the modules and drops a file.
        auto players = playerFiles;
        if (readFile(game.file("mods/d.lua")) == "mine\n") players["mods/d.lua"] = "mine\n";
        for (const char* name : {"a", "b", "c", "d"}) release.drop(std::string("mods/") + name + ".lua");
        release.drop("data/old.dat");
        ASSERT_EQ(release.publish(++version).exitCode, 0);
        const Finished completed = update();
        ASSERT_EQ(completed.exitCode, 0) << completed.output;
        expectFolder(snapshot(release.source()), players);
        EXPECT_FALSE(stdfs::exists(game.file("launcher-data/applying")));

        // Back to the first release's files for the next kill point.
        stdfs::remove(game.file("mods/d.lua"));
        for (const auto& [path, content] : v1) release.put(path, content);
        ASSERT_EQ(release.publish(++version).exitCode, 0);
        ASSERT_EQ(update().exitCode, 0);
        expectFolder(snapshot(release.source()));
    }
}

// A private file that is there but cannot be read is not a first install: the run stops
// with a message and changes nothing; once the disk answers again, the next run applies
// the release, dropped file included.
TEST_F(UpdateFaults, UnreadableStateOrStoredManifestStopsTheRun) {
    const std::string v1State = stateFile();
    release.drop("data/old.dat");
    release.put("init.lua", "print('orv 2')\n");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    struct Case {
        std::string fault;
        std::string message;
    };
    const Case cases[] = {
        {"ORV_FAIL_READ=launcher-data/state.txt",
         "Nao foi possivel ler o estado do launcher (launcher-data/state.txt)."},
        {"ORV_FAIL_OPEN=launcher-data/state.txt",
         "Nao foi possivel ler o estado do launcher (launcher-data/state.txt)."},
        {"ORV_FAIL_READ=launcher-data/manifest.txt",
         "Nao foi possivel ler o estado do launcher (launcher-data/manifest.txt)."},
        {"ORV_FAIL_OPEN=launcher-data/manifest.txt",
         "Nao foi possivel ler o estado do launcher (launcher-data/manifest.txt)."},
    };
    const Files before = snapshot(game.str(), true);
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.fault);
        const Finished stopped = update({failing.fault});
        EXPECT_EQ(stopped.exitCode, 1) << stopped.output;
        EXPECT_NE(stopped.output.find("orv-update: " + failing.message + "\n"), std::string::npos) << stopped.output;
        EXPECT_EQ(snapshot(game.str(), true), before);
    }
    const Finished repaired = update();
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
    EXPECT_NE(repaired.output.find("1 file(s) updated, 1 deleted"), std::string::npos) << repaired.output;
    expectFolder(snapshot(release.source()));
}

// A dropped file that cannot be deleted is named in the summary and deleted by a later
// run, even one that finds every other file current.
TEST_F(UpdateFaults, FailedDeletionIsRetriedUntilTheFileIsGone) {
    release.drop("data/old.dat");
    release.drop("modules/game/ui.otui");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    const Finished first = update({"ORV_FAIL_UNLINK=data/old.dat"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("0 file(s) updated, 1 deleted"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("could not delete data/old.dat; the next run tries again\n"), std::string::npos)
        << first.output;
    EXPECT_TRUE(stdfs::exists(game.file("data/old.dat")));
    EXPECT_EQ(parseLauncherState(stateFile()).appliedVersion, 2);

    // Still failing: still named, still there.
    const Finished again = update({"ORV_FAIL_UNLINK=data/old.dat"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find("could not delete data/old.dat"), std::string::npos) << again.output;

    const Finished retried = update();
    ASSERT_EQ(retried.exitCode, 0) << retried.output;
    EXPECT_NE(retried.output.find("0 file(s) updated, 1 deleted"), std::string::npos) << retried.output;
    expectFolder(snapshot(release.source()));
    const Finished settled = update();
    EXPECT_NE(settled.output.find("up to date: version 2"), std::string::npos) << settled.output;

    // A file whose deletion failed and that a later release names again is that
    // release's file: it is rebuilt, never deleted.
    release.drop("init.lua");
    ASSERT_EQ(release.publish(3).exitCode, 0);
    const Finished dropped = update({"ORV_FAIL_UNLINK=init.lua"});
    EXPECT_NE(dropped.output.find("could not delete init.lua"), std::string::npos) << dropped.output;
    release.put("init.lua", "print('back')\n");
    ASSERT_EQ(release.publish(4).exitCode, 0);
    const Finished named = update();
    ASSERT_EQ(named.exitCode, 0) << named.output;
    EXPECT_NE(named.output.find("1 file(s) updated, 0 deleted"), std::string::npos) << named.output;
    const Finished current = update();
    EXPECT_NE(current.output.find("up to date: version 4"), std::string::npos) << current.output;
    expectFolder(snapshot(release.source()));
}

// The manifest the tree's pointer names.
Manifest servedManifest(const std::string& tree) {
    const std::string pointer = readFile(tree + "/latest");
    const std::size_t at = pointer.find("\nmanifest ");
    std::string digest = pointer.substr(at + 10, 64);
    const std::uint64_t size = std::stoull(pointer.substr(at + 75));
    std::string text;
    Manifest manifest;
    std::string error;
    EXPECT_TRUE(inflateExact(readFile(tree + "/manifests/" + digest), size, text));
    EXPECT_TRUE(parseManifest(text, manifest, error)) << error;
    return manifest;
}

// A small volume (300 MiB, in a mount namespace of the test's own) and 200 MiB of new
// files that do not compress. The check passes (the files, their staged chunks at an
// eighth and the margin fit), but the staged chunks and eight files built at once beside
// them do not: the builds after the download run only as many at once as the room
// allows. And a run killed during its download leaves most chunks staged: the next run
// counts them as present (they go as the files are built) instead of asking for their
// room again, and finishes on the same disk. (Three tests, so that they run side by side.)
struct SmallVolume {
    explicit SmallVolume(const std::string& at) : path(at) {
        stdfs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=300m") == 0;
    }
    ~SmallVolume() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted = false;
};

class UpdateFaultsOnASmallDisk : public UpdateFaults {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for volumes of its own";
        UpdateFaults::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    }

    void publishBigFiles() {
        for (int i = 0; i < 16; ++i)
            release.put("data/big" + std::to_string(i) + ".pak", randomBytes(13107200, 40 + i));
        ASSERT_EQ(release.publish(2).exitCode, 0);
    }
};

TEST_F(UpdateFaultsOnASmallDisk, AFreshInstallTakesTheRelease) {
    ASSERT_NO_FATAL_FAILURE(publishBigFiles());
    SmallVolume volume(logs.file("fresh"));
    ASSERT_TRUE(volume.mounted) << std::strerror(errno);
    const Finished finished = update({}, {}, {}, volume.path + "/game");
    ASSERT_EQ(finished.exitCode, 0) << finished.output;
    EXPECT_EQ(snapshot(volume.path + "/game"), snapshot(release.source()));
}

TEST_F(UpdateFaultsOnASmallDisk, AKilledRunResumesOnTheSameDisk) {
    ASSERT_NO_FATAL_FAILURE(publishBigFiles());
    std::string pauseAt;
    for (const auto& file : servedManifest(release.tree()).files) {
        if (file.path == "data/big15.pak") pauseAt = stagedObjectPath(file.chunks.front().digest);
    }
    ASSERT_FALSE(pauseAt.empty());
    SmallVolume volume(logs.file("resumed"));
    ASSERT_TRUE(volume.mounted) << std::strerror(errno);
    const std::string folder = volume.path + "/game";
    const Finished killed = update(
        {"ORV_PAUSE_OPEN=" + pauseAt}, [](pid_t pid) { ::kill(pid, SIGKILL); }, {}, folder);
    ASSERT_TRUE(killed.killed) << killed.output;
    const Finished finished = update({}, {}, {}, folder);
    ASSERT_EQ(finished.exitCode, 0) << finished.output;
    EXPECT_EQ(snapshot(folder), snapshot(release.source()));
}

// Refused before anything is sized against the release: the margin alone does not fit.
TEST_F(UpdateFaultsOnASmallDisk, AFullDiskIsRefusedWithTheRoomNeeded) {
    SmallVolume volume(logs.file("full"));
    ASSERT_TRUE(volume.mounted) << std::strerror(errno);
    std::FILE* filler = std::fopen((volume.path + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(1 << 20, '\0');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
    const Finished refused = update({}, {}, {}, volume.path + "/game");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("orv-update: Espaco em disco insuficiente: sao necessarios 64 MiB livres para "
                                  "atualizar.: No space left on device (28)\n"),
              std::string::npos)
        << refused.output;
}

// The folders a release's dropped files leave empty go; a folder that still holds a
// player's file stays, with the file.
TEST_F(UpdateFaults, FoldersTheReleaseEmptiedGoOthersStay) {
    release.put("extra/deep/x.bin", randomBytes(3000, 30));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    ASSERT_EQ(update().exitCode, 0);
    putInGame("extra/mine.txt", "the player's");
    release.drop("modules/game/ui.otui");
    release.drop("extra/deep/x.bin");
    ASSERT_EQ(release.publish(3).exitCode, 0);
    const Finished updated = update();
    ASSERT_EQ(updated.exitCode, 0) << updated.output;
    EXPECT_FALSE(stdfs::exists(game.file("modules")));
    EXPECT_FALSE(stdfs::exists(game.file("extra/deep")));
    EXPECT_EQ(testing::readFile(game.file("extra/mine.txt")), "the player's");
    auto players = playerFiles;
    players["extra/mine.txt"] = "the player's";
    expectFolder(snapshot(release.source()), players);
}

// Debris in the staging folder (left by hand, or planted) that would refuse a chunk's
// staged copy is cleared, not fatal: the run stages the chunk and finishes.
TEST_F(UpdateFaults, DebrisInTheStagingFolderIsCleared) {
    const std::string content = randomBytes(1000, 31);
    const std::string digest = sha256Hex(content);
    release.put("data/new.bin", content);
    ASSERT_EQ(release.publish(2).exitCode, 0);
    struct Case {
        const char* what;
        std::string path;
        bool folder;
    };
    const Case cases[] = {
        {"a folder under the chunk's name, flat", "launcher-data/tmp/" + digest, true},
        {"a folder under the chunk's name in its subfolder", stagedObjectPath(digest), true},
        {"a file under the name of the chunk's subfolder", "launcher-data/tmp/" + digest.substr(0, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string debris = game.file(c.path);
        if (c.folder) {
            stdfs::create_directories(debris + "/inner");
            testing::writeFile(debris + "/inner/file", "x");
        } else {
            stdfs::create_directories(stdfs::path(debris).parent_path());
            testing::writeFile(debris, "x");
        }
        const Finished updated = update();
        ASSERT_EQ(updated.exitCode, 0) << updated.output;
        EXPECT_FALSE(stdfs::exists(debris) && stdfs::is_directory(debris) == c.folder);
        expectFolder(snapshot(release.source()));
        // The next case finds the release to install again.
        stdfs::remove(game.file("data/new.bin"));
    }
}

// A file cannot be written while it is built (a full disk): the message names the file
// and the system's cause follows it; no game file changes, and with room again the next
// run applies the release.
TEST_F(UpdateFaults, BuildingWriteFailingNamesTheCause) {
    release.put("data/new.dat", randomBytes(200000, 22));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    const Files before = snapshot(game.str());
    const Finished failed = update({"ORV_FAIL_WRITE=data/new.dat.orvnew"});
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("orv-update: Nao foi possivel montar data/new.dat: No space left on device (28)\n"),
              std::string::npos)
        << failed.output;
    EXPECT_EQ(snapshot(game.str()), before);
    const Finished repaired = update();
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
    expectFolder(snapshot(release.source()));
}

// Every write to the staging folder fails: the download ends with its message and the
// system's cause, and no game file changes; with room again, the next run applies the
// release.
TEST_F(UpdateFaults, EveryStagingWriteFailing) {
    release.put("data/things/items.otb", randomBytes(900000, 20));
    release.put("data/new.dat", randomBytes(200000, 21));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    const Files before = snapshot(game.str());
    const std::string state = stateFile();
    const Finished failed = update({"ORV_FAIL_WRITE=launcher-data/tmp/"});
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("orv-update: Falha no download: nao foi possivel gravar em launcher-data/tmp: "
                                 "No space left on device (28)\n"),
              std::string::npos)
        << failed.output;
    EXPECT_EQ(snapshot(game.str()), before);
    EXPECT_EQ(stateFile(), state);
    const Finished repaired = update();
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
    expectFolder(snapshot(release.source()));
}

// Interrupted (Ctrl+C, the window closed) while the first of several files is built:
// the run ends with "Cancelado." before the next file, and no game file has changed.
TEST_F(UpdateFaults, CancelWhileFilesAreBuilt) {
    release.put("data/things/items.otb", randomBytes(900000, 30));
    release.put("init.lua", "print('orv 2')\n");
    release.put("modules/game/ui.otui", std::string(70000, 'v'));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    const Files before = snapshot(game.str());
    const std::string state = stateFile();
    // The paused build goes on once the flag is gone: the interrupt must have reached the
    // process's handler first, or a loaded machine lets the run finish before it.
    const Finished cancelled = update({"ORV_PAUSE_OPEN=data/things/items.otb.orvnew"}, [](pid_t pid) {
        ::kill(pid, SIGINT);
        waitUntilDelivered(pid, SIGINT);
    });
    EXPECT_EQ(cancelled.exitCode, 1) << cancelled.output;
    EXPECT_NE(cancelled.output.find("orv-update: Cancelado.\n"), std::string::npos) << cancelled.output;
    // The file being built when the cancel came is finished and waits under its staging name.
    Files after = snapshot(game.str());
    EXPECT_EQ(after.erase("data/things/items.otb.orvnew"), 1u);
    EXPECT_EQ(after, before);
    EXPECT_EQ(stateFile(), state);
    EXPECT_FALSE(stdfs::exists(game.file("modules/game/ui.otui.orvnew"))) << "a file after the cancel was built";
    const Finished completed = update();
    ASSERT_EQ(completed.exitCode, 0) << completed.output;
    expectFolder(snapshot(release.source()));
}

// A second run on the same folder while the first is building its files (a scheduled run
// beside another, orv-update beside the launcher): it says so at once and touches nothing,
// and the first run completes; with --wait it waits and then finds the folder current.
// A holder that is killed leaves the folder free to the next run.
TEST_F(UpdateFaults, SecondRunOnTheSameFolderIsRefusedOrWaits) {
    const std::vector<std::string> second = {"--url", nginx->baseUrl(), "--key", keyHex(release.key()), game.str()};
    const std::string busy = "orv-update: Outra atualizacao esta em andamento nesta pasta.\n";
    const std::string paused = "ORV_PAUSE_OPEN=data/things/items.otb.orvnew";
    std::uint32_t version = 1;
    auto publishChanged = [&] {
        release.put("data/things/items.otb", randomBytes(900000, 50 + version));
        release.put("init.lua", "print('orv " + std::to_string(version + 1) + "')\n");
        ASSERT_EQ(release.publish(++version).exitCode, 0);
    };

    publishChanged();
    testing::ProgramRun refused;
    Files during;
    Files afterRefusal;
    // One builder, after the download: while it waits, nothing of the first run moves.
    const Finished first = update({paused},
                                  [&](pid_t) {
                                      during = snapshot(game.str(), true);
                                      refused = testing::runProgram(ORV_UPDATE_EXE, second);
                                      afterRefusal = snapshot(game.str(), true);
                                  },
                                  {"--threads", "1"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.err, busy);
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(during.empty());
    EXPECT_EQ(afterRefusal, during);
    expectFolder(snapshot(release.source()));

    publishChanged();
    const std::string waitLog = logs.file("waiting.log");
    std::vector<std::string> waiting = second;
    waiting.insert(waiting.begin(), "--wait");
    pid_t waiter = -1;
    bool waitedWhileHeld = false;
    const Finished holder = update({paused}, [&](pid_t) {
        waiter = testing::startProgram(ORV_UPDATE_EXE, waiting, waitLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int status = 0;
        waitedWhileHeld = waiter > 0 && ::waitpid(waiter, &status, WNOHANG) == 0;
    });
    ASSERT_EQ(holder.exitCode, 0) << holder.output;
    ASSERT_GT(waiter, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(waitedWhileHeld) << readFile(waitLog);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(waitLog);
    EXPECT_EQ(readFile(waitLog), "up to date: version " + std::to_string(version) + "\n");
    expectFolder(snapshot(release.source()));

    publishChanged();
    testing::ProgramRun afterKill;
    const Finished killed = update({paused}, [&](pid_t pid) {
        ::kill(pid, SIGKILL);
        // Dead (its files closed), but left for update() to collect.
        siginfo_t ended{};
        ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
        afterKill = testing::runProgram(ORV_UPDATE_EXE, second);
    });
    EXPECT_TRUE(killed.killed);
    EXPECT_EQ(afterKill.status, 0) << afterKill.out << afterKill.err;
    EXPECT_NE(afterKill.out.find("updated to version " + std::to_string(version)), std::string::npos) << afterKill.out;
    expectFolder(snapshot(release.source()));
}

// One file-system call made to fail at each point of an update (the Nth call of the run,
// for every N until the run makes fewer): the run either succeeds, and the folder then
// is the release (or the summary names a file it could not delete), or it ends with a
// message; either way the next run leaves exactly the release. The Ns are dealt to three
// shards that run side by side (every third N each); an odd count keeps the sides
// alternating within a shard, so each N updates between the same two releases as in one
// long run: odd Ns to the first side, even Ns to the second.
class OneFailingCall : public UpdateFaults, public ::testing::WithParamInterface<int> {};

TEST_P(OneFailingCall, AnywhereIsReportedAndRepaired) {
    constexpr int shards = 3;
    const std::map<std::string, std::string> sides[2] = {
        {{"init.lua", "print('a')\n"},
         {"otclient_dx.exe", randomBytes(400000, 40)},
         {"data/things/items.otb", randomBytes(900000, 2)},
         {"data/old.dat", randomBytes(70000, 3)},
         {"data/pack", randomBytes(30000, 41)}},
        {{"init.lua", "print('b')\n"},
         {"otclient_dx.exe", randomBytes(400000, 42)},
         {"data/things/items.otb", randomBytes(900000, 2)},
         {"modules/new.lua", "new()\n"},
         {"data/pack/x.bin", randomBytes(50000, 43)}},
    };
    const std::string fired = logs.file("fired");
    std::uint32_t version = 1;
    const auto publishSide = [&](int side) {
        for (const auto& entry : stdfs::directory_iterator(release.source())) stdfs::remove_all(entry.path());
        for (const auto& [path, content] : sides[side]) release.put(path, content);
        ASSERT_EQ(release.publish(++version).exitCode, 0);
    };
    const int first = GetParam() + 1;
    if (first > 1) {
        // The folder starts where the N before this shard's first left it.
        ASSERT_NO_FATAL_FAILURE(publishSide((first - 2) % 2));
        const Finished primed = update();
        ASSERT_EQ(primed.exitCode, 0) << primed.output;
    }
    int failedRuns = 0;
    int tried = 0;
    for (int n = first; n <= 400; n += shards, ++tried) {
        ASSERT_NO_FATAL_FAILURE(publishSide((n - 1) % 2));
        stdfs::remove(fired);
        const Finished faulty = update({"ORV_FAIL_NTH=" + std::to_string(n), "ORV_FAULT_FIRED=" + fired});
        if (!stdfs::exists(fired)) {
            EXPECT_EQ(faulty.exitCode, 0) << faulty.output;
            std::printf("%d failing calls tried, %d of them failed the run; the run makes fewer than %d calls\n", tried,
                        failedRuns, n);
            return;
        }
        SCOPED_TRACE("call " + std::to_string(n) + " failed; the run said: " + faulty.output);
        if (faulty.exitCode == 0) {
            if (faulty.output.find("could not delete") == std::string::npos) expectFolder(snapshot(release.source()));
        } else {
            ++failedRuns;
            EXPECT_EQ(faulty.exitCode, 1);
            EXPECT_NE(faulty.output.find("orv-update: "), std::string::npos);
        }
        const Finished repaired = update();
        ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
        expectFolder(snapshot(release.source()));
        if (HasFailure()) return;
    }
    ADD_FAILURE() << "the run still had a call to fail past 400";
}

INSTANTIATE_TEST_SUITE_P(Shards, OneFailingCall, ::testing::Range(0, 3));

}  // namespace
}  // namespace orv
