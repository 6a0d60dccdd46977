#include "update/source/progress_estimate.h"

namespace orv {

namespace {

// How much of the gap between the smoothed and the measured time left closes per second:
// about a tenth, so a chunk landing early or late moves the text by a few seconds, while a
// real change of the link is followed within half a minute.
constexpr double pullPerSecond = 0.1;
// The first estimate waits for this much of a rate window, so it is not the rate of one
// burst.
constexpr std::uint64_t firstEstimateMs = 3000;

}  // namespace

const DownloadEstimate::Sample& DownloadEstimate::since(std::uint64_t nowMs, std::uint64_t window) const {
    const int newest = (next_ + slots - 1) % slots;
    int chosen = newest;
    for (int back = 1; back < count_; ++back) {
        const int at = (newest - back + slots) % slots;
        if (nowMs - ring_[at].ms > window) break;
        chosen = at;
    }
    return ring_[chosen];
}

void DownloadEstimate::sample(std::uint64_t nowMs, std::uint64_t done, std::uint64_t total, std::uint64_t received,
                              std::uint64_t wireLeft) {
    if (count_ > 0) {
        const Sample& last = ring_[(next_ + slots - 1) % slots];
        if (nowMs < last.ms + periodMs) return;
        // Counters restarted (a new job): the samples before say nothing of this one.
        if (received < last.received) {
            reset();
        } else if (done < last.done) {
            // Bytes arriving that were taken back (an answer that failed): held, not a
            // step backwards, until the count passes them again.
            done = last.done;
        }
    }
    const double stepSeconds =
        count_ > 0 ? static_cast<double>(nowMs - ring_[(next_ + slots - 1) % slots].ms) / 1000.0 : 0;
    ring_[next_] = Sample{nowMs, done, received};
    next_ = (next_ + 1) % slots;
    if (count_ < slots) ++count_;
    if (count_ < 2) return;

    const Sample& speedFrom = since(nowMs, speedWindowMs);
    if (nowMs > speedFrom.ms) {
        speed_ =
            static_cast<double>(received - speedFrom.received) * 1000.0 / static_cast<double>(nowMs - speedFrom.ms);
    }
    const Sample& rateFrom = since(nowMs, rateWindowMs);
    const std::uint64_t span = nowMs - rateFrom.ms;
    if (span > 0) doneRate_ = static_cast<double>(done - rateFrom.done) * 1000.0 / static_cast<double>(span);

    if (done >= total || doneRate_ <= 1.0) {
        // Nothing to estimate from; one that was made goes on counting down meanwhile.
        if (estimate_ >= 0) estimate_ = estimate_ > stepSeconds ? estimate_ - stepSeconds : 0;
        if (done >= total) estimate_ = -1;
        return;
    }
    double measured = static_cast<double>(total - done) / doneRate_;
    const double receivedRate =
        span > 0 ? static_cast<double>(received - rateFrom.received) * 1000.0 / static_cast<double>(span) : 0;
    // (A plan's cost below what came is no use: the done bytes tell then.)
    if (wireLeft != noWireLeft && wireLeft > 0 && receivedRate > 1.0) {
        measured = static_cast<double>(wireLeft) / receivedRate;
    }
    if (estimate_ < 0) {
        if (span >= firstEstimateMs) estimate_ = measured;
        return;
    }
    double counted = estimate_ - stepSeconds;
    if (counted < 0) counted = 0;
    double pull = pullPerSecond * stepSeconds;
    if (pull > 1) pull = 1;
    estimate_ = counted + (measured - counted) * pull;
}

}  // namespace orv
