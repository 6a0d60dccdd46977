// The releases the pack targets read their inputs against, shared with the seed writer so
// that seeds made by our pack writer fit them. Byte 0 of an input picks one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"
#include "update/format/manifest.h"
#include "update/format/pack_index.h"

namespace orv::fuzzing {

struct PackFuzzRelease {
    std::vector<ChunkRef> distinct;
    std::vector<std::string> bytes;  // of each chunk; empty where only the size matters
};

inline constexpr std::size_t packFuzzReleaseCount = 4;

// 0: four small chunks with bytes (the frame target decodes them); 1: six chunks of about
// 1 MiB; 2: chunks at the frame bound and one largest chunk alone; 3: no chunk at all.
inline const PackFuzzRelease& packFuzzRelease(std::size_t pick) {
    static const std::vector<PackFuzzRelease> releases = [] {
        std::vector<PackFuzzRelease> all(packFuzzReleaseCount);
        const std::size_t sizes[] = {1000, 3000, 500, 1};
        for (std::size_t i = 0; i < 4; ++i) {
            std::string bytes(sizes[i], '\0');
            for (std::size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = static_cast<char>(b % 7 == 0 ? (b * 131 + i) & 0xff : "orv pack "[(b + i) % 9]);
            all[0].distinct.push_back(ChunkRef{sha256Hex(bytes), bytes.size()});
            all[0].bytes.push_back(std::move(bytes));
        }
        for (int i = 0; i < 6; ++i)
            all[1].distinct.push_back(ChunkRef{sha256Hex("c" + std::to_string(i)), 1000000u + i});
        all[2].distinct = {ChunkRef{sha256Hex("a"), maxPackFramePlainSize / 2},
                           ChunkRef{sha256Hex("b"), maxPackFramePlainSize / 2},
                           ChunkRef{sha256Hex("big"), maxChunkSize}, ChunkRef{sha256Hex("tail"), 7}};
        return all;
    }();
    return releases[pick % packFuzzReleaseCount];
}

}  // namespace orv::fuzzing
