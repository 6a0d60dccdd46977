/*
 * Turns Win32 messages into calls of the launcher's handlers, and carries out what the launcher
 * asks of Windows in return. mainWindowProc deals with the messages common to both looks and
 * passes the others to skinMessage or classicMessage, depending on windowState.skinMode; what
 * those leave goes to DefWindowProcW. Win32WindowHost works in the other direction, on the window
 * that WM_CREATE stores in windowState.mainWindow. Finished updates and support messages return as
 * posted private messages carrying a pointer, so their handlers run on the window's thread.
 * installWindowHost connects the host and the support sender to the launcher.
 */
#include "ui/window_win32.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <vector>

#include "base/text.h"
#include "launcher/game_launch.h"
#include "launcher/skin_layout.h"
#include "launcher/startup.h"
#include "launcher/window_state.h"
#include "support/sender.h"
#include "support/support_window.h"
#include "ui/classic_win32.h"
#include "ui/process_win32.h"
#include "ui/skin_win32.h"
#include "ui/win32_handles.h"

namespace orv {

static_assert(WM_UPDATE_FINISHED == WM_APP + 1 && WM_SUPPORT_FINISHED == WM_APP + 2,
              "private messages are WM_APP + 1 and + 2");

namespace {

// Set in WM_CREATE, compared in WM_TIMER and stopped in WM_DESTROY. At 100 ms onTimer runs at most
// about ten times a second, and later when other messages are waiting.
constexpr UINT_PTR timerId = 1;
constexpr UINT timerMs = 100;

// The support form's look, made with its first edit box and kept with the window.
FontHandle editFont;
BrushHandle editBrush;

HWND mainHwnd() { return static_cast<HWND>(windowState.mainWindow); }

// The enum's values double as the child controls' ids. Null when the window has no such control,
// as in skin mode, so the callers test the result.
HWND classicButton(ClassicButton button) { return GetDlgItem(mainHwnd(), static_cast<int>(button)); }

// The version is read here, in the caller, before the sender starts. The callback looks the host
// up when it runs and passes back whether the result could be posted.
bool startSender(std::wstring contact, std::wstring message) {
    return startSupportSender(
        std::move(contact), std::move(message), windowState.installedVersion,
        [](bool accepted, std::wstring* text) { return windowHost().postSupportFinished(accepted, text); });
}

// The current directory (the game folder), of any length; empty when it cannot be read.
std::wstring currentFolder() {
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
        // On success the length excludes the terminating zero; when the buffer is too small it is
        // the needed size including it. A folder of 300 characters first returns 301, the buffer
        // grows to 302, and the next round returns 300. It is a loop because the directory could
        // change between two calls.
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return std::wstring();
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.assign(length + 1, L'\0');
    }
}

// The 8.3 form of an existing path; empty when the file system has none.
std::wstring shortPath(const std::wstring& path) {
    // The "\\?\" form lets the call read a path beyond MAX_PATH.
    const std::wstring prefixed = path.size() >= MAX_PATH && path.rfind(L"\\\\", 0) != 0 ? L"\\\\?\\" + path : path;
    // The first call gives the size with the terminating zero, the second the length without it. A
    // second result that is not smaller than the first therefore means the path did not fit.
    const DWORD needed = GetShortPathNameW(prefixed.c_str(), nullptr, 0);
    if (needed == 0) return std::wstring();
    std::vector<wchar_t> buffer(needed, L'\0');
    const DWORD length = GetShortPathNameW(prefixed.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed) return std::wstring();
    std::wstring result(buffer.data(), length);
    // Callers compare the length with the folder limit and append to the path, so the four
    // characters of the prefix are taken off again.
    if (result.rfind(L"\\\\?\\", 0) == 0) result.erase(0, 4);
    return result;
}

// A process's current directory holds at most MAX_PATH - 2 characters (with room for a
// final backslash and the terminating zero).
bool fitsAsCurrentFolder(const std::wstring& folder) { return folder.size() <= MAX_PATH - 2; }

// The signed macros matter: left of or above the origin, as on a second monitor, coordinates are
// negative, and LOWORD would turn -5 into 65531. In WM_NCHITTEST the result is in screen
// coordinates until it is converted.
POINT clientPoint(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// Sets handled to false for messages it does not take; the caller then ignores the result and asks
// DefWindowProcW.
LRESULT skinMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            if (dc) {
                // One snapshot per paint: no field changes halfway through drawing.
                const ViewState view = buildViewState(GetTickCount());
                paintSkin(dc, view);
            }
            // Needed even when no device context was given: the BeginPaint and EndPaint pair marks
            // the area as painted, and without it WM_PAINT would keep coming.
            EndPaint(window, &paint);
            return 0;
        }
        case WM_NCHITTEST: {
            POINT point = clientPoint(lParam);
            ScreenToClient(window, &point);
            HitRegion region = regionAt(point.x, point.y);
            // Places without a region pass for a title bar, so the system lets the user drag the
            // window there. For the same reason no client mouse messages arrive from them.
            return region == HitRegion::None ? HTCAPTION : HTCLIENT;
        }
        case WM_NCMOUSEMOVE:
            // The mouse has moved from a region onto a draggable place, which the system reports
            // as non-client movement, so the hover is cleared here.
            onMouseLeave();
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_MOUSEMOVE: {
            POINT point = clientPoint(lParam);
            onMouseMove(point.x, point.y);
            // Tracking ends after one WM_MOUSELEAVE, so it is asked for again on each move.
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof track;
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = window;
            TrackMouseEvent(&track);
            return 0;
        }
        case WM_MOUSELEAVE:
            onMouseLeave();
            return 0;
        case WM_LBUTTONDOWN: {
            POINT point = clientPoint(lParam);
            onLeftButtonDown(point.x, point.y);
            // With the capture, the release is reported even outside the window, so a press does
            // not stay stuck. The point can then lie outside the client area.
            SetCapture(window);
            return 0;
        }
        case WM_LBUTTONUP: {
            POINT point = clientPoint(lParam);
            // Released before the region's action, which may destroy the window.
            ReleaseCapture();
            onLeftButtonUp(point.x, point.y);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) onReturnKey();
            return 0;
        case WM_COMMAND: {
            // The message box reports its changes: the count near the limit, and a paste
            // cut at it.
            HWND control = reinterpret_cast<HWND>(lParam);
            // lParam is null for commands that do not come from a control. The contact box is left
            // out by comparing with the message box alone.
            if (control && control == static_cast<HWND>(windowState.messageEdit)) {
                if (HIWORD(wParam) == EN_CHANGE) {
                    onSupportMessageChanged(static_cast<std::size_t>(GetWindowTextLengthW(control)));
                } else if (HIWORD(wParam) == EN_MAXTEXT) {
                    onSupportMessageLimit();
                }
            }
            return 0;
        }
        default:
            handled = false;
            return 0;
    }
}

