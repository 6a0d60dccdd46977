/*
 * Turns window events into state changes, host calls and update jobs. Mouse clicks pass from
 * regionAt through onLeftButtonUp to runRegionAction, classic controls through onClassicCommand,
 * and both end in the same actions for play, pause and channel. The handlers keep what the window
 * shows in windowState and ask the host to repaint instead of drawing. The update job reports
 * through the atomics in progress, which onTimer polls to repaint what moved, follow the pause
 * control and restart a job the game had held up. windowState has no lock, so the handlers belong
 * on the user-interface thread.
 */
#include "launcher/preload_job.h"
#include "launcher/window_state.h"

#include <cstdint>

#include "base/fs.h"
#include "base/text.h"
#include "launcher/classic_view.h"
#include "launcher/game_launch.h"
#include "launcher/job_control.h"
#include "launcher/progress_text.h"
#include "launcher/settings.h"
#include "launcher/skin_layout.h"
#include "base/file_io.h"

namespace orv {

WindowState windowState;
Progress progress;

// Lines end in a bare LF, as in the texts loadSkinText returns. Adjacent literals join without a
// separator, so a piece that breaks off inside a sentence carries its own trailing space.
const wchar_t* const builtInHomeText =
    L"Bem-vindo ao ORV Kelvâne!\n"
    L"\n"
    L"\u2022 Crie sua conta na tela de login do jogo (botão Criar conta) e confirme pelo código enviado ao seu "
    L"e-mail.\n"
    L"\u2022 Esqueceu a senha? Use Esqueci minha senha na mesma tela.\n"
    L"\u2022 Em EVENTOS estão os horários da Arena PvP, do Castelo e do Boss Global.\n"
    L"\u2022 Em COMUNIDADE ficam o Discord, o YouTube e o Instagram oficiais.\n"
    L"\u2022 Problemas ou sugestões? Fale com a gente em SUPORTE.";

// The days and hours are plain text that nothing here checks. An eventos.txt with text in it
// replaces the whole panel, not single lines.
const wchar_t* const builtInEventsText =
    L"ARENA PvP (Battle Royale) \u2014 todos os dias\n"
    L"Todos entram com o mesmo equipamento e o círculo se fecha a cada minuto: vale a habilidade, não o "
    L"nível. O último de pé leva moedas de arena e o título de Campeão da Arena até a próxima rodada.\n"
    L"\n"
    L"GUERRA DO CASTELO \u2014 quinta e domingo, 21:00\n"
    L"Durante uma hora as guildas disputam o Castelo de Kelvane: derrube os portões, tome a sala do trono e "
    L"defenda o cristal real até o fim. A guilda vencedora governa o castelo e recolhe seus impostos até a "
    L"próxima batalha.\n"
    L"\n"
    L"BOSS GLOBAL \u2014 Vorgrath Coração de Cinzas, 4x por dia\n"
    L"O dragão desperta nas Ruínas de Ashkar às 10:00, 16:00, 20:00 e 23:00. Reúna seu grupo e derrube-o "
    L"antes que ele volte a dormir: todos que causarem dano ganham recompensas, e quem der o golpe final "
    L"abre o baú lendário.";

const wchar_t* tabTitle(Tab tab) {
    switch (tab) {
        case Tab::Home:
            return L"INÍCIO";
        case Tab::Events:
            return L"EVENTOS FIXOS";
        case Tab::Community:
            return L"COMUNIDADE";
        case Tab::Support:
            return L"SUPORTE";
        case Tab::Settings:
            return L"CONFIGURAÇÕES";
    }
    // Reached only by a number cast to Tab that matches no enumerator.
    return L"";
}

// Reads, drops the byte-order mark, decodes, trims the start and unifies line ends, in that order.
// The bytes CR LF, two spaces, "Oi", CR LF come out as "Oi" and one LF: only the start is trimmed.
std::wstring loadSkinText(const std::string& name, const std::wstring& fallback) {
    std::string bytes;
    // A failed read may leave part of the file in bytes; clearing it sends this case to the
    // fallback like an empty file.
    if (!readFileLimited("launcher-skin/" + name, bytes, UINT64_MAX)) bytes.clear();
    // The mark has to go before the trim: it is not in the trimmed set, so a blank file that
    // starts with one would count as text and hide the fallback.
    if (bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    std::wstring text = fromUtf8(bytes);
    std::size_t start = text.find_first_not_of(L"\n\r ");
    if (start == std::wstring::npos) return fallback;
    // Lines end in LF for the painter: a CR of a CR LF file was drawn as a box.
    std::wstring lines;
    lines.reserve(text.size() - start);
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == L'\r') {
            // The CR of a pair is dropped and its LF copied on the next turn; a lone CR becomes an
            // LF. So "a CR LF b CR c" gives three lines, with no blank one between.
            if (i + 1 < text.size() && text[i + 1] == L'\n') continue;
            lines += L'\n';
        } else {
            lines += text[i];
        }
    }
    return lines;
}

