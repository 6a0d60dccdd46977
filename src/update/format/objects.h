// Chunk objects of the release tree: where they are and what their bytes are (one zlib
// stream of the chunk's plain bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/format/manifest.h"

namespace orv {

// Largest compressed body accepted for a chunk of this plain size (zlib's worst case
// plus room for its framing).
std::uint64_t compressedSizeLimit(std::uint64_t plainSize);

// "objects/" + first two digest characters + "/" + digest, relative to the base URL.
std::string chunkObjectPath(const ChunkRef& chunk);

// One zlib stream that must inflate to exactly the expected size, with nothing after it.
bool inflateExact(std::string_view compressed, std::uint64_t expectedSize, std::string& content);

}  // namespace orv
