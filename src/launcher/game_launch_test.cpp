/*
 * Drives the choice of the client, its start and the handling of a finished job against a fake
 * window host that records what it is asked to do. Inputs come from three places: the global
 * settings and windowState, files written under relative names into a temporary game folder, and
 * UpdateResult records built by two small helpers. The checks then read windowState and the fake's
 * recorded buttons, errors, processes and calls. Because the globals outlive a test, the fixture
 * resets them around each one, and loops that reuse them set the fields they depend on for every
 * row.
 */
#include "launcher/game_launch.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/fs.h"
#include "launcher/settings.h"
#include "launcher/window_state.h"
#include "testing/fake_window_host.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"
#include "update/format/manifest.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

using testing::writeFile;

// The messages are spelled out again here, so a changed text in the launcher shows up as a failing
// test.
const std::wstring notFound = L"O executável do jogo não foi encontrado nesta pasta.";
const std::wstring cannotStart = L"Não foi possível iniciar o jogo.";

// gtest builds a new fixture for each test, so the folder and the fake host are fresh each time;
// windowState and settings are not part of it and need the explicit reset.
class GameLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetLauncherGlobals();
        host.install();
    }
    // Runs before the members are destroyed, so the globals are reset while the folder and the
    // fake host still exist.
    void TearDown() override { testing::resetLauncherGlobals(); }

    // Writes a stored manifest through the real formatter, so the loader reads what the launcher
    // itself would write. The ASSERT inside only leaves this helper; the calling test goes on.
    static void storeManifestRun(const std::map<std::string, std::string>& run) {
        Manifest manifest;
        manifest.version = 4;
        manifest.run = run;
        // A manifest always lists at least one file.
        const std::string digest = sha256Hex("MZ");
        // The file is a single chunk of the two bytes "MZ", so file and chunk share the same
        // digest and size.
        manifest.files.push_back(ManifestFile{"otclient_dx.exe", digest, 2, {ChunkRef{digest, 2}}});
        ASSERT_TRUE(makeDir(privateFolder));
        writeFile(dataPath("manifest.txt"), formatManifest(manifest));
    }

    testing::TempGameDir game;
    testing::FakeWindowHost host;
};