// The handle is stored before the job starts, because the job's end is posted to mainWindow.
// skinMode must be set by then, or the panel texts stay unloaded.
void onWindowCreated(WindowHandle window) {
    windowState.mainWindow = window;
    if (windowState.skinMode) {
        windowState.homeText = loadSkinText("inicio.txt", builtInHomeText);
        windowState.eventsText = loadSkinText("eventos.txt", builtInEventsText);
    }
    startUpdate(false);
}

void onCloseRequest() {
    // Set before the window goes, so a running job starts to wind down at once. This only asks:
    // the update thread is not waited for here.
    progress.cancel.exchange(true);
    windowHost().destroyWindow();
}

// The null test keeps editLines from being asked about a box not yet created. On leaving the tab
// the result falls back to the empty thumb, which onTimer sees as a change and repaints once.
ScrollThumb messageScrollThumb() {
    const WindowState& state = windowState;
    if (!state.skinMode || state.currentTab != Tab::Support || !state.messageEdit) return ScrollThumb{};
    return scrollThumb(windowHost().editLines(state.messageEdit));
}

// The scroll cue, the held file and the pause control are handled before the early return, so they
// work while no job runs; the progress part below it is for a running job or preload.
void onTimer(std::uint32_t now) {
    WindowState& state = windowState;
    // The box scrolls with the caret, the wheel and pastes, none of which tells the window:
    // its cue is looked at with each tick and repainted when it moved.
    const ScrollThumb thumb = messageScrollThumb();
    if (!(thumb == state.paintedThumb)) {
        state.paintedThumb = thumb;
        windowHost().invalidateArea(px(layout::messageScrollTrack.left) - 1, px(layout::messageScrollTrack.top) - 1,
                                    px(layout::messageScrollTrack.right) + 1,
                                    px(layout::messageScrollTrack.bottom) + 1);
    }
    // Unsigned subtraction keeps the interval right when the tick counter wraps: with heldLookTick
    // at 4294966796 and now at 500 the difference is 1000, so the look is due.
    if (!state.heldByGame.empty() && !state.updateRunning && now - state.heldLookTick >= 1000) {
        state.heldLookTick = now;
        if (!isInUse(state.heldByGame)) {
            // Forgotten before the new job starts; otherwise the name would stay set, and this
            // branch could start yet another job once that one ended.
            state.heldByGame.clear();
            startUpdate(false);
        }
    }
    // The stage can change on the update thread without a message to the window, so each tick
    // brings the button in line with it.
    syncPauseControl();
    // A preload's label is repainted while it runs, and once more after it ended.
    static bool preloadWasRunning = false;
    const bool preloading = !state.updateRunning && preloadRunning();
    // On the first tick after a preload ends, preloading is false but preloadWasRunning is still
    // true, so the label gets its last repaint; the tick after that returns here.
    if (!state.updateRunning && !preloading && !preloadWasRunning) return;
    preloadWasRunning = preloading;
    // Only the progress area is repainted, and only when its picture moved: repainting
    // the whole window ten times a second drew over the child controls and cost CPU
    // for frames that showed nothing new.
    ProgressPicture picture;
    PixelRect area;
    if (state.skinMode) {
        // This view serves only for the comparison and is then dropped; the paint works from a
        // snapshot of its own.
        ViewState view;
        fillProgressView(view, state, progress, speedMeter, now);
        picture = skinProgressPicture(view);
        area = skinProgressArea();
    } else {
        if (state.updateRunning) {
            state.statusText = progressText(now);
            // The pausing text replaces the progress only while the stage is still Downloading; a
            // job that has moved on to another stage shows its real progress again.
            if (state.pauseRequested && static_cast<UpdateStage>(progress.stage.load()) == UpdateStage::Downloading)
                state.statusText = pausingText;
        }
        picture.texts = classicStatusText();
        // The line wraps around the pause button: it is laid out again when that comes or goes.
        picture.texts += static_cast<wchar_t>(L'0' + static_cast<int>(state.shownPauseControl));
        picture.firstBar = classicFillWidth(classicFraction(state, progress), classic::clientWidth - 80);
        area = classicProgressArea(classic::clientWidth, classic::clientHeight);
    }
    // The picture stands for what the user would see, so counters that move without changing it
    // cause no repaint.
    if (picture == state.paintedProgress) return;
    state.paintedProgress = picture;
    windowHost().invalidateArea(area.left, area.top, area.right, area.bottom);
}

void onMouseMove(int x, int y) {
    HitRegion region = regionAt(x, y);
    // Movement inside one region costs no repaint; only crossing into another one does.
    if (region == windowState.hoverRegion) return;
    windowState.hoverRegion = region;
    windowHost().invalidate();
}

