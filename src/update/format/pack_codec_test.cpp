/*
 * Exercises the pack frame codec and the pack writer from both ends. Generated chunks are joined
 * into plain bytes, encoded to a frame and decoded against their refs; the HostileFrame tests
 * alter the frame or the refs and expect a refusal with an empty output and a message. The writer
 * tests collect packs through a sink, then read every frame back from its byte range with the
 * decoder. Expected messages are compared as text, so rewording one in the decoder means changing
 * it here too.
 */
#include "update/format/pack_codec.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/digest.h"
#include "update/format/pack_fixture.h"
#include "update/format/pack_index.h"

namespace orv {
namespace {

using testing::PackChunks;
using testing::packChunks;

// Level 1 keeps the tests quick; long-distance matching stays on and the window is still derived
// from the frame's size, as in the defaults.
PackFrameSettings fast() {
    PackFrameSettings settings;
    settings.level = 1;
    return settings;
}

std::string encode(std::string_view plain, PackFrameSettings settings = fast()) {
    std::string frame, error;
    EXPECT_TRUE(encodePackFrame(plain, settings, frame, error)) << error;
    return frame;
}

// A frame made by libzstd directly, with settings our encoder never uses.
std::string rawFrame(std::string_view plain, int windowLog, bool contentSize) {
    // Without the content size flag the header carries no size, which the decoder must refuse. A
    // window smaller than the content makes zstd write a window descriptor, which a test below
    // rewrites.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);
    std::string frame(ZSTD_compressBound(plain.size()), '\0');
    frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), plain.data(), plain.size()));
    ZSTD_freeCCtx(context);
    return frame;
}

TEST(PackCodec, WindowCoversTheFrameUpToTheBound) {
    struct Case {
        std::uint64_t plain;
        unsigned log;
    };
    // The log is the bit width of size - 1, held between 10 and 24. So 1025 gives bit_width(1024)
    // = 11, 4 MiB gives bit_width(2^22 - 1) = 22, and one byte more gives 23. Size 0 is raised to
    // the minimum, and the last row is cut down to the bound.
    for (const Case& c : std::vector<Case>{{0, 10},
                                           {1000, 10},
                                           {1025, 11},
                                           {4 << 20, 22},
                                           {(4 << 20) + 1, 23},
                                           {maxPackFramePlainSize, maxPackWindowLog},
                                           {maxChunkSize, maxPackWindowLog}}) {
        EXPECT_EQ(packWindowLog(c.plain), c.log) << c.plain;
    }
}

TEST(PackCodec, RoundTrips) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        PackFrameSettings settings;
    };
    PackFrameSettings strong;
    strong.level = 19;
    PackFrameSettings noLongDistance = fast();
    noLongDistance.longDistance = false;
    PackFrameSettings smallWindow = fast();
    // A 4096-byte window for 150000 plain bytes. The decoder sets only an upper limit on the
    // window, so a small one costs compression but not validity.
    smallWindow.windowLog = 12;  // smaller than the frame: the decoder takes it all the same
    const std::vector<Case> cases = {
        {"one byte", {1}, fast()},
        {"one chunk", {300000}, fast()},
        {"many small chunks", std::vector<std::size_t>(200, 1000), fast()},
        {"chunks of several sizes at level 19", {70000, 1, 200000, 65536}, strong},
        {"without long-distance matching", {100000, 100000}, noLongDistance},
        {"a window smaller than the frame", {100000, 50000}, smallWindow},
    };
    PackFrameDecoder decoder;  // one for all: its context is reused between frames
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PackChunks chunks = packChunks(c.sizes);
        const std::string plain = chunks.plain(0, c.sizes.size());
        const std::string frame = encode(plain, c.settings);
        // The old text must be gone after the first decode, and the one-off form below must in
        // turn replace the bytes that the first decode left in `out`.
        std::string out = "stale", error;
        ASSERT_TRUE(decoder.decode(frame, chunks.refs, out, error)) << error;
        EXPECT_EQ(out, plain);
        ASSERT_TRUE(decodePackFrame(frame, chunks.refs, out, error)) << error;
        EXPECT_EQ(out, plain);
    }
}

TEST(PackCodec, EncoderRefusesAWindowAboveTheBound) {
    PackFrameSettings settings = fast();
    settings.windowLog = maxPackWindowLog + 1;
    // A refused call must also empty the output, so that a caller cannot take an earlier frame for
    // the new one.
    std::string frame = "stale", error;
    EXPECT_FALSE(encodePackFrame("bytes", settings, frame, error));
    EXPECT_TRUE(frame.empty());
    EXPECT_FALSE(error.empty());
}

