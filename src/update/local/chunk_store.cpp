/*
 * Turns a chunk's digest into its server and staging paths, and a compressed body from either
 * place into plain bytes. Download and staged load share one size limit and inflateExact, then
 * compare the SHA-256 unless a staged load opts out.
 */
#include "update/local/chunk_store.h"

#include "base/digest.h"
#include "update/local/private_files.h"
#include "update/local/staging_layout.h"

namespace orv {

// The division rounds down: 65536 plain bytes allow 65536 + 128 + 4096 = 69760, and an empty chunk
// still allows 4096.
std::uint64_t compressedSizeLimit(std::uint64_t plainSize) { return plainSize + plainSize / 512 + 4096; }

std::string chunkObjectPath(const ChunkRef& chunk) { return "objects/" + chunk.digest.substr(0, 2) + "/" + chunk.digest; }

std::string stagedChunkPath(const ChunkRef& chunk) { return stagedObjectPath(chunk.digest); }

std::string stagedDeltaName(const std::string& deltaDigest) { return deltaDigest + ".delta"; }

std::string stagedDeltaPath(const std::string& deltaDigest) { return stagedObjectPath(stagedDeltaName(deltaDigest)); }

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

bool loadStagedChunk(const ChunkRef& chunk, std::string& plain) {
    std::string compressed;
    return loadStagedChunk(chunk, plain, compressed, true);
}

// On false, plain may already hold rejected bytes, since inflating fills it before the digest is
// compared; use it only after true.
bool loadStagedChunk(const ChunkRef& chunk, std::string& plain, std::string& compressed, bool checkDigest) {
    if (!readFileLimited(stagedChunkPath(chunk), compressed, compressedSizeLimit(chunk.size))) return false;
    if (!inflateExact(compressed, chunk.size, plain)) return false;
    return !checkDigest || sha256Hex(plain) == chunk.digest;
}

}  // namespace orv
