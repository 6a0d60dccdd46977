// One download budget in bytes per second, shared by every connection of an update run.
// Each receive books its bytes on a common timeline and waits until the timeline says
// they were due, so the flow stays even (a tenth of a second of credit at most after an
// idle moment) instead of arriving in bursts and pauses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orv {

class RateLimiter {
public:
    // 0: no limit, every receive passes at once (until a rate is set).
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

    // A new rate (0: no limit) while receivers use the limiter; thread-safe. The timeline
    // starts again with the next receive: no debt of the old rate, no credit either.
    void setRate(std::uint64_t bytesPerSecond);
    // Takes its rate from `source` from now on, read at every receive, so whoever owns the
    // value changes a running download's rate by storing into it. Call before the limiter
    // is shared; the source must outlive it.
    void followRate(const std::atomic<std::uint64_t>* source);

    std::uint64_t bytesPerSecond() const;

    // Told the size of every receive throttled, on the receiving thread, before its wait:
    // how a run counts bytes as they land. Call before the limiter is shared.
    void observe(std::function<void(std::size_t)> received) { observer_ = std::move(received); }

private:
    // The rate to book with: the source's when one is followed (set here when it moved).
    std::uint64_t currentRate();

    std::atomic<std::uint64_t> rate_;
    const std::atomic<std::uint64_t>* source_ = nullptr;
    std::function<void(std::size_t)> observer_;
    std::mutex lock_;
    bool started_ = false;  // guarded by lock_
    std::int64_t due_ = 0;  // guarded by lock_: when the bytes booked so far were due
};

// "2000", "64K", "2M" (K = 1024, M = 1048576 bytes per second, either case) to a rate
// above 0; false for anything else.
bool parseRate(const char* text, std::uint64_t& bytesPerSecond);

}  // namespace orv
