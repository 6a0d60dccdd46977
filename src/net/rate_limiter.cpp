/*
 * Paces receives with one virtual due time: each booking pushes it forward by the bytes' cost at
 * the current rate, and the caller sleeps for whatever part lies ahead of the clock. throttle
 * feeds book from the steady clock, and book first picks up a followed rate, whose change restarts
 * the timeline through setRate. The mutex is released before the sleep, so a waiting receiver does
 * not hold up other bookings.
 */
#include "net/rate_limiter.h"

#include <limits>
#include <thread>

namespace orv {

namespace {

constexpr std::int64_t nsPerSecond = 1000000000;
// Credit an idle limiter may build up: small, so a pause is not made up by a burst.
constexpr std::int64_t creditNs = nsPerSecond / 10;

}  // namespace

RateLimiter::RateLimiter(std::uint64_t bytesPerSecond) : rate_(bytesPerSecond) {}

void RateLimiter::setRate(std::uint64_t bytesPerSecond) {
    std::lock_guard<std::mutex> guard(lock_);
    // Storing an unchanged rate must not restart the timeline, or it would wipe the debt already
    // booked.
    if (rate_.load() == bytesPerSecond) return;
    rate_.store(bytesPerSecond);
    started_ = false;
}

void RateLimiter::followRate(const std::atomic<std::uint64_t>* source) {
    source_ = source;
    if (source_) setRate(source_->load());
}

std::uint64_t RateLimiter::bytesPerSecond() const { return source_ ? source_->load() : rate_.load(); }

std::uint64_t RateLimiter::currentRate() {
    if (source_) {
        const std::uint64_t wanted = source_->load();
        if (wanted != rate_.load()) setRate(wanted);
    }
    return rate_.load();
}

std::int64_t RateLimiter::book(std::size_t bytes, std::int64_t nowNs) {
    // Must come before the lock below: currentRate may call setRate, which takes the same
    // non-recursive mutex.
    const std::uint64_t rate = currentRate();
    if (rate == 0) return 0;
    // bytes is one receive (at most 64 KiB), so bytes * 1e9 stays far inside 64 bits.
    const std::int64_t cost = static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * nsPerSecond / rate);
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) {
        // The first bytes get no credit: the budget counts from the first receive.
        started_ = true;
        due_ = nowNs;
    } else if (due_ < nowNs - creditNs) {
        due_ = nowNs - creditNs;
    }
    // At 1000000 bytes per second, 100000 bytes cost 100 ms: after a long idle they just use up
    // the credit, and the next 100000 wait 100 ms.
    due_ += cost;
    return due_ > nowNs ? due_ - nowNs : 0;
}

std::chrono::nanoseconds RateLimiter::throttle(std::size_t bytes) {
    if (observer_) observer_(bytes);
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t wait =
        book(bytes, std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
    if (wait <= 0) return std::chrono::nanoseconds(0);
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    return std::chrono::steady_clock::now() - now;
}

std::size_t RateLimiter::receiveSize(std::size_t wanted) const {
    const std::uint64_t rate = bytesPerSecond();
    if (rate == 0) return wanted;
    std::uint64_t tenth = rate / 10;
    // Without this floor, a rate below 10 would give a receive of zero bytes.
    if (tenth < 1024) tenth = 1024;
    return tenth < wanted ? static_cast<std::size_t>(tenth) : wanted;
}

bool parseRate(const char* text, std::uint64_t& bytesPerSecond) {
    if (!text || *text < '0' || *text > '9') return false;
    std::uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, so value never wraps: 1844674407370955161 may still take a 5,
        // not a 6.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    std::uint64_t unit = 1;
    if (*p == 'k' || *p == 'K') {
        unit = 1024;
        ++p;
    } else if (*p == 'm' || *p == 'M') {
        unit = 1048576;
        ++p;
    }
    // Trailing characters fail here, and bytesPerSecond is written only on success.
    if (*p != '\0' || value == 0 || value > std::numeric_limits<std::uint64_t>::max() / unit) return false;
    bytesPerSecond = value * unit;
    return true;
}

}  // namespace orv