// A sound frame of three chunks (150000 plain bytes) for the tests to damage. The members are
// initialized in the order they are declared, and each of the first three feeds the next, so that
// order must stay. GoogleTest builds a new fixture, and so a new decoder, for every test.
class HostileFrame : public ::testing::Test {
protected:
    const PackChunks chunks = packChunks({50000, 30000, 70000}, 7);
    const std::string plain = chunks.plain(0, 3);
    const std::string frame = encode(plain);
    PackFrameDecoder decoder;

    // Holds every call to the decoder's whole promise: the exact bytes on success, an empty output
    // and a message on failure. A test that ignores the result still gets these checks. A
    // successful decode leaves `error` as it was, so a reused string can still hold an older
    // message.
    bool decode(std::string_view bytes, std::span<const ChunkRef> refs, std::string& error) {
        std::string out = "stale";
        const bool ok = decoder.decode(bytes, refs, out, error);
        if (ok) {
            EXPECT_EQ(out, plain);
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_FALSE(error.empty());
        }
        return ok;
    }
};

TEST_F(HostileFrame, DamagedFramesFailCleanly) {
    std::string flipped = frame;
    flipped[flipped.size() / 2] ^= 0x5a;
    std::string checksumFlipped = frame;
    checksumFlipped.back() ^= 1;
    // The length 8 is given because the literal contains zero bytes, where a plain C string would
    // end. The header of such a frame parses without error, so it is the decoder's frameType test
    // that refuses it.
    const std::string skippable = std::string("\x50\x2a\x4d\x18\x04\x00\x00\x00", 8) + "abcd";
    // Magic, a header of one segment with an 8-byte content size of 2^40, then junk.
    std::string huge("\x28\xb5\x2f\xfd\xe0", 5);
    // The size is little-endian, so a 1 in byte 5 is worth 2^(8 * 5) = 2^40. The whole input is 17
    // bytes, and the decoder must refuse it from the header, before sizing any buffer.
    for (int i = 0; i < 8; ++i) huge.push_back(i == 5 ? '\x01' : '\0');
    huge += "junk";
    // Chunks of the same sizes with other bytes: the frame is sound, its chunks are not.
    const PackChunks others = packChunks({50000, 30000, 70000}, 8);
    // Only the digest of the second chunk changes. The sizes still add up, so the frame passes
    // every header check and decompresses; the first chunk matches and the loop over the digests
    // stops at the second.
    std::vector<ChunkRef> middleOther = chunks.refs;
    middleOther[1].digest = others.refs[1].digest;
    // The frame's header says 150000 bytes. Without the last chunk the refs add up to 80000, and
    // with one more of 50000 to 200000, so both lists fail on the size before decompression.
    const std::vector<ChunkRef> oneLess(chunks.refs.begin(), chunks.refs.end() - 1);
    std::vector<ChunkRef> oneMore = chunks.refs;
    oneMore.push_back(others.refs[0]);
    const std::vector<ChunkRef>& refs = chunks.refs;

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<ChunkRef> refs;
        std::string error;  // the start of the message; empty: any
    };
    // The decoder checks the refs first, then the frame's length, its header, and what follows the
    // frame, so each row must pass the earlier checks to reach its own message. The 9 and 8 MiB
    // refs add up to 17 MiB and fail before the frame is looked at. The flipped checksum expects
    // the "invalido" prefix, which a digest mismatch does not have, so zstd itself must have
    // noticed it. Rows with an empty message may fail at any step.
    const std::vector<Case> cases = {
        {"nothing", "", refs, "quadro de pacote invalido: cabecalho"},
        {"not zstd", "ORVPACK this is text", refs, "quadro de pacote invalido: cabecalho"},
        {"skippable frame", skippable, refs, "quadro de pacote invalido: cabecalho"},
        {"header only", frame.substr(0, 8), refs, ""},
        {"last byte missing", frame.substr(0, frame.size() - 1), refs, ""},
        {"a byte after the frame", frame + "x", refs, "quadro de pacote invalido: dados depois do quadro"},
        {"two frames", frame + frame, refs, "quadro de pacote invalido: dados depois do quadro"},
        {"a byte flipped", flipped, refs, ""},
        {"the checksum flipped", checksumFlipped, refs, "quadro de pacote invalido: "},
        {"a content size of 1 TiB", huge, refs, "quadro de pacote invalido: conteudo acima do limite"},
        {"no content size", rawFrame(plain, 20, false), refs, "quadro de pacote invalido: sem tamanho do conteudo"},
        {"a chunk less than the frame holds", frame, oneLess, "quadro de pacote invalido: tamanho do conteudo difere"},
        {"a chunk more than the frame holds", frame, oneMore, "quadro de pacote invalido: tamanho do conteudo difere"},
        {"the right size, other bytes", encode(others.plain(0, 3)), refs,
         "quadro de pacote: chunk com resumo diferente: " + refs[0].digest},
        {"one chunk of another release", frame, middleOther,
         "quadro de pacote: chunk com resumo diferente: " + others.refs[1].digest},
        {"no chunks", frame, {}, "quadro de pacote sem chunks"},
        {"longer than any frame of its chunks", std::string(ZSTD_compressBound(plain.size()) + 1, 'x'), refs,
         "quadro de pacote invalido: maior que o limite"},
        {"chunks over the frame bound",
         frame,
         {{refs[0].digest, 9 << 20}, {refs[1].digest, 8 << 20}},
         "quadro de pacote acima do limite"},
        {"a chunk above the largest", frame, {{refs[0].digest, maxChunkSize + 1}}, "quadro de pacote: chunk invalido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(decode(c.bytes, c.refs, error));
        // rfind from position 0 can match only at the start, so this tests for a prefix; an empty
        // one always matches.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // Every truncation, not only the two above.
    for (std::size_t length = 0; length < frame.size(); ++length) {
        std::string error;
        EXPECT_FALSE(decode(frame.substr(0, length), refs, error)) << length;
    }
}

TEST_F(HostileFrame, FrameClaimingAWindowAboveTheBoundIsRefusedBeforeDecoding) {
    // A real frame with a window descriptor (its window is smaller than its content),
    // whose descriptor is then rewritten to claim 1 GiB.
    std::string raw = rawFrame(plain, 10, true);
    // Byte 4 follows the magic number and describes the header; bit 0x20 marks a single segment.
    // With it set, byte 5 would not be a window descriptor and the rewriting below would test
    // something else.
    ASSERT_EQ(static_cast<unsigned char>(raw[4]) & 0x20, 0) << "single-segment frame: no window descriptor";
    std::string error;
    ASSERT_TRUE(decode(raw, chunks.refs, error)) << error;  // as made, it decodes
    // The descriptor keeps its exponent above three mantissa bits, hence the shift by 3.
    raw[5] = static_cast<char>(20 << 3);                    // 2^(10 + 20) bytes
    EXPECT_FALSE(decode(raw, chunks.refs, error));
    EXPECT_EQ(error, "quadro de pacote invalido: janela acima do limite");
    // 24 - 10 = 14 gives a window of 2^24 bytes. The decoder refuses only what is larger, so this
    // passes, and it also shows that the same decoder still works after a refusal.
    raw[5] = static_cast<char>((maxPackWindowLog - 10) << 3);  // exactly the bound
    EXPECT_TRUE(decode(raw, chunks.refs, error)) << error;
}

TEST_F(HostileFrame, GarbageNeverCrashes) {
    // Random blocks behind a valid header: the block decoder must reject them by itself.
    const std::string header = frame.substr(0, 6);
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        // Lengths run from 10 to 1403 bytes, and the fixed seeds make a failure repeatable. The
        // result is not tested here, because the fixture's decode checks the output either way.
        const std::string bytes = header + testing::packChunkBytes(10 + seed * 7, seed);
        std::string error;
        decode(bytes, chunks.refs, error);
    }
}

