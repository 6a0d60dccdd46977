/*
 * Runs a preload on a thread of its own and turns its progress into the text the window shows.
 * startPreload resets preloadProgress, clears preloadEnded and launches the thread; the body sets
 * preloadEnded as its last act, and the text functions poll both. Cancelling only sets a flag in
 * the record, so stopPreload also joins.
 */
#include "launcher/preload_job.h"

#include <system_error>
#include <thread>

#include "launcher/job_control.h"
#include "launcher/progress_text.h"
#include "launcher/window_state.h"

namespace orv {

PreloadRunner preloadRunner = &runPreload;
Progress preloadProgress;

namespace {

std::thread preloadThread;
std::atomic<bool> preloadEnded{true};

void preloadBody(Options options, PreloadRunner runner) {
    runner(options, preloadProgress);
    // (The window's timer sees the end and repaints the label once more.)
    preloadEnded.store(true);
}

}  // namespace

void startPreload() {
    if (!preloadRunner || !preloadEnded.load()) return;
    // An ended thread stays joinable, and assigning over it would terminate the process.
    if (preloadThread.joinable()) preloadThread.join();
    preloadProgress.stage.store(static_cast<std::int32_t>(UpdateStage::Searching));
    preloadProgress.totalBytes.store(0);
    preloadProgress.doneBytes.store(0);
    preloadProgress.downloadedBytes.store(0);
    preloadProgress.cancel.store(false);
    // Cleared before the thread exists; done afterwards, it could overwrite the true of a body
    // that had already ended.
    preloadEnded.store(false);
    try {
        preloadThread = std::thread(preloadBody, buildOptions(false), preloadRunner);
    } catch (const std::system_error&) {
        preloadEnded.store(true);  // no preload this time; the next start tries again
    }
}

void cancelPreload() { preloadProgress.cancel.store(true); }

void stopPreload() {
    cancelPreload();
    if (preloadThread.joinable()) preloadThread.join();
}

bool preloadRunning() { return !preloadEnded.load(); }

std::wstring preloadText() {
    if (preloadEnded.load() || preloadProgress.currentStage() != UpdateStage::Downloading) return std::wstring();
    const double f = jobFraction(preloadProgress.doneBytes.load(), preloadProgress.totalBytes.load());
    return L"Pré-carregando a atualização: " + percentText(f);
}

std::wstring classicStatusText() {
    const std::wstring preloading = windowState.updateRunning ? std::wstring() : preloadText();
    return preloading.empty() ? windowState.statusText : preloading;
}

}  // namespace orv
