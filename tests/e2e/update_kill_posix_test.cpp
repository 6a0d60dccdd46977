// The real orv-update killed with SIGKILL at random moments of an update, each kill
// followed by the next start, then a run to completion: the game folder must end up
// exactly as the release describes it, with nothing half-done left anywhere.
//
// The moments come from a seeded generator; the seed is printed, and ORV_KILL_SEED=N
// replays a run's choices (the timing of the machine still varies).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "publish_fixture.h"
#include "testing/nginx.h"
#include "update/digest.h"
#include "update/fs.h"
#include "update/launcher_state.h"
#include "update/manifest.h"
#include "update/private_files.h"

extern char** environ;

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::NginxServer;
using testing::NginxOptions;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::TempGameDir;

std::string keyHex(const Ed25519PublicKey& key) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : key.bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Text-like bytes that compress well but not to nothing, so their objects still take
// some transfer time.
std::string textLike(std::size_t size, unsigned seed) {
    static const char* const words[] = {"sprite", "item", "creature", "spell", "outfit", "mount", "tile",
                                        "house",  "npc",  "quest",    "door",  "depot",  "rune", "potion"};
    std::mt19937 rng(seed);
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        text += words[rng() % 14];
        text += ' ';
        text += std::to_string(rng() % 100000);
        text += (rng() % 6 == 0) ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

// What a kill left behind, seen from outside.
struct FolderLook {
    std::size_t stagedChunks = 0;   // files in launcher-data/tmp
    std::size_t stagingFiles = 0;   // *.orvnew
    std::size_t partFiles = 0;      // *.part
    std::size_t gameFiles = 0;      // other files outside launcher-data
};

bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Walks a folder that another process is changing: entries may vanish under the walk.
FolderLook look(const std::string& folder) {
    FolderLook seen;
    std::error_code error;
    stdfs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string rel = stdfs::relative(it->path(), folder, typeError).generic_string();
        const std::string name = it->path().filename().string();
        if (endsWith(name, ".orvnew")) {
            ++seen.stagingFiles;
        } else if (endsWith(name, ".part")) {
            ++seen.partFiles;
        } else if (rel.rfind("launcher-data/tmp/", 0) == 0) {
            ++seen.stagedChunks;
        } else if (rel.rfind("launcher-data/", 0) != 0) {
            ++seen.gameFiles;
        }
    }
    return seen;
}

bool anyStagingFile(const std::string& folder) {
    std::error_code error;
    stdfs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (endsWith(it->path().filename().string(), ".orvnew")) return true;
    }
    return false;
}

// Bytes of the game files below a folder (launcher-data and staging files aside).
std::uint64_t folderBytes(const std::string& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    stdfs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code fileError;
        const std::string rel = stdfs::relative(it->path(), folder, fileError).generic_string();
        if (!it->is_regular_file(fileError) || rel.rfind("launcher-data/", 0) == 0 || endsWith(rel, ".orvnew")) continue;
        total += it->file_size(fileError);
    }
    return total;
}

// Notices the first staging file that a run writes itself. Staging files left by a
// killed run are removed by the next run before it downloads anything, so while such
// leftovers are there, they must vanish first.
class StagingWatch {
public:
    explicit StagingWatch(const std::string& folder) : folder_(folder), leftovers_(anyStagingFile(folder)) {}
    bool seen() {
        const bool any = anyStagingFile(folder_);
        if (leftovers_) {
            leftovers_ = any;
            return false;
        }
        return any;
    }

private:
    std::string folder_;
    bool leftovers_;
};

// When to kill: a delay after the start, but no later than the run's first staging file
// (a kill meant for the download); or a delay after that first staging file (the download
// is over and the new files are being built or moved into place).
struct KillMoment {
    enum Trigger { AfterStart, AfterStaging } trigger = AfterStart;
    int delayMs = 0;
};

struct RunOutcome {
    bool killed = false;    // SIGKILL hit the process while it ran
    int exitCode = -1;      // when it ended by itself
    double ms = 0;          // from the start to the kill or the end
    double stagingMs = -1;  // from the start to the run's first staging file, if watched and seen
    std::string output;     // what it printed
};

