// The speed and time left a progress display shows, from samples of the job's counters:
// the speed over the last few seconds of bytes received, the time left from the done bytes
// of the last minute, smoothed so that it counts down steadily instead of following each
// chunk that lands. Shared by the window and orv-update's line.
#pragma once

#include <cstdint>

namespace orv {

class DownloadEstimate {
public:
    // Sampling period; asking more often changes nothing.
    static constexpr std::uint64_t periodMs = 1000;
    // The speed looks this far back: short enough to show a stall within seconds, long
    // enough that a slow link's receives do not read as bursts and pauses.
    static constexpr std::uint64_t speedWindowMs = 5000;
    // The rate behind the time left looks this far back: a 256 KB chunk at 8 KB/s takes
    // half a minute, so a shorter window swings with every chunk that completes.
    static constexpr std::uint64_t rateWindowMs = 60000;

    // Takes a sample at nowMs (any monotonic count) when periodMs have passed since the
    // last one: done and total bytes of the stage, bytes received so far. A caller that
    // shows several stages resets it at each.
    // `wireLeft`: the bytes still to be received when known (noWireLeft otherwise). The
    // time left then follows the received bytes, which flow evenly, instead of the done
    // bytes, which jump by a chunk's compression gain each time one lands.
    static constexpr std::uint64_t noWireLeft = ~std::uint64_t(0);
    void sample(std::uint64_t nowMs, std::uint64_t done, std::uint64_t total, std::uint64_t received,
                std::uint64_t wireLeft = noWireLeft);
    void reset() { *this = DownloadEstimate(); }

    // Bytes received per second over the speed window; 0 only when nothing arrived in it.
    double speed() const { return speed_; }
    bool hasEstimate() const { return estimate_ >= 0; }
    // The smoothed time left, in seconds (when hasEstimate).
    double secondsLeft() const { return estimate_; }
    // Done bytes per second over the rate window.
    double doneRate() const { return doneRate_; }

private:
    static constexpr int slots = 64;  // more than rateWindowMs / periodMs samples
    struct Sample {
        std::uint64_t ms = 0;
        std::uint64_t done = 0;
        std::uint64_t received = 0;
    };
    // The oldest kept sample at most `window` before `nowMs` (the newest when none is).
    const Sample& since(std::uint64_t nowMs, std::uint64_t window) const;

    Sample ring_[slots];
    int count_ = 0;
    int next_ = 0;
    double speed_ = 0;
    double doneRate_ = 0;
    double estimate_ = -1;  // -1: none yet
};

}  // namespace orv
