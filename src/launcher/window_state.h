// The main window's state and its portable decisions: hit regions, tabs, region
// actions, panel texts and the snapshot one skin paint draws. The Win32 window
// procedure owns the real window and calls in here; everything it needs of Windows in
// return goes through the WindowHost (window_host.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "launcher/progress_text.h"
#include "launcher/window_host.h"
#include "update/run/job.h"

namespace orv {

// Private window messages (WM_APP + 1 and + 2), posted by the worker threads.
inline constexpr unsigned WM_UPDATE_FINISHED = 0x8001;
inline constexpr unsigned WM_SUPPORT_FINISHED = 0x8002;

// The panel of the content area.
enum class Tab : int {
    Home = 0,
    Events = 1,
    Community = 2,
    Support = 3,
    Settings = 4,
};

// The skin's clickable regions.
enum class HitRegion : int {
    None = 0,
    Play = 1,
    Close = 2,
    Minimize = 3,
    Gear = 4,
    TabSettings = 5,
    TabHome = 6,
    TabEvents = 7,
    TabCommunity = 8,
    TabSupport = 9,
    LinkDiscord = 10,
    LinkInstagram = 11,
    LinkYouTube = 12,
    RendererDirectX = 13,
    RendererOpenGL = 14,
    AutoStart = 15,
    CheckFiles = 16,
    OpenFolder = 17,
    SendSupport = 18,
    // The download limit row of the settings (cycles through the choices).
    DownloadLimit = 19,
    // The update channel row of the settings (Estável / Testes).
    UpdateChannel = 20,
    // PAUSAR / CONTINUAR under the bars (live only while offered).
    Pause = 21,
};

// What the pause control offers: nothing, to pause the running download, or to continue
// the paused one.
enum class PauseControl : int {
    None = 0,
    Pause = 1,
    Continue = 2,
};
inline constexpr const wchar_t* pauseLabel = L"PAUSAR";
inline constexpr const wchar_t* continueLabel = L"CONTINUAR";
// The line of a paused download ("Pausado: 6.3 de 58.6 MB"), and of one asked to pause
// that has not stopped yet.
inline constexpr const wchar_t* pausedText = L"Pausado";
inline constexpr const wchar_t* pausingText = L"Pausando...";

// Title drawn for a tab ("INÍCIO", ...); empty for a value outside the tabs.
const wchar_t* tabTitle(Tab tab);

// Community links (opened in the default browser) and the short texts drawn for them
// when a banner picture is missing.
inline constexpr const wchar_t* discordLink = L"https://discord.gg/orvkelvane";
inline constexpr const wchar_t* instagramLink = L"https://www.instagram.com/orvkelvane/";
inline constexpr const wchar_t* youTubeLink = L"https://www.youtube.com/@orvkelvane";
inline constexpr const wchar_t* discordLinkText = L"discord.gg/orvkelvane";
inline constexpr const wchar_t* instagramLinkText = L"instagram.com/orvkelvane";
inline constexpr const wchar_t* youTubeLinkText = L"youtube.com/@orvkelvane";

// Built-in panel texts, used when "launcher-skin/inicio.txt" / "eventos.txt" are
// missing or blank.
extern const wchar_t* const builtInHomeText;
extern const wchar_t* const builtInEventsText;

// All window state, touched only on the user-interface thread (installedVersion is
// also read by the support sender, hence atomic).
struct WindowState {
    WindowHandle mainWindow = nullptr;
    Tab currentTab = Tab::Home;
    HitRegion hoverRegion = HitRegion::None;
    HitRegion pressedRegion = HitRegion::None;
    bool skinMode = false;
    bool playAllowed = false;
    // A failed job left nothing to play: the play button offers to run the job again.
    bool retryOffered = false;
    std::wstring statusText = L"Iniciando...";
    std::atomic<std::int32_t> installedVersion{0};
    // The update channel of that release (empty: the default one).
    std::string installedChannel;
    bool updateRunning = false;
    // PAUSAR was clicked: the running job was asked to stop, and its "Cancelado." is a
    // pause, not a failure.
    bool pauseRequested = false;
    // The last job stopped at a pause: what it had staged stays, CONTINUAR runs it again
    // (with the same kind of check), and what it had counted stays on the bar.
    bool paused = false;
    bool lastJobFullCheck = false;
    std::uint64_t pausedDoneBytes = 0;
    std::uint64_t pausedTotalBytes = 0;
    // What the classic pause button shows now.
    PauseControl shownPauseControl = PauseControl::None;
    // Shift was held as the launcher started: autostart does not start the game this time.
    bool autoStartSkipped = false;
    // A job stopped because the game holds this file: the timer looks once a second and
    // runs the job again as soon as the game has let go of it.
    std::string heldByGame;
    std::uint32_t heldLookTick = 0;
    // What the timer last had repainted of the progress area, and of the support box's
    // scroll cue.
    ProgressPicture paintedProgress;
    ScrollThumb paintedThumb;
    std::thread updateThread;
    UpdateResult lastResult;
    std::wstring homeText;
    std::wstring eventsText;
    std::wstring supportStatusText;
    // The status line reports a delivered message (drawn as normal text, not as an error).
    bool supportStatusIsSuccess = false;
    bool supportSending = false;
    // The message's length near the limit ("1850 de 2000 caracteres"), else empty.
    std::wstring supportCountText;
    // The support form's edit boxes, created on the first visit of the Support tab.
    WindowHandle contactEdit = nullptr;
    WindowHandle messageEdit = nullptr;
};

extern WindowState windowState;

// The one live progress record of the update job, shared with the update thread and
// the download workers through atomics only.
extern Progress progress;

// Snapshot drawn by one skin paint.
struct ViewState {
    double downloadFraction = 0;
    double installFraction = 0;
    std::wstring downloadTitle;
    std::wstring downloadDetail;
    std::wstring installLabel;
    std::wstring installPercent;
    std::wstring errorText;
    std::wstring versionText;
    bool playAllowed = false;
    bool retryOffered = false;
    int hoverRegion = 0;
    int pressedRegion = 0;
    int currentTab = 0;
    std::wstring homeText;
    std::wstring eventsText;
    std::wstring supportStatusText;
    bool supportStatusIsSuccess = false;
    bool supportSending = false;
    std::wstring supportCountText;
    ScrollThumb messageThumb;
    bool openGl = false;
    bool autoStart = false;
    bool updateRunning = false;
    // The download limit row's value ("Sem limite", "2 MB/s").
    std::wstring downloadLimit;
    // The update channel row's value ("Estável", "Testes").
    std::wstring channel;
    PauseControl pauseControl = PauseControl::None;
};

// The region under a client point (pixels); the first match in a fixed order wins. The
// play region is live when playing or a retry is offered.
HitRegion hitTest(int x, int y, bool playRegionLive, Tab currentTab, bool pauseRegionLive);
// The region under a client point as the window stands now.
HitRegion regionAt(int x, int y);
// The pause control as it stands: PAUSAR while files download (not while they are looked
// for, checked or installed, nor once a pause was asked for), CONTINUAR while paused.
PauseControl pauseControl();
// The pause control's action: asks the running download to stop, or continues a paused
// one with a new run of the same job (which finds what was staged).
void onPauseClicked();
// Shows, hides and labels the classic pause button as pauseControl says.
void syncPauseControl();
// Play or the retry in its place is offered.
bool playRegionLive();
// The play button's text when a failed job left nothing to play (classic and skin).
inline constexpr const wchar_t* retryLabel = L"TENTAR NOVAMENTE";

// "launcher-skin/" + name as UTF-8 text without a byte-order mark and without leading
// line breaks and spaces; the fallback when that leaves nothing.
std::wstring loadSkinText(const std::string& name, const std::wstring& fallback);

// The snapshot of the current state for one skin paint; now is the tick count used for
// the download speed sample.
ViewState buildViewState(std::uint32_t now);

// ---- handlers the window procedure calls (user-interface thread)

// WM_CREATE: stores the window, loads the panel texts in the skin mode, starts the first
// update job. The timer is the caller's.
void onWindowCreated(WindowHandle window);
// WM_CLOSE: asks a running job to stop, then destroys the window.
void onCloseRequest();
// WM_TIMER (id 1): while a job runs, repaints the progress area when what it shows has
// changed; in the classic mode the status line follows the progress text.
void onTimer(std::uint32_t now);
// The support box's scroll cue as it stands (none outside the skin's Support tab).
ScrollThumb messageScrollThumb();
// Skin WM_MOUSEMOVE / WM_MOUSELEAVE and WM_NCMOUSEMOVE (leave: hover cleared).
void onMouseMove(int x, int y);
void onMouseLeave();
// Skin WM_LBUTTONDOWN / WM_LBUTTONUP (capture is the caller's); a click counts only
// when both ends fall on the same region.
void onLeftButtonDown(int x, int y);
void onLeftButtonUp(int x, int y);
// Skin Enter key.
void onReturnKey();
// Runs the action of a clicked region.
void runRegionAction(HitRegion region);
// Shows another panel; the support form's edit boxes live only on the Support tab.
void switchTab(Tab tab);
// Classic WM_COMMAND: control id, notification code, the combo box's selection (read
// by the caller for the renderer box).
void onClassicCommand(int controlId, int notification, int selection);
// WM_SUPPORT_FINISHED: takes ownership of text (may be nullptr).
void onSupportFinished(bool accepted, std::wstring* text);

// The classic mode's renderer combo box (control id).
inline constexpr int classicRendererBox = 102;
// The classic mode's update channel combo box: "Estável" (0), "Testes" (1).
inline constexpr int classicChannelBox = 103;

// The channel's name in the window: "Testes" for the test channel, "Estável" for the
// default one, the name itself for one set by hand in launcher.ini.
std::wstring channelLabel(const std::string& channel);
// Chooses the channel (the test one or the default) and, when no job runs, starts the
// update that takes the folder to it.
void chooseChannelAndUpdate(bool testing);

// The support form's send action (support/support_form.cpp).
void submitSupportForm();

}  // namespace orv
