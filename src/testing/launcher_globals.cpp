/*
 * Brings the launcher's process-wide state back to a known start so that one test cannot influence
 * the next. Background work is ended first, because a thread still running could write to the same
 * globals after they were reset; plain assignments follow. The update runner and the key table are
 * restored from copies taken at program start.
 */
#include "testing/launcher_globals.h"

#include "launcher/job_control.h"
#include "launcher/preload_job.h"
#include "launcher/progress_text.h"
#include "launcher/settings.h"
#include "launcher/skin_layout.h"
#include "launcher/window_state.h"

namespace orv::testing {

namespace {

// The product's bindings, taken before any test replaces them.
const UpdateRunner productRunner = updateRunner;
const KeyTable productKeys = publicKeyTable;

}  // namespace

void resetLauncherGlobals() {
    WindowState& state = windowState;
    // join() throws on a thread that is not joinable, so the check covers tests that never started
    // an update. Nothing here requests a cancel before the join, so a test whose job would not end
    // by itself has to stop it first.
    if (state.updateThread.joinable()) state.updateThread.join();
    stopPreload();
    // No preload unless a test scripts one: the real one would ask the test's server for
    // a staged release.
    preloadRunner = nullptr;
    state.mainWindow = nullptr;
    state.currentTab = Tab::Home;
    state.hoverRegion = HitRegion::None;
    state.pressedRegion = HitRegion::None;
    state.skinMode = false;
    state.playAllowed = false;
    state.statusText = L"Iniciando...";
    state.installedVersion.store(0);
    state.installedChannel.clear();
    state.retryOffered = false;
    state.heldByGame.clear();
    state.paintedThumb = ScrollThumb{};
    state.autoStartSkipped = false;
    state.pauseRequested = false;
    state.paused = false;
    state.lastJobFullCheck = false;
    state.pausedDoneBytes = 0;
    state.pausedTotalBytes = 0;
    state.shownPauseControl = PauseControl::None;
    liveDownloadLimit.store(0);
    updateThreadEnded.store(true);
    state.updateRunning = false;
    state.lastResult = UpdateResult{};
    state.homeText.clear();
    state.eventsText.clear();
    state.supportStatusText.clear();
    state.supportStatusIsSuccess = false;
    state.supportSending = false;
    state.supportCountText.clear();
    state.contactEdit = nullptr;
    state.messageEdit = nullptr;

    settings.clear();
    progress.stage.store(0);
    progress.totalBytes.store(0);
    progress.doneBytes.store(0);
    progress.downloadedBytes.store(0);
    progress.receivedBytes.store(0);
    progress.arrivingBytes.store(0);
    progress.retryUntilMs.store(0);
    progress.downloadGoalBytes.store(0);
    // Cleared only after the join: dropping the flag earlier could make a job that was asked to
    // stop carry on.
    progress.cancel.store(false);
    speedMeter = SpeedMeter{};
    updateRunner = productRunner;
    publicKeyTable = productKeys;
    jobRetryBudgetMs = 0;
    scale = 1.0;
}

}  // namespace orv::testing
