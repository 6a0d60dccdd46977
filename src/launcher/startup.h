// The program entry's decisions: install or run, the canonical file name, the single
// instance, the order of the start-up steps, the window geometry and the wait for a
// running job at the end. Everything Windows-bound goes through StartupHost, so the
// decisions run (and are tested) without Windows.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

inline constexpr const wchar_t* canonicalExeName = L"ORV Kelvane.exe";
inline constexpr const char* canonicalExeNameNarrow = "ORV Kelvane.exe";
inline constexpr const wchar_t* installFolderSuffix = L"\\ORV Kelvane";
inline constexpr const wchar_t* installMarkerName = L"instalado.txt";
inline constexpr const char installMarkerText[] = "Pasta de instalacao do ORV Kelvane.\r\n";
inline constexpr const wchar_t* shortcutSuffix = L"\\ORV Kelvane.lnk";
inline constexpr const wchar_t* instanceMutexName = L"ORVKelvaneLauncher";
inline constexpr const wchar_t* windowClassName = L"ORVKelvaneLauncherWindow";
inline constexpr const wchar_t* appTitle = L"ORV Kelvane";
inline constexpr const char* oldExecutableSuffix = ".orvold";
// A folder holding any of these (regular files) is a game folder; tested in this order.
inline constexpr const char* gameFolderMarkers[] = {"init.lua", "otclient_dx.exe", "otclient_gl.exe",
                                                    "launcher-data/state.txt", "instalado.txt"};

inline constexpr const wchar_t* noAppDataMessage = L"Nao foi possivel localizar a pasta de dados do usuario.";
inline constexpr const wchar_t* createFolderMessage = L"Nao foi possivel criar a pasta:\n";
inline constexpr const wchar_t* installFailedMessage = L"Nao foi possivel instalar em:\n";
inline constexpr const wchar_t* installFailedHint = L"\n\nVerifique as permissoes da pasta e tente novamente.";
inline constexpr const wchar_t* startInstalledMessage =
    L"Nao foi possivel iniciar o launcher instalado. Tente novamente.";
// Without its own folder as the current one, every relative path would name some other
// folder: the launcher stops instead of running (or installing) from the wrong place.
inline constexpr const wchar_t* ownFolderMessage = L"Não foi possível abrir a pasta do launcher:\n";
inline constexpr const wchar_t* ownFolderHint =
    L"\n\nO caminho da pasta é longo demais. Mova a pasta para um caminho mais curto (por exemplo C:\\Jogos).";
inline constexpr const wchar_t* ownPathMessage = L"Não foi possível localizar o próprio arquivo do launcher.";

// Window styles, as <windows.h> defines them (the Win32 host checks they agree).
namespace windowStyle {
inline constexpr std::uint32_t popup = 0x80000000u;         // WS_POPUP
inline constexpr std::uint32_t caption = 0x00C00000u;       // WS_CAPTION
inline constexpr std::uint32_t sysMenu = 0x00080000u;       // WS_SYSMENU
inline constexpr std::uint32_t minimizeBox = 0x00020000u;   // WS_MINIMIZEBOX
inline constexpr std::uint32_t exAppWindow = 0x00040000u;   // WS_EX_APPWINDOW
inline constexpr std::uint32_t clipChildren = 0x02000000u;  // WS_CLIPCHILDREN
}  // namespace windowStyle

struct WindowGeometry {
    int clientWidth = 0;
    int clientHeight = 0;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
};

// Skin: the design scaled (each side rounded, halves away from zero), borderless, on the
// taskbar. Classic: 640 x 400 with a caption. Both clip their child controls out of their
// own painting.
WindowGeometry windowGeometry(bool skinMode, double scale);
// (screen - outer) / 2, truncating toward zero: a window larger than the screen gets a
// negative origin, centred all the same.
int centredOrigin(int screenSize, int outerSize);

// The folder part of a module path (before the last "\" or "/"); false when the path has
// neither. A bare drive ("D:") becomes its root ("D:\"), since "D:" alone names the drive's
// current folder, not the folder the launcher lies in.
bool folderOfPath(const std::wstring& path, std::wstring& folder);
// The file name part of a narrow module path.
std::string fileNameOfPath(const std::string& path);

enum class InstanceClaim {
    First,           // the mutex is ours
    AlreadyRunning,  // another launcher holds it
    Unavailable,     // the mutex could not be made: run on without the check
};

class StartupHost {
public:
    virtual ~StartupHost() = default;

