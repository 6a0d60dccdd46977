// PAUSAR / CONTINUAR: a pause is the engine's cancel shown as "Pausado", and continuing is
// a new run of the same job.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "launcher/classic_view.h"
#include "launcher/game_launch.h"
#include "launcher/job_control.h"
#include "launcher/skin_layout.h"
#include "launcher/window_state.h"
#include "testing/fake_window_host.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

// Drives the launcher's pause and continue with a scripted engine run, once for the classic window
// and once for the skin. The fixture installs heldRunner as the update runner, and the runner
// reads its script from the fixture's HeldRun through the global held. A test sets the stage and
// outcome, starts a job, waits until the runner holds, and then either clicks pause or lets it go.
// The posted result reaches the window only when finishJob hands it to onUpdateFinished, so what
// the window shows after a job is checked after that call.
constexpr std::uint64_t mib = 1048576;

// Behaves as the engine does for the window: holds in a stage with some bytes counted until
// it is cancelled ("Cancelado.") or let go (the outcome the test set).
struct HeldRun {
    // Plain fields, unlike the atomics below: set them before the job starts, since the runner
    // reads them while it runs.
    UpdateStage stage = UpdateStage::Downloading;
    std::uint64_t doneBytes = 4 * mib;
    // Returned only by a run that was not cancelled.
    UpdateResult outcome;
    // Stays set until a test clears it. A run started while it is true passes straight through the
    // hold, and startHeld could miss it.
    std::atomic<bool> letGo{false};
    std::atomic<bool> holding{false};
    std::atomic<int> calls{0};
    std::atomic<bool> lastFullCheck{false};
};
// The runner's signature has no room for test state, so it finds the current fixture's HeldRun
// here.
HeldRun* held = nullptr;

UpdateResult heldRunner(const Options& options, Progress& record) {
    ++held->calls;
    held->lastFullCheck.store(options.fullCheck);
    record.totalBytes.store(10 * mib);
    record.doneBytes.store(held->doneBytes);
    record.setStage(held->stage);
    // A chunk on its way: shown while it arrives, lost by a pause.
    record.arrivingBytes.store(mib);
    // Raised only after the record is filled, so a test that sees it can rely on the stage and
    // byte counts.
    held->holding.store(true);
    // Ends a run that nobody cancels or lets go; it then returns the set outcome, as if let go.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!record.cancel.load() && !held->letGo.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held->holding.store(false);
    // Cancel is looked at first, so it wins when both flags are set.
    if (record.cancel.load()) {
        UpdateResult cancelled;
        cancelled.message = "Cancelado.";
        return cancelled;
    }
    record.setStage(UpdateStage::Finished);
    return held->outcome;
}

class PauseTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The reset comes first, so that the host, runner and mode set below stand.
        testing::resetLauncherGlobals();
        host.install();
        held = &run;
        updateRunner = &heldRunner;
        windowState.skinMode = GetParam();
        run.outcome.ok = true;
        run.outcome.version = 2;
    }
    void TearDown() override {
        // Frees a runner that still holds before the globals are reset; held is cleared last
        // because the runner reads through it.
        run.letGo.store(true);
        testing::resetLauncherGlobals();
        held = nullptr;
    }

    bool skin() const { return GetParam(); }

    // Starts a job and waits until the runner holds in its stage; the timer then shows it.
    void startHeld(bool fullCheck = false) {
        startUpdate(fullCheck);
        // At least 1 ms for each of 10000 tries, so about ten seconds before the assertion below
        // fails.
        for (int i = 0; i < 10000 && !run.holding.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(run.holding.load());
        onTimer(host.tick += 100);
    }
    void finishJob() {
        std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
        ASSERT_NE(posted, nullptr);
        // release gives up ownership, leaving the result to the handler.
        onUpdateFinished(posted.release());
    }
    // The pause control's click, as each mode's window delivers it.
    void clickPause() {
        // Calls the handler directly, whether or not the control is shown, so tests can also
        // deliver a click that the window does not offer.
        if (skin()) {
            runRegionAction(HitRegion::Pause);
        } else {
            onClassicCommand(static_cast<int>(ClassicButton::Pause), 0, -1);
        }
    }
    const testing::FakeWindowHost::Button& pauseButton() { return host.buttons[ClassicButton::Pause]; }
    // What the mode shows of the control: its label, empty when hidden.
    std::wstring shownControl() {
        if (skin()) {
            switch (buildViewState(host.tick).pauseControl) {
                case PauseControl::Pause:
                    return pauseLabel;
                case PauseControl::Continue:
                    return continueLabel;
                case PauseControl::None:
                    return L"";
            }
        }
        // A visible but disabled button counts as hidden, as it offers no click.
        return pauseButton().visible && pauseButton().enabled ? pauseButton().text : L"";
    }

    testing::TempGameDir game;
    testing::FakeWindowHost host;
    HeldRun run;
};

