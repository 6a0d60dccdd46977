#include "launcher/job_control.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "launcher/game_launch.h"
#include "launcher/settings.h"
#include "orv_config.h"
#include "launcher/preload_job.h"
#include "launcher/progress_text.h"
#include "launcher/window_host.h"
#include "launcher/window_state.h"

namespace orv {

UpdateRunner updateRunner = &runUpdate;
std::atomic<std::uint64_t> liveDownloadLimit{0};
std::atomic<bool> updateThreadEnded{true};
std::int32_t jobRetryBudgetMs = 0;
KeyTable publicKeyTable{config::publicKeyTexts, sizeof config::publicKeyTexts / sizeof config::publicKeyTexts[0]};

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 64 hexadecimal characters to 32 bytes; anything else is no key at all.
bool decodeKeyText(const char* text, Ed25519PublicKey& key) {
    if (!text || std::strlen(text) != 64) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        key.bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

}  // namespace

std::vector<std::string> splitUrlList(std::string_view text, char separator) {
    std::vector<std::string> urls;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) urls.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return urls;
}

std::uint64_t limitFromSetting(const std::string& value) {
    std::uint64_t kib = 0;
    if (!parseDecimal(value, kib) || kib > UINT64_MAX / 1024) return 0;
    return kib * 1024;
}

Options buildOptions(bool fullCheck) {
    Options options;
    const std::string setting = settingValue("url", "");
    const std::string list = setting.empty() ? config::defaultUpdateUrl : setting;
    std::vector<std::string> urls = splitUrlList(list, setting.empty() ? ';' : ' ');
    if (urls.empty()) {
        // Nothing but separators: the run reports the text as an invalid address.
        options.updateUrl = list;
    } else {
        options.updateUrl = urls[0];
        options.mirrorUrls.assign(urls.begin() + 1, urls.end());
    }
    options.channel = settingValue("channel", "");
    options.limitBytesPerSecond = limitFromSetting(settingValue("limit", ""));
    options.retryBudgetMs = jobRetryBudgetMs;
    liveDownloadLimit.store(options.limitBytesPerSecond);
    options.liveLimitBytesPerSecond = &liveDownloadLimit;
    for (std::size_t i = 0; i < publicKeyTable.count; ++i) {
        Ed25519PublicKey key;
        if (decodeKeyText(publicKeyTable.texts[i], key)) options.publicKeys.push_back(key);
    }
    options.workerCount = 8;
    options.fullCheck = fullCheck;
    return options;
}

std::wstring downloadLimitText(const std::string& value) {
    const std::uint64_t bytes = limitFromSetting(value);
    if (bytes == 0) return L"Sem limite";
    const std::uint64_t kib = bytes / 1024;
    if (kib % 1024 == 0) return std::to_wstring(kib / 1024) + L" MB/s";
    return std::to_wstring(kib) + L" KB/s";
}

std::string nextDownloadLimit(const std::string& value) {
    const std::uint64_t kib = limitFromSetting(value) / 1024;
    for (std::uint64_t choice : downloadLimitChoices) {
        if (choice > kib) return std::to_string(choice);
    }
    return "0";
}

void cycleDownloadLimit() {
    const std::string next = nextDownloadLimit(settingValue("limit", ""));
    setSetting("limit", next);
    liveDownloadLimit.store(limitFromSetting(next));
    windowHost().invalidate();
}

void startUpdate(bool fullCheck) {
    WindowState& state = windowState;
    if (state.updateRunning) return;
    if (state.updateThread.joinable()) state.updateThread.join();
    // A preload holds the folder's lock: it gives way to the job (and goes on after it).
    // The job's thread waits for it to let go; the window does not.
    cancelPreload();
    state.lastResult = UpdateResult{};
    state.updateRunning = true;
    state.paintedProgress = ProgressPicture{};
    speedMeter = SpeedMeter{};
    progress.stage.exchange(static_cast<std::int32_t>(UpdateStage::Searching));
    progress.totalBytes.store(0);
    progress.doneBytes.store(0);
    progress.downloadedBytes.store(0);
    progress.receivedBytes.store(0);
    progress.arrivingBytes.store(0);
    progress.retryUntilMs.store(0);
    progress.downloadGoalBytes.store(0);
    progress.cancel.exchange(false);
    state.playAllowed = false;
    state.retryOffered = false;
    state.heldByGame.clear();
    state.pauseRequested = false;
    state.paused = false;
    state.lastJobFullCheck = fullCheck;
    syncPauseControl();
    if (!state.skinMode) {
        WindowHost& host = windowHost();
        host.setButtonText(ClassicButton::Play, L"JOGAR");
        host.enableButton(ClassicButton::Play, false);
        host.enableButton(ClassicButton::FileCheck, false);
    }
    // Play's look and the settings' file-check row change with the job, outside the
    // progress area that the timer repaints.
    windowHost().invalidate();
    Options options = buildOptions(fullCheck);
    updateThreadEnded.store(false);
    try {
        state.updateThread = std::thread(updateThreadBody, std::move(options));
    } catch (const std::system_error&) {
        updateThreadEnded.store(true);
        // No thread, so no completion message would ever come: finish the job here as a
        // failure instead of leaving the window waiting with play disabled for good.
        auto* failed = new UpdateResult;
        failed->message = "Não foi possível iniciar a atualização.";
        onUpdateFinished(failed);
    }
}

void updateThreadBody(Options options) {
    // A preload stops between two chunks; the run waits for it rather than find the folder
    // held by it.
    while (preloadRunning() && !progress.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    UpdateResult result = updateRunner(options, progress);
    auto* posted = new UpdateResult(std::move(result));
    if (!windowHost().postUpdateFinished(posted)) delete posted;
    updateThreadEnded.store(true);
}

}  // namespace orv
