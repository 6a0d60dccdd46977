/*
 * Checks that a file and a buffer are cut into the same content-defined chunks, that the cuts fall
 * at known places, and that chunk and whole-file digests equal separately computed ones. Helpers
 * collect what the chunking callbacks report into lists of Cut, so two ways of cutting are
 * compared with one equality over position, length and content. Fixed numbers pin a few gear
 * values and one run of cut lengths: a chunker that agreed only with itself could still cut
 * elsewhere than the publisher. Generated inputs use fixed seeds, and each test that touches files
 * creates a TempGameDir before its first write.
 */
#include "update/cdc/chunker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/sha256_blocks.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::randomBytes;
using testing::TempGameDir;
using testing::writeFile;

struct Cut {
    std::uint64_t offset;
    std::uint32_t length;
    std::string digest;
    bool operator==(const Cut&) const = default;
};

// Hashes inside the callback because the bytes are valid only during the call; keeping the pointer
// for later would read a buffer already reused. The result goes to ok when the caller passes one,
// so a failure is visible even with an empty list.
std::vector<Cut> cutsOfFile(const std::string& path, const CdcParams& params, bool* ok = nullptr) {
    std::vector<Cut> cuts;
    bool result = chunkFile(path, params, [&](std::uint64_t offset, const unsigned char* bytes, std::uint32_t length) {
        cuts.push_back({offset, length, sha256Hex(bytes, length)});
        return true;
    });
    if (ok) *ok = result;
    return cuts;
}

std::vector<Cut> cutsOfBuffer(const std::string& data, const CdcParams& params) {
    std::vector<Cut> cuts;
    bool result = chunkBuffer(reinterpret_cast<const unsigned char*>(data.data()), data.size(), params,
                              [&](std::uint64_t offset, const unsigned char* bytes, std::uint32_t length) {
                                  cuts.push_back({offset, length, sha256Hex(bytes, length)});
                                  return true;
                              });
    // Reported here because callers get only the list. An empty buffer has to succeed too, with no
    // cuts.
    EXPECT_TRUE(result);
    return cuts;
}

std::vector<std::uint32_t> lengths(const std::vector<Cut>& cuts) {
    std::vector<std::uint32_t> out;
    for (const Cut& cut : cuts) out.push_back(cut.length);
    return out;
}

// Small parameters give many chunks from small fixtures.
const CdcParams smallParams{1024, 10, 16384};

TEST(GearTable, SplitMix64SeededWithTheName) {
    const auto& gear = gearTable();
    EXPECT_EQ(gear[0], 0x151b5a587bd1e35aULL);
    EXPECT_EQ(gear[1], 0x27eb9709238f81efULL);
    EXPECT_EQ(gear[255], 0xf92ae220eab1ba14ULL);
    // The same address both times: the table is one shared object, not a fresh copy for each call.
    EXPECT_EQ(&gearTable(), &gear);
}

TEST(HashFile, DigestCountAndProgressPerBlock) {
    TempGameDir game;
    // Two whole 1 MiB blocks and a 12345-byte tail, so the progress list must end with a short
    // block.
    const std::string content = randomBytes(2 * 1048576 + 12345, 7);
    writeFile("data.bin", content);
    std::string digest;
    // Starts at a wrong value, so the check below passes only if hashFile really stores the count.
    std::uint64_t count = 99;
    std::vector<std::uint64_t> blocks;
    ASSERT_TRUE(hashFile("data.bin", digest, count, [&](std::uint64_t n) { blocks.push_back(n); }));
    EXPECT_EQ(digest, sha256Hex(content));
    EXPECT_EQ(count, content.size());
    EXPECT_EQ(blocks, (std::vector<std::uint64_t>{1048576, 1048576, 12345}));

    // No callback is fine too.
    digest.clear();
    ASSERT_TRUE(hashFile("data.bin", digest, count, nullptr));
    EXPECT_EQ(digest, sha256Hex(content));
}

