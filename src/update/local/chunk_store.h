// Chunk objects: where the server keeps them, where a run stages them, and the two ways
// to obtain a chunk's verified plain bytes.
#pragma once

#include <cstdint>
#include <string>

#include "net/http_connection.h"
#include "update/format/manifest.h"

namespace orv {

// Largest compressed body accepted for a chunk of this plain size (zlib's worst case
// plus room for its framing).
std::uint64_t compressedSizeLimit(std::uint64_t plainSize);

// "objects/" + first two digest characters + "/" + digest, relative to the base URL.
std::string chunkObjectPath(const ChunkRef& chunk);

// "launcher-data/tmp/" + first two digest characters + "/" + digest (staging_layout.h):
// the compressed body exactly as received.
std::string stagedChunkPath(const ChunkRef& chunk);
// "launcher-data/tmp/" + first two digest characters + "/" + digest + ".delta": a delta
// object exactly as received, beside the staged chunks; its name in its subfolder is
// stagedDeltaName.
std::string stagedDeltaName(const std::string& deltaDigest);
std::string stagedDeltaPath(const std::string& deltaDigest);

// Downloads, inflates and verifies one chunk over the caller's kept-alive connection.
// The compressed body comes back too, for staging. On failure the error holds the
// transport's message or the corrupt-chunk message.
bool fetchChunk(HttpConnection& connection, const ChunkRef& chunk, std::string& plain, std::string& compressed,
                std::string& error);

// True when the staged copy exists and yields exactly the chunk. No message: the
// caller downloads the chunk instead.
bool loadStagedChunk(const ChunkRef& chunk, std::string& plain);
// The same into the caller's buffer for the compressed body. With checkDigest false
// only the length and the stream's own check (Adler-32) are tested: for a build whose
// whole-file digest covers these bytes and which falls back to checked sources when that
// digest differs.
bool loadStagedChunk(const ChunkRef& chunk, std::string& plain, std::string& compressed, bool checkDigest);

}  // namespace orv
