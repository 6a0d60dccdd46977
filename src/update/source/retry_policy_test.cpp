/*
 * Checks the retry timing rules with fixed inputs, so no test sleeps or reads a clock. The header
 * parser gets its current time as an argument, the back-off gets its jitter as a number, and the
 * object record gets made-up time points. Only the last test draws real random numbers, and it
 * checks just their range.
 */
#include "update/source/retry_policy.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// 1994-11-06 08:49:37 UTC, the date every HTTP text uses as its example.
constexpr std::int64_t example = 784111777;

TEST(RetryAfter, SecondsAndTheThreeDateFormsCappedAndRefused) {
    struct Case {
        const char* value;
        // Unix seconds; the rows in delta-seconds pass 0 because only a date is measured against
        // it.
        std::int64_t now;
        std::int64_t ms;
    };
    const Case cases[] = {
        {"1", 0, 1000},
        {" 120 ", 0, 60000},  // past the cap
        {"0", 0, 0},
        {"99999999999999999999", 0, 60000},  // no overflow: the cap
        {"Sun, 06 Nov 1994 08:49:37 GMT", example - 5, 5000},
        {"Sunday, 06-Nov-94 08:49:37 GMT", example - 7, 7000},
        {"Sun Nov  6 08:49:37 1994", example - 2, 2000},
        {"Sun, 06 Nov 1994 08:49:37 GMT", example + 100, 0},  // a date gone by: at once
        {"Sun, 06 Nov 1994 08:49:37 GMT", example - 86400, 60000},
        {"", 0, -1},
        {"soon", 0, -1},
        {"-5", 0, -1},
        {"1.5", 0, -1},
        {"Sun, 32 Nov 1994 08:49:37 GMT", 0, -1},
        {"Sun, 06 Nov 1994 GMT", 0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(retryAfterMs(c.value, c.now, 60000), c.ms) << "'" << c.value << "'";
}

TEST(Backoff, DoublesUpToTheMaximumAndJittersWithinTheUpperHalf) {
    RetrySettings settings;  // 500 ms doubling to 16 s
    const int full[] = {500, 1000, 2000, 4000, 8000, 16000, 16000, 16000};
    for (int failures = 1; failures <= 8; ++failures) {
        const int d = full[failures - 1];
        EXPECT_EQ(backoffDelayMs(failures, settings, 0.0), d / 2) << failures;
        // With 500 ms, 250 + 250 * 0.999999 is 499.99975, cut to 499: the full delay is never
        // reached.
        EXPECT_EQ(backoffDelayMs(failures, settings, 0.999999), d - 1) << failures;
    }
    EXPECT_EQ(backoffDelayMs(1000000, settings, 0.0), 8000);  // no overflow however many failures
}

TEST(ObjectRetry, WaitsForTheLongerOfBackoffAndServerWithinTheBudget) {
    using namespace std::chrono;
    RetrySettings settings;
    settings.budgetMs = 10000;
    const ObjectRetry::Clock::time_point t0{};
    ObjectRetry retry;
    // firstFailure is still the clock's epoch here, so without the failures > 0 test an hour would
    // exceed the 10 s budget.
    EXPECT_FALSE(retry.spent(t0 + hours(1), settings)) << "never failed: nothing spent";

    retry.failed(t0, settings, -1, 0.0);
    EXPECT_EQ(retry.notBefore, t0 + milliseconds(250));
    // The second failure doubles 500 to 1000 ms, and unit 0 halves that to 500.
    retry.failed(t0 + seconds(1), settings, 3000, 0.0);  // Retry-After: 3 beats the 500 ms back-off
    EXPECT_EQ(retry.notBefore, t0 + seconds(4));
    // 5 s + 60 s would be 65 s; the budget, counted from the first failure at t0, ends at 10 s.
    retry.failed(t0 + seconds(5), settings, 60000, 0.0);  // never past the budget's end
    EXPECT_EQ(retry.notBefore, t0 + seconds(10));
    EXPECT_EQ(retry.firstFailure, t0);
    // The limit is inclusive: 9999 ms still allows an attempt, 10000 ms does not.
    EXPECT_FALSE(retry.spent(t0 + milliseconds(9999), settings));
    EXPECT_TRUE(retry.spent(t0 + seconds(10), settings));
}

TEST(Jitter, StaysInTheUnitInterval) {
    for (int i = 0; i < 1000; ++i) {
        const double unit = jitterUnit();
        ASSERT_GE(unit, 0.0);
        ASSERT_LT(unit, 1.0);
    }
}

}  // namespace
}  // namespace orv
