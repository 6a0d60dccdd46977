// Chunks with real bytes for the pack tests: their digests are the manifest's, so frames
// made of them pass the decoder's checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"
#include "update/format/manifest.h"

namespace orv::testing {

// Bytes that look like a program: some repeats, some noise, different for every seed.
inline std::string packChunkBytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // One byte in four is noise; the rest repeats the chunk's own pattern.
        bytes[i] = (i & 3) == 0 ? static_cast<char>(x >> 56) : static_cast<char>("orv kelvane "[(i + seed) % 12]);
    }
    return bytes;
}

struct PackChunks {
    std::vector<ChunkRef> refs;
    std::vector<std::string> bytes;

    void add(std::string content) {
        refs.push_back(ChunkRef{sha256Hex(content), content.size()});
        bytes.push_back(std::move(content));
    }
    // The plain bytes of chunks [first, first + count), back to back.
    std::string plain(std::size_t first, std::size_t count) const {
        std::string out;
        for (std::size_t i = first; i < first + count; ++i) out += bytes[i];
        return out;
    }
};

inline PackChunks packChunks(const std::vector<std::size_t>& sizes, std::uint64_t seed = 1) {
    PackChunks chunks;
    for (std::size_t i = 0; i < sizes.size(); ++i) chunks.add(packChunkBytes(sizes[i], seed * 1000 + i));
    return chunks;
}

}  // namespace orv::testing
