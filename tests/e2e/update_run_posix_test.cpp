// The whole update run against nginx serving trees made by orv-publish.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <set>
#include <unordered_set>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include "publish_fixture.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "testing/nginx.h"
#include "testing/own_image.h"
#include "update/run/job.h"
#include "update/format/launcher_state.h"
#include "update/format/manifest.h"
#include "update/local/staging_layout.h"
#include "update/run/stages.h"
#include "testing/quick_retry.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::NginxServer;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::TempGameDir;

// Every file below a folder (relative "/" paths) with its content, launcher-data aside.
std::map<std::string, std::string> snapshot(const std::string& folder, bool withPrivate = false) {
    std::map<std::string, std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = stdfs::relative(entry.path(), folder).generic_string();
        if (!withPrivate && rel.rfind("launcher-data/", 0) == 0) continue;
        files[rel] = readFile(entry.path().string());
    }
    return files;
}

std::map<std::string, std::string> lowerPaths(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> lowered;
    for (const auto& [path, content] : files) lowered[lowerAscii(path)] = content;
    return lowered;
}

std::vector<std::string> requested(const NginxServer& nginx, std::size_t from, std::size_t atLeast = 0) {
    std::vector<std::string> uris;
    auto log = nginx.accessLog(atLeast);
    for (std::size_t i = from; i < log.size(); ++i) uris.push_back(log[i].uri);
    return uris;
}

std::size_t countPrefix(const std::vector<std::string>& uris, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(uris.begin(), uris.end(), [&](const std::string& u) { return u.rfind(prefix, 0) == 0; }));
}

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A small game: mixed sizes, nested folders, a name with spaces, an empty file.
        release.put("init.lua", "print('orv')\n");
        release.put("otclient_dx.exe", randomBytes(300000, 1));
        release.put("data/things/items.otb", randomBytes(2500000, 2));
        release.put("data/maps/world map.otbm", randomBytes(1200000, 3) + std::string(400000, 'w'));
        release.put("data/empty.dat", "");
        release.put("modules/game/ui.otui", std::string(70000, 'u'));
        ASSERT_EQ(release.publish(1).exitCode, 0);
        nginx = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(nginx->started()) << nginx->failure();
        options.updateUrl = nginx->baseUrl();
        options.publicKeys = {release.key()};
    }

    UpdateResult run(bool fullCheck = false) {
        options.fullCheck = fullCheck;
        Progress progress;
        return runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1}, testing::quickRetry());
    }

    std::size_t logSize() const { return nginx->accessLog().size(); }

    PublishFixture release;
    std::unique_ptr<NginxServer> nginx;
    Options options;
};

TEST_F(UpdateRun, FirstInstallThenUpToDateWithoutReadingFiles) {
    TempGameDir game;
    UpdateResult first = run();
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_FALSE(first.upToDate);
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(first.filesUpdated, 6u);
    EXPECT_GT(first.downloadedBytes, 0u);
    EXPECT_EQ(snapshot(game.dir().str()), snapshot(release.source()));
    EXPECT_TRUE(stdfs::is_empty(dataPath("tmp")));
    LauncherState state = loadLauncherState();
    EXPECT_EQ(state.appliedVersion, 1);
    EXPECT_EQ(state.maxVersion, 1);
    EXPECT_EQ(state.files.size(), 6u);

    const std::size_t before = logSize();
    UpdateResult second = run();
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_TRUE(second.upToDate);
    EXPECT_EQ(requested(*nginx, before, before + 1), std::vector<std::string>{"/latest"});

    // Same size and time, other content, and a stamp older than the state: only a run
    // that reads the file notices. (The state is dated later, as after a run some seconds on.)
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    ASSERT_TRUE(statFile("data/things/items.otb", size, mtime));
    testing::writeFile("data/things/items.otb", randomBytes(size, 99));
    struct ::timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "data/things/items.otb", times, 0), 0);
    struct ::timespec later[2] = {{mtime + 10, 0}, {mtime + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dataPath("state.txt").c_str(), later, 0), 0);
    EXPECT_TRUE(run().upToDate);

    UpdateResult checked = run(true);
    ASSERT_TRUE(checked.ok) << checked.message;
    EXPECT_FALSE(checked.upToDate);
    EXPECT_EQ(checked.filesUpdated, 1u);
    EXPECT_EQ(snapshot(game.dir().str()), snapshot(release.source()));
    EXPECT_TRUE(run(true).upToDate);
}

