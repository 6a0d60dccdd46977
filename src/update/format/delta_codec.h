// Binary deltas: the new bytes of a chunk run as one zstd frame whose matches reach
// back into base bytes the player already has (the base is the frame's prefix
// dictionary). The encoder is for the publisher and sits in its own object file, so the
// launcher links only libzstd's decoder.
//
// A delta is decoded in one shot into a buffer of exactly the expected size, with the
// base held in memory beside it: the decoder allocates no window of its own, and the
// frame is refused unless its header names exactly that size and a window no larger
// than base plus target. What comes out is not trusted here: the caller checks it
// against the chunk digests of the signed manifest and falls back to the full objects
// on any failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace orv {

// Base plus target of one delta may not pass 2^27 bytes (128 MiB): the window that
// covers both then fits the 32-bit launcher's address space beside everything else, and
// every decoder accepts it without asking for a larger memory limit.
inline constexpr unsigned maxDeltaWindowLog = 27;
inline constexpr std::uint64_t maxDeltaSpan = std::uint64_t{1} << maxDeltaWindowLog;

// zstd's strongest regular level: deltas are made once and downloaded many times.
inline constexpr int defaultDeltaLevel = 19;

// True when base plus target fit one delta's window.
constexpr bool deltaFits(std::uint64_t baseSize, std::uint64_t targetSize) {
    return baseSize <= maxDeltaSpan && targetSize <= maxDeltaSpan - baseSize;
}

// The window (as a power of two) that covers base and target: what the encoder asks for
// and the most the decoder accepts. 10 (zstd's smallest) for tiny inputs; meaningful
// only where deltaFits holds.
unsigned deltaWindowLog(std::uint64_t baseSize, std::uint64_t targetSize);

class DeltaEncoder {
public:
    explicit DeltaEncoder(int level = defaultDeltaLevel);
    ~DeltaEncoder();
    DeltaEncoder(const DeltaEncoder&) = delete;
    DeltaEncoder& operator=(const DeltaEncoder&) = delete;

    // The delta that rebuilds `target` from `base`. One encoder per thread; it keeps
    // its context (hundreds of MiB at high levels for large windows) between calls.
    bool encode(std::string_view base, std::string_view target, std::string& delta, std::string& error);

private:
    struct Free {
        void operator()(ZSTD_CCtx_s* context) const;
    };
    std::unique_ptr<ZSTD_CCtx_s, Free> context_;
    int level_;
};

// One decoder per thread; its context (about 100 KiB) is kept between calls, and no
// decode allocates anything but the target.
class DeltaDecoder {
public:
    DeltaDecoder();
    ~DeltaDecoder();
    DeltaDecoder(const DeltaDecoder&) = delete;
    DeltaDecoder& operator=(const DeltaDecoder&) = delete;

    // Rebuilds exactly `targetSize` bytes into `target`. False with one message for a
    // damaged, truncated, oversized or foreign frame, a base and target beyond the
    // window bound, or a frame that does not decode against this base (its checksum
    // tells most wrong bases); `target` then holds nothing usable.
    bool decode(std::string_view delta, std::string_view base, std::uint64_t targetSize, std::string& target,
                std::string& error);

private:
    struct Free {
        void operator()(ZSTD_DCtx_s* context) const;
    };
    std::unique_ptr<ZSTD_DCtx_s, Free> context_;
};

}  // namespace orv