TEST(HashFile, EmptyAndMissingFiles) {
    TempGameDir game;
    writeFile("empty.bin", "");
    std::string digest;
    std::uint64_t count = 99;
    int calls = 0;
    ASSERT_TRUE(hashFile("empty.bin", digest, count, [&](std::uint64_t) { ++calls; }));
    EXPECT_EQ(digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(count, 0u);
    // An empty file reports no block at all, rather than one block of length 0.
    EXPECT_EQ(calls, 0);

    digest = "untouched";
    EXPECT_FALSE(hashFile("missing.bin", digest, count, nullptr));
    EXPECT_EQ(digest, "untouched");
}

TEST(ChunkFile, SizesAtTheLimitsWithDefaultParameters) {
    // Constant bytes never meet the mask with this gear table (the hash settles on a
    // value with its top bits set), so only the size limits cut.
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {1, {1}},
        {65536, {65536}},
        {65537, {65537}},
        {1048576, {1048576}},
        {1048577, {1048576, 1}},
        {3 * 1048576 + 70000, {1048576, 1048576, 1048576, 70000}},
    };
    TempGameDir game;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string zeros(c.size, '\0');
        writeFile("zeros.bin", zeros);
        bool ok = false;
        const auto fromFile = cutsOfFile("zeros.bin", CdcParams{}, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(lengths(fromFile), c.expected);
        // Compares offsets and digests as well, so a wrong buffer position in the file path shows
        // up even when the lengths agree.
        EXPECT_EQ(fromFile, cutsOfBuffer(zeros, CdcParams{}));
    }
}

