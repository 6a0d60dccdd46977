#include "update/format/delta_codec.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"

namespace orv {
namespace {

// Bytes that look like a program: incompressible on their own, so a delta is small only
// when it really refers to the base.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return bytes;
}

// A rebuild of `base`: a few bytes patched every 4 KiB (addresses that moved), a block
// inserted and one removed (code that grew and shrank).
std::string rebuilt(const std::string& base) {
    std::string bytes = base;
    for (std::size_t at = 100; at + 4 < bytes.size(); at += 4096) bytes.replace(at, 4, "\x01\x02\x03\x04");
    if (bytes.size() > 200000) {
        bytes.insert(bytes.size() / 3, noise(3000, 99));
        bytes.erase(bytes.size() / 2, 5000);
    }
    return bytes;
}

std::string encode(std::string_view base, std::string_view target, int level = 3) {
    DeltaEncoder encoder(level);
    std::string delta, error;
    EXPECT_TRUE(encoder.encode(base, target, delta, error)) << error;
    return delta;
}

TEST(DeltaCodec, WindowCoversBaseAndTarget) {
    struct Case {
        std::uint64_t base, target;
        unsigned log;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 10},
                                           {0, 1024, 10},
                                           {1024, 1, 11},
                                           {600, 600, 11},
                                           {1 << 20, 0, 20},
                                           {1 << 20, 1, 21},
                                           {maxDeltaSpan / 2, maxDeltaSpan / 2, maxDeltaWindowLog}}) {
        EXPECT_EQ(deltaWindowLog(c.base, c.target), c.log) << c.base << " + " << c.target;
    }
    EXPECT_TRUE(deltaFits(maxDeltaSpan, 0));
    EXPECT_TRUE(deltaFits(maxDeltaSpan - 1, 1));
    EXPECT_FALSE(deltaFits(maxDeltaSpan, 1));
    EXPECT_FALSE(deltaFits(1, maxDeltaSpan));
    EXPECT_FALSE(deltaFits(UINT64_MAX, 2));  // no wrap in the sum
}

TEST(DeltaCodec, RoundTrips) {
    const std::string program = noise(3 << 20, 1);  // several default chunks
    const std::string next = rebuilt(program);
    struct Case {
        const char* name;
        std::string base, target;
    };
    const std::vector<Case> cases = {
        {"empty base", "", "plain bytes without any base"},
        {"empty target", program.substr(0, 5000), ""},
        {"both empty", "", ""},
        {"base larger than target", program, next.substr(1 << 20, 300000)},
        {"target of several chunks", program, next},
        {"target larger than base", program.substr(0, 100000), next.substr(0, 400000)},
    };
    DeltaDecoder decoder;  // one decoder for all: its context is reused between frames
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string delta = encode(c.base, c.target);
        std::string out = "stale", error;
        ASSERT_TRUE(decoder.decode(delta, c.base, c.target.size(), out, error)) << error;
        EXPECT_EQ(out, c.target);
    }
}

TEST(DeltaCodec, RefersToTheBase) {
    // A rebuild patched every 4 KiB costs a small fraction of itself: the matches reach
    // back over the whole base, the far end included.
    const std::string program = noise(3 << 20, 2);
    const std::string next = rebuilt(program);
    EXPECT_LT(encode(program, next).size(), next.size() / 20);
    // Only the first half as base: the second half of the target has nothing to refer
    // to.
    EXPECT_GT(encode(program.substr(0, program.size() / 2), next).size(), next.size() / 3);
}

class HostileDelta : public ::testing::Test {
protected:
    const std::string base = noise(200000, 3);
    const std::string target = rebuilt(base).substr(0, 150000);
    const std::string delta = encode(base, target);
    DeltaDecoder decoder;

    bool decode(std::string_view bytes, std::string_view withBase, std::uint64_t size, std::string& error) {
        std::string out;
        const bool ok = decoder.decode(bytes, withBase, size, out, error);
        if (ok) {
            EXPECT_EQ(out.size(), size);
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_FALSE(error.empty());
        }
        return ok;
    }
};

