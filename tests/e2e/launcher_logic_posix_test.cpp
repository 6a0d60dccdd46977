// The window's job control and game-launch rules against a real update server: a
// release made by orv-publish, served by nginx, fetched by the real update engine on
// the update thread, handed back through the window host as one posted record.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "launcher/game_launch.h"
#include "launcher/job_control.h"
#include "launcher/settings.h"
#include "launcher/window_state.h"
#include "testing/fake_window_host.h"
#include "testing/launcher_globals.h"
#include "testing/nginx.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::FakeWindowHost;
using testing::NginxServer;
using testing::TempDir;

#ifdef ORV_PUBLISH_EXE

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs orv-publish with the arguments; its standard output in out.
bool publish(const std::string& arguments, std::string& out) {
    const std::string command = quoted(ORV_PUBLISH_EXE) + " " + arguments + " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    out.clear();
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    return ::pclose(pipe) == 0;
}

class LauncherLogicAgainstNginx : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetLauncherGlobals();
        host.install();
        std::string out;
        ASSERT_TRUE(publish("keygen --out " + quoted(work.file("release.key")), out));
        publicKey = trimSpace(out);
        ASSERT_EQ(publicKey.size(), 64u) << out;

        std::filesystem::create_directories(work.path() / "source" / "data");
        testing::writeFile(work.file("source/otclient_dx.exe"), testing::randomBytes(300000, 1));
        testing::writeFile(work.file("source/data/world.bin"), testing::randomBytes(2500000, 2));
        testing::writeFile(work.file("source/data/empty.dat"), "");
        ASSERT_TRUE(publish("release --pack-level 3 --key " + quoted(work.file("release.key")) + " --game " +
                                quoted(work.file("source")) + " --version 3 --out " + quoted(work.file("tree")) +
                                " --run dx=otclient_dx.exe",
                            out));
        nginx = std::make_unique<NginxServer>(work.file("tree"));
        ASSERT_TRUE(nginx->started()) << nginx->failure();

        // A build whose second key text is one character short still trusts the first.
        shortKey = publicKey.substr(0, 63);
        keyTexts[0] = publicKey.c_str();
        keyTexts[1] = shortKey.c_str();
        publicKeyTable = {keyTexts, 2};
        settings["url"] = nginx->baseUrl();
    }
    void TearDown() override { testing::resetLauncherGlobals(); }

    // One job from start to the handled completion; false when none arrived in time.
    bool runJob(bool fullCheck) {
        const std::size_t before = host.postedUpdateCount();
        startUpdate(fullCheck);
        std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(120000);
        if (!posted) return false;
        EXPECT_TRUE(windowState.updateRunning) << "running until the window handles the result";
        onUpdateFinished(posted.release());
        EXPECT_EQ(host.postedUpdateCount(), before + 1) << "exactly one completion per job";
        return true;
    }

    TempDir work;
    testing::TempGameDir game;
    FakeWindowHost host;
    std::unique_ptr<NginxServer> nginx;
    std::string publicKey;
    std::string shortKey;
    const char* keyTexts[2] = {nullptr, nullptr};
};

TEST_F(LauncherLogicAgainstNginx, FirstInstallThenUpToDateThenPlay) {
    ASSERT_TRUE(runJob(false));
    const UpdateResult& result = windowState.lastResult;
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 3);
    EXPECT_FALSE(result.upToDate);
    EXPECT_EQ(result.filesUpdated, 3u);
    EXPECT_GT(result.downloadedBytes, 0u);
    EXPECT_EQ(testing::readFile("data/world.bin"), testing::readFile(work.file("source/data/world.bin")));
    EXPECT_EQ(windowState.statusText.rfind(L"Atualização 3 instalada: 3 arquivo(s), ", 0), 0u)
        << toUtf8(windowState.statusText);
    EXPECT_FALSE(windowState.updateRunning);
    EXPECT_TRUE(windowState.playAllowed);
    EXPECT_EQ(windowState.installedVersion.load(), 3);
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR");
    EXPECT_TRUE(host.buttons[ClassicButton::Play].enabled);
    EXPECT_TRUE(host.buttons[ClassicButton::FileCheck].enabled);
    EXPECT_EQ(gameExecutable(), "otclient_dx.exe");

    // A full check of an intact folder changes nothing; with automatic start on, the
    // client of the manifest's run table starts and the window closes.
    settings["autostart"] = "1";
    ASSERT_TRUE(runJob(true));
    ASSERT_TRUE(windowState.lastResult.ok) << windowState.lastResult.message;
    EXPECT_TRUE(windowState.lastResult.upToDate);
    EXPECT_EQ(windowState.statusText, L"Jogo atualizado (versão 3).");
    ASSERT_EQ(host.processes.size(), 1u);
    EXPECT_EQ(host.processes[0].commandLine, "\"otclient_dx.exe\"");
    EXPECT_EQ(host.destroyed, 1);
}

TEST_F(LauncherLogicAgainstNginx, FailedRunOffersTheInstalledGame) {
    ASSERT_TRUE(runJob(false));
    ASSERT_TRUE(windowState.lastResult.ok) << windowState.lastResult.message;

    // The server stops answering: the job fails, and the installed client may still run.
    const std::string deadUrl = nginx->baseUrl();
    nginx.reset();
    jobRetryBudgetMs = 300;
    settings["url"] = deadUrl;
    ASSERT_TRUE(runJob(false));
    const UpdateResult& result = windowState.lastResult;
    EXPECT_FALSE(result.ok);
    ASSERT_FALSE(result.message.empty());
    EXPECT_EQ(windowState.statusText, fromUtf8(result.message));
    EXPECT_TRUE(windowState.playAllowed);
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR ASSIM MESMO");
    EXPECT_TRUE(host.buttons[ClassicButton::Play].enabled);
    EXPECT_EQ(windowState.installedVersion.load(), 3);
}

TEST_F(LauncherLogicAgainstNginx, UntrustedReleaseFailsWithoutAClientToOffer) {
    const char* const otherKey[] = {"0000000000000000000000000000000000000000000000000000000000000001"};
    publicKeyTable = {otherKey, 1};
    ASSERT_TRUE(runJob(false));
    EXPECT_FALSE(windowState.lastResult.ok);
    EXPECT_FALSE(windowState.lastResult.message.empty());
    EXPECT_EQ(windowState.lastResult.version, 0);
    EXPECT_FALSE(windowState.playAllowed);
    // Nothing to play: the play button offers to run the job again instead.
    EXPECT_TRUE(windowState.retryOffered);
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"TENTAR NOVAMENTE");
    EXPECT_TRUE(host.buttons[ClassicButton::Play].enabled);
    EXPECT_FALSE(std::filesystem::exists("otclient_dx.exe"));
}

#else

TEST(LauncherLogicAgainstNginx, NeedsThePublisher) { GTEST_SKIP() << "orv-publish is not part of this build"; }

#endif

}  // namespace
}  // namespace orv
