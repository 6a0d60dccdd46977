#include "base/sha256_blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

const unsigned char* bytesOf(const std::string& data) { return reinterpret_cast<const unsigned char*>(data.data()); }

// The plain way: the search on its own, then libcrypto over the chunk.
std::size_t plainCut(const std::string& data, std::size_t limit, std::size_t minSize, std::uint64_t mask,
                     const std::uint64_t* gear) {
    if (minSize >= limit) return limit;
    std::uint64_t h = 0;
    const std::size_t at = gearSearch(bytesOf(data), minSize, limit, mask, gear, h);
    return at != 0 ? at : limit;
}

class Sha256Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        unsigned char digest[32];
        if (!sha256Blocks(bytesOf(""), 0, digest)) GTEST_SKIP() << "this CPU has no SHA extensions";
    }

    // Cut and digest of the one-pass code against the plain way, for one chunk.
    static void expectSameChunk(const std::string& data, std::size_t limit, std::size_t minSize, std::uint64_t mask,
                                const std::uint64_t* gear) {
        std::size_t length = 0;
        unsigned char digest[32];
        ASSERT_TRUE(gearCutSha256(bytesOf(data), limit, minSize, mask, gear, length, digest));
        const std::size_t expected = plainCut(data, limit, minSize, mask, gear);
        EXPECT_EQ(length, expected) << "limit " << limit << ", minimum " << minSize;
        EXPECT_EQ(hexEncode(digest, 32), sha256Hex(data.data(), expected))
            << "limit " << limit << ", minimum " << minSize << ", length " << expected;
    }
};

std::string blocksHex(const std::string& data) {
    unsigned char digest[32];
    EXPECT_TRUE(sha256Blocks(bytesOf(data), data.size(), digest));
    return hexEncode(digest, 32);
}

TEST_F(Sha256Extensions, DigestEqualsLibcryptoAroundBlockEdges) {
    std::vector<std::size_t> sizes = {0, 1, 2, 55, 56, 57, 63, 64, 65, 111, 119, 120, 121, 127, 128, 129, 191, 192, 1000};
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) sizes.push_back(random() % 20000);
    sizes.push_back((3u << 20) + 17);
    const std::string data = testing::randomBytes((3u << 20) + 17, 3);
    for (std::size_t size : sizes) {
        const std::string part = data.substr(0, size);
        EXPECT_EQ(blocksHex(part), sha256Hex(part)) << size;
    }
    EXPECT_EQ(blocksHex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(blocksHex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A gear table under which the hash is 2^63 (never a cut) after every byte but the
// marker, after which it is 0 (a cut): the chunk then ends just after the first marker
// at or past the minimum size, which puts a cut exactly where a case needs it.
std::array<std::uint64_t, 256> markerGear(unsigned char marker) {
    std::array<std::uint64_t, 256> gear;
    gear.fill(std::uint64_t{1} << 63);
    gear[marker] = 0;
    return gear;
}

TEST_F(Sha256Extensions, CutFallsAfterTheMarkerWhereverItLies) {
    const unsigned char marker = 0xaa;
    const auto gear = markerGear(marker);
    const std::uint64_t mask = ~std::uint64_t{0} << 46;
    // Minimum sizes on and off a block edge; markers before the minimum (ignored), in the
    // stretch up to the first block edge, at every place of the blocks searched in step
    // with the hashing, in the last part block, and none at all (the chunk ends at the limit).
    for (std::size_t minSize : {0u, 1u, 63u, 64u, 65u, 100u, 128u, 1000u}) {
        for (std::size_t limit : {minSize, minSize + 1, minSize + 63, minSize + 200, minSize + 777}) {
            std::vector<std::size_t> places = {0, minSize - 1, minSize, std::size_t(-1)};
            for (std::size_t p = minSize; p < limit + 5; ++p) places.push_back(p);
            for (std::size_t place : places) {
                std::string data = testing::randomBytes(limit + 64, static_cast<unsigned>(place));
                for (char& c : data) {
                    if (static_cast<unsigned char>(c) == marker) c = 0;
                }
                if (place < data.size()) data[place] = static_cast<char>(marker);
                expectSameChunk(data, limit, minSize, mask, gear.data());
            }
        }
    }
}

TEST_F(Sha256Extensions, RandomGearCutsEqualThePlainSearch) {
    std::array<std::uint64_t, 256> gear;
    std::mt19937_64 random(11);
    for (auto& value : gear) value = random();
    const std::string data = testing::randomBytes(1u << 20, 5);
    const auto* bytes = bytesOf(data);
    // Small masks give a cut within a few blocks, so the cuts land at every offset of a
    // block; the chunk is taken as the data from some start up to a limit. The chunker's
    // masks are high bits; the last two reach into the low word (a 32-bit build keeps
    // the hash in a vector register, where a slip between the words would show).
    for (std::uint64_t mask : {0xe000000000000000ULL, 0xfc00000000000000ULL, 0xff80000000000000ULL, 0x1ffULL,
                               0x8000000000000181ULL}) {
        for (std::size_t minSize : {1u, 64u, 77u, 256u}) {
            const std::size_t maxSize = minSize + 4096;
            for (std::size_t start = 0; start + maxSize <= data.size() && start < 200000;) {
                const std::string chunk(reinterpret_cast<const char*>(bytes + start), maxSize);
                std::size_t length = 0;
                unsigned char digest[32];
                ASSERT_TRUE(gearCutSha256(bytesOf(chunk), maxSize, minSize, mask, gear.data(), length, digest));
                ASSERT_EQ(length, plainCut(chunk, maxSize, minSize, mask, gear.data())) << start;
                ASSERT_EQ(hexEncode(digest, 32), sha256Hex(chunk.data(), length)) << start;
                start += length;
            }
        }
    }
}

TEST(Sha256ExtensionsOff, ForcedOffAnswersNotAvailable) {
    allowSha256Extensions(false);
    const std::uint64_t gear[256] = {};
    std::size_t length = 99;
    unsigned char digest[32] = {};
    EXPECT_FALSE(gearCutSha256(bytesOf("abc"), 3, 1, ~std::uint64_t{0}, gear, length, digest));
    EXPECT_FALSE(sha256Blocks(bytesOf("abc"), 3, digest));
    EXPECT_EQ(length, 99u);
    allowSha256Extensions(true);
}

}  // namespace
}  // namespace orv
