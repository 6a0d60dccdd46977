#include "base/digest.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, StreamingEqualsOneShot) {
    std::string data(200000, 'x');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    Sha256Hasher hasher;
    hasher.update(data.data(), 1);
    hasher.update(data.data() + 1, 0);
    hasher.update(data.data() + 1, data.size() - 1);
    EXPECT_EQ(hasher.finishHex(), sha256Hex(data));
}

TEST(IsDigestHex, OnlySixtyFourLowerCaseHexCharacters) {
    const std::string good(64, 'a');
    EXPECT_TRUE(isDigestHex(good));
    EXPECT_TRUE(isDigestHex(sha256Hex("x")));
    EXPECT_FALSE(isDigestHex(std::string(63, 'a')));
    EXPECT_FALSE(isDigestHex(std::string(65, 'a')));
}

// Each end of the two ranges and its neighbour outside: the checks are range tests on the
// character code, where one off reads ':' (after '9') or 'g' as a digit. The decoder of
// hex keys follows the same rule.
TEST(IsDigestHex, DigitsAtTheEdgesOfTheirRanges) {
    struct Row {
        char c;
        bool digit;
    };
    const Row rows[] = {
        {'/', false}, {'0', true},   {'9', true},     {':', false},    {'`', false},    {'a', true},
        {'f', true},  {'g', false},  {'@', false},    {'A', false},    {'F', false},    {'G', false},
        {' ', false}, {'\0', false}, {'\x80', false}, {'\xb0', false}, {'\xe1', false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "character " << static_cast<int>(static_cast<unsigned char>(row.c)));
        // First, somewhere inside and last: the check runs over all 64 places at once.
        for (std::size_t at : {0, 37, 63}) {
            std::string text(64, '5');
            text[at] = row.c;
            EXPECT_EQ(isDigestHex(text), row.digit) << "at " << at;
        }
        std::string bytes;
        EXPECT_EQ(hexDecodeLower(std::string("0") + row.c, bytes), row.digit);
        EXPECT_EQ(hexDecodeLower(std::string(1, row.c) + "0", bytes), row.digit);
    }
}

TEST(Hex, EncodesAndDecodesLowerCase) {
    const unsigned char raw[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hexEncode(raw, 4), "000fa0ff");
    std::string bytes;
    ASSERT_TRUE(hexDecodeLower("000fa0ff", bytes));
    EXPECT_EQ(bytes, std::string("\x00\x0f\xa0\xff", 4));
    EXPECT_FALSE(hexDecodeLower("0F", bytes));
    EXPECT_FALSE(hexDecodeLower("abc", bytes));
}

}  // namespace
}  // namespace orv
