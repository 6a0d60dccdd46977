// Small text helpers shared by the update documents, the HTTP client and the window.
// Protocol text and paths are narrow byte strings; player-visible text is wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Cuts a line into 2 fields (count 2) or 3 fields (any other count) at single spaces.
// The last field is the whole rest and may not be empty.
bool splitFields(std::string_view text, int count, std::vector<std::string>& fields);

// The same cut without copies, for parsers that read large documents: the fields are
// views into `text`, and `size` is 2 or 3 after success.
struct FieldViews {
    std::string_view field[3];
    std::size_t size = 0;
};
bool splitFieldViews(std::string_view text, int count, FieldViews& fields);

// 1 to 19 decimal digits and nothing else. The value is left unchanged on failure.
bool parseDecimal(std::string_view text, std::uint64_t& value);

// Same length and equal after folding A-Z to a-z; no other byte is folded.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// ASCII lower-casing of A-Z only.
std::string lowerAscii(std::string_view text);

// The text as a JSON string, quotes included: '"' and '\\' escaped, control characters
// as \u00XX; every other byte as it is (the texts are UTF-8 already).
std::string jsonQuoted(std::string_view text);

// Without leading and trailing space, tab, CR and LF.
std::string trimSpace(std::string_view text);

// Reads digits after optional white space and sign, like atoi, but saturating at the
// int32 range instead of overflowing.
std::int32_t atoiSaturating(std::string_view text);

// Reads decimal or hexadecimal digits from the start, like strtoull (leading white space
// and an optional sign are accepted; a minus negates modulo 2^64 as strtoull does), but
// saturating at 2^64-1 instead of wrapping.
std::uint64_t strtoullSaturating(std::string_view text, int base);

// The UTC calendar date of a Unix time as "YYYY-MM-DD" (proleptic Gregorian), without
// the C library's time-zone state.
std::string utcDateText(std::int64_t unixSeconds);

// Complete UTF-16 (wide) <-> UTF-8 conversions; invalid input becomes U+FFFD.
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(std::string_view text);

// Upper case of a player-visible text. Windows: the system's linguistic upper-casing
// (invariant locale, so a Turkish account does not turn i into a dotted I). Elsewhere a
// table of Latin-1 and Latin Extended-A that agrees with it, for the native tests.
std::wstring upperCase(const std::wstring& text);

// Length of a wide text in UTF-16 code units, whatever the width of wchar_t.
std::size_t utf16Length(const std::wstring& text);

}  // namespace orv