// What a writer run produced, as a reader of the tree gets it.
struct WrittenPacks {
    std::map<std::string, std::string> bytes;  // by digest
    std::vector<PackFile> handed;              // in the order the sink got them
    PackIndex index;
};

WrittenPacks writePacks(const PackChunks& chunks, PackWriterSettings settings) {
    WrittenPacks out;
    // The sink copies the bytes because the result outlives the writer. `out` is declared before
    // the writer, so the reference the sink holds stays valid for the writer's whole life.
    PackWriter writer(settings, [&](const PackFile& pack, std::string_view bytes, std::string&) {
        out.bytes[pack.digest] = std::string(bytes);
        out.handed.push_back(pack);
        return true;
    });
    std::string error;
    for (std::size_t i = 0; i < chunks.refs.size(); ++i) {
        EXPECT_TRUE(writer.add(chunks.refs[i], chunks.bytes[i], error)) << error;
    }
    // What is still open is encoded and handed over here, so the sink can run during this call as
    // well as during add.
    EXPECT_TRUE(writer.finish(out.index, error)) << error;
    return out;
}

// Every frame decodes from its byte range alone into the chunks its positions name.
void expectReadable(const PackChunks& chunks, const WrittenPacks& written) {
    std::string text, error;
    // An ASSERT in this helper returns from the helper only; the calling test goes on with its own
    // checks.
    ASSERT_TRUE(formatPackIndexChecked(written.index, chunks.refs, text, error)) << error;
    EXPECT_EQ(written.handed, written.index.packs);
    PackFrameDecoder decoder;
    for (const PackFile& pack : written.index.packs) {
        // at() throws if the index names a pack that the sink was never given.
        const std::string& bytes = written.bytes.at(pack.digest);
        EXPECT_EQ(sha256Hex(bytes), pack.digest);
        EXPECT_EQ(bytes.size(), pack.size);
        for (const PackFrame& frame : pack.frames) {
            std::string plain;
            // `first` counts chunks over the whole release, while `offset` counts bytes within
            // this pack, so the refs are cut from the full list and the bytes from the pack.
            const std::span<const ChunkRef> refs =
                std::span<const ChunkRef>(chunks.refs).subspan(frame.first, frame.count);
            ASSERT_TRUE(decoder.decode(std::string_view(bytes).substr(frame.offset, frame.length), refs, plain, error))
                << error;
            EXPECT_EQ(plain, chunks.plain(frame.first, frame.count));
        }
    }
}

