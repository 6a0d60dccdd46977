// Whole update runs in-process against a release on a local peer, with the fake disk
// installed: a call that fails at any step of Apply, a process stopped at any call and a
// power cut must never leave a torn file in place or a state whose stamps vouch for
// content the disk does not hold, and the next run completes the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/disk.h"
#include "base/fs.h"
#include "testing/fake_disk.h"
#include "testing/keys.h"
#include "testing/quick_retry.h"
#include "testing/routed_server.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/format/launcher_state.h"
#include "update/format/manifest.h"
#include "update/format/private_folder.h"
#include "update/format/run_records.h"
#include "update/local/staging_layout.h"
#include "update/run/stages.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::DiskCall;
using testing::DiskFault;
using testing::DiskOp;
using testing::FakeDisk;
using testing::ok;
using testing::randomBytes;

using Files = std::map<std::string, std::string>;  // path -> content

struct Release {
    std::uint32_t version = 0;
    Files files;
    Manifest manifest;
    std::string text;
    std::string latest;
    std::map<std::string, std::string> objects;  // object path -> zlib body
};

// Files cut into fixed pieces: the run does not care how the publisher cut them.
Release makeRelease(const testing::TestKeyPair& keys, std::uint32_t version, const Files& files) {
    Release release;
    release.version = version;
    release.files = files;
    release.manifest.version = version;
    for (const auto& [path, content] : files) {
        ManifestFile file{path, sha256Hex(content), content.size(), {}};
        for (std::size_t at = 0; at < content.size(); at += 3000) {
            const std::string piece = content.substr(at, 3000);
            ChunkRef chunk{sha256Hex(piece), piece.size()};
            release.objects["objects/" + chunk.digest.substr(0, 2) + "/" + chunk.digest] = testing::zlibCompress(piece);
            file.chunks.push_back(chunk);
        }
        release.manifest.files.push_back(file);
    }
    release.text = formatManifest(release.manifest);
    release.manifest.digest = sha256Hex(release.text);
    release.latest = testing::makeLatestDocument(keys, version, release.manifest.digest, release.text.size());
    return release;
}

// v2 changes two files, keeps one, adds two (one in a new folder) and drops one.
const Files gameV1 = {
    {"bin/client.exe", randomBytes(7000, 1)},
    {"data/a.pak", randomBytes(9000, 2)},
    {"data/b.pak", randomBytes(4000, 3)},
    {"init.lua", "print('orv')\n"},
    {"old.txt", "obsolete\n"},
};
const Files gameV2 = {
    {"bin/client.exe", randomBytes(7000, 1)}, {"data/a.pak", randomBytes(9000, 12)},
    {"data/b.pak", randomBytes(4000, 3)},     {"data/c.pak", randomBytes(5000, 14)},
    {"init.lua", "print('orv 2')\n"},         {"maps/world.otbm", randomBytes(6000, 15)},
};

// Every call of the operation on the path fails (the engine tries some of them twice).
DiskFault every(DiskOp op, const std::string& pattern, bool writesFail = false) {
    return DiskFault{op, pattern, 1, true, "Input/output error (5)", writesFail};
}

constexpr HttpTimings quick{2000, 2000, 1, 3000, 4096};

// A game folder below a temporary folder (so that a path leading out of it has somewhere
// to lead), the peer, and the fake disk the runs go through.
class Bench {
public:
    Bench() : keys(testing::generateTestKeyPair()), root(dir.str() + "/game") {
        stdfs::create_directories(root);
        options.updateUrl = server.url();
        options.publicKeys = {keys.publicKey};
        options.workerCount = 2;
        freshDisk();
    }

    // A disk with no history: everything on it counts as durable.
    FakeDisk& freshDisk() {
        disk.reset();
        disk.emplace(root);
        return *disk;
    }

    Release serve(std::uint32_t version, const Files& files) {
        Release release = makeRelease(keys, version, files);
        server.route("latest", ok(release.latest));
        server.route("manifests/" + release.manifest.digest, ok(testing::zlibCompress(release.text)));
        for (const auto& [path, body] : release.objects) server.route(path, ok(body));
        return release;
    }

