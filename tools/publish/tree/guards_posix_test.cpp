// The operator's mistakes a release day meets: another key, a dry run, a build folder
// that lost most files, a file rewritten while read, a tight umask, a busy tree, an
// expiry dropped on the way.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "publish/platform/platform.h"
#include "publish/tree/history.h"
#include "publish/tree/pointer.h"
#include "publish/tree/prune.h"
#include "publish/tree/tree_reader.h"
#include "publish/test_cli.h"
#include "publish/test_fixture.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;

constexpr std::int64_t day0 = 1798761600;  // 2027-01-01 00:00 UTC

// Each test starts with two key files and four game files of 5000 bytes, and with no tree
// published yet.
class Guards : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        keyFile = dir.file("release.pem");
        otherKeyFile = dir.file("other.pem");
        ASSERT_EQ(run({"keygen", "--out", keyFile}).status, exitOk);
        ASSERT_EQ(run({"keygen", "--out", otherKeyFile}).status, exitOk);
        for (int i = 0; i < 4; ++i) put("f" + std::to_string(i) + ".bin", randomBytes(5000, i + 1));
    }

    // Runs a command with a fixed clock, so expiries and ages come out the same on each run.
    Outcome cli(std::vector<std::string> args, std::int64_t now = day0) {
        return run(args, [now] { return now; });
    }

    // Builds a complete release command; an empty key stands for keyFile. The extra arguments go
    // last, after the common ones.
    Outcome release(std::uint32_t version, std::vector<std::string> extra = {}, std::int64_t now = day0,
                    const std::string& key = "") {
        std::vector<std::string> args = {"release",
                                         "--key",
                                         key.empty() ? keyFile : key,
                                         "--game",
                                         game,
                                         "--version",
                                         std::to_string(version),
                                         "--out",
                                         tree,
                                         "--cdc",
                                         "1024,10,8192"};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args, now);
    }

    // Every file of the tree with its bytes, the lock file too.
    std::map<std::string, std::string> snapshot() const {
        // Two snapshots are equal only if no file or folder was added, removed or changed. A tree
        // that does not exist gives an empty map.
        std::map<std::string, std::string> files;
        if (!fs::exists(tree)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            files[fs::relative(entry.path(), tree).generic_string()] =
                entry.is_regular_file() ? readFile(entry.path().string()) : std::string("<folder>");
        }
        return files;
    }

    std::string keyFile;
    std::string otherKeyFile;
};