// A byte changed in the second the state was written keeps the file's size and stamp:
// such a stamp proves nothing, the file is read, and the run repairs it.
TEST_F(UpdateRun, AChangeInTheSecondOfTheStampIsNoticed) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    ASSERT_TRUE(statFile("data/things/items.otb", size, mtime));
    std::string content = testing::readFile("data/things/items.otb");
    content[10] ^= 0x5a;
    testing::writeFile("data/things/items.otb", content);
    // The remembered stamp, and a state written in that same second.
    struct ::timespec same[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "data/things/items.otb", same, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, dataPath("state.txt").c_str(), same, 0), 0);

    const UpdateResult repaired = run();
    ASSERT_TRUE(repaired.ok) << repaired.message;
    EXPECT_FALSE(repaired.upToDate);
    EXPECT_EQ(repaired.filesUpdated, 1u);
    EXPECT_EQ(snapshot(game.dir().str()), snapshot(release.source()));
}

TEST_F(UpdateRun, SecondReleaseDownloadsOnlyMissingChunks) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    Manifest v1;
    ASSERT_TRUE(loadStoredManifest(v1));

    std::string map = readFile(release.source("data/maps/world map.otbm"));
    map.replace(600000, 4096, randomBytes(4096, 7));  // changed in the middle
    release.put("data/maps/world map.otbm", map);
    release.put("data/new/quest.lua", "quest()\n");  // added
    release.drop("modules/game/ui.otui");            // dropped
    // A tree without deltas: the run takes exactly the chunk objects it lacks.
    ASSERT_EQ(release.publish(2, "--deltas 0").exitCode, 0);

    const std::size_t before = logSize();
    UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(result.filesUpdated, 2u);
    EXPECT_EQ(result.filesDeleted, 1u);
    EXPECT_GT(result.reusedBytes, 1000000u);
    EXPECT_FALSE(fileExists("modules/game/ui.otui"));
    EXPECT_EQ(snapshot(game.dir().str()), snapshot(release.source()));
    EXPECT_TRUE(stdfs::is_empty(dataPath("tmp")));

    std::set<std::string> known;
    for (const auto& f : v1.files)
        for (const auto& c : f.chunks) known.insert(c.digest);
    std::set<std::string> missing;
    for (const auto& f : result.manifest.files)
        for (const auto& c : f.chunks)
            if (!known.count(c.digest)) missing.insert(c.digest);
    auto uris = requested(*nginx, before, before + 2 + missing.size());
    EXPECT_EQ(countPrefix(uris, "/objects/"), missing.size());
    EXPECT_EQ(countPrefix(uris, "/manifests/"), 1u);
    EXPECT_LE(missing.size(), 3u);
    LauncherState state = loadLauncherState();
    EXPECT_EQ(state.appliedVersion, 2);
    EXPECT_EQ(state.appliedDigest, result.manifest.digest);
}

TEST_F(UpdateRun, RefusedReleasesChangeNothing) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    release.put("data/new.txt", "v2");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    ASSERT_TRUE(run().ok);
    const auto before = snapshot(game.dir().str(), true);

    // An older release from another tree: a rollback.
    testing::TempDir oldTree;
    ASSERT_EQ(release.publish(1, "", oldTree.str()).exitCode, 0);
    NginxServer oldServer(oldTree.str());
    ASSERT_TRUE(oldServer.started());
    options.updateUrl = oldServer.baseUrl();
    UpdateResult rollback = run();
    EXPECT_FALSE(rollback.ok);
    EXPECT_EQ(rollback.message,
              "O servidor ofereceu a versao 1, mais antiga que a ja instalada (2). Atualizacao recusada.");
    EXPECT_EQ(rollback.version, 0);
    EXPECT_EQ(snapshot(game.dir().str(), true), before);

    // A pointer signed by a key the launcher does not trust.
    options.updateUrl = nginx->baseUrl();
    PublishFixture stranger;
    options.publicKeys = {stranger.key()};
    UpdateResult unsigned_ = run();
    EXPECT_EQ(unsigned_.message, "assinatura invalida: a atualizacao nao veio do servidor do ORV Kelvane");
    EXPECT_EQ(snapshot(game.dir().str(), true), before);
}

