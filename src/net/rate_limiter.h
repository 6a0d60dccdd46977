// One download budget in bytes per second, shared by every connection of an update run.
// Each receive books its bytes on a common timeline and waits until the timeline says
// they were due, so the flow stays even (a tenth of a second of credit at most after an
// idle moment) instead of arriving in bursts and pauses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace orv {

class RateLimiter {
public:
    explicit RateLimiter(std::uint64_t bytesPerSecond);
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Books `bytes` received at `nowNs` (any monotonic nanosecond count) and answers how
    // many nanoseconds the receiver must wait before it receives again.
    std::int64_t book(std::size_t bytes, std::int64_t nowNs);
    // book() on the steady clock, then the wait itself; returns the time waited.
    std::chrono::nanoseconds throttle(std::size_t bytes);
    // The largest single receive that keeps the flow even: about a tenth of a second's
    // worth, at least 1 KiB, at most `wanted`.
    std::size_t receiveSize(std::size_t wanted) const;

    std::uint64_t bytesPerSecond() const { return rate_; }

private:
    std::uint64_t rate_;
    std::mutex lock_;
    bool started_ = false;    // guarded by lock_
    std::int64_t due_ = 0;    // guarded by lock_: when the bytes booked so far were due
};

// "2000", "64K", "2M" (K = 1024, M = 1048576 bytes per second, either case) to a rate
// above 0; false for anything else.
bool parseRate(const char* text, std::uint64_t& bytesPerSecond);

}  // namespace orv