void onMouseLeave() {
    if (windowState.hoverRegion == HitRegion::None) return;
    windowState.hoverRegion = HitRegion::None;
    windowHost().invalidate();
}

void onLeftButtonDown(int x, int y) {
    windowState.pressedRegion = regionAt(x, y);
    windowHost().invalidate();
}

// The region is looked up again with the state at release, so a click is dropped if the tab or a
// live region changed under the pointer meanwhile. The press is copied and cleared before the
// action runs, since the action may switch tabs or close the window.
void onLeftButtonUp(int x, int y) {
    HitRegion region = regionAt(x, y);
    HitRegion pressed = windowState.pressedRegion;
    windowState.pressedRegion = HitRegion::None;
    windowHost().invalidate();
    if (region == pressed) runRegionAction(region);
}

bool playRegionLive() { return windowState.playAllowed || windowState.retryOffered; }

HitRegion regionAt(int x, int y) {
    return hitTest(x, y, playRegionLive(), windowState.currentTab, pauseControl() != PauseControl::None);
}

// Worked out from the state at each call rather than stored. After a pause is asked for it gives
// None until the job has ended; only then does paused count, and Continue appears.
PauseControl pauseControl() {
    const WindowState& state = windowState;
    if (state.updateRunning) {
        const bool downloading = static_cast<UpdateStage>(progress.stage.load()) == UpdateStage::Downloading;
        return downloading && !state.pauseRequested ? PauseControl::Pause : PauseControl::None;
    }
    return state.paused ? PauseControl::Continue : PauseControl::None;
}

// Cheap to call often: it acts only when the control differs from the one last shown, which
// shownPauseControl remembers.
void syncPauseControl() {
    WindowState& state = windowState;
    const PauseControl shown = pauseControl();
    if (shown == state.shownPauseControl) return;
    state.shownPauseControl = shown;
    WindowHost& host = windowHost();
    // In skin mode the button is part of the painted picture, so repainting its rectangle is
    // enough; there is no control to label or show.
    if (state.skinMode) {
        host.invalidateArea(px(layout::pauseButton.left) - 1, px(layout::pauseButton.top) - 1,
                            px(layout::pauseButton.right) + 1, px(layout::pauseButton.bottom) + 1);
        return;
    }
    // Label and enabled state are set before the button is shown, so it does not appear with its
    // former text.
    if (shown != PauseControl::None) {
        host.setButtonText(ClassicButton::Pause, shown == PauseControl::Pause ? pauseLabel : continueLabel);
        host.enableButton(ClassicButton::Pause, true);
    }
    host.showButton(ClassicButton::Pause, shown != PauseControl::None);
    // The status line is laid out around the button.
    const PixelRect area = classicProgressArea(classic::clientWidth, classic::clientHeight);
    host.invalidateArea(area.left, area.top, area.right, area.bottom);
}

void onPauseClicked() {
    WindowState& state = windowState;
    // Asked anew at the click: if the download moved on to installing since the last tick, a
    // button still on screen gives None, and the install is not cancelled.
    switch (pauseControl()) {
        case PauseControl::Pause:
            // The engine's cancel: the workers stop, what they staged stays for the next run.
            state.pauseRequested = true;
            // pauseRequested is already set here, so when the job reports its cancel it can be
            // told apart from a failure.
            progress.cancel.exchange(true);
            break;
        case PauseControl::Continue:
            startUpdate(state.lastJobFullCheck);
            break;
        case PauseControl::None:
            return;
    }
    syncPauseControl();
    windowHost().invalidate();
}

namespace {

void playNow() {
    // The window goes only when the game started; after a failed start the launcher stays open.
    if (launchGame()) windowHost().destroyWindow();
}

// The play button's action: play, or run the failed job again when nothing can be played.
void playOrRetry() {
    // Play wins when both are offered. A retry is ignored while a job runs, so it cannot start a
    // second one.
    if (windowState.playAllowed) {
        playNow();
    } else if (windowState.retryOffered && !windowState.updateRunning) {
        startUpdate(false);
    }
}

}  // namespace

void onReturnKey() { playOrRetry(); }

void switchTab(Tab tab) {
    WindowHost& host = windowHost();
    windowState.currentTab = tab;
    // The boxes are hidden, not destroyed, so what the user typed is still there on the next
    // visit.
    if (tab != Tab::Support) {
        if (windowState.contactEdit) host.showControl(windowState.contactEdit, false);
        if (windowState.messageEdit) host.showControl(windowState.messageEdit, false);
        host.invalidate();
        return;
    }
    // The message box decides whether creation is still due. If an earlier visit made only the
    // contact box, that one is kept and just the message box is tried again.
    if (!windowState.messageEdit) {
        if (!windowState.contactEdit) windowState.contactEdit = host.createSupportEdit(SupportEdit::Contact);
        windowState.messageEdit = host.createSupportEdit(SupportEdit::Message);
    }
    if (windowState.contactEdit) host.showControl(windowState.contactEdit, true);
    if (windowState.messageEdit) {
        host.showControl(windowState.messageEdit, true);
        host.focusControl(windowState.messageEdit);
    }
    host.invalidate();
}

