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
#include <string>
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

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::NginxOptions;
using testing::NginxServer;
using testing::PublishFixture;
using testing::randomBytes;
using testing::TempGameDir;

// The whole file in one read (the shared helper reads byte by byte, which is slow in
// the sanitizer build, and this test reads the game folder many times).
std::string readWhole(const std::string& path) {
    std::string content;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return content;
    std::error_code error;
    const std::uintmax_t size = stdfs::file_size(path, error);  // fails for a folder
    content.resize(error ? 0 : static_cast<std::size_t>(size));
    content.resize(std::fread(content.data(), 1, content.size(), file));
    std::fclose(file);
    return content;
}

std::string keyHex(const Ed25519PublicKey& key) { return hexEncode(key.bytes.data(), key.bytes.size()); }

// Text-like bytes that compress well but not to nothing, so their objects still take
// some transfer time.
std::string textLike(std::size_t size, unsigned seed) {
    static const char* const words[] = {"sprite", "item", "creature", "spell", "outfit", "mount", "tile",
                                        "house",  "npc",  "quest",    "door",  "depot",  "rune",  "potion"};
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
    std::size_t stagedChunks = 0;  // files in launcher-data/tmp
    std::size_t stagingFiles = 0;  // *.orvnew
    std::size_t partFiles = 0;     // *.part
    std::size_t gameFiles = 0;     // other files outside launcher-data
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

// Bytes of the source's files whose copy in the game folder is missing or different:
// what the next run must build.
std::uint64_t differingBytes(const std::string& source, const std::string& game) {
    std::uint64_t total = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        const stdfs::path copy = stdfs::path(game) / stdfs::relative(entry.path(), source);
        const std::string content = readWhole(entry.path().string());
        if (!stdfs::is_regular_file(copy) || readWhole(copy.string()) != content) total += content.size();
    }
    return total;
}

struct StagingLook {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

StagingLook stagingFiles(const std::string& folder) {
    StagingLook seen;
    std::error_code error;
    stdfs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (!endsWith(it->path().filename().string(), ".orvnew")) continue;
        std::error_code sizeError;
        const std::uintmax_t size = it->file_size(sizeError);
        ++seen.files;
        if (!sizeError) seen.bytes += size;
    }
    return seen;
}

// How far a run has got through building and replacing, in bytes on a scale from 0 to
// 2 R (R: the bytes of the files it rebuilds): while it builds, its staging files grow
// from 0 to R; while it replaces, they are renamed away, back to 0. A scale of work
// done rather than of time, so that kill points land inside this short phase on any
// machine.
//
// Staging files left by a killed run are removed by the next run before it downloads
// anything, so while such leftovers are there, they must vanish first.
class ApplyWatch {
public:
    ApplyWatch(const std::string& folder, std::uint64_t rebuildBytes)
        : folder_(folder), rebuild_(rebuildBytes), leftovers_(stagingFiles(folder).files > 0) {}

    // -1 before the run's first staging file.
    std::int64_t progress() {
        const StagingLook now = stagingFiles(folder_);
        if (leftovers_) {
            leftovers_ = now.files > 0;
            return -1;
        }
        if (!begun_ && now.files == 0) return -1;
        begun_ = true;
        // Building only adds staging files; fewer than before means replacing has begun.
        if (now.files < mostFiles_) replacing_ = true;
        mostFiles_ = std::max(mostFiles_, now.files);
        const std::uint64_t bytes = std::min(now.bytes, rebuild_);
        return static_cast<std::int64_t>(replacing_ ? 2 * rebuild_ - bytes : bytes);
    }

private:
    std::string folder_;
    std::uint64_t rebuild_;
    bool leftovers_;
    bool begun_ = false;
    bool replacing_ = false;
    std::size_t mostFiles_ = 0;
};

