// The real main window (its procedure, controls and the Win32 window host) under wine.
// Windows need a display: without one (a plain test run) these tests skip; the GUI test
// script runs them again on its own X server, where they must not skip.
#include "ui/window_win32.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.h"
#include "launcher/job_control.h"
#include "launcher/settings.h"
#include "launcher/skin_layout.h"
#include "launcher/startup.h"
#include "launcher/window_state.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using orv::testing::readFile;
using orv::testing::TempGameDir;
using orv::testing::writeFile;

// The update job of these tests: holds until released (or cancelled), then returns the
// prepared result.
struct Job {
    // Guards hold, release and result while a job runs. stageWhileRunning is read before the lock
    // is taken, so a test sets it before it creates the window, which starts the job.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool release = false;
    UpdateStage stageWhileRunning = UpdateStage::Searching;
    UpdateResult result;
};
Job job;

// Stands in for the real update through updateRunner and runs beside the test's message loop. With
// hold unset it skips the wait and returns the prepared result at once.
UpdateResult scriptedJob(const Options&, Progress& record) {
    record.setStage(job.stageWhileRunning);
    std::unique_lock<std::mutex> lock(job.mutex);
    while (job.hold && !job.release && !record.cancel.load()) {
        // Setting record.cancel does not notify this condition variable, so the wait is cut into
        // 10 ms slices; a cancelled job notices the flag at the next slice, while releaseJob wakes
        // it directly.
        job.changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    // Tested after the wait and before the prepared result, so a cancel wins even when the job was
    // released at the same time.
    if (record.cancel.load()) {
        UpdateResult cancelled;
        cancelled.message = "Cancelado.";
        return cancelled;
    }
    return job.result;
}

// The launcher's controls are those of common controls 6 (its manifest asks for them); a
// test program gets them through an activation context of the same dependency.
void useCommonControls6() {
    // The static makes the activation happen once per process. The context is never deactivated,
    // so the windows that later tests create on this thread get the same controls.
    static const bool active = [] {
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        const std::wstring path = std::wstring(folder) + L"orv-window-test.manifest";
        const char manifest[] =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><dependency>"
            "<dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
            "version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
            "</dependentAssembly></dependency></assembly>";
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        // The minus one leaves out the literal's terminating zero, which is not part of the XML
        // text.
        WriteFile(file, manifest, sizeof manifest - 1, &written, nullptr);
        CloseHandle(file);
        ACTCTXW context{};
        context.cbSize = sizeof context;
        // The context is built from a file on disk, so the manifest has to be written and its
        // handle closed before CreateActCtxW reads it.
        context.lpSource = path.c_str();
        HANDLE handle = CreateActCtxW(&context);
        ULONG_PTR cookie = 0;
        return handle != INVALID_HANDLE_VALUE && ActivateActCtx(handle, &cookie);
    }();
    ASSERT_TRUE(active);
}

bool haveDisplay() {
    static const bool have = [] {
        // STATIC is a system class and needs no registration, so a failure here points to the
        // display and not to the launcher's own class. Without WS_VISIBLE the probe is never seen.
        // The answer is kept for the whole run.
        HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        if (probe) DestroyWindow(probe);
        return probe != nullptr;
    }();
    return have;
}

// Runs the message loop of this thread until the condition holds or time is up.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Each destroyed main window posts WM_QUIT from its WM_DESTROY. Dropping it lets the
            // loop go on after a close, and keeps one test's quit from ending the loop of the
            // next.
            if (message.message == WM_QUIT) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Checked once the queue is empty, so the condition sees the effect of every message
        // handled so far. It comes before the deadline test, so even a very short timeout checks
        // it at least once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(5);
    }
}

// Each coordinate keeps only its low 16 bits; the window procedure reads them back with their
// sign, so small negative screen positions survive.
LPARAM point(int x, int y) { return MAKELPARAM(x, y); }

