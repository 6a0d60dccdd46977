// One chunk object from one connection to the tree.
#pragma once

#include <string>

#include "net/http_connection.h"
#include "update/format/manifest.h"

namespace orv {

// Whether a chunk object as received is the chunk: it inflates to exactly its size and has
// its digest. On failure the error is the corrupt-chunk message.
bool checkChunk(const ChunkRef& chunk, const std::string& compressed, std::string& plain, std::string& error);

// Downloads, inflates and verifies one chunk over the caller's kept-alive connection.
// The compressed body comes back too, for staging. On failure the error holds the
// transport's message or the corrupt-chunk message.
bool fetchChunk(HttpConnection& connection, const ChunkRef& chunk, std::string& plain, std::string& compressed,
                std::string& error);

}  // namespace orv
