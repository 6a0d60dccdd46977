// The Win32 side of the program entry: the StartupHost on the real system.
#pragma once

#include <windows.h>

#include <string>

#include "launcher/startup.h"

namespace orv {

// Answers the start-up logic's questions and requests on real Windows, keeping little state
// between calls: the constructor's arguments, the main window, and a mutex handle while another
// launcher owns it. Not copyable, since two copies would close the same handle.
class Win32StartupHost : public StartupHost {
public:
    // The mutex name is a parameter only so tests can use one of their own.
    Win32StartupHost(HINSTANCE instance, int showCommand, const wchar_t* mutexName = instanceMutexName);
    ~Win32StartupHost() override;
    Win32StartupHost(const Win32StartupHost&) = delete;
    Win32StartupHost& operator=(const Win32StartupHost&) = delete;

    // Empty when Windows cannot give the path; ownPathNarrow is then empty as well.
    std::wstring ownPath() override;
    std::string ownPathNarrow() override;
    bool setCurrentDirectory(const std::wstring& folder) override;
    bool isRegularFile(const std::string& path) override;
    // Leaves path untouched when it returns false, as desktopFolder does.
    bool localAppDataFolder(std::wstring& path) override;
    bool desktopFolder(std::wstring& path) override;
    int createFolderTree(const std::wstring& path) override;
    bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) override;
    bool fileExists(const std::wstring& path) override;
    void writeMarker(const std::wstring& path, const std::string& bytes) override;
    void createShortcut(const std::wstring& linkPath, const std::wstring& target, const std::wstring& workingFolder,
                        const std::wstring& description) override;
    bool startProcess(const std::wstring& executable, const std::wstring& workingFolder) override;
    void showError(const std::wstring& text) override;
    // Unavailable means the mutex could not be opened at all, which says nothing about another
    // launcher.
    InstanceClaim claimSingleInstance() override;
    bool firstWindowShown() override;
    bool shiftHeld() override;
    // Only useful after claimSingleInstance returned AlreadyRunning, and good for one wait per
    // claim. First means this process now owns the mutex.
    InstanceClaim waitForInstance(unsigned milliseconds) override;
    void bringFirstWindowForward() override;
    void deleteFileNarrow(const std::string& path) override;
    void startSockets() override;
    void declareDpiAware() override;
    bool initSkin() override;
    void initCommonControls() override;
    void registerWindowClass() override;
    void outerWindowSize(const WindowGeometry& geometry, int& width, int& height) override;
    void screenSize(int& width, int& height) override;
    bool createMainWindow(const WindowGeometry& geometry, int x, int y, int width, int height) override;
    void runMessageLoop() override;
    void shutdownSkin() override;
    void sleepMs(unsigned milliseconds) override;
    void exitProcess(int code) override;

private:
    HINSTANCE instance_;
    int showCommand_;
    // Only the pointer is kept, so the text has to outlive the host.
    const wchar_t* mutexName_;
    // Null until createMainWindow succeeds; the destructor does not destroy the window.
    HWND window_ = nullptr;
    // The mutex another launcher holds, kept open by claimSingleInstance for a wait.
    HANDLE heldElsewhere_ = nullptr;
};

// The whole program entry on Windows.
int runLauncher(HINSTANCE instance, int showCommand);

}  // namespace orv