class UpdateProcess {
public:
    UpdateProcess(std::string gameFolder, std::string logFile) : game_(std::move(gameFolder)), log_(std::move(logFile)) {}

    // Starts orv-update against the server; kills it at the moment when one is given.
    RunOutcome run(const std::string& url, const std::string& key, const KillMoment* moment) {
        RunOutcome outcome;
        std::vector<std::string> args = {ORV_UPDATE_EXE, "--url", url, "--key", key, game_};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const auto start = Clock::now();
        const int spawned = posix_spawn(&pid, ORV_UPDATE_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            outcome.output = "cannot start " + std::string(ORV_UPDATE_EXE);
            return outcome;
        }

        // A hung update must not hang the test.
        const auto giveUp = start + std::chrono::seconds(120);
        Clock::time_point killAt = Clock::time_point::max();
        if (moment && moment->trigger == KillMoment::AfterStart) killAt = start + std::chrono::milliseconds(moment->delayMs);
        StagingWatch staging(game_);
        int status = 0;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            const auto now = Clock::now();
            if (outcome.stagingMs < 0 && staging.seen()) {
                outcome.stagingMs = std::chrono::duration<double, std::milli>(now - start).count();
                if (moment && moment->trigger == KillMoment::AfterStaging) {
                    killAt = now + std::chrono::milliseconds(moment->delayMs);
                } else if (moment) {
                    killAt = std::min(killAt, now);
                }
            }
            if (now >= killAt || now >= giveUp) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                outcome.killed = now < giveUp;
                if (!outcome.killed) outcome.output = "orv-update did not end within 120 s\n";
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        outcome.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
        // A process that ended by itself just before the signal counts as not killed.
        if (outcome.killed && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) outcome.killed = false;
        outcome.output += readFile(log_);
        return outcome;
    }

private:
    std::string game_;
    std::string log_;
};

