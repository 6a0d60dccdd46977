/*
 * Derives the classic window's progress bar from the window state and the job's live counters.
 */
#include "launcher/classic_view.h"

#include "launcher/progress_text.h"
#include "launcher/window_state.h"

namespace orv {

// The running job is asked first, so counts kept from an earlier pause cannot hide its progress.
double classicFraction(const WindowState& state, const Progress& record) {
    if (state.updateRunning) return jobFraction(shownDoneBytes(record), record.totalBytes.load());
    if (state.paused) return jobFraction(state.pausedDoneBytes, state.pausedTotalBytes);
    return state.lastResult.ok ? 1.0 : 0.0;
}

bool classicBarFailed(const WindowState& state) { return !state.lastResult.message.empty(); }

// Truncation keeps 0.999 of 200 pixels at 199, so a nearly finished job does not look full.
int classicFillWidth(double fraction, int trackWidth) { return static_cast<int>(fraction * trackWidth); }

}  // namespace orv