// When to kill: a delay after the start, but no later than the run's first staging file
// (a kill meant for the download); or at a point of building and replacing on the
// scale of ApplyWatch.
struct KillMoment {
    enum Trigger { AfterStart, InApply } trigger = AfterStart;
    int delayMs = 0;                 // AfterStart
    std::uint64_t atBytes = 0;       // InApply: 0 to 2 R
    std::uint64_t rebuildBytes = 0;  // InApply: R
};

struct RunOutcome {
    bool killed = false;    // SIGKILL hit the process while it ran
    int exitCode = -1;      // when it ended by itself
    double ms = 0;          // from the start to the kill or the end
    bool applying = false;  // the run had written its first staging file
    std::string output;     // what it printed
};

class UpdateProcess {
public:
    UpdateProcess(std::string gameFolder, std::string logFile)
        : game_(std::move(gameFolder)), log_(std::move(logFile)) {}

    // Starts orv-update against the server; kills it at the moment when one is given.
    RunOutcome run(const std::string& url, const std::string& key, const KillMoment* moment) {
        RunOutcome outcome;
        const auto start = Clock::now();
        const pid_t pid = testing::startProgram(ORV_UPDATE_EXE, {"--url", url, "--key", key, game_}, log_);
        if (pid < 0) {
            outcome.output = "cannot start " + std::string(ORV_UPDATE_EXE);
            return outcome;
        }

        // A hung update must not hang the test.
        const auto giveUp = start + std::chrono::seconds(120);
        Clock::time_point killAt = Clock::time_point::max();
        if (moment && moment->trigger == KillMoment::AfterStart)
            killAt = start + std::chrono::milliseconds(moment->delayMs);
        ApplyWatch apply(game_, moment ? moment->rebuildBytes : 0);
        int status = 0;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            auto now = Clock::now();
            if (moment) {
                const std::int64_t done = apply.progress();
                if (done >= 0) outcome.applying = true;
                if (done >= 0 && (moment->trigger == KillMoment::AfterStart ||
                                  static_cast<std::uint64_t>(done) >= moment->atBytes)) {
                    killAt = now;
                }
            }
            if (now >= killAt || now >= giveUp) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                outcome.killed = now < giveUp;
                if (!outcome.killed) outcome.output = "orv-update did not end within 120 s\n";
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        outcome.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
        // A process that ended by itself just before the signal counts as not killed.
        if (outcome.killed && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) outcome.killed = false;
        outcome.output += readWhole(log_);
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
        for (int i = 0; i < 4; ++i)
            release.put("data/sprites/pack" + std::to_string(i) + ".spr", randomBytes(2100000, 10 + i));
        release.put("data/maps/world.otbm", textLike(3000000, 20) + randomBytes(1000000, 21));
        for (int i = 0; i < 10; ++i)
            release.put("data/things/set" + std::to_string(i) + ".dat", randomBytes(250000 + 10000 * i, 30 + i));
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

    // A kill at a random point of building and replacing the files that still differ
    // from the source. When all are in place already (an earlier kill hit the end of
    // replacing), the next run has only its commit to make: a kill at a random early
    // moment of that run.
    KillMoment inApply() {
        KillMoment moment;
        moment.trigger = KillMoment::InApply;
        moment.rebuildBytes = differingBytes(release.source(), game.dir().str());
        if (moment.rebuildBytes == 0) return {KillMoment::AfterStart, uniform(0, 20)};
        moment.atBytes = std::uniform_int_distribution<std::uint64_t>(0, 2 * moment.rebuildBytes)(rng);
        return moment;
    }

    // Starts, kills, notes what the kill left; fails the test on a run that failed by itself.
    FolderLook killOnce(UpdateProcess& process, const NginxServer& server, KillMoment moment, int number) {
        RunOutcome outcome = process.run(server.baseUrl(), key, &moment);
        const FolderLook left = look(game.dir().str());
        char when[80];
        if (moment.trigger == KillMoment::AfterStart) {
            std::snprintf(when, sizeof when, "%4d ms after the start%s", moment.delayMs,
                          outcome.applying ? " (cut short: download done)" : "");
        } else {
            const double share = moment.rebuildBytes
                                     ? static_cast<double>(moment.atBytes) / static_cast<double>(moment.rebuildBytes)
                                     : 0;
            std::snprintf(when, sizeof when, "%s %3.0f%% of the files", share <= 1 ? "building" : "replacing",
                          100 * (share <= 1 ? share : share - 1));
        }
        std::printf(
            "kill %2d, %-40s: %-15s after %5.0f ms; left %3zu staged chunks, %2zu staging files, %2zu game files\n",
            number, when, outcome.killed ? "killed" : "ended by itself", outcome.ms, left.stagedChunks,
            left.stagingFiles, left.gameFiles);
        if (outcome.killed) {
            ++kills;
        } else {
            EXPECT_EQ(outcome.exitCode, 0) << "an interrupted update must not make the next one fail:\n"
                                           << outcome.output;
        }
        return left;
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
            if (entry.is_regular_file())
                expected[stdfs::relative(entry.path(), source).generic_string()] =
                    sha256Hex(readWhole(entry.path().string()));
        }
        std::map<std::string, std::string> actual;
        for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
            const std::string rel = stdfs::relative(entry.path(), folder).generic_string();
            if (entry.is_regular_file() && rel.rfind("launcher-data/", 0) != 0)
                actual[rel] = sha256Hex(readWhole(entry.path().string()));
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
    UpdateProcess process(game.dir().str(), logs.file("orv-update.log"));
    int number = 0;
    // Twelve moments in the throttled download (several seconds of it); later runs may
    // last longer, so that they get further than the chunks in flight, ...
    std::size_t fewestStaged = SIZE_MAX;
    for (int i = 0; i < 12; ++i) {
        FolderLook left =
            killOnce(process, *slowServer, {KillMoment::AfterStart, uniform(20, 400 + 150 * i)}, ++number);
        fewestStaged = std::min(fewestStaged, left.stagedChunks);
    }
    // ... then eight while the new files are built and moved into place.
    for (int i = 0; i < 8; ++i) killOnce(process, *fastServer, inApply(), ++number);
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
    std::string map = readWhole(release.source("data/maps/world.otbm"));
    map.insert(map.size() / 2, randomBytes(5000, 200));
    release.put("data/maps/world.otbm", map);
    release.put("data/sprites/pack2.spr", randomBytes(2100000, 201));
    for (int i = 0; i < 5; ++i)
        release.put("modules/m" + std::to_string(i) + "/script" + std::to_string(i) + ".lua", textLike(4000, 210 + i));
    release.put("data/sounds/theme.ogg", randomBytes(1500000, 220));
    release.put("modules/m9/new.lua", textLike(9000, 221));
    release.drop("data/things/set3.dat");
    release.drop("modules/m6/script6.lua");
    release.drop("modules/m7/script15.lua");
    ASSERT_EQ(release.publish(2).exitCode, 0);

    // One kill at a random moment of building and replacing: some new files may be in
    // place, others not, the dropped ones still there.
    killOnce(process, *slowServer, inApply(), 1);
    runToCompletion(process);
    expectExactly(release.source(), 2);
}

// Kills while a recompiled client comes as a delta against release 1: whatever a kill
// leaves (a staged delta object, chunks it rebuilt, nothing), the next runs finish the
// release exactly.
TEST_F(UpdateKill, KillsDuringADeltaUpdate) {
    UpdateProcess process(game.dir().str(), logs.file("orv-update.log"));
    runToCompletion(process);
    std::string client = readWhole(release.source("otclient_dx.exe"));
    for (std::size_t at = 500; at < client.size(); at += 1000) client[at] = static_cast<char>(client[at] + 1);
    release.put("otclient_dx.exe", client);
    release.put("data/sprites/pack2.spr", randomBytes(2100000, 301));  // no delta: new bytes
    ASSERT_EQ(release.publish(2).exitCode, 0);

    int stagedDeltas = 0;
    for (int i = 0; i < 6; ++i) {
        killOnce(process, *slowServer, {KillMoment::AfterStart, uniform(20, 300 + 200 * i)}, i + 1);
        std::error_code error;
        for (const auto& entry : stdfs::recursive_directory_iterator(game.dir().file("launcher-data/tmp"), error))
            stagedDeltas += endsWith(entry.path().filename().string(), ".delta");
    }
    runToCompletion(process);
    std::printf("%d kill(s) left a staged delta object\n", stagedDeltas);
    expectExactly(release.source(), 2);
}

// Kills while the client moves to another folder with a small change and comes as a
// delta against its old path, which the run deletes only after building: whatever a kill
// leaves (the old path there or gone, the new one there or not), the next runs finish the
// release exactly.
TEST_F(UpdateKill, KillsWhileAMovedFileComesAsADeltaAgainstItsOldPath) {
    UpdateProcess process(game.dir().str(), logs.file("orv-update.log"));
    runToCompletion(process);
    std::string client = readWhole(release.source("otclient_dx.exe"));
    for (std::size_t at = 500; at < client.size(); at += 1000) client[at] = static_cast<char>(client[at] + 1);
    release.drop("otclient_dx.exe");
    release.put("bin/otclient_dx.exe", client);
    ASSERT_EQ(release.publish(2).exitCode, 0);

    for (int i = 0; i < 3; ++i)
        killOnce(process, *slowServer, {KillMoment::AfterStart, uniform(20, 300 + 200 * i)}, i + 1);
    for (int i = 0; i < 3; ++i) killOnce(process, *fastServer, inApply(), i + 4);
    runToCompletion(process);
    expectExactly(release.source(), 2);
}

// An update killed while it builds a file that is new in its release, and the next
// start meets a release that no longer has that file: the half-built staging file
// belongs to neither the stored manifest nor the new one, and must still go.
TEST_F(UpdateKill, StagingFileOfAFileTheNextReleaseDropsIsRemoved) {
    UpdateProcess process(game.dir().str(), logs.file("orv-update.log"));
    runToCompletion(process);
    release.put("data/sounds/intro.ogg", randomBytes(8000000, 300));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    KillMoment atFirstStagingFile = inApply();
    atFirstStagingFile.atBytes = 0;
    killOnce(process, *fastServer, atFirstStagingFile, 1);
    ASSERT_TRUE(fileExists("data/sounds/intro.ogg.orvnew")) << "the kill came too late to leave the staging file";

    release.drop("data/sounds/intro.ogg");
    release.put("init.lua", "dofile('modules/client/init.lua')\n-- 3\n");
    ASSERT_EQ(release.publish(3).exitCode, 0);
    runToCompletion(process);
    expectExactly(release.source(), 3);
}

// Many updates that alternate between two releases, each killed at a random moment: at
// a random time after the start, or at a random point of building and replacing. The
// releases rename a file in case only, turn a file into a folder, and meet read-only
// game files. After
// every kill each game file holds one of the two releases' content for its path (or is
// the player's own file); after every third kill a run to completion leaves exactly the
// release, the player's files untouched. Bounded in time for the test run: it stops
// after 300 updates or about 75 seconds, whichever comes first. It runs with
// ORV_KILL_SOAK=1 only (scripts/test.sh runs it once, in the native build); the kill
// cases above run in every build, the sanitizer builds included.
class UpdateSoak : public ::testing::Test {
protected:
    using Contents = std::map<std::string, std::string>;