class UpdateKill : public ::testing::Test {
protected:
    void SetUp() override {
        const char* fixed = std::getenv("ORV_KILL_SEED");
        seed = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device()();
        std::printf("kill test seed: %llu (ORV_KILL_SEED=%llu replays it)\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(seed));
        rng.seed(seed);
        RecordProperty("seed", std::to_string(seed));

        // About 23 MB in 50 files: two client executables, sprite packs, a map, item
        // definitions and many small scripts; most of it does not compress.
        release.put("init.lua", "dofile('modules/client/init.lua')\n");
        release.put("otclient_dx.exe", randomBytes(3000000, 1));
        release.put("otclient_gl.exe", randomBytes(2800000, 2));
        for (int i = 0; i < 4; ++i) release.put("data/sprites/pack" + std::to_string(i) + ".spr", randomBytes(2100000, 10 + i));
        release.put("data/maps/world.otbm", textLike(3000000, 20) + randomBytes(1000000, 21));
        for (int i = 0; i < 10; ++i) release.put("data/things/set" + std::to_string(i) + ".dat", randomBytes(250000 + 10000 * i, 30 + i));
        for (int i = 0; i < 31; ++i) {
            release.put("modules/m" + std::to_string(i % 8) + "/script" + std::to_string(i) + ".lua",
                        textLike(1000 + 1300 * i, 100 + i));
        }
        release.put("data/empty.dat", "");
        ASSERT_EQ(release.publish(1).exitCode, 0);

        // The same tree twice: rate-limited, so that an update takes seconds and a random
        // moment falls inside its download; and unlimited, for kills aimed at building and
        // replacing, whose re-downloads would otherwise make the test slow.
        NginxOptions slow;
        // nginx lets the first second's worth of each response through at once, so the
        // limit must stay below the typical chunk object for the throttle to bite.
        slow.limitRate = "384k";
        slowServer = std::make_unique<NginxServer>(release.tree(), slow);
        fastServer = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(slowServer->started()) << slowServer->failure();
        ASSERT_TRUE(fastServer->started()) << fastServer->failure();
        key = keyHex(release.key());
    }

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

    // Starts, kills, notes what the kill left; fails the test on a run that failed by itself.
    FolderLook killOnce(UpdateProcess& process, const NginxServer& server, KillMoment moment, int number) {
        RunOutcome outcome = process.run(server.baseUrl(), key, &moment);
        const FolderLook left = look(game.dir().str());
        const bool early = moment.trigger == KillMoment::AfterStart && outcome.stagingMs >= 0;
        std::printf("kill %2d: %-13s +%4d ms -> %s at %6.0f ms%s; %zu staged chunks, %zu staging files, %zu game files\n",
                    number, moment.trigger == KillMoment::AfterStart ? "after start" : "after staging",
                    moment.delayMs, outcome.killed ? "killed" : "ended by itself", outcome.ms,
                    early ? " (first staging file)" : "", left.stagedChunks, left.stagingFiles, left.gameFiles);
        if (outcome.killed) {
            ++kills;
        } else {
            EXPECT_EQ(outcome.exitCode, 0) << "an interrupted update must not make the next one fail:\n"
                                           << outcome.output;
        }
        return left;
    }

    // How long building and replacing take here, from the first staging file to the end,
    // measured on a twin of the game folder, so that kill moments fall inside that span.
    int applyMs(const std::string& twinFolder) {
        UpdateProcess twin(twinFolder, logs.file("twin.log"));
        RunOutcome outcome = twin.run(fastServer->baseUrl(), key, nullptr);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_GE(outcome.stagingMs, 0) << "the twin run wrote no staging file";
        const int span = static_cast<int>(outcome.ms - outcome.stagingMs);
        std::printf("building and replacing take about %d ms here\n", span);
        return span > 1 ? span : 1;
    }

    void runToCompletion(UpdateProcess& process) {
        RunOutcome outcome = process.run(fastServer->baseUrl(), key, nullptr);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        std::printf("completion run: %s", outcome.output.c_str());
    }

    // The folder holds exactly the release's files, verified against the stored manifest
    // and the source, the state matches the disk, and nothing half-done is left.
    void expectExactly(const std::string& source, std::int32_t version) {
        const std::string folder = game.dir().str();
        const FolderLook left = look(folder);
        EXPECT_EQ(left.stagingFiles, 0u) << "a .orvnew file was left in the game folder";
        EXPECT_EQ(left.partFiles, 0u) << "a .part file was left in the game folder";
        EXPECT_EQ(left.stagedChunks, 0u) << "launcher-data/tmp is not empty";

        std::map<std::string, std::string> expected;
        for (const auto& entry : stdfs::recursive_directory_iterator(source)) {
            if (entry.is_regular_file()) expected[stdfs::relative(entry.path(), source).generic_string()] = sha256Hex(readFile(entry.path().string()));
        }
        std::map<std::string, std::string> actual;
        for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
            const std::string rel = stdfs::relative(entry.path(), folder).generic_string();
            if (entry.is_regular_file() && rel.rfind("launcher-data/", 0) != 0) actual[rel] = sha256Hex(readFile(entry.path().string()));
        }
        EXPECT_EQ(actual, expected);

        Manifest manifest;
        ASSERT_TRUE(loadStoredManifest(manifest));
        EXPECT_EQ(manifest.version, static_cast<std::uint32_t>(version));
        EXPECT_EQ(manifest.files.size(), expected.size());
        for (const auto& file : manifest.files) EXPECT_EQ(actual[file.path], file.digest) << file.path;

        const LauncherState state = loadLauncherState();
        EXPECT_EQ(state.appliedVersion, version);
        EXPECT_EQ(state.appliedDigest, manifest.digest);
        EXPECT_EQ(state.files.size(), manifest.files.size());
        for (const auto& [path, stamp] : state.files) {
            std::uint64_t size = 0;
            std::int64_t mtime = 0;
            ASSERT_TRUE(statFile(path, size, mtime)) << path;
            EXPECT_EQ(stamp.size, size) << path;
            EXPECT_EQ(stamp.mtime, mtime) << path;
            EXPECT_EQ(stamp.digest, actual[path]) << path;
        }
    }

