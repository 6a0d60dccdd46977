// When to ask again for an object that failed for a reason that may pass (no connection,
// a reset, a stall, a busy server's 429 or 5xx): exponential back-off with jitter, at least
// what the server's Retry-After asked for, within a budget of time per object. A run is
// bounded by progress, not by a count of attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// The product uses the defaults; tests shrink them.
struct RetrySettings {
    // How long an object may keep failing, from its first failure, before the run gives up.
    int budgetMs = 120000;
    // The first back-off; each further failure doubles it, up to maxDelayMs.
    int firstDelayMs = 500;
    int maxDelayMs = 16000;
    // Longest Retry-After honoured: a server asking for an hour is asked again sooner.
    int retryAfterCapMs = 60000;
    // A mirror that failed is asked after the others for this long (doubling with each
    // further failure, up to 16 times), then first again when it is the preferred one.
    int mirrorRestMs = 2000;
    // Once one mirror's pointer is acceptable, how long the others may still answer.
    int pointerGraceMs = 3000;
};

// A Retry-After value in milliseconds: delta-seconds, or an HTTP date (IMF-fixdate,
// RFC 850 or asctime form) taken against `nowUnixSeconds`; at most capMs, at least 0.
// -1 when the value is empty or neither form.
std::int64_t retryAfterMs(const std::string& value, std::int64_t nowUnixSeconds, int capMs);

// The back-off before attempt failures + 1: the doubled delay d (first delay, twice that,
// ...; at most the maximum), jittered to d/2 + d/2 * unit, with unit in [0, 1).
int backoffDelayMs(int failures, const RetrySettings& settings, double unit);

// A uniform number in [0, 1) from a per-thread generator (the jitter's randomness).
double jitterUnit();

// One object's retry record, kept with the object while it waits and is asked again.
struct ObjectRetry {
    using Clock = std::chrono::steady_clock;

    int failures = 0;  // transient failures so far
    Clock::time_point firstFailure{};
    Clock::time_point notBefore{};  // not asked again before this
    std::string lastError;
    // The first lasting refusal, in mirror order: the object's error when every mirror has
    // refused it.
    std::string firstRefusal;
    // Per mirror: it refused this object for good (404, a wrong or corrupt object).
    std::vector<bool> refused;
    bool missing = true;  // every refusal so far was "not there" (404, 410)

    // The budget is spent: no further attempt.
    bool spent(Clock::time_point now, const RetrySettings& settings) const {
        return failures > 0 && now - firstFailure >= std::chrono::milliseconds(settings.budgetMs);
    }
    // Books a transient failure at `now`; the next attempt waits for the back-off or the
    // server's wish (waitMs, -1: none), whichever is longer, but never past the budget's end.
    void failed(Clock::time_point now, const RetrySettings& settings, std::int64_t waitMs, double unit);
};

}  // namespace orv
