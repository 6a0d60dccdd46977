// Chunk objects from a list of mirrors of one release tree. The mirror in use is asked
// first; when its answer fails (no connection, a refusal, a corrupt object) the same
// object is asked of the other mirrors in list order, and the one that delivered it is
// asked first from then on. Every object is still checked against its digest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/base_url.h"
#include "net/http_connection.h"
#include "update/manifest.h"

namespace orv {

class RateLimiter;

class MirrorFetcher {
public:
    // `mirrors` must outlive the fetcher; `first` is the one asked first.
    MirrorFetcher(const std::vector<BaseUrl>& mirrors, std::size_t first, HttpTimings timings,
                  RateLimiter* limiter);
    // The same, asking mirrors[first] over the caller's connection (kept alive by it).
    MirrorFetcher(const std::vector<BaseUrl>& mirrors, std::size_t first, HttpTimings timings,
                  RateLimiter* limiter, HttpConnection& firstConnection);

    // fetchChunk (chunk store) on the mirrors in turn. On failure the error is the one
    // the first mirror asked gave.
    bool fetchChunk(const ChunkRef& chunk, std::string& plain, std::string& compressed, std::string& error);

    std::size_t current() const { return current_; }

private:
    HttpConnection& connection(std::size_t index);

    const std::vector<BaseUrl>& mirrors_;
    std::size_t current_;
    HttpTimings timings_;
    RateLimiter* limiter_;
    std::vector<HttpConnection*> connections_;  // made on first use, kept alive
    std::vector<std::unique_ptr<HttpConnection>> owned_;
};

}  // namespace orv
