// Test helper: looks at the launcher's windows from inside wine.
//   window_probe count              visible top-level launcher windows
//   window_probe geometry           client size and window rectangle of the launcher window
//   window_probe controls           its child windows: id, class, enabled, text
//   window_probe wait N             waits up to N seconds for a launcher window
//   window_probe wait-gone N        waits up to N seconds until there is none
//   window_probe close              posts WM_CLOSE, as the caption's close box does
//   window_probe close-timed N      posts WM_CLOSE and prints after how many milliseconds
//                                   no launcher window was visible ("gone_ms=") and no
//                                   process held its mutex ("ended_ms="), waiting up to N
//                                   seconds ("never" when it did not come)
//   window_probe wait-ended N       waits up to N seconds until no process holds the launcher's
//                                   single-instance mutex (a closed window's process has ended)
//   window_probe dialog N           waits up to N seconds for a message box captioned
//                                   "ORV Kelvane" and prints its text ("text=...")
//   window_probe dialog-ok          presses OK on that message box
//   window_probe first-paint N      waits up to N seconds for a launcher window to become
//                                   visible, then prints how many milliseconds its bright
//                                   picture parts (logo, moon) stayed black on the screen
//   window_probe paste N            puts N characters into the launcher's multi-line edit box
//                                   as a paste does (EM_REPLACESEL)
// Output is UTF-8, one "key=value" or one child per line; exit code 1 when there is no window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* launcherClass = L"ORVKelvaneLauncherWindow";

