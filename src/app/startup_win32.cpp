/*
 * Carries out the steps the start-up logic asks for, mostly as thin Win32 calls; which step comes
 * when is decided in runStartup, to which runLauncher hands a host built on its stack. Two members
 * link separate calls: the mutex handle that claimSingleInstance leaves for waitForInstance, and
 * the window that createMainWindow stores for runMessageLoop. The window class has to be
 * registered before the window is created, and the window has to exist before the loop shows it.
 */
#include "app/startup_win32.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winsock2.h>

#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "ui/process_win32.h"
#include "ui/skin_win32.h"
#include "ui/window_win32.h"

namespace orv {

// WindowGeometry styles go to CreateWindowExW untranslated, so these constants have to equal the
// Win32 bits; a mismatch stops the build instead of giving a window with other features.
static_assert(windowStyle::popup == WS_POPUP && windowStyle::caption == WS_CAPTION &&
                  windowStyle::sysMenu == WS_SYSMENU && windowStyle::minimizeBox == WS_MINIMIZEBOX &&
                  windowStyle::exAppWindow == WS_EX_APPWINDOW && windowStyle::clipChildren == WS_CLIPCHILDREN,
              "window styles must be the Win32 values");

namespace {

// First buffer size ownPath tries, in wide characters with the terminator. Doubling gives 520,
// 1040, 2080, 4160, 8320 and 16640; the next, 33280, is past the loop's limit.
constexpr DWORD modulePathChars = 520;

// Shell folder by CSIDL; false when the shell has none.
bool shellFolder(int csidl, std::wstring& path) {
    // SHGetFolderPathW is not told the buffer's size and expects room for MAX_PATH characters.
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return false;
    path = buffer;
    return true;
}

// Accepts null, so createShortcut can release interfaces it never obtained, and clears the pointer
// against a second release.
template <typename T>
void release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

Win32StartupHost::Win32StartupHost(HINSTANCE instance, int showCommand, const wchar_t* mutexName)
    : instance_(instance), showCommand_(showCommand), mutexName_(mutexName) {}

Win32StartupHost::~Win32StartupHost() {
    // Still set only when a claim found another launcher and no wait took the handle over.
    if (heldElsewhere_) CloseHandle(heldElsewhere_);
}

std::wstring Win32StartupHost::ownPath() {
    // Grown until the path fits: a cut-off path would name some other folder.
    for (DWORD size = modulePathChars; size <= 32768; size *= 2) {
        std::vector<wchar_t> buffer(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::wstring();
        // A cut-off path returns the full buffer size, a whole one its length without the
        // terminator, so only a smaller value proves the path complete.
        if (length < size) return std::wstring(buffer.data(), length);
    }
    return std::wstring();
}

std::string Win32StartupHost::ownPathNarrow() {
    // UTF-8 of the wide path: the ANSI one would turn letters outside the code page into "?".
    return toUtf8(ownPath());
}

bool Win32StartupHost::setCurrentDirectory(const std::wstring& folder) {
    return SetCurrentDirectoryW(folder.c_str()) != 0;
}

bool Win32StartupHost::isRegularFile(const std::string& path) { return orv::fileExists(path); }

bool Win32StartupHost::localAppDataFolder(std::wstring& path) { return shellFolder(CSIDL_LOCAL_APPDATA, path); }

bool Win32StartupHost::desktopFolder(std::wstring& path) { return shellFolder(CSIDL_DESKTOPDIRECTORY, path); }

int Win32StartupHost::createFolderTree(const std::wstring& path) {
    // Creates missing parents too. The shell's code is passed on as it is: an existing folder
    // gives a nonzero code, which the caller has to tell from a real failure.
    return SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
}

bool Win32StartupHost::copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    return CopyFileW(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE) != 0;
}

bool Win32StartupHost::fileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that cannot be queried counts as no file, and so does a folder of that name.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void Win32StartupHost::writeMarker(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS empties an earlier marker, and share mode 0 keeps others from opening it until
    // it is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void Win32StartupHost::createShortcut(const std::wstring& linkPath, const std::wstring& target,
                                      const std::wstring& workingFolder, const std::wstring& description) {
    // COM already initialised on this thread gives S_FALSE, which passes as success and still
    // needs the matching CoUninitialize below.
    if (FAILED(CoInitialize(nullptr))) return;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    // Each step runs only if the one before succeeded, so link is never used while null and file
    // is set only once the whole link is filled in.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->SetPath(target.c_str())) && SUCCEEDED(link->SetWorkingDirectory(workingFolder.c_str())) &&
        SUCCEEDED(link->SetDescription(description.c_str())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        file->Save(linkPath.c_str(), TRUE);
    }
    // Both interfaces have to go before CoUninitialize, which may unload the code behind them.
    release(file);
    release(link);
    CoUninitialize();
}

bool Win32StartupHost::startProcess(const std::wstring& executable, const std::wstring& workingFolder) {
    return orv::startProcess(executable, workingFolder);
}

void Win32StartupHost::showError(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), appTitle, MB_OK | MB_ICONERROR);
}