LRESULT classicMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    switch (message) {
        case WM_PAINT:
            paintClassic(window);
            return 0;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int notification = HIWORD(wParam);
            // Stays -1 for anything but the two drop-down lists; CB_GETCURSEL also answers -1 when
            // nothing is selected.
            int selection = -1;
            if (id == classicRendererBox || id == classicChannelBox) {
                selection = static_cast<int>(SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0));
            }
            onClassicCommand(id, notification, selection);
            return 0;
        }
        default:
            handled = false;
            return 0;
    }
}

}  // namespace

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // Stored before anything else, because CreateWindowExW has not returned yet and the
            // host's methods find the window through this field.
            windowState.mainWindow = window;
            if (!windowState.skinMode) createClassicControls(window);
            SetTimer(window, timerId, timerMs, nullptr);
            onWindowCreated(window);
            return 0;
        case WM_DESTROY:
            KillTimer(window, timerId);
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // The child controls are gone by now; their fonts and brush can go too.
            destroyClassicResources();
            editFont.reset();
            editBrush.reset();
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_CLOSE:
            // Not passed to DefWindowProcW, which would destroy the window at once; whether it
            // closes is left to the launcher.
            onCloseRequest();
            return 0;
        case WM_ERASEBKGND:
            // Only the system asks for an erase (on showing the window; our own invalidations
            // never do): the background at once, so the window is not black while the first
            // full paint is drawn.
            if (windowState.skinMode) {
                paintSkinBackground(reinterpret_cast<HDC>(wParam));
            } else {
                paintClassicBackground(window, reinterpret_cast<HDC>(wParam));
            }
            // Nonzero tells Windows that the background has been erased.
            return 1;
        case WM_TIMER:
            if (wParam == timerId) onTimer(GetTickCount());
            return 0;
        case WM_CTLCOLOREDIT:
            // The brush exists once a support edit box was made; until then edit controls keep the
            // system colours. Windows paints with the returned brush but does not own it, so it
            // must live as long as the boxes.
            if (editBrush) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, static_cast<COLORREF>(layout::editTextRgb));
                SetBkColor(dc, static_cast<COLORREF>(layout::editBackgroundRgb));
                return reinterpret_cast<LRESULT>(editBrush.get());
            }
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_UPDATE_FINISHED:
            // The pointer given to postUpdateFinished, handed on without being read or freed here.
            onUpdateFinished(reinterpret_cast<UpdateResult*>(lParam));
            return 0;
        case WM_SUPPORT_FINISHED:
            onSupportFinished(wParam != 0, reinterpret_cast<std::wstring*>(lParam));
            return 0;
        default:
            break;
    }
    bool handled = false;
    LRESULT result = windowState.skinMode ? skinMessage(window, message, wParam, lParam, handled)
                                          : classicMessage(window, message, wParam, lParam, handled);
    return handled ? result : DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------- the window host