TEST_F(HostileDelta, DamagedFramesFailCleanly) {
    std::string flipped = delta;
    flipped[flipped.size() / 2] ^= 0x5a;
    const std::string skippable = std::string("\x50\x2a\x4d\x18\x04\x00\x00\x00", 8) + "abcd";
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t size;
        const char* error;  // the start of the message; empty: any
    };
    const std::vector<Case> cases = {
        {"nothing", "", target.size(), "delta invalido: cabecalho"},
        {"not zstd", "ORVDELTA this is text", target.size(), "delta invalido: cabecalho"},
        {"skippable frame", skippable, target.size(), "delta invalido: cabecalho"},
        {"header only", delta.substr(0, 8), target.size(), ""},
        {"last byte missing", delta.substr(0, delta.size() - 1), target.size(), ""},
        {"a byte after the frame", delta + "x", target.size(), "delta invalido: dados depois do quadro"},
        {"two frames", delta + delta, target.size(), "delta invalido: dados depois do quadro"},
        {"one byte too few expected", delta, target.size() - 1, "delta invalido: tamanho do resultado difere"},
        {"one byte too many expected", delta, target.size() + 1, "delta invalido: tamanho do resultado difere"},
        {"a byte flipped", flipped, target.size(), ""},
        {"longer than any frame of the target", std::string(ZSTD_compressBound(100) + 1, 'x'), 100,
         "delta invalido: maior que o limite"},
        {"base and target beyond the window bound", delta, maxDeltaSpan, "delta grande demais para a memoria"},
        {"a target no 32-bit buffer holds", delta, UINT64_MAX, "delta grande demais para a memoria"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(decode(c.bytes, base, c.size, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // Every truncation, not only the two above.
    for (std::size_t length = 0; length < delta.size(); ++length) {
        std::string error;
        EXPECT_FALSE(decode(delta.substr(0, length), base, target.size(), error)) << length;
    }
}

TEST_F(HostileDelta, FrameClaimingAWindowAboveTheBoundIsRefusedBeforeDecoding) {
    // A real frame with a window descriptor (its window is smaller than its content),
    // whose descriptor is then rewritten to claim 1 GiB.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 10);
    std::string frame(ZSTD_compressBound(target.size()), '\0');
    frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), target.data(), target.size()));
    ZSTD_freeCCtx(context);
    ASSERT_FALSE(ZSTD_isError(frame.size()));
    ASSERT_EQ(static_cast<unsigned char>(frame[4]) & 0x20, 0) << "single-segment frame: no window descriptor";

    std::string error;
    ASSERT_TRUE(decode(frame, "", target.size(), error)) << error;  // as made, it decodes
    frame[5] = static_cast<char>(20 << 3);                          // 2^(10 + 20) bytes
    EXPECT_FALSE(decode(frame, "", target.size(), error));
    EXPECT_EQ(error, "delta invalido: janela acima do limite");
    // The bound follows the base: the same claim is refused with the largest base too.
    EXPECT_FALSE(decode(frame, std::string(1 << 20, 'b'), target.size(), error));
    EXPECT_EQ(error, "delta invalido: janela acima do limite");
}

TEST_F(HostileDelta, WrongBaseFailsOrGivesOtherBytes) {
    // Never a crash and never the target: the caller's digest check is the last word.
    std::string patched = base;
    patched[base.size() / 2] ^= 1;
    for (const std::string& other :
         {noise(base.size(), 4), patched, base.substr(0, base.size() / 2), base.substr(1), std::string()}) {
        std::string out, error;
        if (decoder.decode(delta, other, target.size(), out, error)) {
            EXPECT_NE(sha256Hex(out), sha256Hex(target));
        }
    }
}

TEST_F(HostileDelta, GarbageNeverCrashes) {
    // Random frames behind a valid header: the block decoder must reject them by
    // itself.
    const std::string header = delta.substr(0, 6);
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        const std::string bytes = header + noise(10 + seed * 7, seed);
        std::string error;
        decode(bytes, base, target.size(), error);
    }
}

}  // namespace
}  // namespace orv