    std::uint64_t seed = 0;
    std::mt19937_64 rng;
    PublishFixture release;
    std::unique_ptr<NginxServer> slowServer;
    std::unique_ptr<NginxServer> fastServer;
    std::string key;
    TempGameDir game;
    testing::TempDir logs;
    int kills = 0;
};

TEST_F(UpdateKill, TwentyKillsDuringAFirstInstallThenACompleteRun) {
    stdfs::create_directory(logs.file("twin"));
    const int applySpan = applyMs(logs.file("twin"));
    UpdateProcess process(game.dir().str(), logs.file("orv-update.log"));
    int number = 0;
    // Twelve moments in the throttled download (several seconds of it); later runs may
    // last longer, so that they get further than the chunks in flight, ...
    std::size_t fewestStaged = SIZE_MAX;
    for (int i = 0; i < 12; ++i) {
        FolderLook left = killOnce(process, *slowServer, {KillMoment::AfterStart, uniform(20, 400 + 150 * i)}, ++number);
        fewestStaged = std::min(fewestStaged, left.stagedChunks);
    }
    // ... then eight while the new files are built and moved into place. Files already in
    // place are not built again, so the span left shrinks with them.
    const std::uint64_t releaseBytes = folderBytes(release.source());
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t left = releaseBytes - folderBytes(game.dir().str());
        const int span = static_cast<int>(static_cast<double>(applySpan) * static_cast<double>(left) / static_cast<double>(releaseBytes));
        killOnce(process, *fastServer, {KillMoment::AfterStaging, uniform(0, span)}, ++number);
    }
    runToCompletion(process);
    std::printf("%d of 20 kills hit a running update\n", kills);
    expectExactly(release.source(), 1);

    // The throttle must have made the kills interrupt the download itself.
    Manifest manifest;
    ASSERT_TRUE(loadStoredManifest(manifest));
    std::set<std::string> distinct;
    for (const auto& file : manifest.files) {
        for (const auto& chunk : file.chunks) distinct.insert(chunk.digest);
    }
    EXPECT_LT(fewestStaged, distinct.size()) << "no kill fell inside the download";
}

TEST_F(UpdateKill, KillDuringAnUpdateToTheNextRelease) {
    UpdateProcess process(game.dir().str(), logs.file("orv-update.log"));
    runToCompletion(process);

    // Version 2: a map with bytes inserted in its middle, a sprite pack and some scripts
    // rewritten, new files, dropped files.
    std::string map = readFile(release.source("data/maps/world.otbm"));
    map.insert(map.size() / 2, randomBytes(5000, 200));
    release.put("data/maps/world.otbm", map);
    release.put("data/sprites/pack2.spr", randomBytes(2100000, 201));
    for (int i = 0; i < 5; ++i) release.put("modules/m" + std::to_string(i) + "/script" + std::to_string(i) + ".lua", textLike(4000, 210 + i));
    release.put("data/sounds/theme.ogg", randomBytes(1500000, 220));
    release.put("modules/m9/new.lua", textLike(9000, 221));
    release.drop("data/things/set3.dat");
    release.drop("modules/m6/script6.lua");
    release.drop("modules/m7/script15.lua");
    ASSERT_EQ(release.publish(2).exitCode, 0);

    // One kill at a random moment of building and replacing: some new files may be in
    // place, others not, the dropped ones still there.
    stdfs::copy(game.dir().path(), logs.file("twin"), stdfs::copy_options::recursive);
    const int applySpan = applyMs(logs.file("twin"));
    killOnce(process, *slowServer, {KillMoment::AfterStaging, uniform(0, applySpan)}, 1);
    runToCompletion(process);
    expectExactly(release.source(), 2);
    EXPECT_FALSE(fileExists("data/things/set3.dat"));
}

}  // namespace
}  // namespace orv