TEST(ChunkFile, EmptyFileGivesNoChunkAndMissingFileFails) {
    TempGameDir game;
    writeFile("empty.bin", "");
    bool ok = false;
    EXPECT_TRUE(cutsOfFile("empty.bin", CdcParams{}, &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(cutsOfBuffer("", CdcParams{}).empty());
    EXPECT_TRUE(cutsOfFile("missing.bin", CdcParams{}, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(ChunkFile, RefusesInvalidParametersBeforeReading) {
    TempGameDir game;
    const std::string data = randomBytes(100000, 3);
    writeFile("data.bin", data);
    // One rule broken at a time: maskBits just below 8 and just above 30, a zero minimum, a
    // maximum equal to the minimum, a maximum one byte over 64 MiB, and a minimum above the
    // maximum.
    const CdcParams invalid[] = {
        {65536, 7, 1048576}, {65536, 31, 1048576},  {0, 18, 1048576},
        {65536, 18, 65536},  {65536, 18, 67108865}, {70000, 18, 65536},
    };
    for (const CdcParams& params : invalid) {
        SCOPED_TRACE(::testing::Message() << params.minSize << " " << params.maskBits << " " << params.maxSize);
        EXPECT_FALSE(validCdcParams(params));
        int calls = 0;
        // Counts and then asks to continue, so a false result below cannot come from the callback
        // stopping the work.
        auto count = [&](std::uint64_t, const unsigned char*, std::uint32_t) { return ++calls, true; };
        EXPECT_FALSE(chunkFile("data.bin", params, count));
        EXPECT_FALSE(chunkBuffer(reinterpret_cast<const unsigned char*>(data.data()), data.size(), params, count));
        EXPECT_EQ(calls, 0);
    }
    // The ends of the allowed ranges: the smallest minimum with the lowest maskBits and the next
    // possible maximum, then the highest maskBits with exactly 64 MiB.
    const CdcParams valid[] = {{1, 8, 2}, {65536, 30, 67108864}, {65536, 18, 1048576}};
    for (const CdcParams& params : valid) EXPECT_TRUE(validCdcParams(params));
}

TEST(ChunkFile, StopsWhenTheCallbackSaysSo) {
    TempGameDir game;
    writeFile("data.bin", randomBytes(200000, 4));
    int calls = 0;
    // Returns true on the first call and false on the second. With chunks of at most 16384 bytes,
    // 200000 bytes need at least 13, so the stop comes well before the end of the data.
    EXPECT_FALSE(chunkFile("data.bin", smallParams,
                           [&](std::uint64_t, const unsigned char*, std::uint32_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

TEST(ChunkFile, FileAndMemoryCutIdenticallyOnRandomData) {
    struct Case {
        std::size_t size;
        CdcParams params;
    };
    const Case cases[] = {
        {300000, smallParams},
        {5 * 16384 + 17, {100, 8, 300}},  // many refills of a tiny buffer
        {3 * 1048576 + 4321, CdcParams{}},
        {2 * 1048576, {65536, 12, 1048576}},
    };
    TempGameDir game;
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string data = randomBytes(c.size, seed++);
        writeFile("data.bin", data);
        bool ok = false;
        const auto fromFile = cutsOfFile("data.bin", c.params, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(fromFile, cutsOfBuffer(data, c.params));

        // Contiguous, within the size bounds, the right bytes, and cut by content.
        std::uint64_t offset = 0;
        std::size_t maxSized = 0;
        for (std::size_t i = 0; i < fromFile.size(); ++i) {
            const Cut& cut = fromFile[i];
            ASSERT_EQ(cut.offset, offset);
            EXPECT_LE(cut.length, c.params.maxSize);
            // The last chunk is whatever remains and may be shorter than the minimum. Any earlier
            // one must be strictly longer, since a cut comes at least one byte past minSize.
            if (i + 1 < fromFile.size()) {
                EXPECT_GT(cut.length, c.params.minSize);
            }
            EXPECT_EQ(cut.digest, sha256Hex(data.substr(cut.offset, cut.length)));
            if (cut.length == c.params.maxSize) ++maxSized;
            offset += cut.length;
        }
        EXPECT_EQ(offset, data.size());
        // At least two chunks must be shorter than the maximum. The final remainder can account
        // for only one of them, so another was cut by content.
        EXPECT_LT(maxSized + 1, fromFile.size());
    }
}

TEST(ChunkFile, CutsWhereTheGearHashMeetsTheMask) {
    // Cut lengths worked out independently of this code for a simple generated input.
    std::string data;
    // A small linear congruential generator; unsigned arithmetic wraps modulo 2^32, which keeps
    // the input identical on every platform. The top byte is taken because the low bits of such a
    // generator repeat after short periods.
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        data.push_back(static_cast<char>(x >> 24));
    }
    const auto cuts = cutsOfBuffer(data, CdcParams{64, 8, 1024});
    // Must stop the test on failure: the comparison below takes the first 16 lengths and would run
    // past the end of a shorter list.
    ASSERT_EQ(cuts.size(), 54u);
    const std::vector<std::uint32_t> expected{706, 144, 151, 197, 272, 72,  513, 373,
                                              514, 84,  343, 266, 942, 199, 393, 139};
    const auto all = lengths(cuts);
    EXPECT_EQ(std::vector<std::uint32_t>(all.begin(), all.begin() + 16), expected);
}

TEST(ChunkFile, FirstMinSizeBytesDoNotMoveTheCut) {
    const CdcParams params{65536, 14, 1048576};
    std::string data = randomBytes(600000, 21);
    const auto original = cutsOfBuffer(data, params);
    ASSERT_GE(original.size(), 2u);
    // The first chunk has to end by content. If the size limit had cut it, an unchanged length
    // would not show that the hash ignored the altered bytes.
    ASSERT_LT(original[0].length, params.maxSize);
    // The first byte, one inside, and 65535, the last byte before the minimum of 65536.
    for (std::size_t position : {std::size_t{0}, std::size_t{1000}, std::size_t{65535}}) {
        SCOPED_TRACE(position);
        std::string changed = data;
        changed[position] = static_cast<char>(changed[position] ^ 0x5a);
        const auto cuts = cutsOfBuffer(changed, params);
        EXPECT_EQ(lengths(cuts), lengths(original));
        // Proves that the altered byte did reach the chunk, so the equal lengths are not the
        // result of an unchanged input.
        EXPECT_NE(cuts[0].digest, original[0].digest);
    }
    // The same change in the first minSize bytes of a later chunk leaves its end in place too.
    std::string changed = data;
    changed[original[1].offset + 10] ^= 0x01;
    EXPECT_EQ(lengths(cutsOfBuffer(changed, params)), lengths(original));
}

// Keeps the digest that the chunker itself computed instead of hashing again, so comparing with
// cutsOfFile tests the digests as well as the cuts.
std::vector<Cut> digestedCutsOfFile(const std::string& path, const CdcParams& params, bool* ok = nullptr) {
    std::vector<Cut> cuts;
    bool result = chunkFileDigests(path, params, [&](std::uint64_t offset, std::uint32_t length, std::string digest) {
        cuts.push_back({offset, length, std::move(digest)});
        return true;
    });
    if (ok) *ok = result;
    return cuts;
}

// Runs the rest of a scope without the CPU's SHA extensions.
struct WithoutShaExtensions {
    WithoutShaExtensions() { allowSha256Extensions(false); }
    // Allows the extensions outright instead of restoring an earlier setting, so these scopes must
    // not be nested: the inner one's end would switch them back on for the outer.
    ~WithoutShaExtensions() { allowSha256Extensions(true); }
};

// Low-entropy content: long runs and a small alphabet, where the hash settles and the
// size limits cut as often as the content does.
std::string lowEntropy(std::size_t size, unsigned seed) {
    std::string data;
    data.reserve(size);
    std::uint32_t x = seed;
    while (data.size() < size) {
        x = x * 1103515245u + 12345u;
        const std::size_t run = (x >> 16) % 5000;
        // Six characters picked by index 0 to 5, which never reaches the terminator. Zero is
        // listed twice, so it fills about a third of the runs.
        const char c = "\0\0 ab\xff"[(x >> 8) % 6];
        // Capped at the room left, so the data ends at exactly size and the subtraction on the
        // next line cannot go below zero.
        data.append(std::min(run, size - data.size()), c);
        if (x % 3 == 0) data += randomBytes(std::min<std::size_t>((x >> 4) % 300, size - data.size()), x);
    }
    return data;
}

TEST(ChunkFileDigests, SameCutsAndDigestsAsChunkingThenHashing) {
    struct Case {
        const char* name;
        std::string data;
        CdcParams params;
    };
    // The minimums are chosen around SHA-256's 64-byte blocks: 1024 is a multiple, 1000 is 15
    // blocks and 40 bytes, and 65 is one byte past an edge. With {1, 8, 2} no chunk fills even one
    // block.
    const Case cases[] = {
        {"random, default", randomBytes(3 * 1048576 + 4321, 30), CdcParams{}},
        {"random, small", randomBytes(400000, 31), smallParams},
        {"random, minimum off a block edge", randomBytes(300000, 32), {1000, 9, 3000}},
        {"random, tiny chunks", randomBytes(20000, 33), {1, 8, 2}},
        {"random, minimum just past an edge", randomBytes(200000, 34), {65, 8, 700}},
        {"low entropy, default", lowEntropy(3 * 1048576, 35), CdcParams{}},
        {"low entropy, small", lowEntropy(500000, 36), smallParams},
        {"zeros", std::string(2 * 1048576 + 100, '\0'), CdcParams{}},
        {"empty", "", smallParams},
    };
    TempGameDir game;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("data.bin", c.data);
        bool ok = false;
        const auto expected = cutsOfFile("data.bin", c.params, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(digestedCutsOfFile("data.bin", c.params, &ok), expected);
        EXPECT_TRUE(ok);
        // Lives until the end of this iteration, so the next comparison runs without the
        // extensions and the next case starts with them allowed again.
        WithoutShaExtensions plain;
        EXPECT_EQ(digestedCutsOfFile("data.bin", c.params, &ok), expected);
        EXPECT_TRUE(ok);
    }
}

TEST(ChunkFileDigests, FailsOnBadParametersMissingFileAndStop) {
    TempGameDir game;
    writeFile("data.bin", randomBytes(200000, 4));
    bool ok = true;
    // A minimum equal to the maximum is refused here just as in chunkFile, and no chunk is
    // delivered.
    EXPECT_TRUE(digestedCutsOfFile("data.bin", {65536, 18, 65536}, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(digestedCutsOfFile("missing.bin", smallParams, &ok).empty());
    EXPECT_FALSE(ok);
    int calls = 0;
    EXPECT_FALSE(chunkFileDigests("data.bin", smallParams,
                                  [&](std::uint64_t, std::uint32_t, std::string) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orv