TEST_F(UpdateRun, ManifestThatDoesNotMatchItsDigestIsRefused) {
    TempGameDir game;
    // Replace the served manifest by a valid zlib stream of other text of the same length.
    for (const auto& entry : stdfs::directory_iterator(release.tree() + "/manifests")) {
        testing::writeFile(entry.path().string(), testing::readFile(entry.path().string()).substr(0, 10));
    }
    UpdateResult result = run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "A lista de arquivos chegou corrompida.");
    EXPECT_FALSE(fileExists(dataPath("state.txt")));
}

// A run that failed for a missing object leaves what it staged; once the tree is repaired
// the next run fetches none of it again. The same from the flat staging folder an older
// launcher left (chunks under their digests, a ".part" twin cut short beside them): a
// resume across a self-update reuses what it staged.
TEST_F(UpdateRun, MissingObjectFailsThenRepairedTreeReusesStagedChunks) {
    // Hide one object of the large file.
    std::vector<stdfs::path> objects;
    for (const auto& entry : stdfs::recursive_directory_iterator(release.tree() + "/objects"))
        if (entry.is_regular_file()) objects.push_back(entry.path());
    std::sort(objects.begin(), objects.end());
    ASSERT_GT(objects.size(), 4u);
    const stdfs::path hidden = objects[objects.size() / 2];
    const stdfs::path aside = hidden.string() + ".aside";

    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "staged flat by an older launcher" : "staged by this launcher");
        TempGameDir game;
        stdfs::rename(hidden, aside);
        options.workerCount = 1;
        UpdateResult failed = run();
        EXPECT_FALSE(failed.ok);
        const std::string name = hidden.filename().string();
        EXPECT_EQ(failed.message,
                  "Falha no download: o servidor respondeu 404 para objects/" + name.substr(0, 2) + "/" + name);
        EXPECT_EQ(failed.version, 1);
        EXPECT_FALSE(fileExists("data/things/items.otb"));
        std::unordered_set<std::string> staged;
        listStagedNames(staged);
        EXPECT_FALSE(staged.empty());
        if (flat) {
            for (const auto& digest : staged) stdfs::rename(stagedObjectPath(digest), dataPath("tmp/" + digest));
            for (const auto& entry : stdfs::directory_iterator(dataPath("tmp"))) {
                if (entry.is_directory()) stdfs::remove(entry.path());
            }
            testing::writeFile(dataPath("tmp/" + *staged.begin() + ".part"), "cut short");
            std::unordered_set<std::string> listed;
            listStagedNames(listed);
            EXPECT_EQ(listed, staged);
        }

        stdfs::rename(aside, hidden);
        options.workerCount = 6;
        const std::size_t before = logSize();
        UpdateResult repaired = run();
        ASSERT_TRUE(repaired.ok) << repaired.message;
        auto uris = requested(*nginx, before);
        for (const auto& digest : staged) {
            EXPECT_EQ(std::count(uris.begin(), uris.end(), "/objects/" + digest.substr(0, 2) + "/" + digest), 0)
                << digest;
        }
        EXPECT_EQ(snapshot(game.dir().str()), snapshot(release.source()));
        EXPECT_TRUE(stdfs::is_empty(dataPath("tmp")));
    }
}

TEST_F(UpdateRun, OpenGameFileStopsBeforeAnyDownload) {
    TempGameDir game;
    ASSERT_TRUE(run().ok);
    release.put("otclient_dx.exe", randomBytes(300000, 11));
    ASSERT_EQ(release.publish(2).exitCode, 0);
    int fd = ::open("otclient_dx.exe", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::size_t before = logSize();
    UpdateResult result = run();
    ::close(fd);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.fileInUse);
    EXPECT_EQ(result.message, "O jogo esta aberto. Feche o ORV Kelvane para atualizar (otclient_dx.exe esta em uso).");
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(countPrefix(requested(*nginx, before, before + 2), "/objects/"), 0u);
}

TEST_F(UpdateRun, OwnExecutableIsSwappedThroughTheSideName) {
    TempGameDir game;
    const std::string own = ownExecutableName();
    release.put(own, "new launcher image");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    ASSERT_TRUE(testing::linkRunningProgram(own));
    UpdateResult result = run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.relaunch);
    EXPECT_EQ(readFile(own), "new launcher image");
    FileIdentity aside;
    FileIdentity running;
    ASSERT_TRUE(fileIdentity(own + ".orvold", aside));
    ASSERT_TRUE(ownExecutableIdentity(running));
    EXPECT_EQ(aside, running);
}