    void SetUp() override {
        const char* wanted = std::getenv("ORV_KILL_SOAK");
        if (!wanted || std::atoi(wanted) < 1) GTEST_SKIP() << "ORV_KILL_SOAK=1 runs the soak";
        const char* fixed = std::getenv("ORV_KILL_SEED");
        seed = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device()();
        std::printf("soak seed: %llu (ORV_KILL_SEED=%llu replays it)\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(seed));
        rng.seed(seed);
        RecordProperty("seed", std::to_string(seed));

        // Shared by both: a client, item definitions, scripts. Changed between them: a
        // sprite pack, a map with bytes inserted, half the scripts. Only in one of them:
        // a few modules each, so that an interrupted run of either leaves files the other
        // does not name, and a path that is a file in one and a folder in the other.
        for (Contents* release : {&releaseA, &releaseB}) {
            const unsigned side = release == &releaseA ? 0 : 1;
            (*release)["otclient_dx.exe"] = randomBytes(600000, 1);
            (*release)["data/things/items.otb"] = randomBytes(300000, 2);
            (*release)["data/sprites/pack.spr"] = randomBytes(1200000, 10 + side);
            std::string map = textLike(700000, 20);
            if (side) map.insert(350000, randomBytes(3000, 21));
            (*release)["data/maps/world.otbm"] = map;
            for (int i = 0; i < 16; ++i) {
                (*release)["modules/m" + std::to_string(i % 4) + "/script" + std::to_string(i) + ".lua"] =
                    textLike(2000 + 900 * i, 100 + i + (i % 2 ? 50 * side : 0));
            }
            for (int i = 0; i < 5; ++i) {
                const std::string name =
                    side ? "modules/extra/b" + std::to_string(i) + ".lua" : "data/old/a" + std::to_string(i) + ".dat";
                (*release)[name] = textLike(30000 + 7000 * i, 200 + 10 * side + i);
            }
            // One file named in other letter case in each: a case-only rename, both ways.
            (*release)[side ? "modules/Extra2/case.lua" : "modules/extra2/case.lua"] = textLike(5000, 400 + side);
            // A file in one release is a folder in the other.
            if (side) {
                (*release)["data/sounds/theme.ogg"] = randomBytes(250000, 300);
                (*release)["data/sounds/fx/hit.ogg"] = randomBytes(40000, 301);
            } else {
                (*release)["data/sounds"] = randomBytes(200000, 302);
            }
        }
        for (const Contents* release : {&releaseA, &releaseB}) {
            for (const auto& [path, content] : *release) allowed[path].insert(sha256Hex(content));
        }
        for (const auto& [path, content] : players) {
            stdfs::create_directories(stdfs::path(game.dir().file(path)).parent_path());
            testing::writeFile(game.dir().file(path), content);
            allowed[path].insert(sha256Hex(content));
        }
        publish(releaseA);
        server = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(server->started()) << server->failure();
        key = keyHex(release.key());
    }

    void publish(const Contents& contents) {
        // The source afresh: a path may be a file in one release and a folder in the other.
        for (const auto& entry : stdfs::directory_iterator(release.source())) stdfs::remove_all(entry.path());
        for (const auto& [path, content] : contents) release.put(path, content);
        ASSERT_EQ(release.publish(++version).exitCode, 0);
    }

    // Each game file holds what one of the releases has for its path, or the player's file.
    void expectNoStranger(int number) {
        const std::string folder = game.dir().str();
        std::error_code error;
        for (stdfs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file()) continue;
            const std::string rel = stdfs::relative(it->path(), folder).generic_string();
            if (rel.rfind("launcher-data/", 0) == 0 || endsWith(rel, ".orvnew")) continue;
            auto known = allowed.find(rel);
            ASSERT_TRUE(known != allowed.end()) << "after kill " << number << ": " << rel << " belongs to no release";
            EXPECT_TRUE(known->second.count(sha256Hex(readWhole(it->path().string()))))
                << "after kill " << number << ": " << rel << " holds content of no release";
        }
    }

