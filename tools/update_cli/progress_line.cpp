/*
 * Turns successive progress samples into one line of status text. The caller keeps one object for
 * the whole run and passes it each sample with its time, because the speeds come from differences
 * between calls. Stage, percentage and sizes come straight from the current sample, while speed
 * and time left rest on the stored rates.
 */
#include "progress_line.h"

#include <cstdio>

namespace orv::cli {

const char* stageName(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::Searching: return "searching";
        case UpdateStage::CheckingFiles: return "checking files";
        case UpdateStage::Downloading: return "downloading";
        case UpdateStage::Installing: return "installing";
        case UpdateStage::Finishing: return "finishing";
        case UpdateStage::Finished: return "finished";
    }
    // Reached only by a value outside the cases above; leaving out a default lets compilers warn
    // when an enumerator is added.
    return "?";
}

std::string ProgressLine::render(const ProgressSample& sample, std::uint64_t nowMs) {
    const int stage = static_cast<int>(sample.stage);
    if (stage != lastStage_) {
        // A new stage starts its counters afresh; so does its speed estimate of done bytes.
        lastStage_ = stage;
        lastDone_ = sample.done;
        doneRate_ = 0;
    }
    // Zero means no baseline yet, so the first sample only sets one and no rate is known.
    if (lastMs_ == 0) {
        lastMs_ = nowMs;
        lastDownloaded_ = sample.downloaded;
        lastDone_ = sample.done;
    } else if (nowMs - lastMs_ >= 1000) {
        const double seconds = static_cast<double>(nowMs - lastMs_) / 1000.0;
        const double download = static_cast<double>(sample.downloaded - lastDownloaded_) / seconds;
        // The counters are unsigned, so a drop in done would wrap to a huge rate; it counts as 0
        // instead.
        const double done = sample.done >= lastDone_ ? static_cast<double>(sample.done - lastDone_) / seconds : 0.0;
        // Smoothed: 10 MB/s before and 5 MB/s now give 8 MB/s. A zero rate takes the new figure
        // whole.
        downloadRate_ = downloadRate_ > 0 ? 0.6 * downloadRate_ + 0.4 * download : download;
        doneRate_ = doneRate_ > 0 ? 0.6 * doneRate_ + 0.4 * done : done;
        lastMs_ = nowMs;
        lastDownloaded_ = sample.downloaded;
        lastDone_ = sample.done;
    }
    double fraction = sample.total ? static_cast<double>(sample.done) / static_cast<double>(sample.total) : 0.0;
    if (fraction > 1) fraction = 1;
    char line[200];
    int n = std::snprintf(line, sizeof line, "%-15s %3d%%  %8.1f of %8.1f MB", stageName(sample.stage),
                          static_cast<int>(fraction * 100 + 0.5), static_cast<double>(sample.done) / 1048576.0,
                          static_cast<double>(sample.total) / 1048576.0);
    std::string text(line, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (sample.stage == UpdateStage::Downloading) {
        std::snprintf(line, sizeof line, "  %6.1f MB/s", downloadRate_ / 1048576.0);
        text += line;
    }
    if (sample.done < sample.total && doneRate_ > 1.0 &&
        (sample.stage == UpdateStage::Downloading || sample.stage == UpdateStage::Installing ||
         sample.stage == UpdateStage::CheckingFiles)) {
        // 150 MB left at 2 MB/s is 75 seconds, shown as 1:15.
        const double left = static_cast<double>(sample.total - sample.done) / doneRate_;
        std::snprintf(line, sizeof line, "  %d:%02d left", static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        text += line;
    }
    if (sample.retryInMs > 0) {
        // Rounded up, so 1 ms still shows as 1 s and 1500 ms as 2 s.
        const long long seconds = (sample.retryInMs + 999) / 1000;
        const std::string cause = sample.retryStatus ? std::to_string(sample.retryStatus) : std::string("no answer");
        text += "  retrying in " + std::to_string(seconds) + " s (" + cause + " from " + sample.retryMirror + ")";
    }
    return text;
}

}  // namespace orv::cli
