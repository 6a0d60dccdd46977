/*
 * Splits, parses, quotes and formats short texts with ASCII rules that do not depend on the
 * locale. The functions keep no shared state and can be called in any order. The strict parsers
 * answer false on bad input, while the two saturating ones follow the C library: they skip white
 * space and a sign, stop at the first character that is no digit, and clamp instead of
 * overflowing.
 */
#include "base/text.h"

#include <cstdio>
#include <limits>

namespace orv {

// Cuts at the first one or two spaces only, so the last field keeps any later ones: "a b c d" with
// count 3 gives "a", "b" and "c d". Any count other than 2 is treated as 3. After false, fields
// holds what was found before the failure.
bool splitFieldViews(std::string_view text, int count, FieldViews& fields) {
    fields.size = 0;
    const int cuts = count == 2 ? 1 : 2;
    std::size_t position = 0;
    for (int i = 0; i < cuts; ++i) {
        std::size_t space = text.find(' ', position);
        if (space == std::string_view::npos) return false;
        fields.field[fields.size++] = text.substr(position, space - position);
        position = space + 1;
    }
    // The last field must not be empty, so "a " fails; an earlier one may be, so " b" with count 2
    // gives "" and "b".
    if (position >= text.size()) return false;
    fields.field[fields.size++] = text.substr(position);
    return true;
}

bool splitFields(std::string_view text, int count, std::vector<std::string>& fields) {
    FieldViews views;
    const bool ok = splitFieldViews(text, count, views);
    fields.clear();
    for (std::size_t i = 0; i < views.size; ++i) fields.emplace_back(views.field[i]);
    return ok;
}

bool parseDecimal(std::string_view text, std::uint64_t& value) {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop needs
    // no overflow check. Leading zeros count towards the limit, and value stays untouched on
    // failure.
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    value = result;
    return true;
}

namespace {
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        v = c - 'A' + 10;
    return (v >= 0 && v < base) ? v : -1;
}
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

std::string jsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be
        // escaped as control characters. They pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = foldAscii(c);
    return out;
}

std::string trimSpace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

namespace {
// Where the digits of a C-library number start: after white space and one sign.
std::size_t skipSpaceAndSign(std::string_view text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}
}  // namespace

std::int32_t atoiSaturating(std::string_view text) {
    bool negative = false;
    std::size_t i = skipSpaceAndSign(text, negative);
    std::int64_t value = 0;
    // 2^31, the magnitude of the smallest int32. Clamping to it after each digit keeps the next
    // multiplication by ten far inside 64 bits.
    const std::int64_t cap = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > cap) value = cap;  // saturate; more digits cannot bring it back
    }
    if (negative) return value >= cap ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(-value);
    return value >= cap ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(value);
}

std::uint64_t strtoullSaturating(std::string_view text, int base) {
    bool negative = false;
    std::size_t i = skipSpaceAndSign(text, negative);
    // The prefix counts only when a hex digit follows: "0x1f" gives 31, while "0xg" reads the 0
    // and stops at the x.
    if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && digitValue(text[i + 2], 16) >= 0) {
        i += 2;
    }
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        int d = digitValue(text[i], base);
        if (d < 0) break;
        if (!saturated) {
            // Tests before multiplying, since the product itself could wrap unnoticed.
            if (value > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
                saturated = true;
                value = max;
            } else {
                value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
            }
        }
    }
    if (saturated) return max;
    // A minus sign wraps modulo 2^64 as in strtoull, so "-1" gives the maximum.
    return negative ? (0 - value) : value;
}

std::string utcDateText(std::int64_t unixSeconds) {
    // Days since 1970-01-01 to a civil date (Howard Hinnant's civil_from_days).
    std::int64_t days = unixSeconds / 86400;
    // Division truncates towards zero; second -1 must fall on day -1, 1969-12-31.
    if (unixSeconds % 86400 < 0) --days;
    // Counts from 0000-03-01 instead, which puts the leap day at the end of each counted year.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months since March, as five months from March span 153 days. For second 0, dayOfYear is 306
    // and shifted 10, giving day 1, month 1 and, with the January correction below, year 1970.
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return text;
}

}  // namespace orv