    UpdateResult run() {
        ScopedDisk scope(*disk);
        Progress progress;
        return runUpdateWithTimings(options, progress, quick, testing::quickRetry());
    }

    // Installs the release and lets its files age: their stamps then prove their content
    // (a stamp as young as the state that records it proves nothing).
    Release install(std::uint32_t version, const Files& files) {
        Release release = serve(version, files);
        const UpdateResult result = run();
        EXPECT_TRUE(result.ok) << result.message;
        const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& [path, content] : files) stdfs::last_write_time(this->path(path), old);
        EXPECT_TRUE(run().upToDate);
        freshDisk();
        return release;
    }

    std::string path(const std::string& relative) const { return root + "/" + relative; }

    // The game folder's files, the private folder aside.
    Files gameFiles() const {
        Files files;
        for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = stdfs::relative(entry.path(), root).generic_string();
            if (relative.rfind("launcher-data/", 0) != 0) files[relative] = testing::readFile(entry.path().string());
        }
        return files;
    }

    // Read through a disk of its own, so the fake under test sees none of it.
    LauncherState state() const {
        FakeDisk view(root);
        ScopedDisk scope(view);
        return loadLauncherState();
    }

    // Staging files are looked for in the game folder and below it.
    bool anyStagingFile() const {
        for (const auto& entry : stdfs::recursive_directory_iterator(root))
            if (entry.path().generic_string().find(".orvnew") != std::string::npos) return true;
        return false;
    }

    testing::TempDir dir;
    testing::TestKeyPair keys;
    const std::string root;
    testing::RoutedServer server;
    Options options;
    std::optional<FakeDisk> disk;
};

// Every path holds the content of one release or the other (or none, where the older
// one had none or the newer one drops it): never a mix, never a torn file.
void expectNoTornFile(const Bench& bench, const Files& before, const Files& after) {
    for (const auto& [path, content] : bench.gameFiles()) {
        // Staging files are not in place; the next run builds them afresh.
        if (path.size() > 7 && path.compare(path.size() - 7, 7, ".orvnew") == 0) continue;
        auto old = before.find(path);
        auto now = after.find(path);
        const bool known =
            (old != before.end() && old->second == content) || (now != after.end() && now->second == content);
        EXPECT_TRUE(known) << path << " holds neither release's content (" << content.size() << " bytes)";
    }
    const Files files = bench.gameFiles();
    for (const auto& [path, content] : after) {
        if (before.count(path) && !files.count(path)) ADD_FAILURE() << path << " is gone";
    }
}

// A stamp that still matches its file and is older than the state must vouch for the file's content: later runs trust
// it without reading the file.
void expectStateMatchesDisk(const Bench& bench) {
    const LauncherState state = bench.state();
    FakeDisk view(bench.root);
    ScopedDisk scope(view);
    std::uint64_t stateSize = 0;
    std::int64_t stateWritten = 0;
    if (!statFile(dataPath("state.txt"), stateSize, stateWritten)) return;
    for (const auto& [path, stamp] : state.files) {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (!statFile(path, size, mtime) || size != stamp.size || mtime != stamp.mtime) continue;
        // Only a stamp older than the state proves anything (the check's rule for stamps
        // of the second the state was written in).
        if (stamp.mtime >= stateWritten) continue;
        EXPECT_EQ(sha256Hex(testing::readFile(bench.path(path))), stamp.digest)
            << path << ": the state's stamp matches a file with other content";
    }
}

// The folder is exactly the release, nothing of ours left over.
void expectCompleted(Bench& bench, const Release& release) {
    const UpdateResult result = bench.run();
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    EXPECT_EQ(bench.gameFiles(), release.files);
    EXPECT_FALSE(bench.anyStagingFile());
    expectStateMatchesDisk(bench);
    EXPECT_EQ(bench.state().appliedDigest, release.manifest.digest);
    EXPECT_TRUE(bench.run().upToDate);
}