    // ---- the own executable and the game folder
    // GetModuleFileNameW, wide and as UTF-8 (the narrow form of every path here), of any
    // length; empty when it fails.
    virtual std::wstring ownPath() = 0;
    virtual std::string ownPathNarrow() = 0;
    // SetCurrentDirectoryW; false when the folder cannot be made the current one (a path
    // longer than Windows allows a current directory).
    virtual bool setCurrentDirectory(const std::wstring& folder) = 0;
    // A regular file exists at the narrow path (C runtime status; a folder does not count).
    virtual bool isRegularFile(const std::string& path) = 0;

    // ---- installation
    // SHGetFolderPathW for the local application data / the desktop; false on failure.
    virtual bool localAppDataFolder(std::wstring& path) = 0;
    virtual bool desktopFolder(std::wstring& path) = 0;
    // SHCreateDirectoryExW: its result code (0 success).
    virtual int createFolderTree(const std::wstring& path) = 0;
    virtual bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) = 0;
    // A file (not a folder) exists at the wide path.
    virtual bool fileExists(const std::wstring& path) = 0;
    // Creates or truncates the file and writes the bytes; failures are ignored.
    virtual void writeMarker(const std::wstring& path, const std::string& bytes) = 0;
    // A shell link saved at linkPath; every failure skips the rest silently.
    virtual void createShortcut(const std::wstring& linkPath, const std::wstring& target,
                                const std::wstring& workingFolder, const std::wstring& description) = 0;
    // CreateProcessW without a command line; an empty working folder means inherit.
    virtual bool startProcess(const std::wstring& executable, const std::wstring& workingFolder) = 0;
    // Message box without owner, caption "ORV Kelvane", OK and the error icon.
    virtual void showError(const std::wstring& text) = 0;

    // ---- single instance
    virtual InstanceClaim claimSingleInstance() = 0;
    // The first instance shows its window (a visible window of the launcher's class).
    virtual bool firstWindowShown() = 0;
    // After claimSingleInstance said AlreadyRunning: waits up to the time for the first
    // instance to release the mutex or end, and then holds it (First); AlreadyRunning when
    // it still holds it then.
    virtual InstanceClaim waitForInstance(unsigned milliseconds) = 0;
    // Brings the first instance's window (if there is one) to the foreground.
    virtual void bringFirstWindowForward() = 0;

    // ---- the normal run
    virtual void deleteFileNarrow(const std::string& path) = 0;  // UTF-8 path, result ignored
    virtual void startSockets() = 0;                             // WSAStartup 2.2, result ignored
    virtual void declareDpiAware() = 0;
    virtual bool initSkin() = 0;  // sets scale; false: classic mode
    // A Shift key is held down now (GetAsyncKeyState).
    virtual bool shiftHeld() = 0;
    virtual void initCommonControls() = 0;
    virtual void registerWindowClass() = 0;
    // AdjustWindowRect of {0, 0, client size} for the styles, without menu: the outer size.
    virtual void outerWindowSize(const WindowGeometry& geometry, int& width, int& height) = 0;
    virtual void screenSize(int& width, int& height) = 0;  // SM_CXSCREEN, SM_CYSCREEN
    virtual bool createMainWindow(const WindowGeometry& geometry, int x, int y, int width, int height) = 0;
    // ShowWindow with the program's show command, UpdateWindow, then the message loop
    // until the window is destroyed.
    virtual void runMessageLoop() = 0;
    virtual void shutdownSkin() = 0;
    virtual void sleepMs(unsigned milliseconds) = 0;
    // Ends the process at once (ExitProcess); a fake returns.
    virtual void exitProcess(int code) = 0;
};

// How long a start waits for a launcher that is closing (its window gone, its job still
// stopping, which may take the 3 s of waitForRunningJob) before it gives up.
inline constexpr unsigned closingInstanceWaitMs = 10000;

// The whole program entry; the result is the process exit code.
int runStartup(StartupHost& host);

// The pieces, in the order runStartup uses them.
bool isGameFolder(StartupHost& host);
int installLauncher(StartupHost& host, const std::wstring& ownPath);
// Inside a game folder under another name: true when "ORV Kelvane.exe" was started there
// (this process then ends).
bool startCanonicalCopy(StartupHost& host, const std::wstring& ownPath, const std::string& ownName);
// After the message loop: waits at most 30 x 100 ms for a job that still runs, then ends
// the process at once; otherwise joins the finished job's thread.
void waitForRunningJob(StartupHost& host);

}  // namespace orv
