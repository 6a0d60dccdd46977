#include "update/remote/chunk_fetch.h"

#include "base/digest.h"
#include "update/format/objects.h"

namespace orv {

bool fetchChunk(HttpConnection& connection, const ChunkRef& chunk, std::string& plain, std::string& compressed,
                std::string& error) {
    if (!connection.fetch(chunkObjectPath(chunk), compressed, compressedSizeLimit(chunk.size), error)) return false;
    // A wrong object is not fetched again: retries are for the transport only.
    if (!inflateExact(compressed, chunk.size, plain) || sha256Hex(plain) != chunk.digest) {
        error = "chunk corrompido recebido do servidor: " + chunk.digest.substr(0, 12);
        return false;
    }
    return true;
}

}  // namespace orv