BOOL CALLBACK collectLauncherWindow(HWND window, LPARAM data) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) == launcherClass && IsWindowVisible(window)) {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> launcherWindows() {
    std::vector<HWND> found;
    EnumWindows(collectLauncherWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string utf8(const wchar_t* text) {
    char buffer[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

int geometry(HWND window) {
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("client=%ldx%ld\n", client.right, client.bottom);
    std::printf("clientorigin=%ld,%ld\n", origin.x, origin.y);
    std::printf("window=%ld,%ld,%ld,%ld\n", outer.left, outer.top, outer.right, outer.bottom);
    std::printf("style=%08lx\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)));
    std::printf("screen=%dx%d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return 0;
}

int controls(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64] = {};
        wchar_t text[256] = {};
        GetClassNameW(child, name, 64);
        GetWindowTextW(child, text, 256);
        std::printf("%d %s %s %s\n", GetDlgCtrlID(child), utf8(name).c_str(),
                    IsWindowEnabled(child) ? "enabled" : "disabled", utf8(text).c_str());
    }
    return 0;
}

BOOL CALLBACK collectDialog(HWND window, LPARAM data) {
    wchar_t name[64] = {};
    wchar_t caption[64] = {};
    GetClassNameW(window, name, 64);
    GetWindowTextW(window, caption, 64);
    if (std::wstring(name) == L"#32770" && std::wstring(caption) == L"ORV Kelvane" && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    return TRUE;
}

HWND launcherDialog() {
    HWND found = nullptr;
    EnumWindows(collectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The message box's text is its static control's (id 0xFFFF in wine and Windows).
BOOL CALLBACK printStatic(HWND child, LPARAM) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (std::wstring(name) == L"Static") {
        std::vector<wchar_t> text(4096, L'\0');
        GetWindowTextW(child, text.data(), static_cast<int>(text.size()));
        std::vector<char> narrow(4 * text.size(), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, narrow.data(), static_cast<int>(narrow.size()), nullptr,
                            nullptr);
        if (narrow[0]) std::printf("text=%s\n", narrow.data());
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_probe count|geometry|controls|close|wait N|wait-gone N|wait-ended N\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const int seconds = argc > 2 ? _wtoi(argv[2]) : 0;
    if (command == L"count") {
        std::printf("count=%u\n", static_cast<unsigned>(launcherWindows().size()));
        return 0;
    }
    if (command == L"wait-ended") {
        for (int i = 0; i <= seconds * 10; ++i) {
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"ORVKelvaneLauncher");
            if (!mutex) return 0;
            CloseHandle(mutex);
            Sleep(100);
        }
        return 1;
    }
    if (command == L"wait" || command == L"wait-gone") {
        const bool present = command == L"wait";
        for (int i = 0; i <= seconds * 10; ++i) {
            if (launcherWindows().empty() != present) return 0;
            Sleep(100);
        }
        return 1;
    }
    if (command == L"first-paint") {
        HWND window = nullptr;
        for (int i = 0; i <= seconds * 200 && !window; ++i) {
            std::vector<HWND> shown = launcherWindows();
            if (!shown.empty())
                window = shown.front();
            else
                Sleep(5);
        }
        if (!window) return 1;
        const DWORD shownAt = GetTickCount();
        RECT client{};
        GetClientRect(window, &client);
        // Points of the skin's picture that are bright (the logo's letters, the moon), as
        // fractions of the client area; the classic window's title in its plain background.
        const double points[][2] = {{0.11, 0.17}, {0.16, 0.17}, {0.79, 0.25}, {0.82, 0.30}, {0.5, 0.275}};
        HDC screen = GetDC(nullptr);
        for (int i = 0; i < 2000; ++i) {
            for (const auto& point : points) {
                POINT at{static_cast<LONG>(client.right * point[0]), static_cast<LONG>(client.bottom * point[1])};
                ClientToScreen(window, &at);
                COLORREF colour = GetPixel(screen, at.x, at.y);
                if (colour != CLR_INVALID && (GetRValue(colour) > 60 || GetGValue(colour) > 60)) {
                    std::printf("black_ms=%lu\n", static_cast<unsigned long>(GetTickCount() - shownAt));
                    ReleaseDC(nullptr, screen);
                    return 0;
                }
            }
            Sleep(5);
        }
        ReleaseDC(nullptr, screen);
        std::printf("black_ms=never\n");
        return 1;
    }
    if (command == L"dialog") {
        for (int i = 0; i <= seconds * 10; ++i) {
            if (HWND dialog = launcherDialog()) {
                EnumChildWindows(dialog, printStatic, 0);
                return 0;
            }
            Sleep(100);
        }
        return 1;
    }
    if (command == L"dialog-ok") {
        HWND dialog = launcherDialog();
        return dialog && PostMessageW(dialog, WM_COMMAND, IDOK, 0) ? 0 : 1;
    }
    std::vector<HWND> windows = launcherWindows();
    if (windows.empty()) return 1;
    if (command == L"paste") {
        for (HWND child = GetWindow(windows.front(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE) {
                std::wstring text;
                const wchar_t* words[] = {L"O jogo fecha ", L"quando abro o mapa ", L"do castelo. "};
                for (std::size_t i = 0; text.size() < static_cast<std::size_t>(seconds); ++i) text += words[i % 3];
                text.resize(static_cast<std::size_t>(seconds));
                SendMessageW(child, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
                std::printf("length=%d\n", static_cast<int>(SendMessageW(child, WM_GETTEXTLENGTH, 0, 0)));
                std::fflush(stdout);
                return 0;
            }
        }
        return 1;
    }
    if (command == L"geometry") return geometry(windows.front());
    if (command == L"controls") return controls(windows.front());
    if (command == L"close") return PostMessageW(windows.front(), WM_CLOSE, 0, 0) ? 0 : 1;
    if (command == L"close-timed") {
        if (!PostMessageW(windows.front(), WM_CLOSE, 0, 0)) return 1;
        const DWORD closedAt = GetTickCount();
        DWORD gone = 0;
        DWORD ended = 0;
        bool isGone = false;
        bool isEnded = false;
        while (!(isGone && isEnded) && GetTickCount() - closedAt < static_cast<DWORD>(seconds) * 1000) {
            if (!isGone && launcherWindows().empty()) {
                isGone = true;
                gone = GetTickCount() - closedAt;
            }
            if (!isEnded) {
                HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"ORVKelvaneLauncher");
                if (mutex) {
                    CloseHandle(mutex);
                } else {
                    isEnded = true;
                    ended = GetTickCount() - closedAt;
                }
            }
            Sleep(10);
        }
        std::printf(isGone ? "gone_ms=%lu\n" : "gone_ms=never\n", static_cast<unsigned long>(gone));
        std::printf(isEnded ? "ended_ms=%lu\n" : "ended_ms=never\n", static_cast<unsigned long>(ended));
        return isGone && isEnded ? 0 : 1;
    }
    return 2;
}
