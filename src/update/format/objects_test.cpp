/*
 * Checks inflateExact against streams made by zlib itself. Two helpers build them, one in zlib's
 * usual framing, one in raw, gzip or preset-dictionary form; the tests pass them on whole, damaged
 * or lengthened, with a right or wrong expected size. One separate test pins the folder prefix of
 * dataPath.
 */
#include "update/format/objects.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "testing/temp_dir.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

// compress2 takes the buffer's capacity in `size` and overwrites it with the stream's length,
// which the resize then uses.
std::string deflateZlib(std::string_view plain, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), level);
    out.resize(size);
    return out;
}

// A deflate stream of the given framing (zlib's windowBits: negative raw, +16 gzip),
// optionally with a preset dictionary.
std::string deflateFramed(std::string_view plain, int windowBits, bool dictionary = false) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (dictionary) deflateSetDictionary(&s, reinterpret_cast<const Bytef*>("qqqq"), 4);
    // Framing and stored blocks can make random input longer than it was; the 1024 spare bytes
    // cover that, so the single Z_FINISH call can end the stream.
    std::string out(plain.size() + 1024, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

TEST(DataPath, PrefixesThePrivateFolder) {
    EXPECT_EQ(dataPath("state.txt"), "launcher-data/state.txt");
    EXPECT_EQ(dataPath("tmp/abc"), "launcher-data/tmp/abc");
}

TEST(InflateExact, ExactSizeOnlyAndNothingAfterTheStream) {
    const std::string plain = testing::randomBytes(5000, 2) + std::string(5000, 'z');
    const std::string z = deflateZlib(plain);
    struct Case {
        std::string name;
        std::string input;
        std::uint64_t size;
        bool ok;
    };
    // The plain text is 10000 bytes, so the two size cases ask for 10001 and 9999 from a sound
    // stream. The damaged stream keeps its length and first half.
    const Case cases[] = {
        {"exact", z, plain.size(), true},
        {"one larger", z, plain.size() + 1, false},
        {"one smaller", z, plain.size() - 1, false},
        {"trailing byte", z + "x", plain.size(), false},
        {"raw deflate", deflateFramed(plain, -15), plain.size(), false},
        {"damaged", z.substr(0, z.size() / 2) + std::string(z.size() - z.size() / 2, '\x55'), plain.size(), false},
        {"empty input", "", plain.size(), false},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(inflateExact(c.input, c.size, out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out, plain);
        }
    }
}

// inflateExact is not zlib's own inflate: every stream zlib writes must read back, at
// any level and over several stored blocks, and the stream forms zlib refuses for an
// object (gzip, a preset dictionary, a bad check value) stay refused.
TEST(InflateExact, ReadsWhatZlibWritesAndRefusesWhatZlibWouldRefuse) {
    // At level 0 zlib only stores, and a stored block holds at most 65535 bytes, so these 300007
    // bytes need at least five blocks.
    const std::string plain = testing::randomBytes(200000, 3) + std::string(100000, 'q') + testing::randomBytes(7, 4);
    for (int level : {0, 1, 6, 9}) {
        std::string out;
        EXPECT_TRUE(inflateExact(deflateZlib(plain, level), plain.size(), out)) << "level " << level;
        EXPECT_EQ(out == plain, true) << "level " << level;
    }

    std::string badCheck = deflateZlib(plain);
    // The stream ends with its Adler-32, so this flips one bit of the check value and leaves the
    // compressed data whole.
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    struct Case {
        const char* name;
        std::string input;
    };
    const Case refused[] = {{"gzip", deflateFramed(plain, 15 + 16)},
                            {"preset dictionary", deflateFramed(plain, 15, true)},
                            {"wrong Adler-32", badCheck}};
    for (const Case& c : refused) {
        std::string out;
        EXPECT_FALSE(inflateExact(c.input, plain.size(), out)) << c.name;
    }
}

TEST(InflateExact, EmptyPlainText) {
    // Starts non-empty, so the test also shows that old output is replaced.
    std::string out = "x";
    EXPECT_TRUE(inflateExact(deflateZlib(""), 0, out));
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace orv
