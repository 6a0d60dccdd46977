#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orv {
namespace {

struct SplitCase {
    const char* text;
    int count;
    bool ok;
    std::vector<std::string> fields;
};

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
        FieldViews views;
        EXPECT_EQ(splitFieldViews(c.text, c.count, views), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::vector<std::string>(views.field, views.field + views.size), c.fields) << c.text;
        }
    }
}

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
        std::uint64_t value = 777;
        EXPECT_EQ(parseDecimal(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 777u) << c.text;
    }
}

TEST(EqualsIgnoreCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equalsIgnoreCase("launcher-data/", "Launcher-data/"));
    EXPECT_TRUE(equalsIgnoreCase("", ""));
    EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
    EXPECT_FALSE(equalsIgnoreCase("\xc3\xa9", "\xc3\x89"));  // é vs É: not folded
    EXPECT_FALSE(equalsIgnoreCase("[", "{"));
}

TEST(TrimSpace, RemovesSpaceTabCrLfAtBothEnds) {
    EXPECT_EQ(trimSpace(" \t\r\nContent  Length\r\n\t "), "Content  Length");
    EXPECT_EQ(trimSpace(" \t\r\n"), "");
    EXPECT_EQ(trimSpace("x"), "x");
    EXPECT_EQ(trimSpace("\vx\f"), "\vx\f");
}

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
    EXPECT_EQ(strtoullSaturating("1a;ext=1", 16), 26u);
    EXPECT_EQ(strtoullSaturating("zz", 16), 0u);
    EXPECT_EQ(strtoullSaturating("ffffffffffffffff", 16), UINT64_MAX);
    EXPECT_EQ(strtoullSaturating("1ffffffffffffffff", 16), UINT64_MAX);
    EXPECT_EQ(strtoullSaturating("10000000000000000000", 10), 10000000000000000000ULL);
    EXPECT_EQ(strtoullSaturating("99999999999999999999999999", 10), UINT64_MAX);
}

TEST(Utf8, RoundTripsAndReplacesInvalidInput) {
    const std::wstring text = L"Atualiza\u00e7\u00e3o \u2014 vers\u00e3o \u25cf";
    EXPECT_EQ(toUtf8(text), "Atualiza\xc3\xa7\xc3\xa3o \xe2\x80\x94 vers\xc3\xa3o \xe2\x97\x8f");
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    EXPECT_EQ(toUtf8(L""), "");
    EXPECT_EQ(fromUtf8(""), L"");
    EXPECT_EQ(fromUtf8("a\xff" "b"), L"a\ufffdb");
    EXPECT_EQ(fromUtf8("\xc3"), L"\ufffd");
}

TEST(Utf8, CountsUtf16CodeUnits) {
    EXPECT_EQ(utf16Length(L"abc"), 3u);
    EXPECT_EQ(utf16Length(fromUtf8("\xf0\x9f\x98\x80")), 2u);  // one emoji, a surrogate pair
    EXPECT_EQ(toUtf8(fromUtf8("\xf0\x9f\x98\x80")), "\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace orv
