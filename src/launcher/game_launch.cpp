#include "launcher/game_launch.h"

#include <map>

#include "base/fs.h"
#include "base/text.h"
#include "launcher/preload_job.h"
#include "launcher/progress_text.h"
#include "launcher/settings.h"
#include "launcher/window_host.h"
#include "launcher/window_state.h"
#include "update/format/manifest.h"

namespace orv {

std::string gameExecutable() {
    const std::string renderer = settingValue("renderer", runNameDirectX);
    std::map<std::string, std::string> run = windowState.lastResult.manifest.run;
    if (run.empty()) {
        Manifest stored;
        if (loadStoredManifest(stored)) run = stored.run;
    }
    auto entry = run.find(renderer);
    if (entry != run.end() && fileExists(entry->second)) return entry->second;
    // Each renderer falls back to its own build only: starting the DirectX client for a
    // player who chose OpenGL would ignore the choice silently.
    const char* fallback = renderer == runNameOpenGl ? openGlClient : directXClient;
    return fileExists(fallback) ? fallback : std::string();
}

bool launchGame() {
    WindowHost& host = windowHost();
    const std::string exe = gameExecutable();
    if (exe.empty()) {
        host.showError(L"O executável do jogo não foi encontrado nesta pasta.");
        return false;
    }
    switch (host.createProcess(exe, "\"" + exe + "\"")) {
        case ProcessStart::Started:
            return true;
        case ProcessStart::FolderTooLong:
            // Started anyway, the client would run in some other folder (wine gives it
            // C:\windows) and the launcher would close as if all went well.
            host.showError(folderTooLongToPlayText);
            return false;
        case ProcessStart::Failed:
            break;
    }
    host.showError(L"Não foi possível iniciar o jogo.");
    return false;
}

namespace {

std::wstring successText(const UpdateResult& result) {
    if (result.upToDate) return L"Jogo atualizado (versão " + std::to_wstring(result.version) + L").";
    return L"Atualização " + std::to_wstring(result.version) + L" instalada: " + std::to_wstring(result.filesUpdated) +
           L" arquivo(s), " + formatOneDecimal(static_cast<double>(result.downloadedBytes) / 1048576.0) +
           L" MB baixados.";
}

}  // namespace

namespace {

// The window of a paused job: the bar and count where the download stopped, CONTINUAR, and
// play as after any unfinished job when a version is installed (the download has not
// touched the game's files).
void finishPaused() {
    WindowState& state = windowState;
    WindowHost& host = windowHost();
    state.paused = true;
    state.pausedDoneBytes = progress.doneBytes.load();
    state.pausedTotalBytes = progress.totalBytes.load();
    state.lastResult.message.clear();
    state.statusText = std::wstring(pausedText) + L": " + byteCountText(state.pausedDoneBytes, state.pausedTotalBytes);
    state.playAllowed = !gameExecutable().empty();
    if (!state.skinMode) {
        host.enableButton(ClassicButton::FileCheck, true);
        host.setButtonText(ClassicButton::Play, state.playAllowed ? L"JOGAR ASSIM MESMO" : L"JOGAR");
        host.enableButton(ClassicButton::Play, state.playAllowed);
    }
    syncPauseControl();
    host.invalidate();
}

}  // namespace

void onUpdateFinished(UpdateResult* result) {
    if (!result) return;
    WindowState& state = windowState;
    WindowHost& host = windowHost();
    state.lastResult = std::move(*result);
    delete result;

    state.updateRunning = false;
    if (state.updateThread.joinable()) state.updateThread.join();

    const UpdateResult& outcome = state.lastResult;
    // A job stopped by PAUSAR ends as a cancel; any other end (it finished, or failed
    // before it saw the request) is shown as such.
    const bool pausedNow = state.pauseRequested && !outcome.ok && outcome.message == "Cancelado.";
    state.pauseRequested = false;
    if (pausedNow) {
        finishPaused();
        return;
    }
    syncPauseControl();
    if (outcome.ok && outcome.relaunch) {
        // The new launcher must not take this one for a second instance.
        host.releaseInstanceMutex();
        host.restartLauncher();
        host.destroyWindow();
        return;
    }
    if (!state.skinMode) host.enableButton(ClassicButton::FileCheck, true);
    // Only a success changes what is installed: a failed run names the release it tried,
    // which the folder does not hold.
    if (outcome.ok && outcome.version > 0) {
        state.installedVersion.store(outcome.version);
        state.installedChannel = outcome.channel;
    }

    if (outcome.ok) {
        state.statusText = successText(outcome);
        state.playAllowed = true;
        if (!state.skinMode) {
            host.setButtonText(ClassicButton::Play, L"JOGAR");
            host.enableButton(ClassicButton::Play, true);
        }
        if (autoStartOn() && !state.autoStartSkipped && launchGame()) {
            host.destroyWindow();
            return;
        }
        // Up to date: a release staged on the server is fetched meanwhile, play allowed.
        startPreload();
        host.invalidate();
        return;
    }

    state.statusText = outcomeText(outcome.message);
    if (outcome.fileInUse) {
        // The game is running: offering to start it again makes no sense. Once it ends,
        // the timer runs the job again (an older engine names no file: the client then).
        state.heldByGame = outcome.inUsePath.empty() ? gameExecutable() : outcome.inUsePath;
        state.heldLookTick = host.tickCount();
        host.invalidate();
        return;
    }
    if (!gameExecutable().empty()) {
        state.playAllowed = true;
        if (!state.skinMode) {
            host.setButtonText(ClassicButton::Play, L"JOGAR ASSIM MESMO");
            host.enableButton(ClassicButton::Play, true);
        }
    } else {
        // Nothing to play (a first install that failed): the way forward is where the
        // player looks, on the play button, not only in the settings' file check.
        state.retryOffered = true;
        if (!state.skinMode) {
            host.setButtonText(ClassicButton::Play, retryLabel);
            host.enableButton(ClassicButton::Play, true);
        }
    }
    host.invalidate();
}

}  // namespace orv
