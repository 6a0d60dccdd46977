// orv-update on a Linux machine as an operator runs it, against nginx serving trees made by
// orv-publish: the folder it is given, the permission bits of what it replaces, and its own
// replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "publish_fixture.h"
#include "base/digest.h"
#include "testing/nginx.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::CommandResult;
using testing::NginxServer;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::runCommand;
using testing::shellQuote;

mode_t modeOf(const std::string& path) {
    struct ::stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class UpdateCli : public ::testing::Test {
protected:
    void SetUp() override {
        release.put("init.lua", "print('orv')\n");
        release.put("bin/server.sh", "#!/bin/sh\necho 1\n");
        release.put("data/config.txt", "volume=3\n");
        release.put("data/world.bin", randomBytes(400000, 1));
        ASSERT_EQ(release.publish(1).exitCode, 0);
        nginx = std::make_unique<NginxServer>(release.tree());
        ASSERT_TRUE(nginx->started()) << nginx->failure();
    }

    // orv-update (or another copy of it) updating `folder`.
    CommandResult update(const std::string& folder, const std::string& program = ORV_UPDATE_EXE) const {
        return runCommand(shellQuote(program) + " --url " + shellQuote(nginx->baseUrl()) + " --key " +
                          hexEncode(release.key().bytes.data(), release.key().bytes.size()) + " " +
                          shellQuote(folder));
    }

    PublishFixture release;
    std::unique_ptr<NginxServer> nginx;
    testing::TempDir work;
};

TEST_F(UpdateCli, MissingFolderIsCreatedWithItsParents) {
    const std::string game = work.str() + "/players/ana/ORV Kelvane";
    CommandResult result = update(game);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("updated to version 1"), std::string::npos) << result.output;
    EXPECT_EQ(readFile(game + "/data/world.bin"), readFile(release.source("data/world.bin")));

    // A name that cannot become a folder: a clear message, nothing made.
    testing::writeFile(work.str() + "/file", "x");
    CommandResult blocked = update(work.str() + "/file/game");
    EXPECT_EQ(blocked.exitCode, 1) << blocked.output;
    EXPECT_NE(blocked.output.find("orv-update: cannot create the folder " + work.str() + "/file/game: "),
              std::string::npos)
        << blocked.output;
}

// The release knows nothing of permission bits: what the player's system gave a file (an
// executable bit, a private config) survives every update of its content.
TEST_F(UpdateCli, ReplacedFilesKeepTheirPermissionBitsNewFilesGetTheDefault) {
    const std::string game = work.str() + "/game";
    ASSERT_EQ(update(game).exitCode, 0);
    ASSERT_EQ(::chmod((game + "/bin/server.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((game + "/data/config.txt").c_str(), 0600), 0);
    const mode_t fresh = modeOf(game + "/init.lua");

    release.put("bin/server.sh", "#!/bin/sh\necho 2\n");
    release.put("data/config.txt", "volume=4\n");
    release.put("bin/tool.sh", "#!/bin/sh\necho tool\n");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    CommandResult result = update(game);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFile(game + "/bin/server.sh"), "#!/bin/sh\necho 2\n");
    EXPECT_EQ(modeOf(game + "/bin/server.sh"), 0755u);
    EXPECT_EQ(modeOf(game + "/data/config.txt"), 0600u);
    EXPECT_EQ(modeOf(game + "/bin/tool.sh"), fresh);
    CommandResult started = runCommand(shellQuote(game + "/bin/server.sh"));
    EXPECT_EQ(started.exitCode, 0) << started.output;
    EXPECT_EQ(started.output, "2\n");
}

// orv-update kept inside the game folder, replaced by a release: it swaps itself aside,
// and the new copy must start for the next run.
TEST_F(UpdateCli, OrvUpdateReplacesItselfAndStartsAgain) {
    const std::string game = work.str() + "/game";
    stdfs::create_directories(game);
    const std::string own = game + "/orv-update";
    stdfs::copy_file(ORV_UPDATE_EXE, own);
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    // The same program with a different content: bytes after an ELF image are never read.
    const std::string replacement = readFile(ORV_UPDATE_EXE) + "release 2";
    release.put("orv-update", replacement);
    ASSERT_EQ(release.publish(2).exitCode, 0);

    CommandResult replaced = update(game, own);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.output;
    EXPECT_NE(replaced.output.find("(own executable replaced)"), std::string::npos) << replaced.output;
    EXPECT_TRUE(readFile(own) == replacement);
    EXPECT_EQ(modeOf(own), 0755u);

    CommandResult again = update(game, own);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find("up to date: version 2"), std::string::npos) << again.output;
}

// A release file named like orv-update, in a folder updated by an orv-update that runs
// from elsewhere, is an ordinary game file: replaced in place, no ".orvold" beside it.
TEST_F(UpdateCli, AFileNamedLikeTheRunningOrvUpdateIsAnOrdinaryFile) {
    const std::string game = work.str() + "/game";
    release.put("orv-update", readFile(ORV_UPDATE_EXE) + "release 1");
    ASSERT_EQ(release.publish(2).exitCode, 0);
    CommandResult installed = update(game);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_EQ(installed.output.find("own executable"), std::string::npos) << installed.output;

    release.put("orv-update", readFile(ORV_UPDATE_EXE) + "release 2");
    ASSERT_EQ(release.publish(3).exitCode, 0);
    CommandResult replaced = update(game);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.output;
    EXPECT_NE(replaced.output.find("updated to version 3: 1 file(s) updated"), std::string::npos) << replaced.output;
    EXPECT_EQ(replaced.output.find("own executable"), std::string::npos) << replaced.output;
    EXPECT_TRUE(readFile(game + "/orv-update") == readFile(ORV_UPDATE_EXE) + "release 2");
    EXPECT_FALSE(stdfs::exists(game + "/orv-update.orvold"));
}

}  // namespace
}  // namespace orv
