/*
 * Drives the launcher's window logic by calling its handlers directly, such as switchTab, onTimer
 * and the mouse functions, with a fake host in place of a real window. The handlers share global
 * state (windowState, progress, scale), which the tests set before a call and inspect after it.
 * What would reach the system shows up in the host's records: calls, processes, opened links,
 * repainted areas and errors. Settings and skin texts go through files named by relative path. The
 * host's counters add up within a test, so later checks build on earlier steps.
 */
#include "launcher/window_state.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "launcher/settings.h"
#include "launcher/skin_layout.h"
#include "testing/fake_window_host.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::FakeWindowHost;
using testing::readFile;
using testing::writeFile;

// The members are destroyed in reverse order, host before game, and TearDown runs before either
// goes, so the last reset still finds both alive.
class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetLauncherGlobals();
        host.install();
        // Has to follow the reset, which leaves skin mode off; tests of the classic window turn it
        // off again themselves.
        windowState.skinMode = true;
    }
    void TearDown() override { testing::resetLauncherGlobals(); }

    // A full click at the centre of a design rectangle (scale 1).
    static void click(const DesignRect& rect) {
        // The design coordinates go to the handlers unconverted, so this helper fits only while
        // scale is 1 and is no use to a test that sets 0.75.
        int x = (rect.left + rect.right) / 2;
        int y = (rect.top + rect.bottom) / 2;
        // Both halves are needed: the press stores the region and the release acts only if it
        // lands on the same one.
        onLeftButtonDown(x, y);
        onLeftButtonUp(x, y);
    }

    // Dereferences what the host finds for the handle, so a test must have opened the Support tab,
    // which creates the edits, before it uses this or message().
    FakeWindowHost::Edit& contact() { return *host.edit(windowState.contactEdit); }
    FakeWindowHost::Edit& message() { return *host.edit(windowState.messageEdit); }

    testing::TempGameDir game;
    FakeWindowHost host;
};

TEST_F(WindowStateTest, SupportEditsLiveOnlyOnTheSupportTab) {
    // Starting on another tab shows that the edits are made on the first visit to Support and not
    // with the window.
    switchTab(Tab::Settings);
    EXPECT_EQ(host.editsCreated, 0);

    switchTab(Tab::Support);
    ASSERT_NE(windowState.contactEdit, nullptr);
    ASSERT_NE(windowState.messageEdit, nullptr);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"createContactEdit", "createMessageEdit"}));
    EXPECT_TRUE(contact().visible);
    EXPECT_TRUE(message().visible);
    EXPECT_EQ(host.focused, windowState.messageEdit);
    // Typed once here and read again at the end, after the edits have been hidden and shown
    // several times.
    message().text = L"meu texto";

    for (Tab other : {Tab::Home, Tab::Events, Tab::Community, Tab::Settings}) {
        SCOPED_TRACE(static_cast<int>(other));
        // Each pass returns to Support first, so that every target tab is seen hiding edits that
        // were visible.
        switchTab(Tab::Support);
        // Cleared after Support has taken the focus, so the focus check at the end can pass only
        // if the last return to Support sets it again.
        host.focused = nullptr;
        int before = host.invalidations;
        switchTab(other);
        EXPECT_EQ(windowState.currentTab, other);
        EXPECT_FALSE(contact().visible);
        EXPECT_FALSE(message().visible);
        EXPECT_GT(host.invalidations, before);
    }

    switchTab(Tab::Support);
    // Still two: coming back shows the same edits again, which is why the unsent text survives.
    EXPECT_EQ(host.editsCreated, 2);
    EXPECT_TRUE(contact().visible);
    EXPECT_TRUE(message().visible);
    EXPECT_EQ(message().text, L"meu texto");
    EXPECT_EQ(host.focused, windowState.messageEdit);
}