TEST_P(PauseTest, PauseKeepsTheCountAndContinueRunsTheSameJobAgain) {
    EXPECT_EQ(shownControl(), L"") << "nothing to pause before a download";
    const int x = (layout::pauseButton.left + layout::pauseButton.right) / 2;
    const int y = (layout::pauseButton.top + layout::pauseButton.bottom) / 2;
    EXPECT_EQ(regionAt(x, y), HitRegion::None);
    // A full check, not the default, so that a continue which forgot the option would show up
    // below.
    startHeld(true);
    EXPECT_EQ(shownControl(), pauseLabel);
    // 4 MiB done plus 1 MiB arriving, of 10 MiB, is 0.5; after the pause the 4 MiB alone give 0.4.
    EXPECT_DOUBLE_EQ(classicFraction(windowState, progress), 0.5) << "with the bytes still arriving";
    EXPECT_EQ(regionAt(x, y), HitRegion::Pause) << "the window's own hit test (its drag test too) sees it";

    clickPause();
    EXPECT_TRUE(progress.cancel.load()) << "the engine's cancel stops the transfer";
    EXPECT_EQ(shownControl(), L"") << "no second click while it stops";
    finishJob();

    EXPECT_TRUE(windowState.paused);
    EXPECT_EQ(shownControl(), continueLabel);
    EXPECT_EQ(regionAt(x, y), HitRegion::Pause);
    EXPECT_FALSE(windowState.retryOffered) << "CONTINUAR is the way on, not the play button";
    EXPECT_DOUBLE_EQ(classicFraction(windowState, progress), 0.4) << "what was staged, not what was arriving";
    EXPECT_FALSE(classicBarFailed(windowState)) << "a pause is no failure";
    if (skin()) {
        const ViewState view = buildViewState(host.tick);
        EXPECT_EQ(view.downloadTitle, L"PAUSADO");
        EXPECT_EQ(view.downloadDetail, L"4.0 de 10.0 MB");
        EXPECT_EQ(view.errorText, L"");
        EXPECT_DOUBLE_EQ(view.downloadFraction, 0.4);
    } else {
        EXPECT_EQ(windowState.statusText, L"Pausado: 4.0 de 10.0 MB");
        EXPECT_TRUE(host.buttons[ClassicButton::FileCheck].enabled);
    }

    // The first run has already ended by its cancel, so this only lets the second one through. A
    // cancel flag left over from the pause would still end that run as cancelled and fail the
    // checks on lastResult.
    run.letGo.store(true);
    clickPause();  // CONTINUAR
    EXPECT_TRUE(windowState.updateRunning);
    EXPECT_FALSE(windowState.paused);
    finishJob();
    EXPECT_EQ(run.calls.load(), 2);
    EXPECT_TRUE(run.lastFullCheck.load()) << "a paused file check continues as a file check";
    EXPECT_TRUE(windowState.lastResult.ok);
    EXPECT_TRUE(windowState.playAllowed);
    onTimer(host.tick += 100);
    EXPECT_EQ(shownControl(), L"") << "nothing to pause once done";
}

TEST_P(PauseTest, PlayWhilePausedIsAsAfterAnyUnfinishedJob) {
    // The order matters: the client file written in the second pass stays in the game folder. Both
    // runs end by cancel, as letGo is never set.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "a client installed" : "nothing installed");
        if (installed) testing::writeFile(directXClient, "client");
        startHeld();
        clickPause();
        finishJob();
        EXPECT_EQ(windowState.playAllowed, installed);
        EXPECT_EQ(playRegionLive(), installed) << "no retry offered in play's place";
        if (!skin()) {
            EXPECT_EQ(host.buttons[ClassicButton::Play].text, installed ? L"JOGAR ASSIM MESMO" : L"JOGAR");
            EXPECT_EQ(host.buttons[ClassicButton::Play].enabled, installed);
        } else {
            EXPECT_EQ(buildViewState(host.tick).installLabel,
                      installed ? L"VOCÊ AINDA PODE JOGAR COM A VERSÃO INSTALADA" : L"");
        }
    }
}