void Win32WindowHost::shellOpen(const std::wstring& target) {
    ShellExecuteW(mainHwnd(), L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void Win32WindowHost::minimizeWindow() { ShowWindow(mainHwnd(), SW_MINIMIZE); }

// Posted, not sent: the caller finishes first, and the request then takes the same path through
// onCloseRequest as a close by the user.
void Win32WindowHost::postClose() { PostMessageW(mainHwnd(), WM_CLOSE, 0, 0); }

// WM_DESTROY and WM_NCDESTROY are handled before this returns, so the child controls and the edit
// font and brush are gone afterwards.
void Win32WindowHost::destroyWindow() { DestroyWindow(mainHwnd()); }

// FALSE asks for no erase: the painter covers the whole window anyway, and erasing first would
// flicker.
void Win32WindowHost::invalidate() { InvalidateRect(mainHwnd(), nullptr, FALSE); }

void Win32WindowHost::invalidateArea(int left, int top, int right, int bottom) {
    RECT area{left, top, right, bottom};
    InvalidateRect(mainHwnd(), &area, FALSE);
}

WindowHandle Win32WindowHost::createSupportEdit(SupportEdit which) {
    if (!editFont) {
        // A negative height means the size of the characters, without the font's inner leading.
        // Adding 0.5 rounds: a size of 18 at scale 0.65 is 11.7 and becomes -12, not -11.
        editFont.reset(CreateFontW(-static_cast<int>(layout::editFontSize * scale + 0.5), 0, 0, 0, FW_NORMAL, FALSE,
                                   FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI"));
    }
    if (!editBrush) editBrush.reset(CreateSolidBrush(static_cast<COLORREF>(layout::editBackgroundRgb)));

    const bool contact = which == SupportEdit::Contact;
    const DesignRect& rect = contact ? layout::contactEdit : layout::messageEdit;
    const DWORD style = contact ? (WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL)
                                // No WS_VSCROLL: the system's white scroll bar sat on the dark form;
                                // the box still scrolls with the caret and the wheel.
                                : (WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN);
    // Width and height are differences of rounded edges, so the box ends on the same pixels as
    // anything painted with px around it.
    HWND edit = CreateWindowExW(0, L"EDIT", L"", style, px(rect.left), px(rect.top), px(rect.right) - px(rect.left),
                                px(rect.bottom) - px(rect.top), mainHwnd(), nullptr, instance_, nullptr);
    if (!edit) return nullptr;
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(editFont.get()), TRUE);
    if (contact) {
        // TRUE: the hint stays while the box has the focus and is still empty.
        SendMessageW(edit, EM_SETCUEBANNER, TRUE,
                     reinterpret_cast<LPARAM>(L"Seu e-mail ou Discord para resposta (opcional)"));
        // The limit holds for typing and pasting; text set by the program is not cut by it.
        SendMessageW(edit, EM_LIMITTEXT, 120, 0);
    } else {
        SendMessageW(edit, EM_LIMITTEXT, 2000, 0);
    }
    return edit;
}

void Win32WindowHost::showControl(WindowHandle control, bool show) {
    ShowWindow(static_cast<HWND>(control), show ? SW_SHOW : SW_HIDE);
}

void Win32WindowHost::focusControl(WindowHandle control) { SetFocus(static_cast<HWND>(control)); }

// bufferChars includes the terminating zero, so at most bufferChars - 1 characters come back: 121
// is needed to read 120.
std::wstring Win32WindowHost::controlText(WindowHandle control, std::size_t bufferChars) {
    if (bufferChars == 0) return std::wstring();
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    int length = GetWindowTextW(static_cast<HWND>(control), buffer.data(), static_cast<int>(bufferChars));
    return std::wstring(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

void Win32WindowHost::setControlText(WindowHandle control, const std::wstring& text) {
    SetWindowTextW(static_cast<HWND>(control), text.c_str());
}

// Tells where a multi-line box is scrolled to. Without a box or a device context, the values not
// yet read keep their defaults.
BoxLines Win32WindowHost::editLines(WindowHandle control) {
    HWND edit = static_cast<HWND>(control);
    BoxLines lines;
    if (!edit) return lines;
    lines.first = static_cast<int>(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    lines.count = static_cast<int>(SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
    RECT formatting{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&formatting));
    HDC dc = GetDC(edit);
    if (!dc) return lines;
    // A fresh device context has the system's default font, so the box's own font is selected
    // before measuring its line height.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(edit, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(dc, &metrics) && metrics.tmHeight > 0) {
        // Rounded down, so a line that is partly cut off does not count: 100 pixels at 15 per line
        // are 6 lines.
        lines.visible = static_cast<int>((formatting.bottom - formatting.top) / metrics.tmHeight);
    }
    SelectObject(dc, old);
    ReleaseDC(edit, dc);
    return lines;
}

void Win32WindowHost::showError(const std::wstring& text) {
    MessageBoxW(mainHwnd(), text.c_str(), appTitle, MB_OK | MB_ICONERROR);
}

ProcessStart Win32WindowHost::createProcess(const std::string& application, const std::string& commandLine) {
    // The game folder, given explicitly: a current directory longer than Windows allows
    // one to be is not inherited (the client started in C:\windows). Its short form
    // serves where the long one is too long; where even that is, the start is refused.
    std::wstring relative = fromUtf8(application);
    for (wchar_t& c : relative) {
        if (c == L'/') c = L'\\';
    }
    std::wstring folder = currentFolder();
    if (folder.empty()) return ProcessStart::Failed;
    std::wstring executable = folder + L"\\" + relative;
    // Either limit leads to the short forms. A folder of 250 characters is fine by itself, but
    // with a backslash and a 20-character program the path has 271, over MAX_PATH.
    if (!fitsAsCurrentFolder(folder) || executable.size() >= MAX_PATH) {
        folder = shortPath(folder);
        // Also reached when the file system keeps no short names, since shortPath is empty then.
        if (folder.empty() || !fitsAsCurrentFolder(folder)) return ProcessStart::FolderTooLong;
        // The program by its short path in the "\\?\" form: wine refuses a program whose
        // long path passes MAX_PATH even when it is named by its short one.
        const std::wstring shortExecutable = shortPath(folder + L"\\" + relative);
        if (shortExecutable.empty()) return ProcessStart::Failed;
        executable = L"\\\\?\\" + shortExecutable;
    }
    std::wstring wideLine = fromUtf8(commandLine);
    // CreateProcessW may write into the command line, so it gets its own zero-terminated buffer
    // rather than the string's constant data.
    std::vector<wchar_t> line(wideLine.begin(), wideLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
        return ProcessStart::Failed;
    }
    // Closing the handles does not stop the new process; it just gives up this side's references
    // to it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ProcessStart::Started;
}

bool Win32WindowHost::restartLauncher() {
    wchar_t path[520] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, 520);
    // A full buffer means the path was cut, and a cut path must not be started.
    if (length == 0 || length >= 520) return false;
    return startProcess(std::wstring(path, length), std::wstring());
}

// The orv:: is essential: without it the name would find this method, which would call itself
// without end.
void Win32WindowHost::releaseInstanceMutex() { orv::releaseInstanceMutex(); }

void Win32WindowHost::setButtonText(ClassicButton button, const std::wstring& text) {
    if (HWND control = classicButton(button)) SetWindowTextW(control, text.c_str());
}

void Win32WindowHost::enableButton(ClassicButton button, bool enabled) {
    if (HWND control = classicButton(button)) EnableWindow(control, enabled ? TRUE : FALSE);
}

void Win32WindowHost::showButton(ClassicButton button, bool shown) {
    if (HWND control = classicButton(button)) ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

// Wraps to zero after about 49.7 days, so times are to be compared by unsigned subtraction.
std::uint32_t Win32WindowHost::tickCount() { return GetTickCount(); }

// On false nothing was queued and no handler will see the pointer, so it stays with the caller.
bool Win32WindowHost::postUpdateFinished(UpdateResult* result) {
    return PostMessageW(mainHwnd(), WM_UPDATE_FINISHED, 0, reinterpret_cast<LPARAM>(result)) != 0;
}

bool Win32WindowHost::postSupportFinished(bool accepted, std::wstring* text) {
    return PostMessageW(mainHwnd(), WM_SUPPORT_FINISHED, accepted ? 1 : 0, reinterpret_cast<LPARAM>(text)) != 0;
}

// Null before the first support edit is made and after the window is gone. The brush stays owned
// here; callers must not delete it.
HBRUSH supportEditBrush() { return editBrush.get(); }

// The host is built on the first call, so a later call with another instance would keep the first
// one.
void installWindowHost(HINSTANCE instance) {
    // Lives as long as the process: detached support senders may post through it late.
    static Win32WindowHost host(instance);
    setWindowHost(&host);
    supportSenderStarter = &startSender;
}

}  // namespace orv
