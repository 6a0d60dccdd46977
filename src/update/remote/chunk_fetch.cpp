/*
 * Turns a chunk object from the wire into verified plain bytes: the download is capped by a limit
 * derived from the chunk's size, and its body must then pass checkChunk.
 */
#include "update/remote/chunk_fetch.h"

#include "base/digest.h"
#include "update/format/objects.h"

namespace orv {

bool checkChunk(const ChunkRef& chunk, const std::string& compressed, std::string& plain, std::string& error) {
    // Inflating comes first, as it fills the buffer that is hashed. After a false, `plain` must
    // not be used.
    if (inflateExact(compressed, chunk.size, plain) && sha256Hex(plain) == chunk.digest) return true;
    error = "chunk corrompido recebido do servidor: " + chunk.digest.substr(0, 12);
    return false;
}

bool fetchChunk(HttpConnection& connection, const ChunkRef& chunk, std::string& plain, std::string& compressed,
                std::string& error) {
    if (!connection.fetch(chunkObjectPath(chunk), compressed, compressedSizeLimit(chunk.size), error)) return false;
    // A wrong object is not fetched again: retries are for the transport only.
    return checkChunk(chunk, compressed, plain, error);
}

}  // namespace orv
