// A WindowHost that records every call, for tests of the launcher's decision code.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/window_host.h"

namespace orv::testing {

class FakeWindowHost : public WindowHost {
public:
    struct Edit {
        SupportEdit which;
        bool visible = true;
        std::wstring text;
    };
    struct Button {
        std::wstring text;
        bool enabled = false;
        bool visible = true;
    };
    struct Process {
        std::string application;
        std::string commandLine;
    };

    FakeWindowHost();
    ~FakeWindowHost() override;

    // Installs itself as the window host for its lifetime.
    void install();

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
    BoxLines editLines(WindowHandle) override { return lines; }
    BoxLines lines;  // what editLines answers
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

    // Waits until an update result was posted (or the time-out passed) and takes it.
    std::unique_ptr<UpdateResult> waitForUpdateResult(unsigned timeoutMs);
    std::size_t postedUpdateCount();

    struct SupportPost {
        bool accepted = false;
        bool hasText = false;
        std::wstring text;
    };
    // Waits until a support result was posted (or the time-out passed); false on time-out.
    bool waitForSupportResult(unsigned timeoutMs, SupportPost& post);

    Edit* edit(WindowHandle control);

    // ---- what happened, in order of the calls (user-interface thread)
    std::vector<std::string> calls;  // "shellOpen", "minimize", "postClose", "destroy", ...
    std::vector<std::wstring> opened;
    std::vector<std::wstring> errors;
    std::vector<Process> processes;
    int invalidations = 0;  // whole window
    struct Area {
        int left, top, right, bottom;
        bool operator==(const Area&) const = default;
    };
    std::vector<Area> invalidatedAreas;
    int destroyed = 0;
    int restarts = 0;
    int mutexReleases = 0;
    int editsCreated = 0;
    WindowHandle focused = nullptr;
    std::map<ClassicButton, Button> buttons;

    // ---- behaviour
    bool processStarts = true;   // createProcess succeeds
    bool folderTooLong = false;  // ... or refuses the game folder's path
    bool restartStarts = true;
    bool postSucceeds = true;
    std::uint32_t tick = 1000;

private:
    std::vector<std::unique_ptr<Edit>> edits_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::unique_ptr<UpdateResult>> updateResults_;
    std::size_t updatePosts_ = 0;
    std::vector<SupportPost> supportResults_;
    bool installed_ = false;
};

}  // namespace orv::testing