// The run table is looked up with the setting exactly as written, while the fallback knows just
// one special name. So "GL" finds a run entry called "GL", but without one it gets the DirectX
// client.
TEST_F(GameLaunchTest, ChoosesTheRunEntryOrTheRenderersOwnFallback) {
    struct Case {
        const char* name;
        const char* renderer;  // nullptr: no setting
        std::map<std::string, std::string> run;
        std::vector<std::string> files;
        // Directories to create, both as parents for the files and as decoys that carry a client's
        // name.
        std::vector<std::string> folders;
        std::string expected;
    };
    const Case cases[] = {
        {"run entry wins over the fixed name",
         "gl",
         {{"gl", "bin/gl client.exe"}},
         {"bin/gl client.exe", "otclient_gl.exe"},
         {"bin"},
         "bin/gl client.exe"},
        {"missing run entry file falls back",
         "gl",
         {{"gl", "bin/missing.exe"}},
         {"otclient_gl.exe"},
         {},
         "otclient_gl.exe"},
        {"gl never falls back to dx", "gl", {}, {"otclient_dx.exe"}, {}, ""},
        {"no setting means dx", nullptr, {}, {"otclient_dx.exe", "otclient_gl.exe"}, {}, "otclient_dx.exe"},
        {"only exactly gl is OpenGL", "GL", {}, {"otclient_gl.exe", "otclient_dx.exe"}, {}, "otclient_dx.exe"},
        {"the run table is looked up by the setting as it stands",
         "GL",
         {{"GL", "other.exe"}, {"gl", "x.exe"}},
         {"other.exe", "x.exe"},
         {},
         "other.exe"},
        {"a folder named like the client does not count", "dx", {}, {}, {"otclient_dx.exe"}, ""},
        {"a run entry naming a folder does not count",
         "dx",
         {{"dx", "bin"}},
         {"otclient_dx.exe"},
         {"bin"},
         "otclient_dx.exe"},
        {"entries of another renderer are ignored", "dx", {{"gl", "bin/gl.exe"}}, {"bin/gl.exe"}, {"bin"}, ""},
        {"nothing at all", "dx", {}, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps one row's files from satisfying the next. It also holds
        // no stored manifest, so an empty run table really leads to the fixed names.
        testing::TempGameDir folder;
        // Without this, the row with no renderer setting would still see the one of the row
        // before.
        settings.clear();
        if (c.renderer) settings["renderer"] = c.renderer;
        windowState.lastResult.manifest.run = c.run;
        for (const std::string& dir : c.folders) std::filesystem::create_directories(dir);
        for (const std::string& file : c.files) writeFile(file, "MZ");
        EXPECT_EQ(gameExecutable(), c.expected);
    }
}

// All three candidates exist on disk, so each answer shows which source won and not merely which
// file was there.
TEST_F(GameLaunchTest, StoredManifestServesOnlyWhenTheLastResultHasNoRunTable) {
    std::filesystem::create_directories("stored");
    std::filesystem::create_directories("latest");
    writeFile("stored/dx.exe", "MZ");
    writeFile("latest/dx.exe", "MZ");
    writeFile("otclient_dx.exe", "MZ");
    storeManifestRun({{"dx", "stored/dx.exe"}});

    EXPECT_EQ(gameExecutable(), "stored/dx.exe");
    // A run table in the last result replaces the stored one as a whole: gameExecutable reads the
    // stored manifest only when this map is empty.
    windowState.lastResult.manifest.run = {{"dx", "latest/dx.exe"}};
    EXPECT_EQ(gameExecutable(), "latest/dx.exe");
}

// When loading fails the run table stays empty, and the choice goes on to the fixed name instead
// of giving up.
TEST_F(GameLaunchTest, UnreadableStoredManifestLeavesOnlyTheFixedNames) {
    ASSERT_TRUE(makeDir(privateFolder));
    writeFile(dataPath("manifest.txt"), "not a manifest\n");
    writeFile("otclient_dx.exe", "MZ");
    EXPECT_EQ(gameExecutable(), "otclient_dx.exe");
}

// The path is passed twice: plain as the application and quoted as the command line, so that a
// name with a space such as "bin/gl client.exe" stays one argument.
TEST_F(GameLaunchTest, LaunchStartsTheQuotedClientAlone) {
    writeFile("otclient_dx.exe", "MZ");
    EXPECT_TRUE(launchGame());
    ASSERT_EQ(host.processes.size(), 1u);
    EXPECT_EQ(host.processes[0].application, "otclient_dx.exe");
    EXPECT_EQ(host.processes[0].commandLine, "\"otclient_dx.exe\"");
    EXPECT_TRUE(host.errors.empty());
}

// The three failures run in sequence on one fake host, which collects its errors; hence the
// clearing before each further attempt. Comparing the whole list also proves that a single message
// is shown for each.
TEST_F(GameLaunchTest, LaunchFailuresShowTheirMessage) {
    EXPECT_FALSE(launchGame());
    // With no client found, launchGame returns before it asks the host to start anything.
    EXPECT_TRUE(host.processes.empty());
    EXPECT_EQ(host.errors, std::vector<std::wstring>{notFound});

    writeFile("otclient_dx.exe", "MZ");
    host.processStarts = false;
    host.errors.clear();
    EXPECT_FALSE(launchGame());
    EXPECT_EQ(host.errors, std::vector<std::wstring>{cannotStart});
    EXPECT_EQ(host.destroyed, 0);

    // A folder whose path Windows cannot start a program in is named as the cause.
    host.folderTooLong = true;
    host.errors.clear();
    EXPECT_FALSE(launchGame());
    // processStarts is still false here, yet the general message must not appear: the long-folder
    // case returns before reaching it.
    EXPECT_EQ(host.errors, std::vector<std::wstring>{folderTooLongToPlayText});
    EXPECT_EQ(host.destroyed, 0);
}

// ---- onUpdateFinished

UpdateResult* success(std::int32_t version, bool upToDate, std::uint32_t files = 0, std::uint64_t bytes = 0) {
    // Allocated with new because onUpdateFinished takes ownership and deletes the record; each one
    // can be handed over once.
    auto* result = new UpdateResult;
    result->ok = true;
    result->upToDate = upToDate;
    result->version = version;
    result->filesUpdated = files;
    result->downloadedBytes = bytes;
    return result;
}

// Leaves ok at its default, which has to be false for these records to count as failures.
UpdateResult* failure(const std::string& message, std::int32_t version = 0, bool fileInUse = false) {
    auto* result = new UpdateResult;
    result->message = message;
    result->version = version;
    result->fileInUse = fileInUse;
    return result;
}

// The megabytes are bytes / 1048576 with one decimal: 5767168 gives 5.5. Large downloads stay in
// MB, and a file count of 4000000000 is beyond int32, so it must be printed as unsigned.
TEST_F(GameLaunchTest, SuccessTextsCarryVersionFilesAndMegabytes) {
    struct Case {
        // The records are created together with the table and consumed one by one by the loop.
        UpdateResult* result;
        std::wstring text;
    };
    const Case cases[] = {
        {success(12, true), L"Jogo atualizado (versão 12)."},
        {success(12, false, 3, 5767168), L"Atualização 12 instalada: 3 arquivo(s), 5.5 MB baixados."},
        {success(7, false, 1, 0), L"Atualização 7 instalada: 1 arquivo(s), 0.0 MB baixados."},
        {success(2, false, 4000000000u, 1048576ull * 1536),
         L"Atualização 2 instalada: 4000000000 arquivo(s), 1536.0 MB baixados."},
    };
    for (const Case& c : cases) {
        windowState.updateRunning = true;
        // The pointer in the row dangles after this call; only the text may be used below.
        onUpdateFinished(c.result);
        EXPECT_EQ(windowState.statusText, c.text);
    }
}

// No client file exists here, and play is allowed all the same: a success does not look for the
// executable. Without the autostart setting, nothing is started either.
TEST_F(GameLaunchTest, SuccessAllowsPlayAndRecordsTheResult) {
    windowState.updateRunning = true;
    UpdateResult* result = success(12, true);
    result->manifest.run = {{"dx", "bin/x.exe"}};
    // The record is moved into windowState and freed, so the checks below read lastResult and not
    // result.
    onUpdateFinished(result);
    EXPECT_FALSE(windowState.updateRunning);
    EXPECT_TRUE(windowState.playAllowed);
    EXPECT_EQ(windowState.installedVersion.load(), 12);
    EXPECT_TRUE(windowState.lastResult.ok);
    EXPECT_EQ(windowState.lastResult.manifest.run.at("dx"), "bin/x.exe");
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR");
    EXPECT_TRUE(host.buttons[ClassicButton::Play].enabled);
    EXPECT_TRUE(host.buttons[ClassicButton::FileCheck].enabled);
    EXPECT_GT(host.invalidations, 0);
    EXPECT_EQ(host.destroyed, 0);
    EXPECT_TRUE(host.processes.empty());
}

// The expected label and disabled state are those the fake starts with. Outside skin mode the
// success would enable both buttons, and the failure without a client would change the play label.
TEST_F(GameLaunchTest, SkinModeLeavesTheClassicButtonsAlone) {
    windowState.skinMode = true;
    onUpdateFinished(success(3, true));
    onUpdateFinished(failure("falhou"));
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR");
    EXPECT_FALSE(host.buttons[ClassicButton::Play].enabled);
    EXPECT_FALSE(host.buttons[ClassicButton::FileCheck].enabled);
}

// Three successes in a row: the client is missing, then present but skipped, then present and
// started. The window is closed only in the last, because it has to stay open to show an error or
// offer play.
TEST_F(GameLaunchTest, AutoStartLaunchesAndClosesOrStaysOpenWhenTheClientIsMissing) {
    settings["autostart"] = "1";
    onUpdateFinished(success(5, true));
    EXPECT_EQ(host.errors, std::vector<std::wstring>{notFound});
    EXPECT_EQ(host.destroyed, 0);
    EXPECT_TRUE(windowState.playAllowed);

    writeFile("otclient_dx.exe", "MZ");
    // Shift held as the launcher started: the window stays, play offered.
    windowState.autoStartSkipped = true;
    onUpdateFinished(success(5, true));
    EXPECT_TRUE(host.processes.empty());
    EXPECT_EQ(host.destroyed, 0);
    EXPECT_TRUE(windowState.playAllowed);
    windowState.autoStartSkipped = false;
    onUpdateFinished(success(5, true));
    ASSERT_EQ(host.processes.size(), 1u);
    EXPECT_EQ(host.destroyed, 1);
}

// The mutex must be released before the restart, or the new launcher would take this one for a
// running instance. The window closes even when the restart fails, as its result is not looked at.
TEST_F(GameLaunchTest, RelaunchRestartsInsteadOfPlaying) {
    settings["autostart"] = "1";
    writeFile("otclient_dx.exe", "MZ");
    for (bool restartWorks : {true, false}) {
        SCOPED_TRACE(restartWorks);
        host.calls.clear();
        host.restartStarts = restartWorks;
        // A marker text: the relaunch path returns before the status, play permission, installed
        // version and file check button are touched, so all of them must keep their earlier
        // values.
        windowState.statusText = L"antes";
        windowState.updateRunning = true;
        UpdateResult* result = success(9, false, 1, 10);
        result->relaunch = true;
        onUpdateFinished(result);
        EXPECT_EQ(host.calls, (std::vector<std::string>{"releaseMutex", "restart", "destroy"}));
        EXPECT_FALSE(windowState.updateRunning);
        EXPECT_FALSE(windowState.playAllowed);
        EXPECT_EQ(windowState.statusText, L"antes");
        EXPECT_EQ(windowState.installedVersion.load(), 0);
        EXPECT_FALSE(host.buttons[ClassicButton::FileCheck].enabled);
    }
}

// The rows cover the ways a failure can end: play what is installed, retry when there is nothing
// to play, or offer neither while the game holds its files.
TEST_F(GameLaunchTest, FailureOffersTheInstalledVersionOnlyWhenThatCanRun) {
    struct Case {
        const char* name;
        bool clientPresent;
        bool fileInUse;
        // onUpdateFinished reads this flag only together with ok.
        bool relaunch;  // a failed run never restarts, whatever the flag says
        bool playOffered;
        bool retryOffered;  // nothing to play: the play button runs the job again
    };
    const Case cases[] = {
        {"client present", true, false, false, true, false},
        {"client missing", false, false, false, false, true},
        {"game running", true, true, false, false, false},
        {"relaunch flag without success", true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempGameDir folder;
        // Takes over from the fixture's host, so button states and counters start fresh for each
        // row.
        testing::FakeWindowHost local;
        local.install();
        if (c.clientPresent) writeFile("otclient_dx.exe", "MZ");
        // onUpdateFinished sets these two to true but does not clear them on a failure, so an
        // earlier row would show through.
        windowState.playAllowed = false;
        windowState.retryOffered = false;
        // UTF-8 text with accents becomes the status text.
        UpdateResult* result =
            failure("N\xC3\xA3o foi poss\xC3\xADvel baixar: conex\xC3\xA3o recusada", 0, c.fileInUse);
        result->relaunch = c.relaunch;
        onUpdateFinished(result);
        EXPECT_EQ(windowState.statusText, L"Não foi possível baixar: conexão recusada");
        EXPECT_EQ(windowState.playAllowed, c.playOffered);
        EXPECT_EQ(windowState.retryOffered, c.retryOffered);
        EXPECT_EQ(local.buttons[ClassicButton::Play].enabled, c.playOffered || c.retryOffered);
        // When neither is offered the button keeps the fake's initial label, JOGAR, and stays
        // disabled.
        EXPECT_EQ(local.buttons[ClassicButton::Play].text,
                  c.playOffered ? L"JOGAR ASSIM MESMO" : (c.retryOffered ? L"TENTAR NOVAMENTE" : L"JOGAR"));
        // The file check is enabled before the failure kinds part, so it is available even while
        // the game is running.
        EXPECT_TRUE(local.buttons[ClassicButton::FileCheck].enabled);
        EXPECT_EQ(local.restarts, 0);
        EXPECT_EQ(local.destroyed, 0);
        EXPECT_TRUE(local.processes.empty());
        EXPECT_GT(local.invalidations, 0);
    }
}

// A failed run names the release it tried; the folder still holds the installed one, and
// that is what the window shows and a support message sends.
TEST_F(GameLaunchTest, InstalledVersionFollowsOnlySuccessfulResults) {
    windowState.installedVersion.store(3);
    // This is the text of a pause, but no pause was requested, so it takes the ordinary failure
    // path.
    onUpdateFinished(failure("Cancelado."));
    EXPECT_EQ(windowState.installedVersion.load(), 3);
    // Version 8 is the release that was tried; storing it would make the window claim a version
    // the folder does not hold.
    onUpdateFinished(failure("Sem espaco", 8));
    EXPECT_EQ(windowState.installedVersion.load(), 3);
    windowState.installedVersion.store(0);
    onUpdateFinished(failure("Falha no download: objeto", 8));
    EXPECT_EQ(windowState.installedVersion.load(), 0) << "a failed first install installs nothing";
    // An up-to-date result records its version too, even though nothing was installed in that run.
    onUpdateFinished(success(9, true));
    EXPECT_EQ(windowState.installedVersion.load(), 9);
}

}  // namespace
}  // namespace orv
