// Everything the launcher's decision code asks of Windows, behind one small interface:
// the Win32 host implements it on the real window, tests use a recording fake. The
// decision code (tabs, region actions, game launch, job control) stays portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/scroll_cue.h"
#include "update/run/job.h"

namespace orv {

// A window handle (HWND) the portable code only stores and hands back.
using WindowHandle = void*;

// The classic mode's buttons, by control id.
enum class ClassicButton : int {
    Play = 100,
    FileCheck = 101,
    // PAUSAR / CONTINUAR, shown only while a download runs or stands paused.
    Pause = 104,
};

// What came of starting the game client.
enum class ProcessStart : int {
    Started = 0,
    Failed = 1,
    // The game folder's path is too long for Windows to start a program in it.
    FolderTooLong = 2,
};

// The support form's two edit boxes.
enum class SupportEdit : int {
    Contact = 0,
    Message = 1,
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // ShellExecuteW(mainWindow, "open", target, no parameters, no directory,
    // SW_SHOWNORMAL): a link for the browser, or "." for the game folder. Failures ignored.
    virtual void shellOpen(const std::wstring& target) = 0;
    // ShowWindow(mainWindow, SW_MINIMIZE).
    virtual void minimizeWindow() = 0;
    // PostMessageW(mainWindow, WM_CLOSE): the close region goes through the same path as
    // the caption's close box, which sets the cancel flag first.
    virtual void postClose() = 0;
    // DestroyWindow(mainWindow): ends the message loop.
    virtual void destroyWindow() = 0;
    // InvalidateRect of the whole client area, without erasing.
    virtual void invalidate() = 0;
    // InvalidateRect of a client rectangle in pixels {left, top, right, bottom}, without
    // erasing: the timer repaints only the part of the window whose picture moved.
    virtual void invalidateArea(int left, int top, int right, int bottom) = 0;

    // Creates one edit box of the support form, with the edit font and brush made on
    // first need, the cue banner and the text limit; placed at its design rectangle.
    // Returns its handle, or nullptr when it could not be created.
    virtual WindowHandle createSupportEdit(SupportEdit which) = 0;
    // ShowWindow SW_SHOW / SW_HIDE.
    virtual void showControl(WindowHandle control, bool show) = 0;
    // SetFocus.
    virtual void focusControl(WindowHandle control) = 0;
    // GetWindowTextW with a buffer of bufferChars wide characters (so at most
    // bufferChars - 1 are read).
    virtual std::wstring controlText(WindowHandle control, std::size_t bufferChars) = 0;
    // SetWindowTextW.
    virtual void setControlText(WindowHandle control, const std::wstring& text) = 0;
    // A multi-line edit box's lines: EM_GETFIRSTVISIBLELINE, EM_GETLINECOUNT, and how many
    // lines of its font its formatting rectangle holds.
    virtual BoxLines editLines(WindowHandle control) = 0;

    // Modal message box owned by mainWindow: caption "ORV Kelvane", OK, error icon.
    virtual void showError(const std::wstring& text) = 0;

    // CreateProcessW of the application (UTF-8, relative to the game folder) with
    // commandLine as a writable buffer, no inheritance, no flags, the inherited
    // environment, the game folder as its current directory (its short form when the
    // long one is too long for a current directory), default start-up info; closes both
    // returned handles at once.
    virtual ProcessStart createProcess(const std::string& application, const std::string& commandLine) = 0;
    // Starts the launcher's own executable by its full module path, without a command
    // line or an explicit current directory; closes the handles. True when it started.
    virtual bool restartLauncher() = 0;
    // Releases and closes the single-instance mutex when it is held, and forgets it.
    virtual void releaseInstanceMutex() = 0;

    // The classic mode's buttons.
    virtual void setButtonText(ClassicButton button, const std::wstring& text) = 0;
    virtual void enableButton(ClassicButton button, bool enabled) = 0;
    // ShowWindow SW_SHOW / SW_HIDE of a classic button.
    virtual void showButton(ClassicButton button, bool shown) = 0;

    // Milliseconds of the system tick counter (wraps after 49.7 days).
    virtual std::uint32_t tickCount() = 0;

    // Posts WM_UPDATE_FINISHED (wParam 0, lParam the record) to mainWindow. Called on the
    // update thread. On true the record belongs to the window; on false it still
    // belongs to the caller, who frees it.
    virtual bool postUpdateFinished(UpdateResult* result) = 0;
    // Posts WM_SUPPORT_FINISHED (wParam 1 when accepted, lParam the text) to mainWindow.
    // Called on the sender thread; same ownership rule as postUpdateFinished.
    virtual bool postSupportFinished(bool accepted, std::wstring* text) = 0;
};

// The host the decision code talks to. Until one is installed, a host that does
// nothing (and refuses to post or to create processes) answers.
WindowHost& windowHost();
// Installs the host (nullptr restores the do-nothing one). Call on the user-interface
// thread before the window exists; the host must outlive every thread that uses it.
void setWindowHost(WindowHost* host);

}  // namespace orv