    // Exactly the release's files and the player's, nothing half-done left behind.
    void expectRelease(const Contents& contents, int number) {
        const std::string folder = game.dir().str();
        const FolderLook left = look(folder);
        EXPECT_EQ(left.stagingFiles + left.partFiles + left.stagedChunks, 0u) << "after completion " << number;
        std::map<std::string, std::string> expected;
        for (const auto& [path, content] : contents) expected[path] = sha256Hex(content);
        for (const auto& [path, content] : players) expected[path] = sha256Hex(content);
        std::map<std::string, std::string> actual;
        for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
            const std::string rel = stdfs::relative(entry.path(), folder).generic_string();
            if (entry.is_regular_file() && rel.rfind("launcher-data/", 0) != 0)
                actual[rel] = sha256Hex(readWhole(entry.path().string()));
        }
        EXPECT_EQ(actual, expected) << "after completion " << number;
        EXPECT_EQ(loadLauncherState().appliedVersion, static_cast<std::int32_t>(version));
    }

    std::uint64_t seed = 0;
    std::mt19937_64 rng;
    Contents releaseA;
    Contents releaseB;
    const Contents players = {{"screenshots/shot 1.png", "a screenshot"},
                              {"config.otml", "volume = 3\n"},
                              {"modules/extra/mine.lua", "my own module\n"}};
    std::map<std::string, std::set<std::string>> allowed;
    PublishFixture release;
    std::uint32_t version = 0;
    std::unique_ptr<NginxServer> server;
    std::string key;
    TempGameDir game;
    testing::TempDir logs;
};