// A release that renames a file or folder only in case: on a file system that ignores
// case both names are one file, the one the release has just put in place, and deleting
// the old name would delete it. Where a folder answers to both names (a link here, as a
// file system that ignores case does) the game folder must be exactly the release. Where
// the two names are two files, the old one goes like any obsolete file, and the folder it
// emptied with it; the new one is always there with its content, also after the next run.
TEST(UpdateCaseOnlyRename, TheNewFileStaysWhereBothNamesAreOneFile) {
    struct Row {
        const char* name;
        std::string from;
        std::string to;
        bool sameContent;
        bool oneFolder;  // "Data" is a link to "data"
    };
    const Row rows[] = {
        {"folder, new content", "Data/a.txt", "data/a.txt", false, false},
        {"file name, same content", "init.LUA", "init.lua", true, false},
        {"one folder, new content", "Data/a.txt", "data/a.txt", false, true},
        {"one folder, same content", "Data/a.txt", "data/a.txt", true, true},
        {"one folder, to upper case", "data/a.txt", "Data/a.txt", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PublishFixture release;
        release.put("otclient_dx.exe", randomBytes(200000, 1));
        release.put(row.from, randomBytes(150000, 2));
        ASSERT_EQ(release.publish(1).exitCode, 0);
        NginxServer nginx(release.tree());
        ASSERT_TRUE(nginx.started()) << nginx.failure();
        Options options;
        options.updateUrl = nginx.baseUrl();
        options.publicKeys = {release.key()};
        auto run = [&options] {
            Progress progress;
            return runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1}, testing::quickRetry());
        };

        TempGameDir game;
        if (row.oneFolder) {
            ASSERT_TRUE(makeDir("data"));
            stdfs::create_directory_symlink("data", "Data");
        }
        testing::writeFile("case-probe", "");
        const bool ignoresCase = fileExists("CASE-PROBE");
        stdfs::remove("case-probe");
        UpdateResult first = run();
        ASSERT_TRUE(first.ok) << first.message;

        const std::string content = row.sameContent ? randomBytes(150000, 2) : randomBytes(150000, 3);
        release.drop(row.from);
        release.put(row.to, content);
        ASSERT_EQ(release.publish(2).exitCode, 0);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "the renaming run" : "the next run");
            UpdateResult result = run();
            ASSERT_TRUE(result.ok) << result.message;
            EXPECT_EQ(result.version, 2);
            // The renaming run may find nothing to change: the same bytes under either name.
            if (pass == 1) {
                EXPECT_TRUE(result.upToDate);
            }
            ASSERT_TRUE(fileExists(row.to));
            EXPECT_TRUE(readFile(row.to) == content);
            auto files = snapshot(game.dir().str());
            auto expected = snapshot(release.source());
            if (row.oneFolder || ignoresCase) {
                // One file under either name: the listing shows the name it was made with.
                files = lowerPaths(files);
                expected = lowerPaths(expected);
            } else {
                // Two names, two files: the old one goes with the folder it emptied.
                EXPECT_FALSE(stdfs::exists(row.from));
                const std::string folder = stdfs::path(row.from).parent_path().string();
                if (!folder.empty()) {
                    EXPECT_FALSE(stdfs::exists(folder));
                }
            }
            EXPECT_EQ(files, expected);
        }
    }
}

TEST_F(UpdateRun, NotEnoughFreeSpace) {
    testing::TempDir mountPoint;
    if (::mount("tmpfs", mountPoint.str().c_str(), "tmpfs", 0, "size=8m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    {
        testing::CurrentDir inside(mountPoint.path());
        UpdateResult result = run();
        EXPECT_FALSE(result.ok);
        // Four MiB of files to build plus the 64 MiB margin.
        EXPECT_EQ(result.message.rfind("Espaco em disco insuficiente: sao necessarios ", 0), 0u) << result.message;
        EXPECT_NE(result.message.find(" MiB livres para atualizar."), std::string::npos);
        EXPECT_EQ(result.version, 1);
    }
    ::umount(mountPoint.str().c_str());
}

}  // namespace
}  // namespace orv
