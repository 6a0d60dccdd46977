// The texts and bar fractions drawn from the job's Progress: the one-line progress text
// (classic status line, skin download detail), the skin's progress fields, and the
// download speed estimate behind them.
#pragma once

#include <cstdint>
#include <string>

#include "update/run/job.h"
#include "update/source/progress_estimate.h"

namespace orv {

struct ViewState;
struct WindowState;

// The download line's estimate and what it knows of a wait to reconnect.
struct SpeedMeter {
    std::uint32_t lastTick = 0;  // when the text was last asked for; 0: never yet
    // The speed and time left, on a clock made of the tick's differences, so that the
    // tick's wrap does not disturb it.
    DownloadEstimate estimate;
    std::uint64_t clockMs = 0;
    // The last wait the engine announced (steady milliseconds) and the bytes received when
    // the line first saw it: the line tells of the wait until bytes flow again.
    std::int64_t retryUntilMs = 0;
    std::uint64_t receivedAtRetry = 0;
};

// The window's estimate; reset by startUpdate.
extern SpeedMeter speedMeter;

// The done bytes as the window shows them: while downloading, with the bytes of answers
// still arriving (so a slow link moves the line and the bar between chunks), never past
// the total.
std::uint64_t shownDoneBytes(const Progress& state);
// doneBytes / totalBytes limited to 1; 0 when totalBytes is 0.
double jobFraction(std::uint64_t doneBytes, std::uint64_t totalBytes);
// "%d%%" of trunc(f x 100 + 0.5).
std::wstring percentText(double fraction);
// value with one decimal and a point, whatever the C locale says.
std::wstring formatOneDecimal(double value);
// A download speed: "%d KB/s" below 1 MB/s (a slow link read "0.0 MB/s"), at least 1 when
// anything arrives, else "%.1f MB/s".
std::wstring speedText(double bytesPerSecond);
// The time left: "menos de 1 min", "faltam %d min" up to 90 minutes, then in hours
// ("faltam 9 h 22 min", "faltam 2 h").
std::wstring timeLeftText(double secondsLeft);
// A job's outcome message as the window shows it: the engine's text, except that our own
// technical wordings become player sentences (an expired release pointer, a full disk) and
// digests in a tail are cut to their first characters.
std::wstring outcomeText(const std::string& message);

// "6.3 de 58.6 MB": done and total bytes in MB with one decimal.
std::wstring byteCountText(std::uint64_t doneBytes, std::uint64_t totalBytes);

// The progress line of the given record and meter at tick now (milliseconds), the engine's
// waits read against steadyMs (milliseconds of the steady clock).
std::wstring progressText(const Progress& state, SpeedMeter& meter, std::uint32_t now, std::int64_t steadyMs);
// The same at the steady clock's time.
std::wstring progressText(const Progress& state, SpeedMeter& meter, std::uint32_t now);
// The line while the engine waits to ask the server again (empty when it does not): a
// countdown, then that it is trying, until bytes arrive.
std::wstring retryText(const Progress& state, SpeedMeter& meter, std::int64_t steadyMs);
// The same for the global progress and speedMeter.
std::wstring progressText(std::uint32_t now);
// The same at the host's tick count.
std::wstring progressText();

// What the progress area shows at one moment: its texts and the widths in pixels of the
// bars. The timer repaints that area only when this changes, so a slow download does not
// repaint ten times a second for nothing.
struct ProgressPicture {
    std::wstring texts;
    int firstBar = -1;
    int secondBar = -1;
    bool operator==(const ProgressPicture&) const = default;
};

// The skin's progress area (download row, error text, install row) in client pixels, and
// what it shows of a view.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
PixelRect skinProgressArea();
ProgressPicture skinProgressPicture(const ViewState& view);
// The classic status line and bar (client of cw x ch pixels).
PixelRect classicProgressArea(int clientWidth, int clientHeight);
// Width in pixels the skin draws of a bar image of imageWidth pixels at fraction.
int skinBarPixels(double fraction, int imageWidth);

// Writes the progress fields (fractions, download title and detail, install label and
// percent, error text) of a fresh view from the window state.
void fillProgressView(ViewState& view, const WindowState& state, const Progress& record, SpeedMeter& meter,
                      std::uint32_t now);

}  // namespace orv