TEST_F(UpdateSoak, AlternatingReleasesKilledAtRandomMomentsAlwaysEndAsTheRelease) {
    UpdateProcess process(game.dir().str(), logs.file("orv-update.log"));
    RunOutcome installed = process.run(server->baseUrl(), key, nullptr);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    expectRelease(releaseA, 0);

    const auto start = Clock::now();
    double fullRunMs = installed.ms;
    int kills = 0;
    int completions = 0;
    int number = 0;
    for (; number < 300 && Clock::now() - start < std::chrono::seconds(75); ++number) {
        const Contents& target = number % 2 == 0 ? releaseB : releaseA;
        publish(target);
        if (HasFatalFailure()) return;
        KillMoment moment;
        if (number % 2 == 0) {
            moment = {KillMoment::AfterStart,
                      static_cast<int>(std::uniform_real_distribution<double>(0, 1.2 * fullRunMs)(rng))};
        } else {
            std::map<std::string, std::string> wanted(target.begin(), target.end());
            std::uint64_t differing = 0;
            for (const auto& [path, content] : target) {
                if (readWhole(game.dir().file(path)) != content) differing += content.size();
            }
            moment.trigger = KillMoment::InApply;
            moment.rebuildBytes = differing;
            moment.atBytes = std::uniform_int_distribution<std::uint64_t>(0, 2 * differing)(rng);
        }
        RunOutcome outcome = process.run(server->baseUrl(), key, &moment);
        const FolderLook left = look(game.dir().str());
        std::printf(
            "update %3d to version %3u: %-15s after %5.0f ms%s; left %2zu staged chunks, %2zu staging files, %2zu game "
            "files\n",
            number, version, outcome.killed ? "killed" : "ended by itself", outcome.ms,
            outcome.applying ? " (applying)" : "", left.stagedChunks, left.stagingFiles, left.gameFiles);
        if (outcome.killed) {
            ++kills;
        } else {
            ASSERT_EQ(outcome.exitCode, 0) << "update " << number << " failed by itself:\n" << outcome.output;
        }
        expectNoStranger(number);
        if (HasFailure()) return;
        if (number % 3 == 2) {
            RunOutcome completed = process.run(server->baseUrl(), key, nullptr);
            ASSERT_EQ(completed.exitCode, 0) << completed.output;
            std::printf("completion to version %3u: %s", version, completed.output.c_str());
            fullRunMs = completed.ms;
            ++completions;
            expectRelease(target, number);
            if (HasFailure()) return;
            // Read-only game files: one the next release replaces, one it may drop.
            for (const char* path : {"data/sprites/pack.spr", "data/old/a0.dat"}) {
                if (stdfs::exists(game.dir().file(path))) {
                    stdfs::permissions(game.dir().file(path),
                                       stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read);
                }
            }
        }
    }
    std::printf("%d updates, %d killed while running, %d completion checks, in %.0f s\n", number, kills, completions,
                std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_GT(kills, number / 4) << "too few kills hit a running update";
}

}  // namespace
}  // namespace orv
