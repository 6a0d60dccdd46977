#include "launcher/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "launcher/job_control.h"
#include "launcher/settings.h"
#include "launcher/skin_layout.h"
#include "launcher/window_state.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"
#include "update/format/launcher_state.h"
#include "update/format/manifest.h"

namespace orv {
namespace {

using orv::testing::TempGameDir;
using orv::testing::writeFile;

// The host answers with appData, while the folder and exe below it are what the installation must
// derive from that answer. They are used in expectations, and in one case as an existing target.
const std::wstring appData = L"C:\\users\\ana\\AppData\\Local";
const std::wstring installFolder = appData + L"\\ORV Kelvane";
const std::wstring installedExe = installFolder + L"\\ORV Kelvane.exe";
const std::wstring desktop = L"C:\\users\\ana\\Desktop";

// Records every host call as one line and answers from its settings.
class RecordingHost : public StartupHost {
public:
    // Whole lists of these lines are compared with expected ones, so a changed wording or a newly
    // recorded call breaks tests that have nothing else to do with it.
    std::vector<std::string> calls;
    std::vector<std::wstring> errors;

    std::wstring path = L"C:\\Downloads\\ORV Kelvane.exe";
    std::string pathNarrow = "C:\\Downloads\\ORV Kelvane.exe";
    // Two separate sets: this one answers isRegularFile, the next answers fileExists. A test that
    // wants a file seen by both questions has to fill both, as a successful copyFile does.
    std::set<std::string> regularFiles;    // narrow, relative to the game folder
    std::set<std::wstring> existingFiles;  // wide paths
    bool haveAppData = true;
    std::wstring appDataPath = appData;
    bool haveDesktop = true;
    std::wstring desktopPath = desktop;
    // 0 stands for success. The installation cases also accept 183 and 80 as a folder that is
    // already there, and treat 5 as a refusal.
    int createFolderResult = 0;
    bool copySucceeds = true;
    bool startSucceeds = true;
    InstanceClaim claim = InstanceClaim::First;
    bool firstWindow = true;  // the first instance shows its window
    bool cdSucceeds = true;
    // Given by waitForInstance alone. It matters when claim is AlreadyRunning and firstWindow is
    // false, because a visible first window is brought forward without waiting.
    InstanceClaim claimAfterWait = InstanceClaim::AlreadyRunning;
    bool skin = true;
    bool windowCreated = true;
    int outerExtraWidth = 0;  // what AdjustWindowRect adds
    int outerExtraHeight = 0;
    int screenWidth = 1920;
    int screenHeight = 1080;
    // Runs inside runMessageLoop, so a test can change the shared state as if something had
    // happened while the window was open, for example leave an update thread behind.
    std::function<void()> duringLoop;
    std::string markerBytes;
    WindowGeometry createdGeometry;
    int createdX = 0, createdY = 0, createdWidth = 0, createdHeight = 0;
    int sleptMs = 0;
    // Stays -1 until exitProcess is called, which tells a run that returned normally from one that
    // ended the process, even when both give code 0.
    int exitCode = -1;