// The support box's scroll cue: shown on the Support tab while the box holds more lines
// than it shows, repainted by the timer when it moves, and only then.
TEST_F(WindowStateTest, SupportBoxScrollCueFollowsItsLines) {
    scale = 1.0;
    switchTab(Tab::Support);
    // The numbers are first visible line, total lines and lines that fit: 6 lines in a box for 8
    // leave nothing to scroll.
    host.lines = BoxLines{0, 6, 8};
    host.invalidatedAreas.clear();
    onTimer(2000);
    EXPECT_FALSE(buildViewState(2000).messageThumb.shown);
    EXPECT_TRUE(host.invalidatedAreas.empty()) << "nothing to show, nothing repainted";

    host.lines = BoxLines{12, 20, 8};  // a paste scrolled the box to its end
    onTimer(2100);
    ASSERT_EQ(host.invalidatedAreas.size(), 1u);
    // The repainted area reaches one pixel past the track on the sides checked here; at scale 1
    // design units and pixels are equal.
    EXPECT_EQ(host.invalidatedAreas[0].left, layout::messageScrollTrack.left - 1);
    EXPECT_EQ(host.invalidatedAreas[0].bottom, layout::messageScrollTrack.bottom + 1);
    const ScrollThumb thumb = buildViewState(2100).messageThumb;
    EXPECT_TRUE(thumb.shown);
    // The thumb's end is (12 + 8) / 20 = 1.0, the bottom of the track.
    EXPECT_DOUBLE_EQ(thumb.bottom, 1.0);
    onTimer(2200);
    EXPECT_EQ(host.invalidatedAreas.size(), 1u) << "unchanged: not repainted";

    // The box still holds 20 lines, so it is the tab alone that hides the cue.
    switchTab(Tab::Home);
    EXPECT_FALSE(buildViewState(2300).messageThumb.shown);
}

TEST_F(WindowStateTest, SidebarClicksSwitchTabs) {
    // The order matters: Home comes after other tabs and the gear after Home, so both must really
    // switch. With the gear right after tabSettings, a dead gear would go unnoticed.
    const std::pair<DesignRect, Tab> entries[] = {
        {layout::tabEvents, Tab::Events},   {layout::tabCommunity, Tab::Community},
        {layout::tabSupport, Tab::Support}, {layout::tabSettings, Tab::Settings},
        {layout::tabHome, Tab::Home},       {layout::gear, Tab::Settings},
    };
    for (const auto& [rect, tab] : entries) {
        click(rect);
        EXPECT_EQ(windowState.currentTab, tab);
    }
    // The edit boxes went away with the click from Support to Settings.
    EXPECT_FALSE(contact().visible);
}

TEST_F(WindowStateTest, AClickCountsOnlyWhenBothEndsHitTheSameRegion) {
    // Launching is made possible first, so that the empty process list below can come only from
    // the mismatched release.
    windowState.playAllowed = true;
    writeFile("otclient_dx.exe", "MZ");
    onLeftButtonDown(1200, 850);  // play
    EXPECT_EQ(windowState.pressedRegion, HitRegion::Play);
    onLeftButtonUp(1500, 20);  // close
    // The release forgets the pressed region even when it does not match, so a later release
    // cannot complete an old press.
    EXPECT_EQ(windowState.pressedRegion, HitRegion::None);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(host.processes.empty());

    click(layout::close);
    // The close button just posts a close; the window is destroyed later, in onCloseRequest.
    EXPECT_EQ(host.calls, std::vector<std::string>{"postClose"});
    click(layout::minimize);
    EXPECT_EQ(host.calls.back(), "minimize");
}

TEST_F(WindowStateTest, PlayRegionAndEnterLaunchOnlyWhenAllowed) {
    // The client file exists from the start, which leaves playAllowed as the one thing holding the
    // launch back.
    writeFile("otclient_dx.exe", "MZ");
    click(layout::play);
    onReturnKey();
    EXPECT_TRUE(host.processes.empty());
    EXPECT_EQ(host.destroyed, 0);

    windowState.playAllowed = true;
    onReturnKey();
    EXPECT_EQ(host.processes.size(), 1u);
    EXPECT_EQ(host.destroyed, 1);
    // The fake host merely counts destroy calls, so the same window can launch again and both
    // counters rise to 2.
    click(layout::play);
    EXPECT_EQ(host.processes.size(), 2u);
    EXPECT_EQ(host.destroyed, 2);

    // A launch that fails keeps the window.
    host.processStarts = false;
    onReturnKey();
    // The count stays at 2 from the launches above, and the failure is reported once.
    EXPECT_EQ(host.destroyed, 2);
    EXPECT_EQ(host.errors.size(), 1u);
}

