#include "publish/make/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "testing/temp_dir.h"
#include "update/format/objects.h"

namespace orv::publish {
namespace {

// Plain zlib's one-shot inflate of a whole object; false unless the stream is complete,
// of exactly the expected size and followed by nothing.
bool zlibInflates(const std::string& compressed, const std::string& expected) {
    std::string out(expected.size() + 1, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    uLong used = static_cast<uLong>(compressed.size());
    if (uncompress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                    &used) != Z_OK) {
        return false;
    }
    out.resize(size);
    return used == compressed.size() && out == expected;
}

// Objects must stay what any zlib reads: the launcher's reader and plain zlib both take
// every level's output back to the same bytes, and higher levels are never larger.
TEST(Deflater, EveryLevelWritesZlibStreamsThatZlibAndTheLauncherRead) {
    const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 300000; ++i) t += "item " + std::to_string(i * 7919 % 10007) + " weight 12\n";
        return t;
    }();
    const std::string inputs[] = {std::string(), std::string(1, 'x'), orv::testing::randomBytes(200000, 9), text,
                                  orv::testing::randomBytes(70000, 10) + text.substr(0, 90000)};
    for (const std::string& plain : inputs) {
        std::size_t previous = SIZE_MAX;
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(::testing::Message() << plain.size() << " bytes, level " << level);
            Deflater deflater(level);
            std::string compressed;
            std::string error;
            ASSERT_TRUE(deflater.compress(plain, compressed, error)) << error;
            EXPECT_TRUE(zlibInflates(compressed, plain));
            std::string back;
            EXPECT_TRUE(inflateExact(compressed, plain.size(), back));
            EXPECT_TRUE(back == plain);
            if (level >= 1) {
                EXPECT_LE(compressed.size(), previous);
                previous = compressed.size();
            }
        }
    }
}

TEST(Deflater, LevelsOutsideZeroToNineAreRefused) {
    for (int level : {-1, 10}) {
        Deflater deflater(level);
        std::string out;
        std::string error;
        EXPECT_FALSE(deflater.compress("abc", out, error));
        EXPECT_EQ(error, "cannot start zlib compression");
    }
}

}  // namespace
}  // namespace orv::publish