    void record(const std::string& call) { calls.push_back(call); }
    static std::string n(const std::wstring& text) { return toUtf8(text); }
    // Matches the start of a line only: "window" finds the creation of the main window but not
    // "first window?". The trailing space in "start " or "cd " keeps the match to that one
    // command.
    bool called(const std::string& prefix) const {
        for (const std::string& call : calls) {
            if (call.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    std::wstring ownPath() override { return path; }
    std::string ownPathNarrow() override { return pathNarrow; }
    bool setCurrentDirectory(const std::wstring& folder) override {
        record("cd " + n(folder));
        return cdSucceeds;
    }
    bool isRegularFile(const std::string& file) override {
        record("stat " + file);
        return regularFiles.count(file) != 0;
    }
    bool localAppDataFolder(std::wstring& out) override {
        record("appdata");
        out = appDataPath;
        return haveAppData;
    }
    bool desktopFolder(std::wstring& out) override {
        record("desktop");
        out = desktopPath;
        return haveDesktop;
    }
    int createFolderTree(const std::wstring& folder) override {
        record("mkdir " + n(folder));
        return createFolderResult;
    }
    bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) override {
        record("copy " + n(from) + " -> " + n(to) + (failIfExists ? " keep" : " overwrite"));
        if (!copySucceeds) return false;
        existingFiles.insert(to);
        regularFiles.insert(n(to));
        return true;
    }
    bool fileExists(const std::wstring& file) override { return existingFiles.count(file) != 0; }
    void writeMarker(const std::wstring& file, const std::string& bytes) override {
        record("marker " + n(file));
        markerBytes = bytes;
    }
    void createShortcut(const std::wstring& link, const std::wstring& target, const std::wstring& workingFolder,
                        const std::wstring& description) override {
        record("shortcut " + n(link) + " -> " + n(target) + " in " + n(workingFolder) + " '" + n(description) + "'");
    }
    bool startProcess(const std::wstring& executable, const std::wstring& workingFolder) override {
        record("start " + n(executable) + (workingFolder.empty() ? "" : " in " + n(workingFolder)));
        return startSucceeds;
    }
    void showError(const std::wstring& text) override {
        record("error");
        errors.push_back(text);
    }
    InstanceClaim claimSingleInstance() override {
        record("mutex");
        return claim;
    }
    bool shift = false;
    bool shiftHeld() override { return shift; }
    bool firstWindowShown() override {
        record("first window?");
        return firstWindow;
    }
    InstanceClaim waitForInstance(unsigned milliseconds) override {
        record("wait for instance " + std::to_string(milliseconds));
        return claimAfterWait;
    }
    void bringFirstWindowForward() override { record("forward"); }
    void deleteFileNarrow(const std::string& file) override { record("delete " + file); }
    void startSockets() override { record("sockets"); }
    void declareDpiAware() override { record("dpi"); }
    bool initSkin() override {
        record("skin");
        if (skin) scale = 0.75;
        return skin;
    }
    void initCommonControls() override { record("controls"); }
    void registerWindowClass() override { record("class"); }
    void outerWindowSize(const WindowGeometry& geometry, int& width, int& height) override {
        width = geometry.clientWidth + outerExtraWidth;
        height = geometry.clientHeight + outerExtraHeight;
    }
    void screenSize(int& width, int& height) override {
        width = screenWidth;
        height = screenHeight;
    }
    bool createMainWindow(const WindowGeometry& geometry, int x, int y, int width, int height) override {
        record("window");
        createdGeometry = geometry;
        createdX = x;
        createdY = y;
        createdWidth = width;
        createdHeight = height;
        return windowCreated;
    }
    void runMessageLoop() override {
        record("loop");
        if (duringLoop) duringLoop();
    }
    void shutdownSkin() override { record("shutdown skin"); }
    void sleepMs(unsigned milliseconds) override { sleptMs += static_cast<int>(milliseconds); }
    void exitProcess(int code) override {
        record("exit " + std::to_string(code));
        exitCode = code;
    }
};

// The window and settings state is the process's; every test starts it afresh.
class Startup : public ::testing::Test {
protected:
    // Reset before and after: the first protects this test from what ran earlier, the second keeps
    // its settings and window state from reaching the next suite.
    void SetUp() override { orv::testing::resetLauncherGlobals(); }
    void TearDown() override { orv::testing::resetLauncherGlobals(); }

    // One folder for the whole test. Tests that run several hosts share it, so a file written for
    // the first run is still there for the next.
    TempGameDir game;  // loadSettings and the stored manifest read the current folder
    RecordingHost host;
};

// ---------------------------------------------------------------- installation

TEST_F(Startup, OutsideAGameFolderInstallsAndStartsTheInstalledCopy) {
    EXPECT_EQ(runStartup(host), 0);
    // The five stat lines show that each marker is looked for before the installation begins. The
    // marker and the shortcut come after the copy, and the start comes last.
    const std::vector<std::string> expected = {
        "cd C:\\Downloads",
        "stat init.lua",
        "stat otclient_dx.exe",
        "stat otclient_gl.exe",
        "stat launcher-data/state.txt",
        "stat instalado.txt",
        "appdata",
        "mkdir " + toUtf8(installFolder),
        "copy C:\\Downloads\\ORV Kelvane.exe -> " + toUtf8(installedExe) + " overwrite",
        "marker " + toUtf8(installFolder) + "\\instalado.txt",
        "desktop",
        "shortcut " + toUtf8(desktop) + "\\ORV Kelvane.lnk -> " + toUtf8(installedExe) + " in " +
            toUtf8(installFolder) + " 'ORV Kelvane'",
        "start " + toUtf8(installedExe) + " in " + toUtf8(installFolder),
    };
    EXPECT_EQ(host.calls, expected);
    // The file name of this marker is also one of the names searched for above. A launcher started
    // in the installed folder therefore finds a game folder and does not install again.
    EXPECT_EQ(host.markerBytes, "Pasta de instalacao do ORV Kelvane.\r\n");
    // 35 characters of text plus carriage return and line feed.
    EXPECT_EQ(host.markerBytes.size(), 37u);
    EXPECT_TRUE(settings.empty());
}

TEST_F(Startup, InstallationOutcomes) {
    struct Case {
        const char* name;
        // Changes one answer of an otherwise successful host, so the outcome of a row can be put
        // down to that answer.
        std::function<void(RecordingHost&)> arrange;
        int exitCode;
        std::wstring error;  // empty: none
        // Whether a start was attempted, not whether it worked: the last row has true together
        // with exit code 1.
        bool started;
    } cases[] = {
        {"no app data folder", [](RecordingHost& h) { h.haveAppData = false; }, 1,
         L"Nao foi possivel localizar a pasta de dados do usuario.", false},
        {"empty app data folder", [](RecordingHost& h) { h.appDataPath.clear(); }, 1,
         L"Nao foi possivel localizar a pasta de dados do usuario.", false},
        {"folder already there", [](RecordingHost& h) { h.createFolderResult = 183; }, 0, L"", true},
        {"file exists result", [](RecordingHost& h) { h.createFolderResult = 80; }, 0, L"", true},
        {"folder refused", [](RecordingHost& h) { h.createFolderResult = 5; }, 1,
         L"Nao foi possivel criar a pasta:\n" + installFolder, false},
        {"copy fails, nothing at the target", [](RecordingHost& h) { h.copySucceeds = false; }, 1,
         L"Nao foi possivel instalar em:\n" + installFolder +
             L"\n\nVerifique as permissoes da pasta e tente novamente.",
         false},
        {"copy fails on the running installed copy",
         [](RecordingHost& h) {
             // The copy cannot replace the file, but a file is at the target. That is enough to go
             // on, so the existing copy is started and no error is shown.
             h.copySucceeds = false;
             h.existingFiles.insert(installedExe);
         },
         0, L"", true},
        {"installed copy does not start", [](RecordingHost& h) { h.startSucceeds = false; }, 1,
         L"Nao foi possivel iniciar o launcher instalado. Tente novamente.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each row, because calls and errors only grow and would otherwise carry
        // over.
        RecordingHost h;
        c.arrange(h);
        EXPECT_EQ(runStartup(h), c.exitCode);
        if (c.error.empty()) {
            EXPECT_TRUE(h.errors.empty());
        } else {
            // An assertion that stops the test, since the next line reads errors[0] and must not
            // do so on an empty list.
            ASSERT_EQ(h.errors.size(), 1u);
            EXPECT_EQ(h.errors[0], c.error);
        }
        EXPECT_EQ(h.called("start "), c.started);
        // An installation run never takes part in the single-instance check or opens a window.
        EXPECT_FALSE(h.called("mutex"));
        EXPECT_FALSE(h.called("window"));
    }
}

TEST_F(Startup, MissingDesktopOnlySkipsTheShortcut) {
    for (int variant = 0; variant < 2; ++variant) {
        // Variant 0 reports that there is no desktop, variant 1 reports success with an empty
        // path. Both must be taken as no desktop, and the installed copy is started all the same.
        RecordingHost h;
        if (variant == 0)
            h.haveDesktop = false;
        else
            h.desktopPath.clear();
        EXPECT_EQ(runStartup(h), 0);
        EXPECT_FALSE(h.called("shortcut"));
        EXPECT_TRUE(h.called("start "));
        EXPECT_TRUE(h.errors.empty());
    }
}

TEST_F(Startup, ModulePathWithoutSeparatorKeepsTheCurrentFolder) {
    // A bare file name has no folder part, so there is nothing to change to. An empty path is a
    // different case and stops the launcher with a message.
    host.path = L"ORV Kelvane.exe";
    runStartup(host);
    EXPECT_FALSE(host.called("cd "));
}

TEST(StartupPaths, FolderAndFileNameOfTheModulePath) {
    std::wstring folder;
    EXPECT_TRUE(folderOfPath(L"C:\\Games\\ORV\\ORV Kelvane.exe", folder));
    EXPECT_EQ(folder, L"C:\\Games\\ORV");
    // Either slash counts as a separator and the last one decides. The separators before it are
    // kept as they are written.
    EXPECT_TRUE(folderOfPath(L"C:\\Games/ORV/launcher.exe", folder));
    EXPECT_EQ(folder, L"C:\\Games/ORV");
    EXPECT_TRUE(folderOfPath(L"D:\\ORV Kelvane.exe", folder));
    EXPECT_EQ(folder, L"D:\\");  // the drive's root, not its current folder
    // Without a separator the result is false, and callers must not use the folder, which here
    // could still hold the one from the call before.
    EXPECT_FALSE(folderOfPath(L"ORV Kelvane.exe", folder));

    // Takes the narrow path and returns what follows the last separator, or the whole text when
    // there is none.
    EXPECT_EQ(fileNameOfPath("C:\\Games\\ORV\\orv-setup.exe"), "orv-setup.exe");
    EXPECT_EQ(fileNameOfPath("/tmp/x/ORV Kelvane.exe"), "ORV Kelvane.exe");
    EXPECT_EQ(fileNameOfPath("plain.exe"), "plain.exe");
}

// ---------------------------------------------------------------- game folder

TEST_F(Startup, AnyMarkerMakesAGameFolderAndTheFirstFoundEndsTheSearch) {
    for (std::size_t i = 0; i < std::size(gameFolderMarkers); ++i) {
        SCOPED_TRACE(gameFolderMarkers[i]);
        RecordingHost h;
        h.regularFiles.insert(gameFolderMarkers[i]);
        EXPECT_TRUE(isGameFolder(h));
        // The marker at index i is found by query i + 1, so finding index 1 takes two stat calls.
        // One more call would mean that the search went on after a hit.
        ASSERT_EQ(h.calls.size(), i + 1);
        EXPECT_EQ(h.calls.back(), std::string("stat ") + gameFolderMarkers[i]);
    }
    RecordingHost empty;
    EXPECT_FALSE(isGameFolder(empty));
}

TEST_F(Startup, UnderAnotherNameStartsTheCanonicalCopy) {
    struct Case {
        const char* name;
        bool canonicalThere;
        bool copySucceeds;
        bool startSucceeds;
        bool expectCopy;
        bool expectStart;
        // True when this process hands over to the copy it started, so it must reach neither the
        // mutex nor its own window.
        bool endsHere;
    } cases[] = {
        {"copied, then started", false, true, true, true, true, true},
        {"already there: started unchanged", true, true, true, false, true, true},
        {"start fails: runs on as itself", true, true, false, false, true, false},
        {"copy fails: runs on as itself", false, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost h;
        // Wide and narrow path name the same file and are set together, because the launcher asks
        // for both.
        h.path = L"C:\\Games\\ORV\\orv-setup (1).exe";
        h.pathNarrow = "C:\\Games\\ORV\\orv-setup (1).exe";
        h.regularFiles.insert("init.lua");
        if (c.canonicalThere) h.regularFiles.insert("ORV Kelvane.exe");
        h.copySucceeds = c.copySucceeds;
        h.startSucceeds = c.startSucceeds;
        int code = runStartup(h);
        // 0 in each row: handing over to the canonical copy and running on under the other name
        // are both normal ends.
        EXPECT_EQ(code, 0);
        // Only ever a copy that keeps an existing file.
        EXPECT_EQ(h.called("copy"), c.expectCopy);
        EXPECT_EQ(h.called("copy C:\\Games\\ORV\\orv-setup (1).exe -> ORV Kelvane.exe keep"), c.expectCopy);
        // Relative name, no working folder: the copy inherits the game folder.
        EXPECT_EQ(h.called("start ORV Kelvane.exe"), c.expectStart);
        // The check above matches by prefix and would also accept a start with a working folder,
        // so that form is ruled out here.
        EXPECT_FALSE(h.called("start ORV Kelvane.exe in"));
        EXPECT_EQ(h.called("mutex"), !c.endsHere);
        EXPECT_EQ(h.called("window"), !c.endsHere);
        if (!c.endsHere) {
            // The deleted name is built from the file name the launcher runs under, not from the
            // canonical one.
            EXPECT_TRUE(h.called("delete orv-setup (1).exe.orvold"));
        }
    }
}

TEST_F(Startup, CanonicalNameInOtherLetterCaseIsTheCanonicalName) {
    // Only the narrow path changes, so the comparison with the canonical name is made on that one
    // and ignores letter case. With a case-sensitive comparison the launcher would start a copy of
    // itself.
    host.pathNarrow = "C:\\Games\\ORV\\orv KELVANE.EXE";
    host.regularFiles.insert("otclient_dx.exe");
    EXPECT_EQ(runStartup(host), 0);
    EXPECT_FALSE(host.called("copy"));
    EXPECT_FALSE(host.called("start"));
    EXPECT_TRUE(host.called("delete orv KELVANE.EXE.orvold"));
    EXPECT_TRUE(host.called("window"));
}

// A folder too long to be the current one, or a module path that cannot be read, used to
// run the install flow from the wrong folder: now the launcher says so and stops.
TEST_F(Startup, OwnFolderThatCannotBeEnteredStopsWithATextNeverAnInstall) {
    struct Case {
        const char* name;
        std::wstring path;
        // True in the row without a module path, so that the stop there comes from the empty path
        // and not from a refused folder change.
        bool cd;
        std::wstring error;
    };
    const Case cases[] = {
        {"folder too long", L"C:\\" + std::wstring(300, L'p') + L"\\ORV Kelvane.exe", false,
         std::wstring(ownFolderMessage) + L"C:\\" + std::wstring(300, L'p') + ownFolderHint},
        {"no module path", L"", true, ownPathMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost local;
        local.path = c.path;
        local.cdSucceeds = c.cd;
        // A marker is there to be found, so the launcher has to stop because of its own path even
        // though the current folder would pass as a game folder.
        local.regularFiles.insert("init.lua");
        EXPECT_EQ(runStartup(local), 1);
        EXPECT_EQ(local.errors, std::vector<std::wstring>{c.error});
        EXPECT_FALSE(local.called("appdata"));
        EXPECT_FALSE(local.called("mutex"));
        EXPECT_FALSE(local.called("loop"));
    }
}

// ---------------------------------------------------------------- single instance

TEST_F(Startup, SecondInstanceBringsTheFirstForwardAndEnds) {
    host.regularFiles.insert("launcher-data/state.txt");
    // With this file present, settings that are still empty at the end show that the second
    // instance left before reading it.
    writeFile("launcher.ini", "renderer=gl\r\n");
    host.claim = InstanceClaim::AlreadyRunning;
    EXPECT_EQ(runStartup(host), 0);
    // Guards the indexes counted back from the end, which would wrap around on a shorter list.
    ASSERT_GE(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[host.calls.size() - 3], "mutex");
    EXPECT_EQ(host.calls[host.calls.size() - 2], "first window?");
    EXPECT_EQ(host.calls.back(), "forward");
    EXPECT_TRUE(settings.empty());  // nothing of the normal run happened
    EXPECT_FALSE(host.called("appdata"));
    // The first instance has a window, so it is not closing and there is no reason to wait for it.
    EXPECT_FALSE(host.called("wait for instance 10000"));
}

// Started again right after closing during a download: the first launcher has no window
// any more but still holds the mutex while its job stops. This start waits for it and
// then runs; one that still holds on after the wait is taken for a running launcher.
TEST_F(Startup, StartDuringAClosingLauncherWaitsForItToEnd) {
    for (InstanceClaim afterWait : {InstanceClaim::First, InstanceClaim::AlreadyRunning}) {
        SCOPED_TRACE(static_cast<int>(afterWait));
        // Two runs take place in one test, and the fixture resets only around the whole test.
        orv::testing::resetLauncherGlobals();
        RecordingHost closing;
        closing.regularFiles.insert("launcher-data/state.txt");
        closing.claim = InstanceClaim::AlreadyRunning;
        // A held mutex without a window is what marks a launcher that is closing. With a window
        // this start would go straight to "forward".
        closing.firstWindow = false;
        closing.claimAfterWait = afterWait;
        EXPECT_EQ(runStartup(closing), 0);
        const auto at = std::find(closing.calls.begin(), closing.calls.end(), "mutex");
        ASSERT_LE(at + 3, closing.calls.end());
        EXPECT_EQ(*(at + 1), "first window?");
        EXPECT_EQ(*(at + 2), "wait for instance 10000");
        const bool runs = afterWait == InstanceClaim::First;
        // After a successful wait the run goes on with the step that follows the mutex in a normal
        // run. Otherwise it ends as a second instance does.
        EXPECT_EQ(*(at + 3), runs ? "delete ORV Kelvane.exe.orvold" : "forward");
        EXPECT_EQ(closing.called("loop"), runs);
    }
}

TEST_F(Startup, WithoutAMutexRunsOnUnchecked) {
    host.regularFiles.insert("instalado.txt");
    // A claim that could not be made counts as permission to run: no other instance is looked for
    // and the message loop is reached.
    host.claim = InstanceClaim::Unavailable;
    EXPECT_EQ(runStartup(host), 0);
    EXPECT_FALSE(host.called("forward"));
    EXPECT_TRUE(host.called("loop"));
}

// ---------------------------------------------------------------- normal run

TEST_F(Startup, NormalRunGoesThroughEveryStepInOrder) {
    host.path = L"C:\\Games\\ORV\\ORV Kelvane.exe";
    host.pathNarrow = "C:\\Games\\ORV\\ORV Kelvane.exe";
    host.regularFiles.insert("init.lua");
    writeFile("launcher.ini", "renderer=gl\r\nautostart=1\r\n");
    EXPECT_EQ(runStartup(host), 0);
    const std::vector<std::string> expected = {
        "cd C:\\Games\\ORV",
        "stat init.lua",
        "mutex",
        "delete ORV Kelvane.exe.orvold",
        "sockets",
        "dpi",
        "skin",
        "controls",
        "class",
        "window",
        "loop",
        "shutdown skin",
    };
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(settingValue("renderer", "dx"), "gl");
    EXPECT_FALSE(windowState.autoStartSkipped);
    EXPECT_TRUE(windowState.skinMode);
    EXPECT_EQ(windowState.installedVersion.load(), 0);  // nothing applied
    EXPECT_EQ(host.sleptMs, 0);
    EXPECT_EQ(host.exitCode, -1);
}

TEST_F(Startup, ShiftHeldAtTheStartSkipsAutostartForThisStart) {
    host.regularFiles.insert("init.lua");
    writeFile("launcher.ini", "autostart=1\r\n");
    host.shift = true;
    EXPECT_EQ(runStartup(host), 0);
    EXPECT_TRUE(windowState.autoStartSkipped);
    EXPECT_EQ(settingValue("autostart", "0"), "1") << "the setting itself stays";
}

// The version the state records as applied; a stored manifest that the state does not name
// (a commit that never finished, a failed first install) installs nothing.
TEST_F(Startup, InstalledVersionComesFromTheAppliedState) {
    // This only answers the search for a game folder. The state itself is read from the temporary
    // folder, where the file does not exist until the second run.
    host.regularFiles.insert("launcher-data/state.txt");
    ASSERT_TRUE(makeDir("launcher-data"));
    Manifest stored;
    stored.version = 12;
    ManifestFile file;
    file.path = "init.lua";
    file.size = 3;
    file.digest = sha256Hex("abc");
    // One chunk covers the whole file, so its digest and its size of 3 are those of the file.
    file.chunks = {{file.digest, 3}};
    stored.files = {file};
    writeFile("launcher-data/manifest.txt", formatManifest(stored));
    EXPECT_EQ(runStartup(host), 0);
    EXPECT_EQ(windowState.installedVersion.load(), 0) << "a manifest the state does not name";

    LauncherState state;
    // The digest is taken over the same formatted text that was written to manifest.txt. That
    // match ties the stored manifest to the state.
    state.appliedDigest = sha256Hex(formatManifest(stored));
    state.appliedVersion = 12;
    // Higher than the applied version on purpose: the expected 12 shows that the highest version
    // is not the one reported as installed.
    state.maxVersion = 13;
    writeFile("launcher-data/state.txt", formatLauncherState(state));
    orv::testing::resetLauncherGlobals();
    RecordingHost again;
    again.regularFiles.insert("launcher-data/state.txt");
    EXPECT_EQ(runStartup(again), 0);
    EXPECT_EQ(windowState.installedVersion.load(), 12);
}

TEST_F(Startup, WindowGeometryByMode) {
    struct Case {
        bool skin;
        double scale;
        int width, height;
        std::uint32_t style, exStyle;
    } cases[] = {
        {true, 0.75, 1152, 768, 0x80000000u | 0x00080000u | 0x00020000u | 0x02000000u, 0x00040000u},
        {true, 0.4, 614, 410, 0x80000000u | 0x00080000u | 0x00020000u | 0x02000000u, 0x00040000u},  // 614.4, 409.6
        {true, 0.5 + 1.0 / 3072, 769, 512, 0x80000000u | 0x00080000u | 0x00020000u | 0x02000000u,
         0x00040000u},  // 768.5 up
        {true, 1.0, 1536, 1024, 0x80000000u | 0x00080000u | 0x00020000u | 0x02000000u, 0x00040000u},
        {false, 0.75, 640, 400, 0x00C00000u | 0x00080000u | 0x00020000u | 0x02000000u, 0u},
    };
    // With the skin the client area is 1536 by 1024 times the scale, rounded to the nearest whole
    // number: 0.4 gives 614.4 and 409.6, so 614 by 410. Without it the size is 640 by 400 and the
    // scale of 0.75 has no effect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        WindowGeometry g = windowGeometry(c.skin, c.scale);
        EXPECT_EQ(g.clientWidth, c.width);
        EXPECT_EQ(g.clientHeight, c.height);
        EXPECT_EQ(g.style, c.style);
        EXPECT_EQ(g.exStyle, c.exStyle);
    }
    // Half of what the window leaves free: (1920 - 1152) / 2 = 384. A window larger than the
    // screen gets a negative origin, (800 - 1153) / 2 = -176.5, cut to -176.
    EXPECT_EQ(centredOrigin(1920, 1152), 384);
    EXPECT_EQ(centredOrigin(1080, 768), 156);
    EXPECT_EQ(centredOrigin(1081, 768), 156);
    EXPECT_EQ(centredOrigin(800, 1153), -176);  // toward zero, not down
}

TEST_F(Startup, WindowIsCentredOnTheWholeScreenWithItsFrame) {
    host.regularFiles.insert("init.lua");
    host.skin = false;
    host.outerExtraWidth = 16;
    host.outerExtraHeight = 39;
    host.screenWidth = 1366;
    host.screenHeight = 768;
    EXPECT_EQ(runStartup(host), 0);
    EXPECT_FALSE(windowState.skinMode);
    EXPECT_EQ(host.createdGeometry.clientWidth, 640);
    // The frame is added before centring: 640 + 16 = 656 and 400 + 39 = 439, which puts the window
    // at 355 and 164. Centring the client area alone would give 363 and 184.
    EXPECT_EQ(host.createdWidth, 656);
    EXPECT_EQ(host.createdHeight, 439);
    EXPECT_EQ(host.createdX, (1366 - 656) / 2);
    EXPECT_EQ(host.createdY, (768 - 439) / 2);
}

TEST_F(Startup, FailedWindowCreationEndsWithOne) {
    host.regularFiles.insert("init.lua");
    host.windowCreated = false;
    // The exit code is the only sign of the failure: no message is shown and the loop is not
    // entered.
    EXPECT_EQ(runStartup(host), 1);
    EXPECT_FALSE(host.called("loop"));
    EXPECT_TRUE(host.errors.empty());
}

// ---------------------------------------------------------------- end of the run

TEST_F(Startup, JobStillRunningAfterTheLoopGetsThreeSecondsThenTheProcessEnds) {
    host.regularFiles.insert("init.lua");
    std::atomic<bool> release{false};
    host.duringLoop = [&] {
        // Set up as a running job before the thread exists: not yet handled by the window, and not
        // yet ended.
        windowState.updateRunning = true;
        updateThreadEnded.store(false);
        windowState.updateThread = std::thread([&] {
            while (!release) std::this_thread::yield();
        });
    };
    runStartup(host);
    // The thread cannot end before release is set, so the whole grace time is used up, counted
    // here and not slept.
    EXPECT_EQ(host.sleptMs, 3000);
    EXPECT_EQ(host.exitCode, 0);
    EXPECT_TRUE(windowState.updateThread.joinable());  // abandoned, not joined
    // Must come before the join, which would otherwise wait forever. The thread reads release by
    // reference, so it also has to be gone before the test returns.
    release = true;
    windowState.updateThread.join();  // before release goes out of scope
}

// Closed during a download: the job stops at its next cancellation point and its thread
// ends. Its result is never handled (the window is gone), but the run ends as soon as the
// thread has, not after the whole grace time.
TEST_F(Startup, JobThatEndsAfterTheLoopIsJoinedAsSoonAsItHasEnded) {
    host.regularFiles.insert("init.lua");
    host.duringLoop = [&] {
        // Stays true to the end, as no one handles the completion. What lets the run join the
        // thread is updateThreadEnded.
        windowState.updateRunning = true;
        updateThreadEnded.store(false);
        // The loop hook waits for this flag before it returns, so the thread has already reported
        // its end when the check begins and exactly 0 ms are expected.
        windowState.updateThread = std::thread([] { updateThreadEnded.store(true); });
        while (!updateThreadEnded.load()) std::this_thread::yield();
    };
    EXPECT_EQ(runStartup(host), 0);
    EXPECT_EQ(host.sleptMs, 0);
    EXPECT_EQ(host.exitCode, -1);
    EXPECT_FALSE(windowState.updateThread.joinable());
}

TEST_F(Startup, FinishedJobIsJoinedWithoutWaiting) {
    host.regularFiles.insert("init.lua");
    host.duringLoop = [&] {
        windowState.updateRunning = false;  // its completion was handled
        // A thread whose function has returned is still joinable, and destroying or replacing a
        // joinable std::thread ends the program. The join is therefore needed after a handled job
        // too.
        windowState.updateThread = std::thread([] {});
    };
    EXPECT_EQ(runStartup(host), 0);
    EXPECT_EQ(host.sleptMs, 0);
    EXPECT_EQ(host.exitCode, -1);
    EXPECT_FALSE(windowState.updateThread.joinable());
}

}  // namespace
}  // namespace orv
