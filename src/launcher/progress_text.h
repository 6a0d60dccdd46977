// The texts and bar fractions drawn from the job's Progress: the one-line progress text
// (classic status line, skin download detail), the skin's progress fields, and the
// download speed estimate behind them.
#pragma once

#include <cstdint>
#include <string>

#include "update/job.h"

namespace orv {

struct ViewState;
struct WindowState;

// Smoothed rates, sampled at most once per second while the download text is asked for.
struct SpeedMeter {
    std::uint32_t lastTick = 0;  // 0: no sample yet
    std::uint64_t lastDownloaded = 0;
    std::uint64_t lastDone = 0;
    double downloadRate = 0;  // compressed bytes received per second (shown as speed)
    double doneRate = 0;      // plain bytes finished per second (drives the time left)
};

// The window's estimate; reset by startUpdate.
extern SpeedMeter speedMeter;

// doneBytes / totalBytes limited to 1; 0 when totalBytes is 0.
double jobFraction(std::uint64_t doneBytes, std::uint64_t totalBytes);
// "%d%%" of trunc(f x 100 + 0.5).
std::wstring percentText(double fraction);
// value with one decimal and a point, whatever the C locale says.
std::wstring formatOneDecimal(double value);

// The progress line of the given record and meter at tick now (milliseconds).
std::wstring progressText(const Progress& state, SpeedMeter& meter, std::uint32_t now);
// The same for the global progress and speedMeter.
std::wstring progressText(std::uint32_t now);
// The same at the host's tick count.
std::wstring progressText();

// Writes the progress fields (fractions, download title and detail, install label and
// percent, error text) of a fresh view from the window state.
void fillProgressView(ViewState& view, const WindowState& state, const Progress& record, SpeedMeter& meter,
                      std::uint32_t now);

}  // namespace orv
