#include "net/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

constexpr std::int64_t second = 1000000000;

// A receiver that receives `bytes` at a time and then waits as told: the time it ends.
std::int64_t receiveAll(RateLimiter& limiter, std::uint64_t total, std::size_t bytes, std::int64_t start) {
    std::int64_t now = start;
    for (std::uint64_t got = 0; got < total; got += bytes) now += limiter.book(bytes, now);
    return now;
}

TEST(RateLimiter, OneReceiverGetsExactlyTheRate) {
    RateLimiter limiter(1000000);
    // 10 MB in 64 KiB receives: 10 s, give or take one receive.
    const std::int64_t end = receiveAll(limiter, 10000000, 65536, 5 * second);
    EXPECT_NEAR(static_cast<double>(end - 5 * second), 10.0 * second, 0.07 * second);
}

TEST(RateLimiter, ReceiversShareOneBudget) {
    RateLimiter limiter(1000000);
    // Four receivers taking turns, each waiting out its own booking: together they get
    // the rate once, not four times.
    std::vector<std::int64_t> ready(4, 0);
    std::uint64_t total = 0;
    std::int64_t last = 0;
    while (total < 8000000) {
        for (auto& at : ready) {
            at += limiter.book(16384, at);
            total += 16384;
            last = std::max(last, at);
        }
    }
    // Each booking is due when the total so far has had its time: 1 byte per microsecond.
    EXPECT_NEAR(static_cast<double>(last), static_cast<double>(total) * 1000.0, 0.02 * second);
}

TEST(RateLimiter, AnIdlePauseEarnsOnlyATenthOfASecond) {
    RateLimiter limiter(1000000);
    EXPECT_EQ(limiter.book(1000, 0), 1000000);  // no credit at the start
    // After 10 idle seconds only 100 ms worth passes without a wait, then the rate holds.
    const std::int64_t start = 10 * second;
    EXPECT_EQ(limiter.book(100000, start), 0);
    EXPECT_EQ(limiter.book(100000, start), 100 * 1000000);
    EXPECT_EQ(limiter.book(500000, start + 100 * 1000000), 500 * 1000000);
}

TEST(RateLimiter, ReceiveSizeIsATenthOfASecondWithinBounds) {
    EXPECT_EQ(RateLimiter(2097152).receiveSize(65536), 65536u);
    EXPECT_EQ(RateLimiter(100000).receiveSize(65536), 10000u);
    EXPECT_EQ(RateLimiter(1).receiveSize(65536), 1024u);
    EXPECT_EQ(RateLimiter(100000).receiveSize(512), 512u);
}

// The window's setting changes the limit of a running download: the next receive books
// at the new rate, without the debt of the old one, and 0 lifts the limit.
TEST(RateLimiter, ANewRateCountsFromTheNextReceive) {
    RateLimiter limiter(1000);
    EXPECT_EQ(limiter.book(1000, 0), second);
    EXPECT_EQ(limiter.book(1000, 0), 2 * second);  // two seconds booked ahead
    limiter.setRate(1000000);
    EXPECT_EQ(limiter.book(1000, 0), 1000000) << "the old rate's debt is gone";
    EXPECT_EQ(limiter.book(1000, 0), 2000000);
    EXPECT_EQ(limiter.receiveSize(65536), 65536u);

    limiter.setRate(0);
    EXPECT_EQ(limiter.book(65536, 0), 0);
    EXPECT_EQ(limiter.receiveSize(65536), 65536u);
    EXPECT_EQ(RateLimiter(0).book(65536, 0), 0);

    // A followed value is read at every receive.
    std::atomic<std::uint64_t> setting{2000};
    RateLimiter following(0);
    following.followRate(&setting);
    EXPECT_EQ(following.book(1000, 0), second / 2);
    EXPECT_EQ(following.receiveSize(65536), 1024u);
    setting.store(0);
    EXPECT_EQ(following.book(1000, 0), 0);
    EXPECT_EQ(following.bytesPerSecond(), 0u);
    setting.store(100000);
    EXPECT_EQ(following.book(10000, 5 * second), second / 10);
    EXPECT_EQ(following.receiveSize(65536), 10000u);
}

// Receivers on several threads while the rate changes: no booking is lost or torn (the
// sanitizer and thread builds watch the sharing).
TEST(RateLimiter, RateChangesWhileThreadsBook) {
    std::atomic<std::uint64_t> setting{1000000};
    RateLimiter limiter(0);
    limiter.followRate(&setting);
    std::vector<std::thread> receivers;
    std::atomic<int> booked{0};
    for (int t = 0; t < 4; ++t) {
        receivers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::int64_t wait = limiter.book(1024, static_cast<std::int64_t>(i) * 1000000 + t);
                EXPECT_GE(wait, 0);
                booked.fetch_add(1);
            }
        });
    }
    for (std::uint64_t rate : {2000000u, 0u, 500000u, 1000000u}) setting.store(rate);
    for (auto& receiver : receivers) receiver.join();
    EXPECT_EQ(booked.load(), 8000);
}

TEST(ParseRate, BytesWithOptionalKOrM) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t value;
    };
    const std::vector<Case> cases = {
        {"2000", true, 2000},
        {"64K", true, 65536},
        {"64k", true, 65536},
        {"2M", true, 2097152},
        {"2m", true, 2097152},
        {"1", true, 1},
        {"0", false, 0},
        {"0K", false, 0},
        {"", false, 0},
        {"K", false, 0},
        {"-5", false, 0},
        {"2G", false, 0},
        {"2 M", false, 0},
        {"2MB", false, 0},
        {" 2M", false, 0},
        {"1.5M", false, 0},
        {"99999999999999999999", false, 0},
        {"17592186044416M", false, 0},  // 2^44 MiB does not fit 64 bits
    };
    for (const Case& c : cases) {
        std::uint64_t value = 12345;
        EXPECT_EQ(parseRate(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
    }
    std::uint64_t value = 7;
    EXPECT_FALSE(parseRate(nullptr, value));
}

}  // namespace
}  // namespace orv