TEST_P(PauseTest, ClosingWhilePausedLeavesNothingToWaitFor) {
    startHeld();
    clickPause();
    finishJob();
    ASSERT_TRUE(windowState.paused);
    EXPECT_TRUE(updateThreadEnded.load());
    EXPECT_FALSE(windowState.updateThread.joinable()) << "the stopped job's thread is already joined";
    onCloseRequest();
    // The close goes straight to destroying the window, with no job to stop first.
    EXPECT_EQ(host.calls.back(), "destroy");
    EXPECT_EQ(run.calls.load(), 1) << "closing does not continue the job";
}

TEST_P(PauseTest, OnlyADownloadIsPaused) {
    // Looking for the release and checking the files are quick and local; an install
    // replaces the game's files, which a pause must not leave half done.
    for (const UpdateStage stage :
         {UpdateStage::Searching, UpdateStage::CheckingFiles, UpdateStage::Installing, UpdateStage::Finishing}) {
        SCOPED_TRACE(static_cast<int>(stage));
        run.stage = stage;
        // The previous pass left it true, which would let this run through without holding.
        run.letGo.store(false);
        startHeld();
        EXPECT_EQ(shownControl(), L"");
        // No control is shown in these stages, so this proves that the handler itself refuses the
        // pause.
        clickPause();
        EXPECT_FALSE(progress.cancel.load());
        // With no cancel to end it, the run has to be let go.
        run.letGo.store(true);
        finishJob();
        EXPECT_FALSE(windowState.paused);
    }
}

TEST_P(PauseTest, AJobThatEndsOtherwiseBeforeItSeesThePauseIsShownAsItEnded) {
    struct Case {
        const char* name;
        bool ok;
        const char* message;
    };
    for (const Case& c : {Case{"finished", true, ""}, Case{"failed", false, "Falha no download: servidor"}}) {
        SCOPED_TRACE(c.name);
        // Replaced whole, so that neither SetUp's success nor the previous case leaks in.
        run.outcome = UpdateResult{};
        run.outcome.ok = c.ok;
        run.outcome.version = c.ok ? 2 : 0;
        run.outcome.message = c.message;
        run.letGo.store(false);
        startHeld();
        // The request lands as the job ends by itself.
        windowState.pauseRequested = true;
        // Only the request flag is set, not the engine's cancel, so the runner returns its own
        // outcome. The window must go by that result and drop the request, or a finished job would
        // read as paused.
        run.letGo.store(true);
        finishJob();
        EXPECT_FALSE(windowState.paused);
        EXPECT_FALSE(windowState.pauseRequested);
        EXPECT_EQ(windowState.lastResult.ok, c.ok);
        EXPECT_EQ(windowState.lastResult.message, c.message);
        EXPECT_EQ(shownControl(), L"");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PauseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Skin" : "Classic"; });

TEST(PauseRegion, LiveOnlyWhileOffered) {
    // At scale 1 the layout's coordinates can be passed to hitTest as they are.
    scale = 1.0;
    const int x = (layout::pauseButton.left + layout::pauseButton.right) / 2;
    const int y = (layout::pauseButton.top + layout::pauseButton.bottom) / 2;
    // Both calls use the same point and differ only in the last argument, which says whether the
    // control is offered.
    EXPECT_EQ(hitTest(x, y, false, Tab::Home, true), HitRegion::Pause);
    EXPECT_EQ(hitTest(x, y, false, Tab::Home, false), HitRegion::None);
    // Clear of everything the design places: the bars and play are untouched.
    for (const DesignRect& other : {layout::downloadBar, layout::installBar, layout::play, layout::versionText.rect}) {
        // Two rectangles are apart when one lies wholly to one side of the other; touching edges
        // count as apart, so a right edge at 100 clears a left edge at 100.
        const bool apart = other.right <= layout::pauseButton.left || other.left >= layout::pauseButton.right ||
                           other.bottom <= layout::pauseButton.top || other.top >= layout::pauseButton.bottom;
        EXPECT_TRUE(apart) << other.left << "," << other.top;
    }
}

}  // namespace
}  // namespace orv
