/*
 * Holds the one WindowHost that windowHost() hands out: the pointer set by setWindowHost, or a
 * do-nothing host while that pointer is null, so callers need no null test.
 */
#include "launcher/window_host.h"

#include <atomic>

namespace orv {

namespace {

// Answers while no real host is installed: nothing is shown, started or posted.
class NullWindowHost final : public WindowHost {
public:
    void shellOpen(const std::wstring&) override {}
    void minimizeWindow() override {}
    void postClose() override {}
    void destroyWindow() override {}
    void invalidate() override {}
    void invalidateArea(int, int, int, int) override {}
    // switchTab takes nullptr as not created and asks again on the next visit to the Support tab.
    WindowHandle createSupportEdit(SupportEdit) override { return nullptr; }
    void showControl(WindowHandle, bool) override {}
    void focusControl(WindowHandle) override {}
    std::wstring controlText(WindowHandle, std::size_t) override { return {}; }
    void setControlText(WindowHandle, const std::wstring&) override {}
    BoxLines editLines(WindowHandle) override { return {}; }
    void showError(const std::wstring&) override {}
    ProcessStart createProcess(const std::string&, const std::string&) override { return ProcessStart::Failed; }
    bool restartLauncher() override { return false; }
    void releaseInstanceMutex() override {}
    void setButtonText(ClassicButton, const std::wstring&) override {}
    void enableButton(ClassicButton, bool) override {}
    void showButton(ClassicButton, bool) override {}
    std::uint32_t tickCount() override { return 0; }
    // False leaves the record with the caller, who frees it; true would leave it without an owner.
    bool postUpdateFinished(UpdateResult*) override { return false; }
    bool postSupportFinished(bool, std::wstring*) override { return false; }
};

NullWindowHost nullHost;
// Worker threads post through the host, so the pointer itself is shared.
std::atomic<WindowHost*> installedHost{nullptr};

}  // namespace

// One load into a local: with a second load the pointer could turn null between the test and its
// use.
WindowHost& windowHost() {
    WindowHost* host = installedHost.load();
    return host ? *host : nullHost;
}

// Only the pointer changes: the earlier host is not deleted, and references already handed out
// still refer to it.
void setWindowHost(WindowHost* host) { installedHost.store(host); }

}  // namespace orv