InstanceClaim Win32StartupHost::claimSingleInstance() {
    // A handle kept from an earlier claim would keep the mutex alive by itself.
    if (heldElsewhere_) CloseHandle(heldElsewhere_);
    // Cleared before the new attempt, so a failing CreateMutexW cannot leave a closed handle for
    // the destructor to close again.
    heldElsewhere_ = nullptr;
    // TRUE asks for ownership, which is granted only if this call creates the mutex; for an
    // existing one we get just a handle.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName_);
    if (!mutex) return InstanceClaim::Unavailable;
    // A valid handle comes back in both cases, so only the last error tells them apart, and it
    // must be read before another call changes it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        heldElsewhere_ = mutex;  // kept for waitForInstance
        return InstanceClaim::AlreadyRunning;
    }
    holdInstanceMutex(mutex);
    return InstanceClaim::First;
}

// The top bit means the key is down now. The state is read without a message queue, so this works
// before a window exists.
bool Win32StartupHost::shiftHeld() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

bool Win32StartupHost::firstWindowShown() {
    HWND first = FindWindowW(windowClassName, nullptr);
    // The window exists for a while before it is shown, so finding it is not enough.
    return first && IsWindowVisible(first);
}

InstanceClaim Win32StartupHost::waitForInstance(unsigned milliseconds) {
    // Without a handle from claimSingleInstance, or after an earlier wait used it up, there is
    // nothing to wait on and the answer comes at once.
    if (!heldElsewhere_) return InstanceClaim::AlreadyRunning;
    HANDLE mutex = heldElsewhere_;
    // The handle is ours alone from here: it is either passed to holdInstanceMutex or closed, and
    // the destructor no longer sees it.
    heldElsewhere_ = nullptr;
    // A launcher that ends without releasing leaves the mutex abandoned: ours all the same.
    const DWORD waited = WaitForSingleObject(mutex, milliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        holdInstanceMutex(mutex);
        return InstanceClaim::First;
    }
    CloseHandle(mutex);
    return InstanceClaim::AlreadyRunning;
}

void Win32StartupHost::bringFirstWindowForward() {
    HWND first = FindWindowW(windowClassName, nullptr);
    if (first) SetForegroundWindow(first);
}

void Win32StartupHost::deleteFileNarrow(const std::string& path) { orv::deleteFile(path); }

void Win32StartupHost::startSockets() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

// Windows reports scaled metrics to a process that is not DPI aware, so this has to come before
// screenSize is asked.
void Win32StartupHost::declareDpiAware() { SetProcessDPIAware(); }

bool Win32StartupHost::initSkin() { return orv::initSkin(); }

void Win32StartupHost::initCommonControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
}

void Win32StartupHost::registerWindowClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // With no background brush Windows does not erase the client area; filling it is left to the
    // window procedure.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    // The same name firstWindowShown and bringFirstWindowForward search for, which is how a second
    // launcher finds the first one's window.
    windowClass.lpszClassName = windowClassName;
    RegisterClassExW(&windowClass);
}

void Win32StartupHost::outerWindowSize(const WindowGeometry& geometry, int& width, int& height) {
    RECT rect{0, 0, geometry.clientWidth, geometry.clientHeight};
    AdjustWindowRect(&rect, geometry.style, FALSE);
    // The rectangle grows outward from the client area, so left and top turn negative: -3, -26,
    // 803, 603 around an 800 by 600 client gives 806 by 629.
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
}

void Win32StartupHost::screenSize(int& width, int& height) {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
}

bool Win32StartupHost::createMainWindow(const WindowGeometry& geometry, int x, int y, int width, int height) {
    window_ = CreateWindowExW(geometry.exStyle, windowClassName, appTitle, geometry.style, x, y, width, height, nullptr,
                              nullptr, instance_, nullptr);
    return window_ != nullptr;
}

void Win32StartupHost::runMessageLoop() {
    ShowWindow(window_, showCommand_);
    // Paints at once instead of when the queue runs empty.
    UpdateWindow(window_);
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; testing for more than 0 ends the loop
    // on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32StartupHost::shutdownSkin() { orv::shutdownSkin(); }

void Win32StartupHost::sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

// Ends the process without unwinding the stack, so the destructor of the host in runLauncher does
// not run.
void Win32StartupHost::exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

int runLauncher(HINSTANCE instance, int showCommand) {
    installWindowHost(instance);
    Win32StartupHost host(instance, showCommand);
    return runStartup(host);
}

}  // namespace orv