// Centre of a design rectangle, in client pixels.
POINT centre(const DesignRect& rect) {
    // The middle is found in design units, halved in floating point, and px converts it only then,
    // so the sum is not built from two edges that were already rounded.
    return POINT{px((rect.left + rect.right) / 2.0), px((rect.top + rect.bottom) / 2.0)};
}

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip ends SetUp and the test body does not run, but googletest still calls TearDown,
        // which is why that one asks haveDisplay() again.
        if (!haveDisplay()) GTEST_SKIP() << "no display to create windows on";
        // The reset comes before the runner and the window host are installed below, so it cannot
        // undo them.
        orv::testing::resetLauncherGlobals();
        {
            std::lock_guard<std::mutex> lock(job.mutex);
            job.hold = false;
            job.release = false;
            job.stageWhileRunning = UpdateStage::Searching;
            job.result = UpdateResult{};
            // A result with nothing but a message counts as a failed job. That is the default for
            // these tests: the message becomes the status text and the classic play button shows
            // one of its after-failure labels.
            job.result.message = "Falha de teste.";
        }
        updateRunner = &scriptedJob;
        useCommonControls6();
        installWindowHost(GetModuleHandleW(nullptr));
        // A class name can be registered only once per process, and a second RegisterClassExW
        // would fail; the static keeps the first answer for all later tests.
        static const bool registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = mainWindowProc;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
            windowClass.lpszClassName = windowClassName;
            return RegisterClassExW(&windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
    }
    void TearDown() override {
        if (!haveDisplay()) return;
        // Must come before the wait below: a job still held would never report, and the wait would
        // run to its full five seconds.
        releaseJob();
        if (window && IsWindow(window)) {
            // The job's result arrives as a message posted to this window, so the window has to
            // outlive the job for the result to be handled. A test that already closed its window
            // skips this.
            pumpUntil([] { return !windowState.updateRunning; });
            DestroyWindow(window);
        }
        pumpUntil([] { return false; }, 20);  // drain what is left
        orv::testing::resetLauncherGlobals();
    }

    // Hidden (never shown), so no paint runs; the messages are what the tests look at.
    void create(bool skin) {
        // Both globals are set before CreateWindowExW, because WM_CREATE is handled inside that
        // call and already reads skinMode to decide whether to make the classic controls.
        windowState.skinMode = skin;
        scale = 0.75;
        WindowGeometry geometry = windowGeometry(skin, scale);
        // The geometry gives the client size. AdjustWindowRect grows the rectangle outwards by any
        // frame, which can make left and top negative, so the outer size is taken as right minus
        // left and bottom minus top.
        RECT rect{0, 0, geometry.clientWidth, geometry.clientHeight};
        AdjustWindowRect(&rect, geometry.style, FALSE);
        window =
            CreateWindowExW(geometry.exStyle, windowClassName, appTitle, geometry.style, 0, 0, rect.right - rect.left,
                            rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void waitForJobEnd() {
        ASSERT_TRUE(pumpUntil([] { return !windowState.updateRunning; }));
    }
    // Call it before create(), which starts the job; later the job may have passed its wait
    // already.
    void holdJob() {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.hold = true;
    }
    // The release flag stays set until the next SetUp, so any further job in the same test runs
    // through without stopping, even though hold is still true.
    void releaseJob() {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.release = true;
        job.changed.notify_all();
    }
    LRESULT hitTestAt(POINT client) {
        POINT screen = client;
        // WM_NCHITTEST carries screen coordinates, unlike the client coordinates of the button
        // messages; the window procedure converts them back before it looks up the region.
        ClientToScreen(window, &screen);
        return SendMessageW(window, WM_NCHITTEST, 0, point(screen.x, screen.y));
    }
    void click(POINT down, POINT up) {
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, point(down.x, down.y));
        // Read between the two messages, as the press takes the capture and the release gives it
        // up again; afterwards there would be nothing left to check.
        captured = GetCapture();
        SendMessageW(window, WM_LBUTTONUP, 0, point(up.x, up.y));
    }
    void click(const DesignRect& rect) { click(centre(rect), centre(rect)); }
    static bool visible(WindowHandle control) {
        // Looks at the control's own style bit. IsWindowVisible would also demand a visible
        // parent, and the main window of these tests is mostly hidden.
        return (GetWindowLongW(static_cast<HWND>(control), GWL_STYLE) & WS_VISIBLE) != 0;
    }

    TempGameDir game;
    HWND window = nullptr;
    HWND captured = nullptr;
};

