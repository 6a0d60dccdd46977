#include "update/mirror_fetch.h"

#include "update/chunk_store.h"

namespace orv {

MirrorFetcher::MirrorFetcher(const std::vector<BaseUrl>& mirrors, std::size_t first, HttpTimings timings,
                             RateLimiter* limiter)
    : mirrors_(mirrors), current_(first), timings_(timings), limiter_(limiter), connections_(mirrors.size()) {}

MirrorFetcher::MirrorFetcher(const std::vector<BaseUrl>& mirrors, std::size_t first, HttpTimings timings,
                             RateLimiter* limiter, HttpConnection& firstConnection)
    : MirrorFetcher(mirrors, first, timings, limiter) {
    connections_[first] = &firstConnection;
}

HttpConnection& MirrorFetcher::connection(std::size_t index) {
    if (!connections_[index]) {
        owned_.push_back(std::make_unique<HttpConnection>(mirrors_[index], timings_));
        owned_.back()->setRateLimiter(limiter_);
        connections_[index] = owned_.back().get();
    }
    return *connections_[index];
}

bool MirrorFetcher::fetchChunk(const ChunkRef& chunk, std::string& plain, std::string& compressed,
                               std::string& error) {
    if (orv::fetchChunk(connection(current_), chunk, plain, compressed, error)) return true;
    std::string other;
    for (std::size_t i = 0; i < mirrors_.size(); ++i) {
        if (i == current_) continue;
        if (orv::fetchChunk(connection(i), chunk, plain, compressed, other)) {
            current_ = i;
            return true;
        }
    }
    return false;
}

}  // namespace orv