void runRegionAction(HitRegion region) {
    WindowHost& host = windowHost();
    switch (region) {
        case HitRegion::None:
            break;
        case HitRegion::Play:
            playOrRetry();
            break;
        case HitRegion::Close:
            host.postClose();
            break;
        case HitRegion::Minimize:
            host.minimizeWindow();
            break;
        case HitRegion::Gear:
        case HitRegion::TabSettings:
            switchTab(Tab::Settings);
            break;
        case HitRegion::TabHome:
            switchTab(Tab::Home);
            break;
        case HitRegion::TabEvents:
            switchTab(Tab::Events);
            break;
        case HitRegion::TabCommunity:
            switchTab(Tab::Community);
            break;
        case HitRegion::TabSupport:
            switchTab(Tab::Support);
            break;
        case HitRegion::LinkDiscord:
            host.shellOpen(discordLink);
            break;
        case HitRegion::LinkInstagram:
            host.shellOpen(instagramLink);
            break;
        case HitRegion::LinkYouTube:
            host.shellOpen(youTubeLink);
            break;
        case HitRegion::RendererDirectX:
            // No repaint is asked for here: onLeftButtonUp already did so, and as painting waits
            // for the message loop it shows the new setting.
            setSetting("renderer", "dx");
            break;
        case HitRegion::RendererOpenGL:
            setSetting("renderer", "gl");
            break;
        case HitRegion::AutoStart:
            toggleAutoStart();
            break;
        case HitRegion::CheckFiles:
            // A click during a job is dropped, not kept for later.
            if (!windowState.updateRunning) startUpdate(true);
            break;
        case HitRegion::OpenFolder:
            host.shellOpen(L".");
            break;
        case HitRegion::SendSupport:
            submitSupportForm();
            break;
        case HitRegion::Pause:
            onPauseClicked();
            break;
        case HitRegion::DownloadLimit:
            cycleDownloadLimit();
            break;
        case HitRegion::UpdateChannel:
            // A click takes the other of the two choices (from a channel set by hand: the
            // default one).
            chooseChannelAndUpdate(chosenChannel().empty());
            break;
    }
}

std::wstring channelLabel(const std::string& channel) {
    if (channel.empty()) return L"Estável";
    if (channel == testChannel) return L"Testes";
    return fromUtf8(channel);
}

void chooseChannelAndUpdate(bool testing) {
    // Choosing the current channel again must not start an update. A channel set by hand, such as
    // alpha-2, equals neither choice, so either one goes on from here.
    if (chosenChannel() == (testing ? testChannel : "")) return;
    chooseTestChannel(testing);
    windowHost().invalidate();
    // While a job runs the choice is only stored; no run for it is started here.
    if (!windowState.updateRunning) startUpdate(false);
}

void onClassicCommand(int controlId, int notification, int selection) {
    constexpr int comboSelectionChanged = 1;  // CBN_SELCHANGE
    switch (controlId) {
        case static_cast<int>(ClassicButton::Play):
            playOrRetry();
            break;
        case static_cast<int>(ClassicButton::FileCheck):
            startUpdate(true);
            break;
        case static_cast<int>(ClassicButton::Pause):
            onPauseClicked();
            break;
        case classicRendererBox:
            // Entry 1 is OpenGL; anything else, a missing selection included, is stored as dx.
            if (notification == comboSelectionChanged) setSetting("renderer", selection == 1 ? "gl" : "dx");
            break;
        case classicChannelBox:
            // A combo box without a selection reports -1. Without the range test that would count
            // as the default channel and could start an update nobody chose.
            if (notification == comboSelectionChanged && selection >= 0) chooseChannelAndUpdate(selection == 1);
            break;
        default:
            break;
    }
}

void onSupportFinished(bool accepted, std::wstring* text) {
    windowState.supportSending = false;
    windowState.supportStatusText = text ? *text : std::wstring();
    windowState.supportStatusIsSuccess = accepted;
    // The text was copied above, so it can be freed whether or not the message was accepted;
    // deleting nullptr does nothing.
    delete text;
    // The box is emptied only after delivery: a refused message stays there to be sent again. The
    // contact is kept in both cases.
    if (accepted && windowState.messageEdit) {
        windowHost().setControlText(windowState.messageEdit, L"");
        windowState.supportCountText.clear();
    }
    windowHost().invalidate();
}

}  // namespace orv
