#include "launcher/startup.h"

#include <cmath>

#include "base/text.h"
#include "launcher/job_control.h"
#include "launcher/preload_job.h"
#include "launcher/settings.h"
#include "launcher/skin_layout.h"
#include "launcher/window_state.h"
#include "update/format/launcher_state.h"

namespace orv {

namespace {

int roundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

// Results of SHCreateDirectoryExW that leave a usable folder.
constexpr int folderAlreadyExists = 183;  // ERROR_ALREADY_EXISTS
constexpr int fileAlreadyExists = 80;     // ERROR_FILE_EXISTS

}  // namespace

WindowGeometry windowGeometry(bool skinMode, double scale) {
    WindowGeometry geometry;
    if (skinMode) {
        geometry.clientWidth = roundHalfAway(1536 * scale);
        geometry.clientHeight = roundHalfAway(1024 * scale);
        geometry.style =
            windowStyle::popup | windowStyle::sysMenu | windowStyle::minimizeBox | windowStyle::clipChildren;
        geometry.exStyle = windowStyle::exAppWindow;
    } else {
        geometry.clientWidth = 640;
        geometry.clientHeight = 400;
        geometry.style =
            windowStyle::caption | windowStyle::sysMenu | windowStyle::minimizeBox | windowStyle::clipChildren;
        geometry.exStyle = 0;
    }
    return geometry;
}

int centredOrigin(int screenSize, int outerSize) { return (screenSize - outerSize) / 2; }

bool folderOfPath(const std::wstring& path, std::wstring& folder) {
    std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return false;
    folder = path.substr(0, cut);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    return true;
}

std::string fileNameOfPath(const std::string& path) {
    std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool isGameFolder(StartupHost& host) {
    for (const char* marker : gameFolderMarkers) {
        if (host.isRegularFile(marker)) return true;
    }
    return false;
}

int installLauncher(StartupHost& host, const std::wstring& ownPath) {
    std::wstring appData;
    if (!host.localAppDataFolder(appData) || appData.empty()) {
        host.showError(noAppDataMessage);
        return 1;
    }
    const std::wstring folder = appData + installFolderSuffix;
    int created = host.createFolderTree(folder);
    if (created != 0 && created != folderAlreadyExists && created != fileAlreadyExists) {
        host.showError(createFolderMessage + folder);
        return 1;
    }
    const std::wstring target = folder + L"\\" + canonicalExeName;
    // A copy that fails on a file that is there (the installed launcher is running and
    // locks it) still leaves a launcher to start.
    if (!host.copyFile(ownPath, target, false) && !host.fileExists(target)) {
        host.showError(installFailedMessage + folder + installFailedHint);
        return 1;
    }
    host.writeMarker(folder + L"\\" + installMarkerName, std::string(installMarkerText, sizeof installMarkerText - 1));

    std::wstring desktop;
    if (host.desktopFolder(desktop) && !desktop.empty()) {
        host.createShortcut(desktop + shortcutSuffix, target, folder, appTitle);
    }
    if (host.startProcess(target, folder)) return 0;
    host.showError(startInstalledMessage);
    return 1;
}

bool startCanonicalCopy(StartupHost& host, const std::wstring& ownPath, const std::string& ownName) {
    if (equalsIgnoreCase(ownName, canonicalExeNameNarrow)) return false;
    if (!host.isRegularFile(canonicalExeNameNarrow)) {
        // Never overwrite: an existing canonical launcher is started as it is.
        host.copyFile(ownPath, canonicalExeName, true);
    }
    if (!host.isRegularFile(canonicalExeNameNarrow)) return false;
    return host.startProcess(canonicalExeName, std::wstring());
}

void waitForRunningJob(StartupHost& host) {
    // A preload stops between two chunks; one stuck on a silent server does not hold the
    // launcher beyond the same grace as a job.
    cancelPreload();
    for (int sleeps = 0; preloadRunning() && sleeps < 30; ++sleeps) host.sleepMs(100);
    if (preloadRunning()) {
        host.exitProcess(0);
        return;
    }
    stopPreload();
    if (!windowState.updateThread.joinable()) return;
    // updateRunning is cleared only by the window's completion handler, which no longer
    // runs here; the thread says itself when it is done. A job that stops at once (it was
    // asked to when the window closed) no longer holds the launcher, and with it the
    // single-instance mutex, for the whole grace time.
    const auto stillRunning = [] { return windowState.updateRunning && !updateThreadEnded.load(); };
    for (int sleeps = 0; stillRunning() && sleeps < 30; ++sleeps) host.sleepMs(100);
    if (stillRunning()) {
        host.exitProcess(0);
        return;
    }
    windowState.updateThread.join();
}

int runStartup(StartupHost& host) {
    const std::wstring ownPath = host.ownPath();
    std::wstring folder;
    // Without its own folder the launcher would look for game files in some other place
    // and, finding none, install itself: a long folder must never turn into an install.
    if (!folderOfPath(ownPath, folder)) {
        host.showError(ownPathMessage);
        return 1;
    }
    if (!host.setCurrentDirectory(folder)) {
        host.showError(ownFolderMessage + folder + ownFolderHint);
        return 1;
    }

    if (!isGameFolder(host)) return installLauncher(host, ownPath);

    const std::string ownName = fileNameOfPath(host.ownPathNarrow());
    if (startCanonicalCopy(host, ownPath, ownName)) return 0;

    InstanceClaim claim = host.claimSingleInstance();
    // A launcher without a window is closing: its job is still stopping and holds the
    // folder. Starting again right after closing used to end at once with no window;
    // this start waits for that one to end and then opens.
    if (claim == InstanceClaim::AlreadyRunning && !host.firstWindowShown()) {
        claim = host.waitForInstance(closingInstanceWaitMs);
    }
    if (claim == InstanceClaim::AlreadyRunning) {
        host.bringFirstWindowForward();
        return 0;
    }
    host.deleteFileNarrow(ownName + oldExecutableSuffix);
    host.startSockets();
    loadSettings();
    // With autostart on, the window would close as soon as the game is up to date: Shift
    // held at the start is the player's way back into it for this start.
    windowState.autoStartSkipped = host.shiftHeld();
    host.declareDpiAware();
    windowState.skinMode = host.initSkin();
    // What the state records as applied: a stored manifest alone may belong to a commit
    // that never finished.
    const LauncherState installed = loadLauncherState();
    windowState.installedVersion = installed.appliedVersion;
    windowState.installedChannel = installed.channel;
    host.initCommonControls();
    host.registerWindowClass();

    const WindowGeometry geometry = windowGeometry(windowState.skinMode, scale);
    int width = 0;
    int height = 0;
    host.outerWindowSize(geometry, width, height);
    int screenWidth = 0;
    int screenHeight = 0;
    host.screenSize(screenWidth, screenHeight);
    bool created = host.createMainWindow(geometry, centredOrigin(screenWidth, width),
                                         centredOrigin(screenHeight, height), width, height);
    if (created) host.runMessageLoop();
    host.shutdownSkin();
    // Also after a failed creation: a window that got as far as its creation handler may
    // have started a job, and its thread must not outlive this function unjoined.
    waitForRunningJob(host);
    return created ? 0 : 1;
}

}  // namespace orv
