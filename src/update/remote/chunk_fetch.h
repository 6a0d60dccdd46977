// One chunk object from one connection to the tree.
#pragma once

#include <string>

#include "net/http_connection.h"
#include "update/format/manifest.h"

namespace orv {

// Downloads, inflates and verifies one chunk over the caller's kept-alive connection.
// The compressed body comes back too, for staging. On failure the error holds the
// transport's message or the corrupt-chunk message.
bool fetchChunk(HttpConnection& connection, const ChunkRef& chunk, std::string& plain, std::string& compressed,
                std::string& error);

}  // namespace orv
