/*
 * Works out how long to wait before a failed object is tried again. retryAfterMs() reads a wait
 * given as seconds or as an HTTP date and returns capped milliseconds, or -1 when it cannot be
 * read. backoffDelayMs() doubles a delay with each failure and spreads it by a random unit such as
 * jitterUnit() draws. ObjectRetry::failed() takes the longer of the backoff and the wait passed
 * in, within a budget that runs from the first failure.
 */
#include "update/source/retry_policy.h"

#include <algorithm>
#include <random>

#include "base/text.h"

namespace orv {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years start in March here, which puts the leap day last. 1970-01-01 becomes year 1969, era
    // 4, yoe 369, doy 306, doe 135080, and the sum is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The three date forms share their parts in different orders: a month name, a day, a
// year and hh:mm:ss. Each part is recognised by its shape.
bool parseHttpDate(const std::string& value, std::int64_t& unixSeconds) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    std::vector<std::string> tokens;
    std::string token;
    // The added space flushes the last token.
    for (char c : value + " ") {
        if (c == ' ' || c == ',' || c == '-' || c == '\t') {
            if (!token.empty()) tokens.push_back(lowerAscii(token));
            token.clear();
        } else {
            token += c;
        }
    }
    int month = -1, day = -1, hour = -1, minute = -1, second = -1;
    std::int64_t year = -1;
    for (const std::string& t : tokens) {
        if (t.size() == 8 && t[2] == ':' && t[5] == ':' &&
            allDigits(t.substr(0, 2) + t.substr(3, 2) + t.substr(6, 2))) {
            hour = std::stoi(t.substr(0, 2));
            minute = std::stoi(t.substr(3, 2));
            second = std::stoi(t.substr(6, 2));
        } else if (allDigits(t) && t.size() <= 2 && day < 0) {
            day = std::stoi(t);
        } else if (allDigits(t) && (t.size() == 4 || (t.size() == 2 && day >= 0))) {
            // A two-digit number is a year only once the day is known: in 07-Mar-25, 07 is the day
            // and 25 gives 2025.
            year = std::stoi(t);
            if (t.size() == 2) year += year < 70 ? 2000 : 1900;  // RFC 850's two digits
        } else {
            // Weekdays and the zone match no month and are passed over.
            for (int m = 0; m < 12; ++m) {
                if (t == months[m]) month = m + 1;
            }
        }
    }
    // Minute and second are set together with the hour, so its check covers them being absent.
    // Second 60 admits a leap second.
    if (month < 0 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute > 59 || second > 60)
        return false;
    unixSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                  minute * 60 + second;
    return true;
}

}  // namespace

std::int64_t retryAfterMs(const std::string& value, std::int64_t nowUnixSeconds, int capMs) {
    const std::string text = trimSpace(value);
    if (text.empty()) return -1;
    std::int64_t ms = 0;
    if (allDigits(text)) {
        // Anything past the cap is the cap: no need to read more digits than that.
        ms = text.size() > 9 ? capMs : static_cast<std::int64_t>(std::stoll(text)) * 1000;
    } else {
        std::int64_t at = 0;
        if (!parseHttpDate(text, at)) return -1;
        ms = (at - nowUnixSeconds) * 1000;
    }
    // A date already past gives a negative wait, raised to 0 so that it differs from the
    // unreadable -1.
    return std::clamp<std::int64_t>(ms, 0, capMs);
}

int backoffDelayMs(int failures, const RetrySettings& settings, double unit) {
    std::int64_t delay = settings.firstDelayMs;
    // Stopping at the maximum keeps many failures from overflowing the delay. From 500 ms, the
    // third failure gives 2000, which the jitter turns into 1000 to 2000.
    for (int i = 1; i < failures && delay < settings.maxDelayMs; ++i) delay *= 2;
    delay = std::min<std::int64_t>(delay, settings.maxDelayMs);
    // Jitter keeps workers (and players) that failed together from coming back together.
    return static_cast<int>(delay / 2 + static_cast<std::int64_t>(static_cast<double>(delay / 2) * unit));
}

double jitterUnit() {
    // One generator per thread, so no lock is needed.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

void ObjectRetry::failed(Clock::time_point now, const RetrySettings& settings, std::int64_t waitMs, double unit) {
    if (failures == 0) firstFailure = now;
    ++failures;
    const std::int64_t wait = std::max<std::int64_t>(backoffDelayMs(failures, settings, unit), waitMs);
    // With a budget of 60 s, a failure at 50 s that asks for 20 s may retry at 60 s, not 70.
    notBefore =
        std::min(now + std::chrono::milliseconds(wait), firstFailure + std::chrono::milliseconds(settings.budgetMs));
}

}  // namespace orv