bool isGameMove(const DiskCall& call) {
    return call.op == DiskOp::Move && call.to.rfind("launcher-data/", 0) != 0 &&
           call.to.find(".orv") == std::string::npos;
}

template <typename Pred>
std::ptrdiff_t firstIndex(const std::vector<DiskCall>& calls, Pred pred) {
    auto found = std::find_if(calls.begin(), calls.end(), pred);
    return found == calls.end() ? -1 : found - calls.begin();
}

template <typename Pred>
std::ptrdiff_t lastIndex(const std::vector<DiskCall>& calls, Pred pred) {
    for (std::size_t i = calls.size(); i-- > 0;)
        if (pred(calls[i])) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// ---------------------------------------------------------------------------------
// The order of the writes, and what a power cut after the commit may cost.

TEST(ApplyDisk, BuiltFilesAreFlushedBeforeTheMovesAndTheStateCommittedAfterThem) {
    Bench bench;
    bench.install(1, gameV1);
    const Release v2 = bench.serve(2, gameV2);
    const UpdateResult result = bench.run();
    ASSERT_TRUE(result.ok) << result.message;
    const std::vector<DiskCall> calls = bench.disk->calls();

    const auto firstMove = firstIndex(calls, isGameMove);
    const auto lastMove = lastIndex(calls, isGameMove);
    ASSERT_GE(firstMove, 0);
    const auto volumeFlush = lastIndex(calls, [&](const DiskCall& c) { return c.op == DiskOp::FlushStagingFiles; });
    EXPECT_GE(volumeFlush, 0) << "the built files never reach the disk as one";
    EXPECT_LT(volumeFlush, firstMove) << "a built file is moved into place before the flush of the built files";
    for (const auto& [path, content] : gameV2) {
        if (gameV1.count(path) && gameV1.at(path) == content) continue;
        const auto flushed = lastIndex(
            calls, [&](const DiskCall& c) { return c.op == DiskOp::FlushStagingFile && c.path == path + ".orvnew"; });
        EXPECT_GE(flushed, 0) << path << " was never flushed";
        EXPECT_LT(flushed, volumeFlush) << path;
    }
    const auto commit = firstIndex(calls, [](const DiskCall& c) {
        return c.op == DiskOp::Move && c.to == std::string("launcher-data/state.txt");
    });
    ASSERT_GE(commit, 0);
    EXPECT_GT(commit, lastMove) << "the state is committed before every file is in place";
    const auto movesFlushed = firstIndex(
        calls, [&](const DiskCall& c) { return c.op == DiskOp::FlushPendingMoves && &c - calls.data() > lastMove; });
    EXPECT_GT(movesFlushed, lastMove);
    EXPECT_LT(movesFlushed, commit) << "the moves reach the disk only with the state that names them";
}

TEST(ApplyDisk, PowerCutAfterTheCommitLosesNoFileTheStateVouchesFor) {
    Bench bench;
    bench.install(1, gameV1);
    const Release v2 = bench.serve(2, gameV2);
    const UpdateResult result = bench.run();
    ASSERT_TRUE(result.ok) << result.message;
    bench.disk->powerCut();

    const LauncherState state = bench.state();
    EXPECT_EQ(state.appliedDigest, v2.manifest.digest) << "the commit itself was lost";
    for (const auto& [path, content] : gameV2) {
        ASSERT_TRUE(state.files.count(path)) << path;
        EXPECT_EQ(sha256Hex(testing::readFile(bench.path(path))), sha256Hex(content))
            << path << " lost content that the committed state names";
    }
    expectStateMatchesDisk(bench);
}

// ---------------------------------------------------------------------------------
// A failing call at each step of Apply.

struct StepFault {
    const char* name;
    std::vector<DiskFault> faults;
    std::string message;  // the run's outcome ("" for a run that still succeeds)
    bool prefix = false;  // the message ends with the system's error text
};

void PrintTo(const StepFault& step, std::ostream* out) { *out << step.name; }

class ApplyStep : public ::testing::TestWithParam<StepFault> {};

const char* const stateFailure = "Arquivos atualizados, mas nao foi possivel gravar o estado do launcher.";

INSTANTIATE_TEST_SUITE_P(
    Faults, ApplyStep,
    ::testing::Values(
        StepFault{"applying_record",
                  {every(DiskOp::Open, "launcher-data/applying.part")},
                  "Nao foi possivel gravar o estado do launcher."},
        StepFault{"write_of_a_built_file",
                  {every(DiskOp::Open, "data/c.pak.orvnew", true)},
                  "Nao foi possivel montar data/c.pak"},
        StepFault{"flush_of_a_built_file",
                  {every(DiskOp::FlushStagingFile, "data/a.pak.orvnew")},
                  "Nao foi possivel montar data/a.pak"},
        StepFault{"first_move_into_place",
                  {every(DiskOp::Move, "data/a.pak")},
                  "Nao foi possivel substituir data/a.pak: ",
                  true},
        StepFault{
            "later_move_into_place", {every(DiskOp::Move, "init.lua")}, "Nao foi possivel substituir init.lua: ", true},
        StepFault{"move_into_a_new_folder",
                  {every(DiskOp::Move, "maps/world.otbm")},
                  "Nao foi possivel substituir maps/world.otbm: ",
                  true},
        StepFault{"delete_of_an_obsolete_file", {every(DiskOp::Delete, "old.txt")}, ""},
        StepFault{"stored_manifest", {every(DiskOp::Move, "launcher-data/manifest.txt")}, stateFailure},
        StepFault{"flush_of_the_state", {every(DiskOp::FlushFile, "launcher-data/state.txt.part")}, stateFailure},
        StepFault{"commit_of_the_state", {every(DiskOp::Move, "launcher-data/state.txt")}, stateFailure},
        StepFault{"undeleted_record",
                  {every(DiskOp::Delete, "old.txt"), every(DiskOp::Open, "launcher-data/undeleted.part")},
                  stateFailure}),
    [](const ::testing::TestParamInfo<StepFault>& info) { return std::string(info.param.name); });

TEST_P(ApplyStep, LeavesTheFolderAsBeforeOrForTheNextRunToComplete) {
    const StepFault& step = GetParam();
    Bench bench;
    bench.install(1, gameV1);
    const Release v2 = bench.serve(2, gameV2);
    for (const DiskFault& fault : step.faults) bench.disk->fail(fault);
    const UpdateResult result = bench.run();
    if (step.message.empty()) {
        EXPECT_TRUE(result.ok) << result.message;
    } else {
        EXPECT_FALSE(result.ok);
        if (step.prefix) {
            EXPECT_EQ(result.message.rfind(step.message, 0), 0u) << result.message;
            EXPECT_NE(result.message.find("Input/output error (5)"), std::string::npos) << result.message;
        } else {
            EXPECT_EQ(result.message, step.message) << result.detail;
        }
    }
    expectNoTornFile(bench, gameV1, gameV2);
    expectStateMatchesDisk(bench);
    bench.disk->powerCut();
    expectNoTornFile(bench, gameV1, gameV2);
    expectStateMatchesDisk(bench);
    bench.freshDisk();
    expectCompleted(bench, v2);
}

// A stopped process leaves what its last call left; with a power cut on top, what was
// not yet flushed goes too. Wherever that happens, the next run must finish the update.
TEST(ApplyDisk, ProcessStoppedAtAnyWriteOfTheRunThenPowerCut) {
    Bench bench;
    bench.options.workerCount = 1;
    bench.options.buildThreads = 1;  // the same calls in the same order on every run
    bench.install(1, gameV1);
    const std::string keep = bench.dir.str() + "/v1";
    stdfs::copy(bench.root, keep, stdfs::copy_options::recursive);
    const Release v2 = bench.serve(2, gameV2);
    ASSERT_TRUE(bench.run().ok);
    const std::vector<DiskCall> clean = bench.disk->calls();

    std::size_t stops = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const DiskCall& call = clean[i];
        const bool writes = call.op == DiskOp::Move || call.op == DiskOp::Delete || call.op == DiskOp::MakeDir ||
                            call.op == DiskOp::RemoveFolder || call.op == DiskOp::FlushFile ||
                            call.op == DiskOp::FlushStagingFile || call.op == DiskOp::FlushStagingFiles ||
                            call.op == DiskOp::FlushPendingMoves ||
                            (call.op == DiskOp::Open && call.to.find('w') != std::string::npos);
        if (!writes) continue;
        ++stops;
        SCOPED_TRACE("stopped at call " + std::to_string(i + 1) + ": " + testing::diskOpName(call.op) + " " +
                     call.path + (call.to.empty() ? "" : " -> " + call.to));
        stdfs::remove_all(bench.root);
        stdfs::copy(keep, bench.root, stdfs::copy_options::recursive);
        bench.freshDisk().dieAt(i + 1);
        bench.run();
        bench.disk->powerCut();
        expectNoTornFile(bench, gameV1, gameV2);
        expectStateMatchesDisk(bench);
        bench.freshDisk();
        expectCompleted(bench, v2);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(stops, 20u);
}

// ---------------------------------------------------------------------------------
// The check's rules that keep stamps honest and the player's files safe.

TEST(ApplyDisk, FullCheckReadsFilesWhoseStampsStillMatch) {
    Bench bench;
    bench.install(1, gameV1);
    const LauncherState state = bench.state();
    // Another program changed a file and left its size and time as they were, long after
    // the state was written: a stamp then proves nothing, only reading the file tells.
    const FileStamp stamp = state.files.at("data/a.pak");
    testing::writeFile(bench.path("data/a.pak"), randomBytes(9000, 99));
    bench.disk->reportTime("data/a.pak", stamp.mtime);
    bench.disk->reportTime("launcher-data/state.txt", stamp.mtime + 100);

    UpdateResult quickCheck = bench.run();
    ASSERT_TRUE(quickCheck.ok) << quickCheck.message;
    ASSERT_TRUE(quickCheck.upToDate) << "the quick check should trust the stamp (the fixture is wrong)";

    bench.options.fullCheck = true;
    const UpdateResult full = bench.run();
    ASSERT_TRUE(full.ok) << full.message;
    EXPECT_EQ(full.filesUpdated, 1u);
    EXPECT_EQ(testing::readFile(bench.path("data/a.pak")), gameV1.at("data/a.pak"));
}

// A file a stopped run put in place is removed by the next run whose release drops it,
// but only while it holds what that run put there: one the player wrote since, even of
// the same size, stays.
TEST(ApplyDisk, InterruptedRunsFileGoesOnlyWhileItHoldsThatRunsContent) {
    struct Row {
        const char* name;
        DiskFault stop;                   // where the run that adds "extra.dat" fails
        const std::string* playerWrites;  // then the player writes this there (nullptr: nothing)
        bool removed;
    };
    const std::string extra = randomBytes(5000, 40);
    const std::string players = randomBytes(5000, 41);
    const Row rows[] = {
        {"placed_then_commit_failed", every(DiskOp::Move, "launcher-data/manifest.txt"), nullptr, true},
        {"player_wrote_same_size", every(DiskOp::Move, "extra.dat"), &players, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench bench;
        bench.install(1, gameV1);
        Files withExtra = gameV1;
        withExtra["extra.dat"] = extra;
        bench.serve(2, withExtra);
        bench.disk->fail(row.stop);
        ASSERT_FALSE(bench.run().ok);
        if (row.playerWrites) testing::writeFile(bench.path("extra.dat"), *row.playerWrites);
        bench.serve(3, gameV1);
        bench.freshDisk();
        const UpdateResult result = bench.run();
        ASSERT_TRUE(result.ok) << result.message;
        if (row.removed) {
            EXPECT_FALSE(stdfs::exists(bench.path("extra.dat")));
        } else {
            ASSERT_TRUE(stdfs::exists(bench.path("extra.dat")));
            EXPECT_EQ(testing::readFile(bench.path("extra.dat")), players) << "the player's file was deleted";
        }
    }
}

// A player's file where a release puts a folder is not the run's to delete: the move
// reports it, and the file stays as it was.
TEST(ApplyDisk, PlayersFileWhereTheReleasePutsAFolderStays) {
    Bench bench;
    bench.install(1, gameV1);
    testing::writeFile(bench.path("maps"), "the player's notes\n");
    bench.serve(2, gameV2);
    const UpdateResult result = bench.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.rfind("Nao foi possivel substituir maps/world.otbm: ", 0), 0u) << result.message;
    ASSERT_TRUE(stdfs::is_regular_file(bench.path("maps")));
    EXPECT_EQ(testing::readFile(bench.path("maps")), "the player's notes\n");
    expectStateMatchesDisk(bench);
}

// A disk that fills during the download is named as full, with the room the rest of the
// run needs; a write that fails with room to spare keeps its own text. Once the fault is
// gone the next run completes from what was staged.
TEST(ApplyDisk, StagingWriteOnAFullDiskNamesTheRoomStillNeeded) {
    struct Row {
        std::uint64_t free;  // beyond the margin
        const char* message;
    };
    const Row rows[] = {
        {24 << 10, "Espaco em disco insuficiente: sao necessarios 64 MiB livres para atualizar."},
        {1 << 30, "Falha no download: nao foi possivel gravar em launcher-data/tmp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.free);
        Bench bench;
        bench.install(1, gameV1);
        const Release v2 = bench.serve(2, gameV2);
        bench.disk->setFreeBytes(freeSpaceMargin + row.free);
        bench.disk->fail(DiskFault{DiskOp::Open, "launcher-data/tmp/*", 2, true, "No space left on device (28)", true});
        const UpdateResult result = bench.run();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, row.message);
        EXPECT_EQ(result.detail, "No space left on device (28)");
        expectNoTornFile(bench, gameV1, gameV2);
        bench.freshDisk();
        expectCompleted(bench, v2);
    }
}

// The private records are ours, but a path in them that leads out of the game folder is
// never acted on, however the record came to name it.
TEST(ApplyDisk, RecordedPathsOutsideTheGameFolderAreNeverTouched) {
    struct Row {
        const char* name;
        const char* record;
        bool absolute;
    };
    const Row rows[] = {
        {"undeleted_parent", undeletedRecordName, false},
        {"undeleted_absolute", undeletedRecordName, true},
        {"applying_parent", applyingRecordName, false},
        {"applying_absolute", applyingRecordName, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench bench;
        bench.install(1, gameV1);
        const std::string victim = "obsolete\n";  // the content of a file the run would delete
        testing::writeFile(bench.dir.file("victim.txt"), victim);
        const std::string named = row.absolute ? bench.dir.str() + "/victim.txt" : "../victim.txt";
        std::string text;
        if (row.record == std::string(undeletedRecordName)) {
            text = formatUndeleted({named});
        } else {
            ApplyingRecord record;
            record.manifestDigests = {std::string(64, 'a')};
            record.files = {PlacedFile{named, victim.size(), sha256Hex(victim)}};
            text = formatApplyingRecord(record);
        }
        testing::writeFile(bench.path(std::string("launcher-data/") + row.record), text);
        const Release v2 = bench.serve(2, gameV2);
        const UpdateResult result = bench.run();
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_TRUE(stdfs::exists(bench.dir.file("victim.txt"))) << "a file outside the game folder was deleted";
        for (const DiskCall& call : bench.disk->calls()) {
            EXPECT_FALSE(call.op == DiskOp::Delete && call.path.find("victim") != std::string::npos)
                << "the run tried to delete " << call.path;
        }
        EXPECT_EQ(bench.gameFiles(), v2.files);
    }
}

}  // namespace
}  // namespace orv