// A frame's `length` is its encoded size, so the plain size has to be added up from the refs.
std::uint64_t plainOf(const PackChunks& chunks, const PackFrame& frame) {
    std::uint64_t total = 0;
    for (std::uint64_t i = frame.first; i < frame.first + frame.count; ++i) total += chunks.refs[i].size;
    return total;
}

TEST(PackWriter, CutsFramesAndPacksAtTheFirstBoundaryPastTheirTargets) {
    std::vector<std::size_t> sizes;
    // Sizes from 1000 to 150999 in an uneven order: 1000, 8919, 16838 and so on. A frame therefore
    // ends below 551000 bytes, far under the 16 MiB bound, and only the targets decide the cuts.
    for (std::size_t i = 0; i < 60; ++i) sizes.push_back(1000 + (i * 7919) % 150000);
    const PackChunks chunks = packChunks(sizes, 3);
    PackWriterSettings settings;
    settings.framePlainTarget = 400000;
    settings.packTarget = 600000;
    settings.frame = fast();
    const WrittenPacks written = writePacks(chunks, settings);
    expectReadable(chunks, written);

    const std::vector<PackFile>& packs = written.index.packs;
    ASSERT_GE(packs.size(), 2u);
    std::vector<PackFrame> frames;
    for (std::size_t p = 0; p < packs.size(); ++p) {
        frames.insert(frames.end(), packs[p].frames.begin(), packs[p].frames.end());
        // The last pack is closed by finish with whatever is left, so it may be smaller than the
        // target.
        if (p + 1 == packs.size()) continue;
        // Closed by the frame that took it to the target, not earlier.
        EXPECT_GE(packs[p].size, settings.packTarget);
        EXPECT_LT(packs[p].size - packs[p].frames.back().length, settings.packTarget);
    }
    ASSERT_GE(frames.size(), 4u);
    // The last frame is left out for the same reason. For the others, a frame at 390000 bytes that
    // takes a chunk of 60000 is cut at 450000: it has reached 400000, and without its last chunk
    // it had not.
    for (std::size_t f = 0; f + 1 < frames.size(); ++f) {
        const std::uint64_t plain = plainOf(chunks, frames[f]);
        const std::uint64_t last = chunks.refs[frames[f].first + frames[f].count - 1].size;
        EXPECT_GE(plain, settings.framePlainTarget) << f;
        EXPECT_LT(plain - last, settings.framePlainTarget) << f;
    }

    // Frames encoded on several threads make the same bytes.
    settings.threads = 3;
    const WrittenPacks parallel = writePacks(chunks, settings);
    EXPECT_EQ(parallel.index, written.index);
    EXPECT_EQ(parallel.bytes, written.bytes);
}

