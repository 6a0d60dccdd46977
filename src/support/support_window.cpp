/*
 * Joins the support form's sending logic to the main window. Pressing send builds a short-lived
 * adapter that reads the edit boxes named in windowState and passes the texts to the installed
 * starter, while the form writes its progress straight into windowState. The message box's two
 * notifications update the same state and ask for a repaint.
 */
#include "support/support_window.h"

#include <utility>

#include "launcher/window_host.h"
#include "launcher/window_state.h"
#include "support/support_form.h"

namespace orv {

SupportSenderStarter supportSenderStarter = nullptr;

namespace {

class WindowSupportFormHost final : public SupportFormHost {
public:
    bool hasMessageBox() override { return windowState.messageEdit != nullptr; }
    std::wstring readMessageBox(std::size_t bufferChars) override {
        return windowHost().controlText(windowState.messageEdit, bufferChars);
    }
    std::wstring readContactBox(std::size_t bufferChars) override {
        if (!windowState.contactEdit) return std::wstring();
        return windowHost().controlText(windowState.contactEdit, bufferChars);
    }
    bool startSender(std::wstring contact, std::wstring message) override {
        // With no starter installed this is false, which the form reports as a failed connection.
        return supportSenderStarter && supportSenderStarter(std::move(contact), std::move(message));
    }
    void invalidate() override { windowHost().invalidate(); }
};

}  // namespace

void onSupportMessageChanged(std::size_t units) {
    std::wstring count = supportCountText(units);
    // Going from 0 to 1799 units keeps the count empty, so nothing is repainted.
    if (count == windowState.supportCountText) return;
    windowState.supportCountText = std::move(count);
    windowHost().invalidate();
}

void onSupportMessageLimit() {
    windowState.supportStatusText = supportCutText;
    windowState.supportStatusIsSuccess = false;
    windowHost().invalidate();
}

void submitSupportForm() {
    WindowSupportFormHost host;
    submitSupportForm(host,
                      {windowState.supportSending, windowState.supportStatusText, windowState.supportStatusIsSuccess});
}

}  // namespace orv