// Tries the four commands with the wrong key, then checks that the right key passes and that
// --new-key moves the tree to the other one.
TEST_F(Guards, AnotherKeyIsRefusedByEveryCommandUnlessNewKeySaysItIsMeant) {
    ASSERT_EQ(release(1).status, exitOk);
    // A second release gives the rollback an earlier target and leaves prune something to remove
    // with --keep 1.
    ASSERT_EQ(release(2).status, exitOk);
    const auto before = snapshot();
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The arguments are otherwise usable, so the key is what each command has to object to. The
    // minimum age of 0 stops prune from keeping release 1 for its age.
    const std::vector<Case> cases = {
        {"release", {"release", "--key", otherKeyFile, "--game", game, "--version", "3", "--out", tree}},
        {"rollback", {"rollback", "--tree", tree, "--key", otherKeyFile, "--to", "1"}},
        {"resign", {"resign", "--tree", tree, "--key", otherKeyFile, "--expires-in", "9"}},
        {"prune", {"prune", "--tree", tree, "--keep", "1", "--min-age", "0", "--key", otherKeyFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome refused = cli(c.args);
        EXPECT_EQ(refused.status, exitFailed) << refused.out;
        EXPECT_NE(refused.err.find("not signed with this key"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("already built into the launchers"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--new-key"), std::string::npos) << refused.err;
        EXPECT_EQ(snapshot(), before);
    }
    // The right key passes the guard; a meant change goes out, and says so.
    EXPECT_EQ(cli({"prune", "--tree", tree, "--keep", "5", "--key", keyFile}).status, exitOk);
    // With --new-key the refusal becomes a warning: the command succeeds and still mentions the
    // change on the error stream.
    Outcome rotated = cli({"resign", "--tree", tree, "--key", otherKeyFile, "--expires-in", "9", "--new-key"});
    EXPECT_EQ(rotated.status, exitOk) << rotated.err;
    EXPECT_NE(rotated.err.find("was not signed with this key"), std::string::npos) << rotated.err;
    // From then on the new key is the tree's key.
    EXPECT_EQ(release(3, {}, day0, keyFile).status, exitFailed);
    // The refused attempt with the old key did not use up version 3.
    EXPECT_EQ(release(3, {}, day0, otherKeyFile).status, exitOk);
}

TEST_F(Guards, DryRunWritesNothingAndSaysWhatWouldChange) {
    // A tree that does not exist yet is not even created.
    Outcome first = release(1, {"--dry-run"});
    EXPECT_EQ(first.status, exitOk) << first.err;
    EXPECT_NE(first.out.find("dry run, nothing written: would publish version 1"), std::string::npos) << first.out;
    EXPECT_FALSE(fs::exists(tree));

    ASSERT_EQ(release(1).status, exitOk);
    // Other bytes and another size for f0.bin, so that the second dry run has new objects to
    // count.
    put("f0.bin", randomBytes(7000, 77));
    const auto before = snapshot();
    Outcome dry = release(2, {"--dry-run"});
    EXPECT_EQ(dry.status, exitOk) << dry.err;
    EXPECT_NE(dry.out.find("would publish version 2"), std::string::npos) << dry.out;
    // New objects must be counted even though none is stored.
    EXPECT_EQ(dry.out.find("new objects: 0 "), std::string::npos) << dry.out;
    EXPECT_EQ(snapshot(), before);
    // Its refusals are the real run's.
    EXPECT_EQ(release(0, {"--dry-run"}).status, exitFailed);
}

// The partial copy of a build folder: a small share of the files or bytes, or one whole
// folder, gone from the published release.
TEST_F(Guards, AReleaseThatDropsASmallShareOrAWholeFolderNeedsAllowDrop) {
    // 42 files, 102 kB: 20 maps and 20 sprites of 1 kB, a note alone in its folder, and
    // one file of 60 kB.
    auto fill = [&] {
        // Starts from an empty folder, which also drops the files SetUp made. The same arguments
        // to randomBytes are used each time, so a refill restores the content of version 1.
        fs::remove_all(game);
        fs::create_directories(game);
        for (int i = 0; i < 20; ++i) {
            put("data/maps/m" + std::to_string(i) + ".bin", randomBytes(1000, i + 1));
            put("data/sprites/s" + std::to_string(i) + ".bin", randomBytes(1000, i + 50));
        }
        // These 7 bytes are the size that the whole-folder case expects in the refusal.
        put("notes/readme.txt", "read me");
        put("big.bin", randomBytes(60000, 9));
    };
    fill();
    ASSERT_EQ(release(1).status, exitOk);
    struct Case {
        const char* name;
        std::vector<std::string> removed;
        const char* named;  // the folder the refusal names first; empty: published
    };
    // One small file is 1 of 42 files and about 1% of the bytes, and passes. The big file is also
    // 1 of 42 but about 60% of the bytes. Three small files are about 7% of the files. The note is
    // a tiny share of both, yet its folder ends up empty.
    const std::vector<Case> cases = {
        {"one small file", {"data/maps/m0.bin"}, ""},
        {"the big file", {"big.bin"}, "(the top of the game folder): 1 file"},
        {"three small files", {"data/maps/m0.bin", "data/maps/m1.bin", "data/sprites/s0.bin"}, "data/maps/: 2 files"},
        {"a whole folder", {"notes/readme.txt"}, "notes/: 1 file, 7 bytes (the whole folder)"},
    };
    // Each case takes two versions, one for the drop and one for the refill: 2 and 3, then 4 and
    // 5, up to 8 and 9. The rename at the end is version 10.
    std::uint32_t version = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : c.removed) fs::remove(fs::path(game) / name);
        // Removing the note leaves an empty folder behind, so the folder is removed as well.
        if (std::string(c.name) == "a whole folder") fs::remove(fs::path(game) / "notes");
        // Kept to show that a refused release leaves the live pointer as it was.
        const std::string latest = readFile(treeFile("latest"));
        Outcome plain = release(version);
        if (*c.named) {
            EXPECT_EQ(plain.status, exitFailed);
            EXPECT_NE(plain.err.find("--allow-drop"), std::string::npos) << plain.err;
            EXPECT_NE(plain.err.find(c.named), std::string::npos) << plain.err;
            EXPECT_EQ(readFile(treeFile("latest")), latest);
            // The same version number is given again, which works because the refused attempt
            // published nothing.
            Outcome allowed = release(version, {"--allow-drop"});
            EXPECT_EQ(allowed.status, exitOk) << allowed.err;
            EXPECT_NE(allowed.err.find("files dropped"), std::string::npos) << allowed.err;
        } else {
            EXPECT_EQ(plain.status, exitOk) << plain.err;
        }
        ++version;
        // Back to the whole folder, so that each case is measured against it.
        fill();
        ASSERT_EQ(release(version++).status, exitOk);
    }
    // A rename in case only keeps the file: no drop.
    fs::rename(fs::path(game) / "big.bin", fs::path(game) / "BIG.BIN");
    fs::rename(fs::path(game) / "notes", fs::path(game) / "Notes");
    // No --allow-drop here: if names were compared by case, big.bin alone would count as dropping
    // most of the bytes.
    Outcome renamed = release(version);
    EXPECT_EQ(renamed.status, exitOk) << renamed.err;
}

// What a player's launcher starts comes from the run table: it carries over from the
// published release, and a release that would lose an entry, or names one the launcher
// never looks up, is refused with what to give.
TEST_F(Guards, TheRunAndLauncherTablesCarryOverAndAreNeverLostSilently) {
    put("bin/dx.exe", "dx");
    put("bin/gl.exe", "gl");
    put("Launcher.exe", "launcher");
    // Reads the manifest the way a reader of the tree finds it, through the current pointer. It
    // uses EXPECT because a fatal ASSERT needs a function returning void.
    auto served = [&] {
        bool present = false;
        Latest latest;
        std::string error;
        Manifest manifest;
        EXPECT_TRUE(readCurrentPointer(tree, present, latest, error) && present) << error;
        EXPECT_TRUE(loadTreeManifest(tree, latest.manifestDigest, latest.manifestSize, manifest, error)) << error;
        return manifest;
    };
    using Table = std::map<std::string, std::string>;
    ASSERT_EQ(release(1, {"--run", "dx=bin/dx.exe", "--run", "gl=bin/gl.exe", "--launcher", "Launcher.exe"}).status,
              exitOk);
    put("f0.bin", randomBytes(5000, 70));
    // Neither table is given this time, so both have to come from release 1.
    ASSERT_EQ(release(2).status, exitOk);
    EXPECT_EQ(served().run, (Table{{"dx", "bin/dx.exe"}, {"gl", "bin/gl.exe"}}));
    EXPECT_EQ(served().launcher, "Launcher.exe");

    // One entry given again: the other stays.
    put("bin/gl2.exe", "gl2");
    // bin/gl.exe stays in the folder, so nothing is dropped and no --allow-drop is needed.
    ASSERT_EQ(release(3, {"--run", "gl=bin/gl2.exe"}).status, exitOk);
    EXPECT_EQ(served().run, (Table{{"dx", "bin/dx.exe"}, {"gl", "bin/gl2.exe"}}));

    // The client moved: refused, with the way out.
    fs::rename(fs::path(game) / "bin/dx.exe", fs::path(game) / "bin/dx-new.exe");
    const std::string latest = readFile(treeFile("latest"));
    // The rename makes bin/dx.exe a dropped file. Allowing the drop leaves the run table as the
    // reason to refuse.
    Outcome moved = release(4, {"--allow-drop"});
    EXPECT_EQ(moved.status, exitFailed);
    EXPECT_NE(moved.err.find("version 3 starts \"bin/dx.exe\" as \"dx\""), std::string::npos) << moved.err;
    EXPECT_NE(moved.err.find("--run dx=PATH"), std::string::npos) << moved.err;
    EXPECT_NE(moved.err.find("--drop-run dx"), std::string::npos) << moved.err;
    EXPECT_EQ(readFile(treeFile("latest")), latest);
    // Naming the new path for dx is enough; gl still carries over from version 3.
    ASSERT_EQ(release(4, {"--allow-drop", "--run", "dx=bin/dx-new.exe"}).status, exitOk);
    EXPECT_EQ(served().run, (Table{{"dx", "bin/dx-new.exe"}, {"gl", "bin/gl2.exe"}}));

    // The same for the launcher; dropping is said, not implied.
    fs::remove(fs::path(game) / "Launcher.exe");
    // Allowing the file to go does not allow the launcher entry to go with it.
    Outcome gone = release(5, {"--allow-drop"});
    EXPECT_EQ(gone.status, exitFailed);
    EXPECT_NE(gone.err.find("--drop-launcher"), std::string::npos) << gone.err;
    // Both entries are dropped by name in one release, and dx, which is not named, stays.
    ASSERT_EQ(release(5, {"--allow-drop", "--drop-launcher", "--drop-run", "gl"}).status, exitOk);
    EXPECT_EQ(served().run, (Table{{"dx", "bin/dx-new.exe"}}));
    // A manifest without a launcher holds an empty string here.
    EXPECT_EQ(served().launcher, "");

    // A name the launcher never looks up.
    for (const char* given : {"DX=bin/dx-new.exe", "directx=bin/dx-new.exe"}) {
        SCOPED_TRACE(given);
        Outcome unknown = release(6, {"--run", given});
        EXPECT_EQ(unknown.status, exitUsage);
        EXPECT_NE(unknown.err.find("the launcher starts only \"dx\" (DirectX) and \"gl\" (OpenGL)"), std::string::npos)
            << unknown.err;
    }
    // DX differs from dx in case alone, so the message can suggest the right name.
    EXPECT_NE(release(6, {"--run", "DX=bin/dx-new.exe"}).err.find("did you mean --run dx="), std::string::npos);
}

// A digit too many freezes every player on that version: launchers never go back.
TEST_F(Guards, AVersionFarAboveTheNewestNeedsAllowJumpAndTheHighestIsRefused) {
    ASSERT_EQ(release(12).status, exitOk);
    const std::string latest = readFile(treeFile("latest"));
    // One digit too many: 120 where 13 was due. The message has to name the version that would
    // follow 12.
    Outcome typo = release(120);
    EXPECT_EQ(typo.status, exitFailed);
    EXPECT_NE(typo.err.find("Publish 13, or give --allow-jump"), std::string::npos) << typo.err;
    // Tried without and with --allow-jump, because the flag must not open the way to the highest
    // version.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--allow-jump"}}) {
        Outcome top = release(1000000000, extra);
        EXPECT_EQ(top.status, exitFailed);
        EXPECT_NE(top.err.find("no release could ever follow it"), std::string::npos) << top.err;
    }
    EXPECT_EQ(readFile(treeFile("latest")), latest);
    // The game folder has not changed since version 12, and publishing the same content under the
    // next number is accepted.
    EXPECT_EQ(release(13).status, exitOk);
    // Going from 13 to 20 skips six versions, which the flag permits.
    EXPECT_EQ(release(20, {"--allow-jump"}).status, exitOk);
    // A staged release is a step too: the next release follows it.
    put("f0.bin", randomBytes(5000, 90));
    EXPECT_EQ(release(21, {"--stage"}).status, exitOk);
    put("f1.bin", randomBytes(5000, 91));
    // This passes without --allow-jump while latest still serves 20, because 21 is staged.
    EXPECT_EQ(release(22).status, exitOk);
}

// Steps that change nothing a player has, or throw away what players preloaded, are
// refused unless named; a tree without its history is not pruned.
TEST_F(Guards, RestagingRollingBackToTheCurrentReleaseAndPruningWithoutHistoryNeedToBeMeant) {
    ASSERT_EQ(release(1).status, exitOk);
    put("f0.bin", randomBytes(5000, 80));
    // Staging writes the pointer "next" and leaves latest at version 1.
    ASSERT_EQ(release(2, {"--stage"}).status, exitOk);
    Outcome listed = cli({"list", "--tree", tree});
    EXPECT_NE(listed.out.find("next: version 2 staged, no expiry"), std::string::npos) << listed.out;

    // Kept to show that a refused staging does not touch the staged pointer.
    const std::string next = readFile(treeFile("next"));
    put("f1.bin", randomBytes(5000, 81));
    Outcome again = release(3, {"--stage"});
    EXPECT_EQ(again.status, exitFailed);
    EXPECT_NE(again.err.find("version 2 is staged already"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("--restage"), std::string::npos) << again.err;
    EXPECT_EQ(readFile(treeFile("next")), next);
    Outcome restaged = release(3, {"--stage", "--restage"});
    EXPECT_EQ(restaged.status, exitOk) << restaged.err;
    EXPECT_NE(restaged.err.find("staged version 2 was replaced"), std::string::npos) << restaged.err;
    // Promoting makes version 3 the live one, and the list then shows no staged release.
    ASSERT_EQ(cli({"promote", "--tree", tree, "--key", keyFile}).status, exitOk);
    EXPECT_EQ(cli({"list", "--tree", tree}).out.find("next:"), std::string::npos);

    // latest serves 3; a rollback to 3, and after one to 1 a rollback to 1 again.
    for (const char* to : {"3", "1"}) {
        SCOPED_TRACE(to);
        if (std::string(to) == "1") {
            ASSERT_EQ(cli({"rollback", "--tree", tree, "--key", keyFile, "--to", "1"}).status, exitOk);
        }
        const std::string latest = readFile(treeFile("latest"));
        Outcome same = cli({"rollback", "--tree", tree, "--key", keyFile, "--to", to});
        EXPECT_EQ(same.status, exitFailed);
        EXPECT_NE(same.err.find("is what latest serves already"), std::string::npos) << same.err;
        EXPECT_NE(same.err.find("--allow-current"), std::string::npos) << same.err;
        EXPECT_EQ(readFile(treeFile("latest")), latest);
    }
    // The flag turns the same refusal into a warning, and the rollback goes ahead.
    Outcome allowed = cli({"rollback", "--tree", tree, "--key", keyFile, "--to", "1", "--allow-current"});
    EXPECT_EQ(allowed.status, exitOk) << allowed.err;
    EXPECT_NE(allowed.err.find("warning: release 1 is what latest serves already"), std::string::npos) << allowed.err;

    // A tree rebuilt from a mirror: the served files, no releases/.
    fs::remove_all(treeFile("releases"));
    const auto before = snapshot();
    // These are the settings that keep the least, so the missing history is what has to stop the
    // prune.
    Outcome pruned = cli({"prune", "--tree", tree, "--keep", "1", "--min-age", "0"});
    EXPECT_EQ(pruned.status, exitFailed);
    EXPECT_NE(pruned.err.find("has no release history"), std::string::npos) << pruned.err;
    EXPECT_EQ(snapshot(), before);
}

// Rewrites a file from inside the progress hook, while the release is reading the folder, and
// expects an error that names the file.
TEST_F(Guards, AFileRewrittenWhileReadIsRefusedByName) {
    put("torn.bin", randomBytes(40000, 5));
    std::string error;
    ASSERT_TRUE(publish(1, error)) << error;
    const std::string latest = readFile(treeFile("latest"));
    // Other bytes than version 1 has, so the file is a changed one for the second release.
    put("torn.bin", randomBytes(40000, 6));
    const std::string path = game + "/torn.bin";
    ReleaseOptions o = options(2);
    // With one job the files are not read side by side, which makes the moment of the rewrite
    // predictable.
    o.jobs = 1;
    // The hook is called repeatedly, and the flag limits the rewrite to one time.
    bool rewritten = false;
    ReleaseHooks hooks;
    hooks.progress = [&](const ReleaseProgress& p) {
        // Half-way through the folder's bytes: the same size, other bytes, a later time.
        if (!rewritten && p.doneBytes > 0 && p.filesDone >= 4) {
            // The folder holds five files, f0.bin to f3.bin and torn.bin. The test relies on
            // torn.bin being the one still open once four are done.
            rewritten = true;
            // The length stays at 40000 bytes, so the size alone cannot give the change away.
            orv::testing::writeFile(path, randomBytes(40000, 7));
            // The time is moved on by two seconds, because a rewrite this quick could otherwise
            // keep the same timestamp on a coarse clock.
            fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
        }
    };
    ReleaseSummary summary;
    EXPECT_FALSE(publishRelease(o, key, summary, error, hooks));
    // Shows that the hook did its work, so the failure is not from some earlier step.
    EXPECT_TRUE(rewritten);
    EXPECT_NE(error.find("\"torn.bin\" changed while it was being published"), std::string::npos) << error;
    EXPECT_EQ(readFile(treeFile("latest")), latest);
}

TEST_F(Guards, TheTreeIsServableWhateverTheUmask) {
    // A umask of 077 takes all rights from group and others on new files. It applies to the whole
    // process, so it is put back right after the release, before an ASSERT could leave the test.
    const mode_t old = ::umask(077);
    const Outcome published = release(1);
    ::umask(old);
    ASSERT_EQ(published.status, exitOk) << published.err;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string relative = fs::relative(entry.path(), tree).generic_string();
        // The lock file and the release records are not served, so they may stay private. rfind
        // with position 0 tests for a prefix.
        if (relative == lockName || relative.rfind("releases", 0) == 0) continue;
        const auto perms = fs::status(entry.path()).permissions();
        SCOPED_TRACE(relative);
        EXPECT_NE(perms & fs::perms::others_read, fs::perms::none);
        // A folder also needs the execute right, or others cannot reach the files in it.
        if (entry.is_directory()) {
            EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
        }
    }
    // The iterator does not return the tree folder itself, so it is checked here.
    EXPECT_NE(fs::status(tree).permissions() & fs::perms::others_exec, fs::perms::none);
}

TEST_F(Guards, WaitHoldsOnUntilAnotherPublisherIsDone) {
    ASSERT_EQ(release(1).status, exitOk);
    put("f0.bin", randomBytes(5000, 50));
    // Held by a pointer so that the thread below can give the lock up by resetting it.
    auto other = std::make_unique<FileLock>();
    std::string error;
    ASSERT_TRUE(other->acquire(treeFile(lockName), error)) << error;
    // Without --wait a held lock fails the command, and the message names the flag.
    Outcome busy = release(2);
    EXPECT_EQ(busy.status, exitFailed);
    EXPECT_NE(busy.err.find("another orv-publish is working on this tree"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find("give --wait"), std::string::npos) << busy.err;

    std::thread holder([&] {
        // The delay gives the release below time to find the lock held and to say that it is
        // waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        other.reset();
    });
    Outcome waited = release(2, {"--wait"});
    // Joined before any check: destroying a thread that is still joinable ends the process.
    holder.join();
    EXPECT_EQ(waited.status, exitOk) << waited.err;
    EXPECT_NE(waited.err.find("waiting for it"), std::string::npos) << waited.err;
}

TEST_F(Guards, ADroppedOrShortenedExpiryIsSaid) {
    ASSERT_EQ(release(1, {"--expires-in", "30"}).status, exitOk);
    put("f0.bin", randomBytes(5000, 60));
    // No --expires-in is given, so the new pointer has no expiry while the old one had 30 days.
    Outcome dropped = release(2);
    EXPECT_EQ(dropped.status, exitOk) << dropped.err;
    // Its expiry lies ahead: it is not said to be past.
    EXPECT_NE(dropped.err.find("warning: the previous latest carried an expiry"), std::string::npos) << dropped.err;
    EXPECT_EQ(dropped.err.find("expired"), std::string::npos) << dropped.err;
    EXPECT_NE(dropped.err.find("never expires"), std::string::npos) << dropped.err;

    // Sets an expiry again, which the next call can then shorten.
    ASSERT_EQ(cli({"resign", "--tree", tree, "--key", keyFile, "--expires-in", "30"}).status, exitOk);
    // From 30 days down to 3 at the same clock: it is allowed, but the operator is told.
    Outcome shorter = cli({"resign", "--tree", tree, "--key", keyFile, "--expires-in", "3"});
    EXPECT_EQ(shorter.status, exitOk) << shorter.err;
    EXPECT_NE(shorter.err.find("earlier than the previous one"), std::string::npos) << shorter.err;
    // From 3 days back up to 30 extends the expiry, so no warning may appear.
    Outcome longer = cli({"resign", "--tree", tree, "--key", keyFile, "--expires-in", "30"});
    EXPECT_EQ(longer.err.find("warning"), std::string::npos) << longer.err;
}

TEST_F(Guards, ListMarksAnExpiredLatestAndVerifyWarnsDaysAhead) {
    ASSERT_EQ(release(1, {"--expires-in", "10"}).status, exitOk);
    EXPECT_NE(cli({"list", "--tree", tree}).out.find("latest: version 1, expires"), std::string::npos);
    // The pointer expires on day 10 and the clock says day 11.
    Outcome late = cli({"list", "--tree", tree}, day0 + 11 * secondsPerDay);
    EXPECT_NE(late.out.find("latest: version 1, EXPIRED"), std::string::npos) << late.out;

    SigningKey loaded;
    std::string error;
    ASSERT_TRUE(loaded.load(keyFile, error)) << error;
    // verify takes the public key as hex, so the key file is loaded here to get it.
    const std::vector<std::string> verify = {"verify", "--tree", tree, "--key-hex", loaded.publicHex()};
    struct Case {
        const char* warnDays;
        std::int64_t now;
        int status;
    };
    // The pointer expires on day 10. On day 0 ten days are left, which is enough for a warning of
    // 3 days but not for one of 11. On day 8 two days are left, fewer than 3. With 0 the check on
    // day 0 passes.
    for (const Case& c : std::vector<Case>{{"3", day0, exitOk},
                                           {"11", day0, exitFailed},
                                           {"3", day0 + 8 * secondsPerDay, exitFailed},
                                           {"0", day0, exitOk}}) {
        SCOPED_TRACE(std::string(c.warnDays) + " days at " + std::to_string(c.now));
        std::vector<std::string> args = verify;
        args.insert(args.end(), {"--warn-days", c.warnDays});
        Outcome outcome = cli(args, c.now);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        // A failing check has to name the command that renews the expiry.
        if (c.status == exitFailed) {
            EXPECT_NE(outcome.err.find("run orv-publish resign"), std::string::npos);
        }
    }
}

TEST_F(Guards, PruneKeepsWhatWasLiveWithinTheMinimumAgeAndNamesTheRollbackTargetsItRemoves) {
    // 1 live from day 0 to day 1, 2 from day 1 to day 10, 3 since day 10.
    ASSERT_EQ(release(1, {}, day0).status, exitOk);
    put("f0.bin", randomBytes(5000, 70));
    ASSERT_EQ(release(2, {}, day0 + 1 * secondsPerDay).status, exitOk);
    put("f1.bin", randomBytes(5000, 71));
    ASSERT_EQ(release(3, {}, day0 + 10 * secondsPerDay).status, exitOk);

    // On day 12 the default minimum age of 7 days reaches back to day 5. Release 2 was live until
    // day 10 and stays; release 1 was replaced on day 1 and goes. Release 3 is the one that --keep
    // 1 holds.
    Outcome pruned = cli({"prune", "--tree", tree, "--keep", "1"}, day0 + 12 * secondsPerDay);
    EXPECT_EQ(pruned.status, exitOk) << pruned.err;
    EXPECT_NE(pruned.out.find("kept releases: 2 3"), std::string::npos) << pruned.out;
    EXPECT_NE(pruned.out.find("kept for their age (live or staged within 7 days): 2"), std::string::npos) << pruned.out;
    // The newline in the pattern makes sure that no other version follows 1 in the list.
    EXPECT_NE(pruned.out.find("removed releases: 1\n"), std::string::npos) << pruned.out;
    EXPECT_NE(pruned.err.find("warning: releases 1 can no longer be rolled back to"), std::string::npos) << pruned.err;
    std::vector<PrunedEntry> log;
    std::string error;
    ASSERT_TRUE(loadPruneLog(tree, log, error)) << error;
    // An empty log would let the loop below pass without checking anything.
    ASSERT_FALSE(log.empty());
    for (const PrunedEntry& entry : log) {
        // The entries carry the time of the given clock, not that of the machine.
        EXPECT_EQ(entry.removed, day0 + 12 * secondsPerDay);
        EXPECT_FALSE(fs::exists(treeFile(entry.path))) << entry.path;
        // Only what is served: push deletes these at the mirrors.
        const bool served = entry.path.rfind("objects/", 0) == 0 || entry.path.rfind("manifests/", 0) == 0 ||
                            entry.path.rfind("sizes/", 0) == 0 || entry.path.rfind("deltas/", 0) == 0 ||
                            entry.path.rfind("packs/", 0) == 0;
        EXPECT_TRUE(served) << entry.path;
    }
    // Once 2 has been replaced for longer than the minimum age it goes too.
    Outcome later = cli({"prune", "--tree", tree, "--keep", "1"}, day0 + 18 * secondsPerDay);
    // On day 18 release 2 has been replaced for 8 days, one more than the minimum age.
    EXPECT_NE(later.out.find("removed releases: 2\n"), std::string::npos) << later.out;
    // A minimum age of 3651 days is turned down as a wrong argument, not as a prune that failed.
    EXPECT_EQ(cli({"prune", "--tree", tree, "--keep", "1", "--min-age", "3651"}).status, exitUsage);
}

}  // namespace
}  // namespace orv::publish::testing