TEST_F(WindowStateTest, LinksOpenFromIconsEverywhereAndBannersOnCommunity) {
    click(layout::iconDiscord);
    click(layout::iconInstagram);
    click(layout::iconYouTube);
    click(layout::bannerDiscord);  // Home: the banner area is only background
    switchTab(Tab::Community);
    click(layout::bannerYouTube);
    click(layout::bannerDiscord);
    click(layout::bannerInstagram);
    // The exact list also proves the Home click opened nothing: it would have added a fourth entry
    // before the Community ones.
    EXPECT_EQ(host.opened, (std::vector<std::wstring>{discordLink, instagramLink, youTubeLink, youTubeLink, discordLink,
                                                      instagramLink}));
}

TEST_F(WindowStateTest, SettingsRowsSaveAtOnce) {
    switchTab(Tab::Settings);
    click(layout::rowRendererOpenGL);
    EXPECT_EQ(readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nrenderer=gl\r\n");
    click(layout::rowAutoStart);
    // The file is compared whole. A setting appears once it has been chosen, and autostart stands
    // before renderer although it was clicked second.
    EXPECT_EQ(readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nautostart=1\r\nrenderer=gl\r\n");
    click(layout::rowRendererDirectX);
    click(layout::rowAutoStart);
    // The second click on the row toggles autostart back, and the 0 is written out rather than the
    // line being dropped.
    EXPECT_EQ(readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nautostart=0\r\nrenderer=dx\r\n");
    click(layout::rowOpenFolder);
    EXPECT_EQ(host.opened, std::vector<std::wstring>{L"."});
}

TEST_F(WindowStateTest, CheckFilesDoesNothingWhileAJobRuns) {
    switchTab(Tab::Settings);
    // The flag alone plays the running job. The stage and the 77 bytes are marks that a newly
    // started job would disturb, and a joinable thread would betray one too.
    windowState.updateRunning = true;
    progress.stage.store(static_cast<int>(UpdateStage::Downloading));
    progress.doneBytes.store(77);
    click(layout::rowCheckFiles);
    EXPECT_EQ(progress.stage.load(), static_cast<int>(UpdateStage::Downloading));
    EXPECT_EQ(progress.doneBytes.load(), 77u);
    EXPECT_FALSE(windowState.updateThread.joinable());
}

TEST_F(WindowStateTest, HoverChangesRepaintOnlyWhenTheRegionChanges) {
    // The repaint count in steps: entering Close makes 1, moving within it adds none, leaving it
    // for the background makes 2, and leaving the window from the background adds none. Entering
    // another region and leaving the window from there make 3 and 4.
    onMouseMove(1500, 20);
    EXPECT_EQ(windowState.hoverRegion, HitRegion::Close);
    EXPECT_EQ(host.invalidations, 1);
    onMouseMove(1501, 21);
    EXPECT_EQ(host.invalidations, 1);
    onMouseMove(700, 340);
    EXPECT_EQ(windowState.hoverRegion, HitRegion::None);
    EXPECT_EQ(host.invalidations, 2);
    onMouseLeave();
    EXPECT_EQ(host.invalidations, 2);
    onMouseMove(30, 960);
    onMouseLeave();
    EXPECT_EQ(windowState.hoverRegion, HitRegion::None);
    EXPECT_EQ(host.invalidations, 4);
}

TEST_F(WindowStateTest, CloseRequestCancelsTheJobBeforeTheWindowGoes) {
    onCloseRequest();
    // Cancel is set even though no job was started here, so the close path need not ask whether
    // one runs.
    EXPECT_TRUE(progress.cancel.load());
    EXPECT_EQ(host.calls, std::vector<std::string>{"destroy"});
}

TEST_F(WindowStateTest, TimerFollowsTheJobOnlyWhileItRuns) {
    progress.stage.store(static_cast<int>(UpdateStage::Installing));
    // A stage without updateRunning is ignored: nothing is repainted and the initial status text
    // stays.
    onTimer(5000);
    EXPECT_TRUE(host.invalidatedAreas.empty());
    EXPECT_EQ(windowState.statusText, L"Iniciando...");

    windowState.updateRunning = true;
    onTimer(5000);
    EXPECT_EQ(host.invalidatedAreas.size(), 1u);
    EXPECT_EQ(windowState.statusText, L"Iniciando...");  // the skin draws its own texts

    // In classic mode the timer itself writes the stage into statusText, and a finished job leaves
    // the line empty.
    windowState.skinMode = false;
    onTimer(5100);
    EXPECT_EQ(windowState.statusText, L"Instalando a atualização...");
    progress.stage.store(static_cast<int>(UpdateStage::Finished));
    onTimer(5200);
    EXPECT_EQ(windowState.statusText, L"");
    EXPECT_EQ(host.invalidations, 0) << "the timer never repaints the whole window";
}

// The timer repaints the progress area alone, and only when what it shows has moved: a
// frame drawn for nothing used to cover the child controls and cost CPU.
TEST_F(WindowStateTest, TimerRepaintsOnlyTheProgressAreaWhenItChanged) {
    scale = 0.75;
    const PixelRect skinArea = skinProgressArea();
    const FakeWindowHost::Area skinExpected{skinArea.left, skinArea.top, skinArea.right, skinArea.bottom};
    // Pins the scaled area to fixed pixels, so a wrong result from skinProgressArea cannot pass by
    // being compared with itself.
    EXPECT_EQ(skinExpected, (FakeWindowHost::Area{178, 590, 743, 680}));
    const FakeWindowHost::Area classicExpected{40, 230, 600, 300};
    const FakeWindowHost::Area pauseExpected{px(layout::pauseButton.left) - 1, px(layout::pauseButton.top) - 1,
                                             px(layout::pauseButton.right) + 1, px(layout::pauseButton.bottom) + 1};

    // One timer tick and the state it finds. Whether it repaints depends on what the step before
    // it showed, so steps cannot be reordered or removed freely.
    struct Step {
        bool skin;
        UpdateStage stage;
        std::uint64_t done;
        std::uint32_t now;
        bool repaint;
    };
    constexpr std::uint64_t MB = 1048576;
    // The total is 100 MB, so 30 MB reads as 30 %. MB / 5 is 209715 bytes, shown as 0.2 MB; 100
    // bytes more change neither the text nor the bar, hence no repaint.
    const Step steps[] = {
        {true, UpdateStage::CheckingFiles, 0, 1000, true},
        {true, UpdateStage::CheckingFiles, 0, 1100, false},
        {true, UpdateStage::CheckingFiles, 0, 1200, false},
        {true, UpdateStage::CheckingFiles, 30 * MB, 1300, true},  // 30 %
        {true, UpdateStage::Downloading, 0, 1400, true},
        {true, UpdateStage::Downloading, 0, 1500, false},
        {true, UpdateStage::Downloading, MB / 5, 1600, true},  // 0.2 MB and a bar pixel
        {true, UpdateStage::Downloading, MB / 5 + 100, 1700, false},
        {false, UpdateStage::Downloading, MB / 5, 1750, true},  // the classic line
        {false, UpdateStage::Downloading, MB / 5, 1800, false},
        {false, UpdateStage::Downloading, MB / 5 + 100, 1900, false},
        {false, UpdateStage::Downloading, 10 * MB, 2000, true},
    };
    windowState.updateRunning = true;
    progress.totalBytes.store(100 * MB);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        windowState.skinMode = step.skin;
        progress.stage.store(static_cast<int>(step.stage));
        progress.doneBytes.store(step.done);
        progress.downloadedBytes.store(step.done);
        // Emptied before each tick, so the list holds that tick's areas alone.
        host.invalidatedAreas.clear();
        onTimer(step.now);
        if (step.repaint) {
            // The comparison includes order: the pause button's area comes before the progress
            // area. That step is recognised by its time, 1400, which has to change here too if the
            // table does.
            std::vector<FakeWindowHost::Area> expected{step.skin ? skinExpected : classicExpected};
            // The download's start also brings up PAUSAR, under the bars.
            if (step.now == 1400) expected.insert(expected.begin(), pauseExpected);
            EXPECT_EQ(host.invalidatedAreas, expected);
        } else {
            EXPECT_TRUE(host.invalidatedAreas.empty());
        }
    }
    EXPECT_EQ(host.invalidations, 0);
}

TEST_F(WindowStateTest, ClassicCommands) {
    windowState.skinMode = false;
    // The second argument is the notification, 1 for a changed selection; the third is the chosen
    // entry, 1 for OpenGL.
    onClassicCommand(classicRendererBox, 1, 1);
    EXPECT_EQ(readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nrenderer=gl\r\n");
    // Passes entry 0 with another notification: if that were not checked first, the choice would
    // leave OpenGL.
    onClassicCommand(classicRendererBox, 3, 0);  // not a selection change
    EXPECT_TRUE(openGlChosen());
    onClassicCommand(classicRendererBox, 1, 0);
    EXPECT_FALSE(openGlChosen());

    writeFile("otclient_dx.exe", "MZ");
    windowState.playAllowed = true;
    onClassicCommand(static_cast<int>(ClassicButton::Play), 0, 0);
    EXPECT_EQ(host.processes.size(), 1u);
    EXPECT_EQ(host.destroyed, 1);
}

TEST_F(WindowStateTest, SupportResultEmptiesTheMessageOnlyWhenAccepted) {
    switchTab(Tab::Support);
    message().text = L"preciso de ajuda com a conta";
    windowState.supportSending = true;
    // The string is handed over with new and not freed here, so the handler takes ownership of it.
    onSupportFinished(false, new std::wstring(L"Falha na conexão com o servidor."));
    EXPECT_FALSE(windowState.supportSending);
    EXPECT_EQ(windowState.supportStatusText, L"Falha na conexão com o servidor.");
    EXPECT_FALSE(windowState.supportStatusIsSuccess);
    // After a failure the text stays, so the player can send it again without retyping.
    EXPECT_EQ(message().text, L"preciso de ajuda com a conta");

    windowState.supportSending = true;
    onSupportFinished(true, new std::wstring(L"Recebemos sua mensagem."));
    EXPECT_EQ(windowState.supportStatusText, L"Recebemos sua mensagem.");
    EXPECT_TRUE(windowState.supportStatusIsSuccess);
    EXPECT_EQ(message().text, L"");
    EXPECT_TRUE(buildViewState(0).supportStatusIsSuccess);

    // The next send starts over as a plain status line.
    message().text = L"outra mensagem para a equipe";
    submitSupportForm();
    EXPECT_FALSE(windowState.supportStatusIsSuccess);
    EXPECT_FALSE(buildViewState(0).supportStatusIsSuccess);
    onSupportFinished(false, new std::wstring(L"Falha."));

    // A null text is accepted and clears the status line.
    onSupportFinished(true, nullptr);
    EXPECT_EQ(windowState.supportStatusText, L"");
}

TEST_F(WindowStateTest, SupportResultBeforeTheFormExistsIsHarmless) {
    // Support was never opened, so there is no message edit to empty; the status is still kept and
    // no edit is created for it.
    onSupportFinished(true, new std::wstring(L"ok"));
    EXPECT_EQ(windowState.supportStatusText, L"ok");
    EXPECT_EQ(host.editsCreated, 0);
}

TEST_F(WindowStateTest, SkinTextsComeFromTheSkinFolderOrTheBuiltInText) {
    std::filesystem::create_directory("launcher-skin");
    struct Case {
        const char* name;
        const char* bytes;  // nullptr: no file
        std::wstring expected;
    };
    // A byte-order mark goes only at the very start, and blank lines only before the first text.
    // Line ends become LF: in "A\rB\r\r\nC" the lone CRs after A and B give one LF each and the CR
    // LF pair gives one more, so an empty line stands before C.
    const Case cases[] = {
        {"missing file", nullptr, L"reserva"},
        {"only spaces and line breaks", "  \r\n\n   \r\n", L"reserva"},
        {"only a byte-order mark", "\xEF\xBB\xBF", L"reserva"},
        {"byte-order mark and text", "\xEF\xBB\xBFOl\xC3\xA1!", L"Olá!"},
        {"leading breaks go, a tab and trailing space stay", "\r\n \n\tEventos \n", L"\tEventos \n"},
        {"a mark not at the start stays", "x\xEF\xBB\xBF", L"x\uFEFF"},
        {"accents and symbols", "Miss\xC3\xA3o \xE2\x80\x94 \xE2\x80\xA2 ok", L"Missão \u2014 \u2022 ok"},
        // A CR was drawn as a box at each line end; the empty lines stay.
        {"CR LF lines end in LF", "ARENA\r\ntodos os dias\r\n\r\nCASTELO\r\n", L"ARENA\ntodos os dias\n\nCASTELO\n"},
        {"a lone CR ends a line", "A\rB\r\r\nC", L"A\nB\n\nC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file, so that a case without bytes really meets a missing
        // one; removing an absent file is no error.
        std::filesystem::remove("launcher-skin/inicio.txt");
        if (c.bytes) writeFile("launcher-skin/inicio.txt", c.bytes);
        EXPECT_EQ(loadSkinText("inicio.txt", L"reserva"), c.expected);
    }
}

TEST_F(WindowStateTest, CreationLoadsThePanelTextsInSkinMode) {
    std::filesystem::create_directory("launcher-skin");
    writeFile("launcher-skin/eventos.txt", "Evento especial");
    windowState.updateRunning = true;  // keeps this test from starting a real job
    // Its address serves as the window handle, which the test only compares.
    int window = 0;
    onWindowCreated(&window);
    EXPECT_EQ(windowState.mainWindow, &window);
    EXPECT_EQ(windowState.homeText, builtInHomeText);
    EXPECT_EQ(windowState.eventsText, L"Evento especial");

    // The reset leaves skin mode off, so creation now loads no panel text. It also clears
    // updateRunning, which must be set again before the second creation.
    testing::resetLauncherGlobals();
    windowState.updateRunning = true;
    onWindowCreated(&window);
    EXPECT_TRUE(windowState.homeText.empty());
}

TEST_F(WindowStateTest, BuiltInEventsHaveThreeSectionsWithHeadingAndParagraph) {
    const std::wstring text = builtInEventsText;
    const std::wstring starts[] = {L"ARENA PvP (Battle Royale) \u2014 todos os dias\n",
                                   L"GUERRA DO CASTELO \u2014 quinta e domingo, 21:00\n", L"BOSS GLOBAL \u2014 "};
    std::vector<std::wstring> sections;
    std::size_t start = 0;
    // Cuts the text at empty lines. The last section has no break after it and runs to the end;
    // otherwise the next one starts 2 characters on, past both line feeds.
    for (;;) {
        std::size_t end = text.find(L"\n\n", start);
        sections.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    // Must stop the test on failure, as the code below indexes three sections.
    ASSERT_EQ(sections.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // A reverse search limited to position 0 is a prefix test.
        EXPECT_EQ(sections[i].rfind(starts[i], 0), 0u) << i;
        std::size_t lineBreak = sections[i].find(L'\n');
        ASSERT_NE(lineBreak, std::wstring::npos);
        // One line feed per section is allowed, between heading and paragraph; a trailing one at
        // the end of the text would fail here.
        EXPECT_EQ(sections[i].find(L'\n', lineBreak + 1), std::wstring::npos) << "one paragraph line";
    }
    std::wstring bossHeading = sections[2].substr(0, sections[2].find(L'\n'));
    // Requires something between the heading's fixed start and its ending, and makes sure that
    // taking 12 from the size below, the length of ", 4x por dia", cannot wrap round.
    EXPECT_GT(bossHeading.size(), starts[2].size() + std::wstring(L", 4x por dia").size());
    EXPECT_EQ(bossHeading.substr(bossHeading.size() - 12), L", 4x por dia");
}

}  // namespace
}  // namespace orv
