/*
 * Checks the snapshot that buildViewState makes of the launcher's global state for one paint. Each
 * test writes windowState, progress or settings directly, starts no job, then builds a view at a
 * chosen tick and compares its texts, fractions and flags. With updateRunning set, the stage and
 * the counters decide what the progress area shows; without it the last result does, or nothing is
 * shown. The speed meter is global as well, so the order and the ticks of the builds matter in the
 * download test.
 */
#include <gtest/gtest.h>

#include "launcher/progress_text.h"
#include "launcher/settings.h"
#include "launcher/window_state.h"
#include "testing/launcher_globals.h"

namespace orv {
namespace {

constexpr std::uint64_t MB = 1048576;

// Reset on both sides: a test starts from known globals whatever ran before it, and leaves nothing
// behind for tests outside this fixture.
class ViewStateTest : public ::testing::Test {
protected:
    void SetUp() override { testing::resetLauncherGlobals(); }
    void TearDown() override { testing::resetLauncherGlobals(); }

    // Puts the globals in the state of a running job without starting one. receivedBytes is left
    // alone, so a test that wants a speed has to move it itself.
    static void running(UpdateStage stage, std::uint64_t done, std::uint64_t total) {
        windowState.updateRunning = true;
        progress.stage.store(static_cast<std::int32_t>(stage));
        progress.doneBytes.store(done);
        progress.totalBytes.store(total);
    }
};

// One row of the stage table: what goes into progress, then what the view must hold. Fractions run
// from 0 to 1; an empty string means that text is not shown at this stage.
struct StageCase {
    UpdateStage stage;
    std::uint64_t done, total;
    const wchar_t* title;
    const wchar_t* detail;
    double downloadFraction;
    const wchar_t* installLabel;
    const wchar_t* installPercent;
    double installFraction;
};

// Percentages round to the nearest whole: 4449 of 10000 is 44.49 and gives 44%, 445 of 1000 is
// 44.5 and gives 45%. A total of 0 must give 0%, and 9 of 4 is held at 100% with a full bar.
// Searching ignores its counters.
TEST_F(ViewStateTest, RunningJobByStage) {
    const StageCase cases[] = {
        {UpdateStage::Searching, 5, 10, L"PROCURANDO ATUALIZAÇÕES...", L"", 0, L"", L"", 0},
        // The check shows its percentage but no bar: missing files count as checked at once.
        {UpdateStage::CheckingFiles, 4449, 10000, L"CONFERINDO OS ARQUIVOS DO JOGO...", L"44%", 0, L"", L"", 0},
        {UpdateStage::CheckingFiles, 445, 1000, L"CONFERINDO OS ARQUIVOS DO JOGO...", L"45%", 0, L"", L"", 0},
        {UpdateStage::CheckingFiles, 1000, 1000, L"CONFERINDO OS ARQUIVOS DO JOGO...", L"100%", 0, L"", L"", 0},
        {UpdateStage::CheckingFiles, 0, 0, L"CONFERINDO OS ARQUIVOS DO JOGO...", L"0%", 0, L"", L"", 0},
        {UpdateStage::Downloading, 10 * MB, 50 * MB, L"BAIXANDO ARQUIVOS...", L"10.0 de 50.0 MB", 0.2, L"INSTALANDO...",
         L"0%", 0},
        {UpdateStage::Installing, 3, 4, L"DOWNLOAD CONCLUÍDO", L"", 1, L"INSTALANDO...", L"75%", 0.75},
        {UpdateStage::Installing, 9, 4, L"DOWNLOAD CONCLUÍDO", L"", 1, L"INSTALANDO...", L"100%", 1},
        {UpdateStage::Finishing, 0, 0, L"DOWNLOAD CONCLUÍDO", L"", 1, L"FINALIZANDO...", L"100%", 1},
        // The completion message may still be on its way.
        {UpdateStage::Finished, 0, 0, L"DOWNLOAD CONCLUÍDO", L"", 1, L"FINALIZANDO...", L"100%", 1},
    };
    for (const StageCase& c : cases) {
        // The trace holds only the stage number, so the four CheckingFiles rows share one; the
        // compared values tell them apart.
        SCOPED_TRACE(static_cast<int>(c.stage));
        // The rows share the global meter and the same tick, so each starts with a fresh one; the
        // Downloading row expects a detail without speed or remaining time.
        speedMeter = SpeedMeter{};
        running(c.stage, c.done, c.total);
        ViewState view = buildViewState(1000);
        EXPECT_EQ(view.downloadTitle, c.title);
        EXPECT_EQ(view.downloadDetail, c.detail);
        EXPECT_DOUBLE_EQ(view.downloadFraction, c.downloadFraction);
        EXPECT_EQ(view.installLabel, c.installLabel);
        EXPECT_EQ(view.installPercent, c.installPercent);
        EXPECT_DOUBLE_EQ(view.installFraction, c.installFraction);
        EXPECT_EQ(view.errorText, L"");
        EXPECT_TRUE(view.updateRunning);
    }
}

// Six builds one second apart feed the meter. doneBytes grows by 2 MB a step and receivedBytes by
// 1 MB, so the expected 1.0 MB/s shows that the speed follows the received bytes, not the done
// ones.
TEST_F(ViewStateTest, DownloadDetailKeepsTheEstimateAndSamplesTheMeter) {
    running(UpdateStage::Downloading, 10 * MB, 60 * MB);
    for (std::uint32_t tick = 1000; tick <= 6000; tick += 1000) {
        buildViewState(tick);
        progress.doneBytes.fetch_add(2 * MB);
        progress.receivedBytes.fetch_add(MB);
    }
    // Six steps took doneBytes from 10 to 22 MB; this takes it back to 20. Another build at tick
    // 6000 must still show speed and estimate: 40 MB left at 1 MB/s is 40 seconds, hence under a
    // minute.
    progress.doneBytes.fetch_sub(2 * MB);
    ViewState view = buildViewState(6000);
    EXPECT_EQ(view.downloadDetail, L"20.0 de 60.0 MB  \u2014  1.0 MB/s  \u2014  menos de 1 min");
    EXPECT_EQ(speedMeter.lastTick, 6000u);
}

TEST_F(ViewStateTest, SuccessShowsTheStatusInCapitals) {
    windowState.lastResult.ok = true;
    windowState.statusText = L"Jogo atualizado (versão 12).";
    ViewState view = buildViewState(1000);
    // The accented letter must change too, so an ASCII-only conversion to capitals would fail
    // here.
    EXPECT_EQ(view.downloadTitle, L"JOGO ATUALIZADO (VERSÃO 12).");
    EXPECT_EQ(view.downloadFraction, 1);
    EXPECT_EQ(view.installFraction, 1);
    EXPECT_EQ(view.installLabel, L"PRONTO");
    EXPECT_EQ(view.installPercent, L"100%");
    EXPECT_EQ(view.errorText, L"");
}

TEST_F(ViewStateTest, FailureShowsTheMessageAndTheOfferToPlay) {
    // The message is UTF-8 while the view is wide text, so this covers the conversion too. A hex
    // escape takes in every hex digit that follows; here the letters o and s end it.
    windowState.lastResult.message = "Falha ao baixar: conex\xC3\xA3o interrompida (tr\xC3\xAAs tentativas)";
    for (bool offered : {false, true}) {
        windowState.playAllowed = offered;
        ViewState view = buildViewState(1000);
        EXPECT_EQ(view.errorText, L"Falha ao baixar: conexão interrompida (três tentativas)");
        EXPECT_EQ(view.installLabel, offered ? L"VOCÊ AINDA PODE JOGAR COM A VERSÃO INSTALADA" : L"");
        EXPECT_EQ(view.downloadTitle, L"");
        EXPECT_EQ(view.downloadDetail, L"");
        EXPECT_EQ(view.installPercent, L"");
        EXPECT_EQ(view.downloadFraction, 0);
        EXPECT_EQ(view.installFraction, 0);
    }
}

// A stage alone means nothing: without updateRunning, one left at Installing must not bring up a
// title, a label or a bar.
TEST_F(ViewStateTest, NoJobYetShowsNothing) {
    progress.stage.store(static_cast<std::int32_t>(UpdateStage::Installing));
    ViewState view = buildViewState(1000);
    EXPECT_EQ(view.downloadTitle, L"");
    EXPECT_EQ(view.installLabel, L"");
    EXPECT_EQ(view.downloadFraction, 0);
}

TEST_F(ViewStateTest, CopiesTheWindowStateAndTheChoices) {
    windowState.playAllowed = true;
    windowState.hoverRegion = HitRegion::AutoStart;
    windowState.pressedRegion = HitRegion::Close;
    windowState.currentTab = Tab::Support;
    windowState.homeText = L"início";
    windowState.eventsText = L"eventos";
    windowState.supportStatusText = L"Enviando...";
    windowState.supportSending = true;
    settings = {{"renderer", "gl"}, {"autostart", "1"}};
    ViewState view = buildViewState(1000);
    EXPECT_TRUE(view.playAllowed);
    // The view carries these enums as plain ints: AutoStart is 15, Close is 2 and Support is 3.
    EXPECT_EQ(view.hoverRegion, 15);
    EXPECT_EQ(view.pressedRegion, 2);
    EXPECT_EQ(view.currentTab, 3);
    EXPECT_EQ(view.homeText, L"início");
    EXPECT_EQ(view.eventsText, L"eventos");
    EXPECT_EQ(view.supportStatusText, L"Enviando...");
    EXPECT_TRUE(view.supportSending);
    EXPECT_TRUE(view.openGl);
    EXPECT_TRUE(view.autoStart);
    EXPECT_FALSE(view.updateRunning);

    // Autostart is on for the exact text 1; 01 leaves it off although it is the same number.
    settings = {{"renderer", "dx"}, {"autostart", "01"}};
    view = buildViewState(1000);
    EXPECT_FALSE(view.openGl);
    EXPECT_FALSE(view.autoStart);
}

TEST_F(ViewStateTest, VersionTextOnlyForAnInstalledVersion) {
    const std::pair<std::int32_t, std::wstring> cases[] = {
        {0, L""}, {-3, L""}, {7, L"versão 7"}, {2147483647, L"versão 2147483647"}};
    for (const auto& [version, text] : cases) {
        windowState.installedVersion.store(version);
        EXPECT_EQ(buildViewState(1000).versionText, text);
    }
}

TEST_F(ViewStateTest, VersionTextNamesTheChannelOfTheInstalledReleaseOffTheDefaultOne) {
    struct Case {
        std::int32_t version;
        const char* channel;
        const wchar_t* text;
    };
    const Case cases[] = {{42, "", L"versão 42"},
                          {42, "beta", L"versão 42 (testes)"},
                          {42, "alpha-2", L"versão 42 (alpha-2)"},
                          {0, "beta", L""}};
    for (const Case& c : cases) {
        windowState.installedVersion.store(c.version);
        windowState.installedChannel = c.channel;
        EXPECT_EQ(buildViewState(1000).versionText, c.text) << c.channel;
    }
    // The row shows the choice, which the version follows once a run of it succeeded.
    settings = {{"channel", "beta"}};
    EXPECT_EQ(buildViewState(1000).channel, L"Testes");
    settings = {{"channel", "alpha-2"}};
    EXPECT_EQ(buildViewState(1000).channel, L"alpha-2");
    // installedChannel is still beta from the last case, yet the row goes back to the default
    // name: it reads the settings, not the installed release.
    settings.clear();
    EXPECT_EQ(buildViewState(1000).channel, L"Estável");
}

}  // namespace
}  // namespace orv