TEST_F(Win32Window, CreationStoresTheWindowAndStartsTheFirstJob) {
    create(true);
    EXPECT_EQ(windowState.mainWindow, window);
    EXPECT_EQ(windowState.homeText, builtInHomeText);  // skin mode loads the panel texts
    waitForJobEnd();
    // This text shows the whole round trip: scriptedJob returned it, the host posted it and the
    // window procedure passed it on.
    EXPECT_EQ(windowState.lastResult.message, "Falha de teste.");
    // Returning 1 tells the system that the background is done. The DC passed here is null, so
    // only the answer is tested, not the drawing.
    EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(Win32Window, HitTestDragsFromEverythingButTheRegions) {
    create(true);
    EXPECT_EQ(hitTestAt(centre(layout::close)), HTCLIENT);
    EXPECT_EQ(hitTestAt(centre(layout::tabEvents)), HTCLIENT);
    EXPECT_EQ(hitTestAt(POINT{px(700), px(150)}), HTCAPTION);
    // The play area belongs to the window's drag area until play is allowed.
    EXPECT_EQ(hitTestAt(centre(layout::play)), HTCAPTION);
    // The next hit test sees the flag at once, as the play region is looked up for each message.
    // No message loop runs in this test, so a finished job cannot be handled in between and change
    // the flag.
    windowState.playAllowed = true;
    EXPECT_EQ(hitTestAt(centre(layout::play)), HTCLIENT);
    // Settings rows exist only on their tab.
    EXPECT_EQ(hitTestAt(centre(layout::rowRendererOpenGL)), HTCAPTION);
}

TEST_F(Win32Window, HoverFollowsTheMouseAndLeavesWithIt) {
    create(true);
    POINT over = centre(layout::minimize);
    // Sent directly, with no message loop running, so a real WM_MOUSELEAVE that TrackMouseEvent
    // may queue cannot clear the hover before the check.
    SendMessageW(window, WM_MOUSEMOVE, 0, point(over.x, over.y));
    EXPECT_EQ(windowState.hoverRegion, HitRegion::Minimize);
    SendMessageW(window, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(windowState.hoverRegion, HitRegion::None);
    SendMessageW(window, WM_MOUSEMOVE, 0, point(over.x, over.y));
    // Moving from a region to the drag area does not leave the window, because that area answers
    // as its caption. The non-client move has to clear the hover in that case.
    SendMessageW(window, WM_NCMOUSEMOVE, HTCAPTION, 0);
    EXPECT_EQ(windowState.hoverRegion, HitRegion::None);
}

TEST_F(Win32Window, ClickCountsOnlyWhenPressAndReleaseShareTheRegion) {
    create(true);
    // Pressed on Events and released on Community: neither tab may open, so the current tab stays
    // Home.
    click(centre(layout::tabEvents), centre(layout::tabCommunity));
    EXPECT_EQ(captured, window);  // the mouse is held while the button is down
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(windowState.currentTab, Tab::Home);
    EXPECT_EQ(windowState.pressedRegion, HitRegion::None);
    click(layout::tabEvents);
    EXPECT_EQ(windowState.currentTab, Tab::Events);
    click(layout::gear);
    EXPECT_EQ(windowState.currentTab, Tab::Settings);
}

TEST_F(Win32Window, RendererRowWritesTheSettingsFileAtOnce) {
    create(true);
    // The renderer rows can be hit only while the Settings tab is current, so the tab is opened
    // first.
    click(layout::tabSettings);
    click(layout::rowRendererOpenGL);
    EXPECT_EQ(readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nrenderer=gl\r\n");
    click(layout::rowRendererDirectX);
    // The empty default would show if the setting were absent, so "dx" can come only from the
    // stored choice.
    EXPECT_EQ(settingValue("renderer", ""), "dx");
}

TEST_F(Win32Window, CloseRegionCancelsTheJobAndDestroysTheWindow) {
    holdJob();
    create(true);
    ASSERT_TRUE(windowState.updateRunning);
    click(layout::close);  // posts WM_CLOSE
    // The close is only queued by the click, so the loop has to run before the window can go. The
    // held job needs no release here, since scriptedJob watches the same cancel flag.
    ASSERT_TRUE(pumpUntil([&] { return !IsWindow(window); }));
    EXPECT_TRUE(progress.cancel.load());
}

TEST_F(Win32Window, EnterPlaysOnlyWhenPlayIsAllowed) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring client = std::wstring(system) + L"\\hostname.exe";
    if (GetFileAttributesW(client.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no small program to start";
    // The relative target puts the copy in the current directory, the folder the host places
    // before the client's name. A small system program under that name makes the start a real one
    // that soon ends by itself.
    ASSERT_TRUE(CopyFileW(client.c_str(), L"otclient_dx.exe", FALSE));
    create(true);
    waitForJobEnd();
    // Set only after the job has ended, as handling its result may change the flag as well.
    windowState.playAllowed = false;
    SendMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(IsWindow(window));
    windowState.playAllowed = true;
    SendMessageW(window, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_TRUE(IsWindow(window));
    SendMessageW(window, WM_KEYDOWN, VK_RETURN, 0);  // starts the client, then the window goes
    // No loop runs between the key and this check: the client is started and the window destroyed
    // within the SendMessageW call.
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Win32Window, SupportTabOwnsTheEditBoxes) {
    create(true);
    HBRUSH defaultBrush = nullptr;
    {
        HDC dc = CreateCompatibleDC(nullptr);
        // Asked before the form is opened: with no edit brush yet, the window procedure leaves the
        // answer to DefWindowProcW, and that default brush is compared with the form's own further
        // down.
        defaultBrush = reinterpret_cast<HBRUSH>(SendMessageW(window, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), 0));
        DeleteDC(dc);
    }
    // The brush is a global that outlives a single window. It is null here even after earlier
    // tests because WM_NCDESTROY resets it together with the font.
    EXPECT_EQ(supportEditBrush(), nullptr);

    click(layout::tabSupport);
    HWND contact = static_cast<HWND>(windowState.contactEdit);
    HWND message = static_cast<HWND>(windowState.messageEdit);
    ASSERT_NE(contact, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(GetParent(contact), window);
    EXPECT_EQ(SendMessageW(contact, EM_GETLIMITTEXT, 0, 0), 120);
    EXPECT_EQ(SendMessageW(message, EM_GETLIMITTEXT, 0, 0), 2000);
    EXPECT_TRUE(GetWindowLongW(message, GWL_STYLE) & ES_MULTILINE);
    EXPECT_FALSE(GetWindowLongW(contact, GWL_STYLE) & ES_MULTILINE);
    wchar_t cue[128] = {};
    SendMessageW(contact, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 128);
    EXPECT_STREQ(cue, L"Seu e-mail ou Discord para resposta (opcional)");
    RECT placed{};
    GetWindowRect(message, &placed);
    // The count of 2 treats the rectangle as its two corner points and moves both from screen to
    // client coordinates, where px() of the design values applies.
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, px(262));
    EXPECT_EQ(placed.top, px(476));
    EXPECT_EQ(placed.right, px(770));
    EXPECT_EQ(placed.bottom, px(648));
    LOGFONTW font{};
    // The font is read back from the control, so this checks both its creation and the WM_SETFONT.
    // A negative height asks for a character height, not a cell height: 15 x 0.75 + 0.5 = 11.75,
    // cut to 11.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(message, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -11);  // -trunc(15 x 0.75 + 0.5)
    EXPECT_STREQ(font.lfFaceName, L"Segoe UI");

    // The form's colours once the boxes exist.
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH brush = reinterpret_cast<HBRUSH>(
        SendMessageW(window, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(message)));
    EXPECT_EQ(brush, supportEditBrush());
    EXPECT_NE(brush, defaultBrush);
    EXPECT_EQ(GetTextColor(dc), RGB(232, 228, 230));
    EXPECT_EQ(GetBkColor(dc), RGB(26, 20, 24));
    DeleteDC(dc);

    // Another tab hides them and hands the keyboard back to the window (Enter plays);
    // coming back shows them again with their text and focuses the message box.
    SetWindowTextW(message, L"meu texto");
    // The focus checks use a shown window. This mode shows it without activating it; SetFocus on
    // the box then activates the main window as well.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetFocus(message);
    ASSERT_EQ(GetFocus(), message);
    click(layout::tabHome);
    EXPECT_FALSE(visible(contact));
    EXPECT_FALSE(visible(message));
    EXPECT_EQ(GetFocus(), window);
    click(layout::tabSupport);
    EXPECT_TRUE(visible(contact));
    EXPECT_TRUE(visible(message));
    EXPECT_EQ(GetFocus(), message);
    EXPECT_EQ(windowState.messageEdit, message);  // not created twice
    wchar_t text[64] = {};
    GetWindowTextW(message, text, 64);
    EXPECT_STREQ(text, L"meu texto");
}

TEST_F(Win32Window, SupportResultTakesTheTextAndEmptiesTheBoxOnlyWhenAccepted) {
    create(true);
    click(layout::tabSupport);
    HWND message = static_cast<HWND>(windowState.messageEdit);
    SetWindowTextW(message, L"O jogo fecha ao abrir o mapa.");
    // Set by hand, as no sender runs here; it gives the first wait below a flag that the handler
    // clears.
    windowState.supportSending = true;

    // The message carries a bare pointer, so the text is allocated here and handed over to the
    // handler; the test does not delete it. A wParam of 0 means the message was not accepted.
    PostMessageW(window, WM_SUPPORT_FINISHED, 0, reinterpret_cast<LPARAM>(new std::wstring(L"Tente de novo.")));
    pumpUntil([] { return !windowState.supportSending; });
    EXPECT_EQ(windowState.supportStatusText, L"Tente de novo.");
    // All 29 characters of the text are still there, so the player can send it again.
    EXPECT_EQ(GetWindowTextLengthW(message), 29);

    PostMessageW(window, WM_SUPPORT_FINISHED, 1, reinterpret_cast<LPARAM>(new std::wstring(L"Recebemos.")));
    // supportSending is already false by now and would end the wait before the message was
    // handled, so this one waits for the new text.
    pumpUntil([] { return windowState.supportStatusText == L"Recebemos."; });
    EXPECT_EQ(GetWindowTextLengthW(message), 0);

    // A null text is a valid result too and leaves the status line empty.
    PostMessageW(window, WM_SUPPORT_FINISHED, 0, 0);
    pumpUntil([] { return windowState.supportStatusText.empty(); });
    EXPECT_TRUE(windowState.supportStatusText.empty());
}

TEST_F(Win32Window, ClassicControlsFollowTheJob) {
    writeFile("launcher.ini", "renderer=gl\r\n");
    // Loaded before create(), because the renderer box is filled and preselected while WM_CREATE
    // runs.
    loadSettings();
    holdJob();
    job.stageWhileRunning = UpdateStage::CheckingFiles;
    create(false);
    HWND play = GetDlgItem(window, 100);
    HWND check = GetDlgItem(window, 101);
    HWND renderer = GetDlgItem(window, 102);
    ASSERT_NE(play, nullptr);
    ASSERT_NE(check, nullptr);
    ASSERT_NE(renderer, nullptr);
    wchar_t text[64] = {};
    GetClassNameW(renderer, text, 64);
    EXPECT_STREQ(text, L"ComboBox");
    GetWindowTextW(play, text, 64);
    EXPECT_STREQ(text, L"JOGAR");
    GetWindowTextW(check, text, 64);
    EXPECT_STREQ(text, L"Verificar arquivos");
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 400);
    RECT placed{};
    GetWindowRect(play, &placed);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, 400);
    EXPECT_EQ(placed.top, 322);
    EXPECT_EQ(placed.right - placed.left, 200);
    // Entry 0 is DirectX and entry 1 is OpenGL, so "gl" selects index 1; the selections made
    // further down rely on the same order.
    EXPECT_EQ(SendMessageW(renderer, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(renderer, CB_GETCURSEL, 0, 0), 1);  // "gl" from the settings

    // While the job runs, both buttons are off and the timer keeps the status line.
    EXPECT_FALSE(IsWindowEnabled(play));
    EXPECT_FALSE(IsWindowEnabled(check));
    // The text comes from the window's 100 ms timer, and WM_TIMER arrives only while the loop
    // runs, so this has to pump instead of reading the text directly.
    EXPECT_TRUE(pumpUntil([] { return windowState.statusText == L"Conferindo os arquivos do jogo..."; }))
        << toUtf8(windowState.statusText);

    // A failed job with no client: the check comes back, and the play button offers to run
    // the job again.
    releaseJob();
    waitForJobEnd();
    EXPECT_TRUE(IsWindowEnabled(check));
    EXPECT_TRUE(IsWindowEnabled(play));
    GetWindowTextW(play, text, 64);
    EXPECT_STREQ(text, L"TENTAR NOVAMENTE");
    EXPECT_EQ(windowState.statusText, L"Falha de teste.");

    // Picking OpenGL / DirectX in the box writes the choice at once.
    SendMessageW(renderer, CB_SETCURSEL, 0, 0);
    // CB_SETCURSEL does not notify the parent, so the test sends the notification itself. The
    // window procedure then asks the box given in lParam for its selection.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(102, CBN_SELCHANGE), reinterpret_cast<LPARAM>(renderer));
    EXPECT_EQ(readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nrenderer=dx\r\n");
    SendMessageW(renderer, CB_SETCURSEL, 1, 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(102, CBN_DROPDOWN), reinterpret_cast<LPARAM>(renderer));
    // The box now stands at entry 1, yet the stored value is still the one from the change before.
    EXPECT_EQ(settingValue("renderer", ""), "dx");  // only a selection change counts

    // The file-check button starts another job.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), reinterpret_cast<LPARAM>(check));
    // Still true even if the job has already returned, since its result waits in the queue until
    // waitForJobEnd pumps. The job is not held: the earlier release still counts.
    EXPECT_TRUE(windowState.updateRunning);
    EXPECT_FALSE(IsWindowEnabled(check));
    waitForJobEnd();
}

TEST_F(Win32Window, ClassicPlayButtonOffersTheInstalledVersionAfterAFailure) {
    // The file only has to exist, as it is never started here. With it the same failed job offers
    // to play anyway; without it, as in the test above, the button offers a retry.
    writeFile("otclient_dx.exe", "client");
    create(false);
    waitForJobEnd();
    HWND play = GetDlgItem(window, 100);
    wchar_t text[64] = {};
    GetWindowTextW(play, text, 64);
    EXPECT_STREQ(text, L"JOGAR ASSIM MESMO");
    EXPECT_TRUE(IsWindowEnabled(play));
}

}  // namespace
}  // namespace orv
