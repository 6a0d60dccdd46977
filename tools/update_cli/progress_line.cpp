/*
 * Turns successive progress samples into a one-line status text. render() feeds each sample to a
 * DownloadEstimate and reads speed and time left back from it. That estimate and the last stage
 * persist between calls, so one ProgressLine should follow one run, with samples in time order.
 */
#include "progress_line.h"

#include <algorithm>
#include <cstdio>

namespace orv::cli {

// Names must stay within the 15 columns render() pads to; "checking files" takes 14.
const char* stageName(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::Searching:
            return "searching";
        case UpdateStage::CheckingFiles:
            return "checking files";
        case UpdateStage::Downloading:
            return "downloading";
        case UpdateStage::Installing:
            return "installing";
        case UpdateStage::Finishing:
            return "finishing";
        case UpdateStage::Finished:
            return "finished";
    }
    return "?";
}

std::string ProgressLine::render(const ProgressSample& sample, std::uint64_t nowMs) {
    const int stage = static_cast<int>(sample.stage);
    if (stage != lastStage_) {
        // A new stage starts its counters afresh; so does its estimate.
        lastStage_ = stage;
        estimate_.reset();
    }
    const bool downloading = sample.stage == UpdateStage::Downloading;
    // While downloading, the bytes of answers still arriving count at once.
    std::uint64_t done = sample.done;
    if (downloading) done = std::min(sample.total, done + sample.arriving);
    // The cap above can fall below the real count: with total 0 and done 5 it gives 0, and this
    // restores 5.
    if (done < sample.done) done = sample.done;
    std::uint64_t wireLeft = DownloadEstimate::noWireLeft;
    if (downloading && sample.downloadGoal > 0) {
        const std::uint64_t got = sample.downloaded + sample.arriving;
        // Unsigned subtraction would wrap once more has come than expected: goal 100 and got 120
        // must give 0.
        wireLeft = sample.downloadGoal > got ? sample.downloadGoal - got : 0;
    }
    estimate_.sample(nowMs, done, sample.total, sample.received, wireLeft);
    double fraction = sample.total ? static_cast<double>(done) / static_cast<double>(sample.total) : 0.0;
    // done may exceed total, as the line above allows.
    if (fraction > 1) fraction = 1;
    char line[200];
    int n = std::snprintf(line, sizeof line, "%-15s %3d%%  %8.1f of %8.1f MB", stageName(sample.stage),
                          static_cast<int>(fraction * 100 + 0.5), static_cast<double>(done) / 1048576.0,
                          static_cast<double>(sample.total) / 1048576.0);
    // snprintf returns the length the whole text needs, so this copy relies on the text fitting in
    // line.
    std::string text(line, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (downloading) {
        // A slow link read "0.0 MB/s" while bytes arrived.
        const double speed = estimate_.speed();
        // Below 512 B/s the KB figure would round to 0, so 300 B/s shows as 1 KB/s.
        if (speed < 1048576.0) {
            std::snprintf(line, sizeof line, "  %6.0f KB/s", speed > 0 && speed < 512 ? 1.0 : speed / 1024.0);
        } else {
            std::snprintf(line, sizeof line, "  %6.1f MB/s", speed / 1048576.0);
        }
        text += line;
    }
    if (done < sample.total && estimate_.hasEstimate() &&
        (downloading || sample.stage == UpdateStage::Installing || sample.stage == UpdateStage::CheckingFiles)) {
        const double left = estimate_.secondsLeft();
        // Minutes are not split into hours: 125 s reads 2:05 and 3725 s reads 62:05.
        std::snprintf(line, sizeof line, "  %d:%02d left", static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        text += line;
    }
    if (sample.retryInMs > 0) {
        // Rounds up, so 1500 ms shows 2 s and a wait still running never shows 0.
        const long long seconds = (sample.retryInMs + 999) / 1000;
        const std::string cause = sample.retryStatus ? std::to_string(sample.retryStatus) : std::string("no answer");
        text += "  retrying in " + std::to_string(seconds) + " s (" + cause + " from " + sample.retryMirror + ")";
    }
    return text;
}

}  // namespace orv::cli
