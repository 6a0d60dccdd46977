// The main window on Win32: its window procedure (both modes) and the WindowHost that
// lets the portable window logic act on the real window.
#pragma once

#include <windows.h>

#include <string>

#include "launcher/window_host.h"

namespace orv {

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class Win32WindowHost final : public WindowHost {
public:
    explicit Win32WindowHost(HINSTANCE instance) : instance_(instance) {}

    void shellOpen(const std::wstring& target) override;
    void minimizeWindow() override;
    void postClose() override;
    void destroyWindow() override;
    void invalidate() override;
    void invalidateArea(int left, int top, int right, int bottom) override;
    WindowHandle createSupportEdit(SupportEdit which) override;
    void showControl(WindowHandle control, bool show) override;
    void focusControl(WindowHandle control) override;
    std::wstring controlText(WindowHandle control, std::size_t bufferChars) override;
    void setControlText(WindowHandle control, const std::wstring& text) override;
    BoxLines editLines(WindowHandle control) override;
    void showError(const std::wstring& text) override;
    ProcessStart createProcess(const std::string& application, const std::string& commandLine) override;
    bool restartLauncher() override;
    void releaseInstanceMutex() override;
    void setButtonText(ClassicButton button, const std::wstring& text) override;
    void enableButton(ClassicButton button, bool enabled) override;
    void showButton(ClassicButton button, bool shown) override;
    std::uint32_t tickCount() override;
    bool postUpdateFinished(UpdateResult* result) override;
    bool postSupportFinished(bool accepted, std::wstring* text) override;

private:
    HINSTANCE instance_;
};

// Installs the process's Win32 window host and the support sender; before the window exists.
void installWindowHost(HINSTANCE instance);

// The support form's edit font and brush (made with the first edit box).
HBRUSH supportEditBrush();

}  // namespace orv
