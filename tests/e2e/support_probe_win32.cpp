// Test helper: the running launcher's window and its support form, seen from inside wine.
//   support_probe wait N          waits up to N seconds for a visible launcher window
//   support_probe origin          the window's client origin on the screen and its client size
//   support_probe edits           one line per edit box of the window:
//                                 "NAME visible=0|1 rect=L,T,R,B focus=0|1 text=TEXT"
//                                 NAME is "message" for the multi-line box, else "contact";
//                                 rect in screen pixels; TEXT in UTF-8 with "\" written "\\",
//                                 CR "\r" and LF "\n"
//   support_probe close           posts WM_CLOSE, as the caption's close box does
//   support_probe wait-ended N    waits up to N seconds until no process holds the launcher's
//                                 single-instance mutex
// Exit code 1 when there is no launcher window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* launcherClass = L"ORVKelvaneLauncherWindow";

BOOL CALLBACK findLauncherWindow(HWND window, LPARAM data) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) == launcherClass && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    return TRUE;
}

HWND launcherWindow() {
    HWND found = nullptr;
    EnumWindows(findLauncherWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// An edit box's own text lives in the control, not in the window's caption, so it is
// asked for with WM_GETTEXT (the system carries that one across processes).
std::wstring editText(HWND edit) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"<no answer>";
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(edit, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied)) {
        return L"<no answer>";
    }
    return std::wstring(buffer.data(), copied);
}

int edits(HWND window) {
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (lstrcmpiW(name, L"Edit") != 0) continue;
        const bool multiLine = (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE) != 0;
        RECT rect{};
        GetWindowRect(child, &rect);
        std::printf("%s visible=%d rect=%ld,%ld,%ld,%ld focus=%d text=%s\n", multiLine ? "message" : "contact",
                    IsWindowVisible(child) ? 1 : 0, rect.left, rect.top, rect.right, rect.bottom,
                    thread.hwndFocus == child ? 1 : 0, escaped(utf8(editText(child))).c_str());
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: support_probe wait N|origin|edits|close|wait-ended N\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const int seconds = argc > 2 ? _wtoi(argv[2]) : 0;
    if (command == L"wait") {
        for (int i = 0; i <= seconds * 10; ++i) {
            if (launcherWindow()) return 0;
            Sleep(100);
        }
        return 1;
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
    HWND window = launcherWindow();
    if (!window) return 1;
    if (command == L"origin") {
        RECT client{};
        GetClientRect(window, &client);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        std::printf("origin=%ld,%ld\nclient=%ldx%ld\n", origin.x, origin.y, client.right, client.bottom);
        return 0;
    }
    if (command == L"edits") return edits(window);
    if (command == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    return 2;
}