TEST(PackWriter, KeepsFramesWithinTheBoundAndLargeChunksAlone) {
    const std::size_t mib = 1 << 20;
    const PackChunks chunks = packChunks({10 * mib, 7 * mib, 17 * mib, 1000}, 4);
    PackWriterSettings settings;
    // With the target at the bound, the 10 MiB frame is still open when the next chunk arrives, so
    // it is the check against the bound that must cut it.
    settings.framePlainTarget = maxPackFramePlainSize;
    settings.frame = fast();
    const WrittenPacks written = writePacks(chunks, settings);
    expectReadable(chunks, written);
    // About 34 MiB in all, well below the default pack target of 256 MiB.
    ASSERT_EQ(written.index.packs.size(), 1u);
    std::vector<std::uint64_t> counts;
    for (const PackFrame& frame : written.index.packs[0].frames) counts.push_back(frame.count);
    // 10 + 7 MiB would pass 16 MiB; the 17 MiB chunk is above it on its own.
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 1, 1, 1}));
}

// With no chunks, finish succeeds and the sink is not called, so no empty pack appears.
TEST(PackWriter, NothingToPack) {
    const WrittenPacks written = writePacks(PackChunks{}, PackWriterSettings{});
    EXPECT_TRUE(written.index.packs.empty());
    EXPECT_TRUE(written.handed.empty());
}

TEST(PackWriter, RefusesWhatTheLauncherWouldRefuse) {
    const PackChunks chunks = packChunks({1000, 2000});
    auto sink = [](const PackFile&, std::string_view, std::string&) { return true; };
    std::string error;
    {
        PackWriter writer(PackWriterSettings{}, sink);
        EXPECT_FALSE(writer.add(chunks.refs[0], chunks.bytes[1], error));         // other bytes, other size
        EXPECT_FALSE(writer.add(chunks.refs[0], std::string(1000, 'x'), error));  // other bytes, same size
        EXPECT_EQ(error, "chunk " + chunks.refs[0].digest + " has other bytes");
        // The digest is the right one for no bytes, so comparing digests would let this through.
        // The decoder refuses a chunk of size 0, so the writer has to as well.
        EXPECT_FALSE(writer.add(ChunkRef{sha256Hex(""), 0}, "", error));
    }
    struct Case {
        const char* name;
        PackWriterSettings settings;
    };
    // Each one leaves the defaults in a single setting, just outside its range.
    PackWriterSettings noFrame, bigFrame, bigPack, wideWindow;
    noFrame.framePlainTarget = 0;
    bigFrame.framePlainTarget = maxPackFramePlainSize + 1;
    bigPack.packTarget = maxPackTarget + 1;
    wideWindow.frame.windowLog = maxPackWindowLog + 1;
    for (const Case& c : std::vector<Case>{{"frame target 0", noFrame},
                                           {"frame target above the bound", bigFrame},
                                           {"pack target above the bound", bigPack},
                                           {"window above the bound", wideWindow}}) {
        SCOPED_TRACE(c.name);
        // A constructor has no error string to fill, so bad settings show up in the calls after
        // it. finish must fail too, or the run would look like an empty one, which succeeds.
        PackWriter writer(c.settings, sink);
        EXPECT_FALSE(writer.add(chunks.refs[0], chunks.bytes[0], error));
        PackIndex index;
        EXPECT_FALSE(writer.finish(index, error));
        EXPECT_FALSE(error.empty());
    }
    {
        PackWriter writer(PackWriterSettings{}, sink);
        PackIndex index;
        // An empty run is a valid finish; after it the writer refuses both more chunks and a
        // second finish.
        ASSERT_TRUE(writer.finish(index, error)) << error;
        EXPECT_FALSE(writer.add(chunks.refs[0], chunks.bytes[0], error));
        EXPECT_FALSE(writer.finish(index, error));
    }
    {
        // A sink that cannot store the pack stops the writer with its message.
        PackWriter writer(PackWriterSettings{}, [](const PackFile&, std::string_view, std::string& message) {
            message = "disk full";
            return false;
        });
        // 1000 bytes are far below the 4 MiB frame target, so add only stores them and the sink is
        // first called by finish.
        ASSERT_TRUE(writer.add(chunks.refs[0], chunks.bytes[0], error)) << error;
        PackIndex index;
        EXPECT_FALSE(writer.finish(index, error));
        EXPECT_EQ(error, "disk full");
    }
}

}  // namespace
}  // namespace orv
