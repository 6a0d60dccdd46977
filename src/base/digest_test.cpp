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
    for (char bad : {'A', 'F', 'g', ' ', 'x'}) {
        std::string text = good;
        text[10] = bad;
        EXPECT_FALSE(isDigestHex(text)) << bad;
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
