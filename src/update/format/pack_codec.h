// Pack frames: the plain bytes of consecutive distinct chunks as one zstd frame, which
// decodes without any other frame of its pack. The encoder and the pack writer are the
// publisher's and sit in objects of their own (pack_encoder.cpp, pack_writer.cpp), so the
// launcher links only libzstd's decoder.
//
// A frame is decoded in one shot into a buffer of exactly its chunks' plain size: the
// decoder allocates no window of its own, and the frame is refused before anything is
// allocated unless its header names exactly that size, a window within the bound, and no
// dictionary. Every chunk that comes out is checked against its digest here, so a caller
// gets either the manifest's bytes or an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/manifest.h"
#include "update/format/pack_index.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace orv {

// The window never passes 16 MiB (the largest frame of several chunks): a streaming
// decode later holds at most that, and the 32-bit launcher's decoder needs no raised
// memory limit. A frame of one larger chunk is encoded with this window too.
inline constexpr unsigned maxPackWindowLog = 24;

// Chosen from bench/README.md ("Release packs"): 4 MiB frames at level 19 come within 2
// to 14 % of the whole release as one zstd -19 stream and take 7 to 27 % off the zlib
// objects; 8 MiB frames save only 1 to 5 % more, for twice the decode memory and twice
// the bytes fetched for one chunk.
inline constexpr std::uint64_t defaultPackFramePlainTarget = 4ull << 20;
inline constexpr std::uint64_t defaultPackTarget = 256ull << 20;
inline constexpr int defaultPackLevel = 19;

// The longest frame accepted for this many plain bytes: zstd's worst case (the macro's
// value, so the decoder links none of the compressor).
std::uint64_t packFrameLengthLimit(std::uint64_t plainSize);

// The window (as a power of two) that covers a frame of this plain size, capped at the
// bound; 10 (zstd's smallest) for tiny frames.
unsigned packWindowLog(std::uint64_t plainSize);

struct PackFrameSettings {
    int level = defaultPackLevel;
    bool longDistance = true;  // long-distance matching: repeats far apart inside the frame
    unsigned windowLog = 0;    // 0: packWindowLog of the frame; at most maxPackWindowLog
};

class PackFrameEncoder {
public:
    explicit PackFrameEncoder(PackFrameSettings settings = {});
    ~PackFrameEncoder();
    PackFrameEncoder(const PackFrameEncoder&) = delete;
    PackFrameEncoder& operator=(const PackFrameEncoder&) = delete;

    // One frame of `plain` (the chunks' bytes back to back). One encoder per thread; it
    // keeps its context (tens of MiB at level 19) between frames.
    bool encode(std::string_view plain, std::string& frame, std::string& error);

private:
    struct Free {
        void operator()(ZSTD_CCtx_s* context) const;
    };
    std::unique_ptr<ZSTD_CCtx_s, Free> context_;
    PackFrameSettings settings_;
};

// One decoder per thread; its context (about 100 KiB) is kept between frames.
class PackFrameDecoder {
public:
    PackFrameDecoder();
    ~PackFrameDecoder();
    PackFrameDecoder(const PackFrameDecoder&) = delete;
    PackFrameDecoder& operator=(const PackFrameDecoder&) = delete;

    // `frame` is exactly one frame; `chunks` what the index says it holds, in order.
    // `plain` receives their bytes back to back, every chunk checked against its digest.
    // False with one message for a damaged, truncated, oversized or foreign frame or a
    // chunk whose bytes differ; `plain` then holds nothing.
    bool decode(std::string_view frame, std::span<const ChunkRef> chunks, std::string& plain, std::string& error);

private:
    struct Free {
        void operator()(ZSTD_DCtx_s* context) const;
    };
    std::unique_ptr<ZSTD_DCtx_s, Free> context_;
};

// One-off forms of the two (a context each call).
bool encodePackFrame(std::string_view plain, const PackFrameSettings& settings, std::string& frame, std::string& error);
bool decodePackFrame(std::string_view frame, std::span<const ChunkRef> chunks, std::string& plain, std::string& error);

struct PackWriterSettings {
    // A frame is cut at the first chunk boundary once it holds this many plain bytes
    // (1 to maxPackFramePlainSize); it is cut earlier where the next chunk would take it
    // over maxPackFramePlainSize.
    std::uint64_t framePlainTarget = defaultPackFramePlainTarget;
    // A pack is closed after the frame that takes it to this size (1 to 512 MiB, so a
    // pack with its last frame stays within maxPackSize).
    std::uint64_t packTarget = defaultPackTarget;
    PackFrameSettings frame;
    // Frames encoded at once, each on its own thread with its own context; the output is
    // the same for any count.
    unsigned threads = 1;
};

inline constexpr std::uint64_t maxPackTarget = 512ull << 20;

// Gets each pack when it is complete: its record (digest, size, frames) and its bytes.
using PackSink = std::function<bool(const PackFile& pack, std::string_view bytes, std::string& error)>;

// Takes the distinct chunks in order and cuts them into frames and packs. Every chunk's
// bytes are checked against its digest on the way in, so the publisher never packs what
// the launcher would refuse.
class PackWriter {
public:
    PackWriter(PackWriterSettings settings, PackSink sink);
    ~PackWriter();
    PackWriter(const PackWriter&) = delete;
    PackWriter& operator=(const PackWriter&) = delete;

    // The next distinct chunk and its plain bytes.
    bool add(const ChunkRef& chunk, std::string_view bytes, std::string& error);
    // Encodes and hands over what is left, and gives the index record (digest unset).
    // The writer takes nothing after it.
    bool finish(PackIndex& index, std::string& error);

private:
    struct Pending {
        std::string plain;
        std::uint64_t first = 0, count = 0;
    };
    bool cutFrame(std::string& error);
    bool encodePending(std::string& error);
    bool closePack(std::string& error);

    PackWriterSettings settings_;
    PackSink sink_;
    std::string settingsError_;
    std::vector<std::unique_ptr<PackFrameEncoder>> encoders_;
    std::vector<Pending> pending_;  // cut, not yet encoded: at most `threads`
    Pending open_;                  // the frame being filled
    std::uint64_t position_ = 0;    // chunks taken so far
    PackFile pack_;                 // the open pack
    std::string packBytes_;
    PackIndex index_;
    bool finished_ = false;
};

}  // namespace orv
