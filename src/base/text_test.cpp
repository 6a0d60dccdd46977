/*
 * Checks the text helpers against literal expected values, mostly as tables of inputs run through
 * one loop, so a new edge case is usually one more row. Each loop uses EXPECT and streams the
 * input, so a wrong row is reported by its text and the remaining rows still run. The helpers are
 * called directly and keep no state between tests, so the order of tests does not matter. The
 * conversion and upper-casing tests hold for either width of wchar_t, which is why they compare
 * wide strings and UTF-16 counts rather than element counts.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace orv {
namespace {

// One line to cut and the expected outcome. The expected fields are compared only when ok is true;
// what a failed cut leaves in the output is not pinned down.
struct SplitCase {
    const char* text;
    int count;
    bool ok;
    std::vector<std::string> fields;
};

// Two spaces in a row are not merged: "a  b" cut into 2 gives "a" and " b", because the cut falls
// at the first space and the rest is kept whole. An empty leading field is accepted (" a"), an
// empty last one is not ("a " and "a b ").
TEST(SplitFields, CutsAtSingleSpacesAndKeepsTheRestWhole) {
    const SplitCase cases[] = {
        {"a b c", 2, true, {"a", "b c"}},
        {"a b c d", 3, true, {"a", "b", "c d"}},
        {"a  b", 2, true, {"a", " b"}},
        {" a", 2, true, {"", "a"}},
        {"a\tb c", 2, true, {"a\tb", "c"}},
        {"a ", 2, false, {}},
        {"abc", 2, false, {}},
        {"a b", 3, false, {}},
        {"", 2, false, {}},
        {"a b ", 3, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> fields;
        EXPECT_EQ(splitFields(c.text, c.count, fields), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(fields, c.fields) << c.text;
        }
        // The copying and the view version must agree on every row. The views point into c.text, a
        // string literal, so they stay valid while they are copied into strings here; size marks
        // where the filled views end.
        FieldViews views;
        EXPECT_EQ(splitFieldViews(c.text, c.count, views), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::vector<std::string>(views.field, views.field + views.size), c.fields) << c.text;
        }
    }
}

// The limit is on the number of digits, not on the value: twenty digits fail even when they spell
// 1. Nineteen nines still fit below 2^64-1 (18446744073709551615), so no accepted input can
// overflow.
TEST(ParseDecimal, AcceptsOneToNineteenDigitsOnly) {
    struct Case { const char* text; bool ok; std::uint64_t value; };
    const Case cases[] = {
        {"0", true, 0},
        {"0042", true, 42},
        {"9999999999999999999", true, 9999999999999999999ULL},
        {"", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"10000000000000000000", false, 0},
        {"00000000000000000001", false, 0},
        {"1e3", false, 0},
    };
    for (const auto& c : cases) {
        // A starting value that no row expects shows that a failed parse leaves the output
        // untouched, as callers may rely on a default set beforehand.
        std::uint64_t value = 777;
        EXPECT_EQ(parseDecimal(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 777u) << c.text;
    }
}

TEST(EqualsIgnoreCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equalsIgnoreCase("launcher-data/", "Launcher-data/"));
    EXPECT_TRUE(equalsIgnoreCase("", ""));
    EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
    // The second bytes, A9 and 89, differ by 0x20 just like an ASCII letter pair, so folding that
    // bit on every byte would wrongly make them equal.
    EXPECT_FALSE(equalsIgnoreCase("\xc3\xa9", "\xc3\x89"));  // é vs É: not folded
    // 0x5B and 0x7B also differ by 0x20 but lie just past Z and z; this catches a range that is
    // one too long.
    EXPECT_FALSE(equalsIgnoreCase("[", "{"));
}

// Quotes, backslashes and control characters escaped; UTF-8 bytes pass as they are.
TEST(JsonQuoted, EscapesWhatJsonNeedsAndNothingElse) {
    EXPECT_EQ(jsonQuoted("a\"b\\c\nd"), "\"a\\\"b\\\\c\\u000ad\"");
    EXPECT_EQ(jsonQuoted(""), "\"\"");
    // 0x7F is passed through, since JSON requires escapes only for control characters below 0x20.
    EXPECT_EQ(jsonQuoted("vers\xc3\xa3o\x7f"), "\"vers\xc3\xa3o\x7f\"");
}

// Only the ends are trimmed, so the double space inside survives. Vertical tab and form feed stay,
// unlike with isspace, which counts them as white space.
TEST(TrimSpace, RemovesSpaceTabCrLfAtBothEnds) {
    EXPECT_EQ(trimSpace(" \t\r\nContent  Length\r\n\t "), "Content  Length");
    EXPECT_EQ(trimSpace(" \t\r\n"), "");
    EXPECT_EQ(trimSpace("x"), "x");
    EXPECT_EQ(trimSpace("\vx\f"), "\vx\f");
}

// Reading stops at the first character that is no digit, and no digits at all give 0. The rows at
// both int32 limits must come out exact, while the thirty-digit ones are clamped to the limit of
// their sign.
TEST(AtoiSaturating, ReadsLikeAtoiWithoutOverflow) {
    struct Case { const char* text; std::int32_t value; };
    const Case cases[] = {
        {"80", 80}, {"80abc", 80}, {"  -5", -5}, {"+7", 7}, {"", 0}, {"abc", 0},
        {"999999999999999999999999999999", INT32_MAX}, {"-999999999999999999999999999999", INT32_MIN},
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(atoiSaturating(c.text), c.value) << c.text;
}

TEST(StrtoullSaturating, ReadsDecimalAndHexWithoutWrapping) {
    EXPECT_EQ(strtoullSaturating("123abc", 10), 123u);
    EXPECT_EQ(strtoullSaturating("", 10), 0u);
    // The form of an HTTP chunk size with an extension: hex 1a is 26 and the semicolon ends the
    // number.
    EXPECT_EQ(strtoullSaturating("1a;ext=1", 16), 26u);
    EXPECT_EQ(strtoullSaturating("zz", 16), 0u);
    EXPECT_EQ(strtoullSaturating("ffffffffffffffff", 16), UINT64_MAX);
    // Seventeen hex digits need more than 64 bits; wrapping would also give all ones here, so the
    // decimal overflow further down is the sharper check.
    EXPECT_EQ(strtoullSaturating("1ffffffffffffffff", 16), UINT64_MAX);
    // This value is above the signed 64-bit maximum but below 2^64, so it must come back exact and
    // not saturated.
    EXPECT_EQ(strtoullSaturating("10000000000000000000", 10), 10000000000000000000ULL);
    EXPECT_EQ(strtoullSaturating("99999999999999999999999999", 10), UINT64_MAX);
}

// The sample text mixes characters of one, two and three UTF-8 bytes. Invalid input must be
// replaced and not end the conversion: the b after the bad byte is still there.
TEST(Utf8, RoundTripsAndReplacesInvalidInput) {
    const std::wstring text = L"Atualiza\u00e7\u00e3o \u2014 vers\u00e3o \u25cf";
    EXPECT_EQ(toUtf8(text), "Atualiza\xc3\xa7\xc3\xa3o \xe2\x80\x94 vers\xc3\xa3o \xe2\x97\x8f");
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    EXPECT_EQ(toUtf8(L""), "");
    EXPECT_EQ(fromUtf8(""), L"");
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    EXPECT_EQ(fromUtf8("a\xff" "b"), L"a\ufffdb");
    // A lead byte with its continuation byte cut off gives one replacement character.
    EXPECT_EQ(fromUtf8("\xc3"), L"\ufffd");
}

TEST(Utf8, CountsUtf16CodeUnits) {
    EXPECT_EQ(utf16Length(L"abc"), 3u);
    // Where wchar_t is 32 bits wide the string has one element and still counts 2; where it is 16
    // bits wide it has two elements counting 1 each.
    EXPECT_EQ(utf16Length(fromUtf8("\xf0\x9f\x98\x80")), 2u);  // one emoji, a surrogate pair
    EXPECT_EQ(toUtf8(fromUtf8("\xf0\x9f\x98\x80")), "\xf0\x9f\x98\x80");
}

// Every character from U+0020 to U+017F whose upper case differs, with that upper case, as
// Windows' linguistic casing gives it (LCMapStringW, invariant locale; taken under wine).
// The Windows build asks the system, the native build has its own table: both must give
// exactly this, and leave every other character of the range as it is.
struct UpperPair {
    // Code points are char32_t so that the table reads the same whatever the width of wchar_t.
    char32_t from;
    char32_t to;
};
// Characters absent from the table are expected unchanged, among them U+00DF, U+00F7, U+0138 and
// U+0149, which break up otherwise regular runs of pairs.
constexpr UpperPair systemUpperCase[] = {
        {0x0061, 0x0041}, {0x0062, 0x0042}, {0x0063, 0x0043}, {0x0064, 0x0044}, {0x0065, 0x0045}, {0x0066, 0x0046},
        {0x0067, 0x0047}, {0x0068, 0x0048}, {0x0069, 0x0049}, {0x006A, 0x004A}, {0x006B, 0x004B}, {0x006C, 0x004C},
        {0x006D, 0x004D}, {0x006E, 0x004E}, {0x006F, 0x004F}, {0x0070, 0x0050}, {0x0071, 0x0051}, {0x0072, 0x0052},
        {0x0073, 0x0053}, {0x0074, 0x0054}, {0x0075, 0x0055}, {0x0076, 0x0056}, {0x0077, 0x0057}, {0x0078, 0x0058},
        {0x0079, 0x0059}, {0x007A, 0x005A}, {0x00B5, 0x039C}, {0x00E0, 0x00C0}, {0x00E1, 0x00C1}, {0x00E2, 0x00C2},
        {0x00E3, 0x00C3}, {0x00E4, 0x00C4}, {0x00E5, 0x00C5}, {0x00E6, 0x00C6}, {0x00E7, 0x00C7}, {0x00E8, 0x00C8},
        {0x00E9, 0x00C9}, {0x00EA, 0x00CA}, {0x00EB, 0x00CB}, {0x00EC, 0x00CC}, {0x00ED, 0x00CD}, {0x00EE, 0x00CE},
        {0x00EF, 0x00CF}, {0x00F0, 0x00D0}, {0x00F1, 0x00D1}, {0x00F2, 0x00D2}, {0x00F3, 0x00D3}, {0x00F4, 0x00D4},
        {0x00F5, 0x00D5}, {0x00F6, 0x00D6}, {0x00F8, 0x00D8}, {0x00F9, 0x00D9}, {0x00FA, 0x00DA}, {0x00FB, 0x00DB},
        {0x00FC, 0x00DC}, {0x00FD, 0x00DD}, {0x00FE, 0x00DE}, {0x00FF, 0x0178}, {0x0101, 0x0100}, {0x0103, 0x0102},
        {0x0105, 0x0104}, {0x0107, 0x0106}, {0x0109, 0x0108}, {0x010B, 0x010A}, {0x010D, 0x010C}, {0x010F, 0x010E},
        {0x0111, 0x0110}, {0x0113, 0x0112}, {0x0115, 0x0114}, {0x0117, 0x0116}, {0x0119, 0x0118}, {0x011B, 0x011A},
        {0x011D, 0x011C}, {0x011F, 0x011E}, {0x0121, 0x0120}, {0x0123, 0x0122}, {0x0125, 0x0124}, {0x0127, 0x0126},
        {0x0129, 0x0128}, {0x012B, 0x012A}, {0x012D, 0x012C}, {0x012F, 0x012E}, {0x0131, 0x0049}, {0x0133, 0x0132},
        {0x0135, 0x0134}, {0x0137, 0x0136}, {0x013A, 0x0139}, {0x013C, 0x013B}, {0x013E, 0x013D}, {0x0140, 0x013F},
        {0x0142, 0x0141}, {0x0144, 0x0143}, {0x0146, 0x0145}, {0x0148, 0x0147}, {0x014B, 0x014A}, {0x014D, 0x014C},
        {0x014F, 0x014E}, {0x0151, 0x0150}, {0x0153, 0x0152}, {0x0155, 0x0154}, {0x0157, 0x0156}, {0x0159, 0x0158},
        {0x015B, 0x015A}, {0x015D, 0x015C}, {0x015F, 0x015E}, {0x0161, 0x0160}, {0x0163, 0x0162}, {0x0165, 0x0164},
        {0x0167, 0x0166}, {0x0169, 0x0168}, {0x016B, 0x016A}, {0x016D, 0x016C}, {0x016F, 0x016E}, {0x0171, 0x0170},
        {0x0173, 0x0172}, {0x0175, 0x0174}, {0x0177, 0x0176}, {0x017A, 0x0179}, {0x017C, 0x017B}, {0x017E, 0x017D},
        {0x017F, 0x0053},
};

// Walks the whole range and not just the table, so a letter that is changed without having an
// entry fails too.
TEST(UpperCase, AgreesWithTheSystemFromSpaceToLatinExtendedA) {
    std::map<char32_t, char32_t> expected;
    for (const UpperPair& pair : systemUpperCase) expected[pair.from] = pair.to;
    for (char32_t c = 0x20; c <= 0x17F; ++c) {
        const auto found = expected.find(c);
        const char32_t want = found == expected.end() ? c : found->second;
        const std::wstring got = upperCase(std::wstring(1, static_cast<wchar_t>(c)));
        // Comparing whole strings also catches a capital that expands to two characters. The
        // failure is added without stopping, so one run lists every character that differs.
        if (got != std::wstring(1, static_cast<wchar_t>(want))) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << " gave U+"
                          << (got.empty() ? 0u : static_cast<unsigned>(got[0])) << " (" << got.size()
                          << " characters), the system gives U+" << static_cast<unsigned>(want);
        }
    }
}

// Several capitals lie outside the block of their small letter or break its offset: ÿ becomes
// U+0178, and dotless ı becomes plain I.
TEST(UpperCase, MapsWholeTextsCharacterByCharacter) {
    EXPECT_EQ(upperCase(L"Jogo atualizado (versão 12)."), L"JOGO ATUALIZADO (VERSÃO 12).");
    EXPECT_EQ(upperCase(L"atualização çéíóúâêôàü ñ ÿ œ ł ž ı"), L"ATUALIZAÇÃO ÇÉÍÓÚÂÊÔÀÜ Ñ Ÿ Œ Ł Ž I");
    // No capital of its own (sharp s), not a letter, or outside the range: unchanged.
    EXPECT_EQ(upperCase(L"÷ ß 3 MB ÁÉ \u2014"), L"÷ ß 3 MB ÁÉ \u2014");
    EXPECT_EQ(upperCase(L""), L"");
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Pairs of neighbouring seconds or days around a boundary show that the day changes exactly there.
TEST(UtcDateText, CalendarDatesAcrossLeapYearsAndEpochs) {
    EXPECT_EQ(utcDateText(0), "1970-01-01");
    EXPECT_EQ(utcDateText(86399), "1970-01-01");
    // Times before 1970 must round down to the day: -1 / 86400 truncates to 0 in C++, which would
    // give 1970-01-01.
    EXPECT_EQ(utcDateText(-1), "1969-12-31");
    EXPECT_EQ(utcDateText(-86400), "1969-12-31");
    EXPECT_EQ(utcDateText(-86401), "1969-12-30");
    EXPECT_EQ(utcDateText(951782400), "2000-02-29");   // a leap day of a year divisible by 400
    EXPECT_EQ(utcDateText(4107456000), "2100-02-28");
    // Exactly 86400 seconds after the row above, so February 28 is followed directly by March 1.
    EXPECT_EQ(utcDateText(4107542400), "2100-03-01");  // 2100 is no leap year
    EXPECT_EQ(utcDateText(1798761599), "2026-12-31");
    EXPECT_EQ(utcDateText(253402300799), "9999-12-31");
}

}  // namespace
}  // namespace orv
