/*
 * Checks how the window's preload follows a finished update job and how its text reaches the
 * skin's install row and the classic status line. Jobs go through startUpdate with small runners
 * that return at once, while the scripted preload stays in its downloading stage until cancel is
 * set in its record. That gives the tests a steady percentage to read and makes a stop observable.
 */
#include "launcher/preload_job.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "launcher/game_launch.h"
#include "launcher/job_control.h"
#include "launcher/progress_text.h"
#include "launcher/window_state.h"
#include "testing/fake_window_host.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

// Atomic because the preload thread writes them while the test reads; they outlive a single test,
// so SetUp clears them.
std::atomic<int> preloadCalls{0};
std::atomic<bool> preloadSawCancel{false};

// Stands for a preload half-way through its download until it is asked to stop.
PreloadResult scriptedPreload(const Options&, Progress& record) {
    ++preloadCalls;
    // 90 of 200 bytes is the 45% expected below. The counts go in before the stage, because
    // preloadText starts showing them as soon as it sees Downloading.
    record.totalBytes.store(200);
    record.doneBytes.store(90);
    record.setStage(UpdateStage::Downloading);
    while (!record.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    preloadSawCancel = true;
    PreloadResult result;
    result.message = "Cancelado.";
    return result;
}

UpdateResult upToDateRun(const Options&, Progress& record) {
    record.setStage(UpdateStage::Finished);
    UpdateResult result;
    result.ok = true;
    result.upToDate = true;
    result.version = 3;
    return result;
}

UpdateResult failedRun(const Options&, Progress&) {
    UpdateResult result;
    result.message = "Nao foi possivel falar com o servidor de atualizacao: sem conexao";
    return result;
}

class WindowPreload : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetLauncherGlobals();
        host.install();
        preloadRunner = &scriptedPreload;
        preloadCalls = 0;
        preloadSawCancel = false;
    }
    void TearDown() override { testing::resetLauncherGlobals(); }

    // One job through the window, its result handled as the window handles it.
    void finishJob(UpdateRunner runner) {
        updateRunner = runner;
        startUpdate(false);
        std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
        ASSERT_NE(posted, nullptr);
        onUpdateFinished(posted.release());
    }
    static bool eventually(bool (*condition)()) {
        // Up to 2000 sleeps of 2 ms, so at least four seconds pass before giving up. The final
        // call still catches a condition met during the last sleep.
        for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return condition();
    }

    testing::TempGameDir game;
    testing::FakeWindowHost host;
};

TEST_F(WindowPreload, AfterAnUpToDateJobThePreloadRunsWithPlayAllowedAndShowsInTheInstallRow) {
    windowState.skinMode = true;
    finishJob(&upToDateRun);
    ASSERT_TRUE(eventually([] { return !preloadText().empty(); }));
    EXPECT_TRUE(windowState.playAllowed);
    EXPECT_EQ(preloadText(), L"Pré-carregando a atualização: 45%");
    ViewState view;
    fillProgressView(view, windowState, progress, speedMeter, 0);
    EXPECT_EQ(view.installLabel, L"PRÉ-CARREGANDO A ATUALIZAÇÃO: 45%");
    // The rest of the finished picture is as it was.
    EXPECT_EQ(view.installPercent, L"100%");
    EXPECT_EQ(view.downloadTitle, L"JOGO ATUALIZADO (VERSÃO 3).");
    EXPECT_TRUE(view.downloadDetail.empty());

    // The classic status line says the same while it runs.
    windowState.skinMode = false;
    EXPECT_EQ(classicStatusText(), L"Pré-carregando a atualização: 45%");

    // A new job (the file check) stops the preload first: it holds the folder.
    finishJob(&failedRun);
    // The scripted preload leaves its loop only on cancel, so this shows that the new job's start
    // asked it to stop.
    EXPECT_TRUE(preloadSawCancel.load());
    EXPECT_FALSE(preloadRunning());
    EXPECT_EQ(preloadCalls.load(), 1);  // a failed job starts none
    EXPECT_EQ(classicStatusText(), windowState.statusText);
    windowState.skinMode = true;
    ViewState after;
    fillProgressView(after, windowState, progress, speedMeter, 0);
    EXPECT_EQ(after.installLabel.find(L"PRÉ-CARREGANDO"), std::wstring::npos);
}

TEST_F(WindowPreload, NoPreloadTextBeforeItsDownloadStartsAndAfterItEnds) {
    EXPECT_TRUE(preloadText().empty());
    finishJob(&upToDateRun);
    // Waits for the thread only, not for its text. startPreload clears cancel before creating the
    // thread, so a stop that comes before the runner reaches its loop is not lost.
    ASSERT_TRUE(eventually([] { return preloadRunning(); }));
    stopPreload();
    EXPECT_TRUE(preloadText().empty());
    windowState.skinMode = true;
    ViewState view;
    fillProgressView(view, windowState, progress, speedMeter, 0);
    EXPECT_EQ(view.installLabel, L"PRONTO");
}

}  // namespace
}  // namespace orv
