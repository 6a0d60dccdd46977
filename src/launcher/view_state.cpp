#include "base/text.h"
#include "launcher/job_control.h"
#include "launcher/settings.h"
#include "launcher/progress_text.h"
#include "launcher/window_state.h"

namespace orv {

ViewState buildViewState(std::uint32_t now) {
    const WindowState& state = windowState;
    ViewState view;
    fillProgressView(view, state, progress, speedMeter, now);
    const std::int32_t version = state.installedVersion.load();
    // The channel beside the version, on any but the default one: "versão 42 (testes)".
    if (version > 0) {
        view.versionText = L"versão " + std::to_wstring(version);
        const std::string& channel = state.installedChannel;
        if (!channel.empty())
            view.versionText += L" (" + (channel == testChannel ? L"testes" : fromUtf8(channel)) + L")";
    }
    view.playAllowed = state.playAllowed;
    view.retryOffered = state.retryOffered;
    view.hoverRegion = static_cast<int>(state.hoverRegion);
    view.pressedRegion = static_cast<int>(state.pressedRegion);
    view.currentTab = static_cast<int>(state.currentTab);
    view.homeText = state.homeText;
    view.eventsText = state.eventsText;
    view.supportStatusText = state.supportStatusText;
    view.supportStatusIsSuccess = state.supportStatusIsSuccess;
    view.supportSending = state.supportSending;
    view.supportCountText = state.supportCountText;
    view.messageThumb = messageScrollThumb();
    view.openGl = openGlChosen();
    view.autoStart = autoStartOn();
    view.updateRunning = state.updateRunning;
    view.downloadLimit = downloadLimitText(settingValue("limit", ""));
    view.channel = channelLabel(chosenChannel());
    view.pauseControl = pauseControl();
    return view;
}

}  // namespace orv
