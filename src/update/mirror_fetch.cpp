/*
 * Failover across the mirrors of one release tree, with one connection slot per mirror. The public
 * fetches wrap their request and its check in a callable, which tryMirrors runs mirror by mirror
 * in a single pass. current_ carries a success over to the next call, so a mirror that failed is
 * not asked first again once another has delivered.
 */
#include "update/mirror_fetch.h"

#include "update/chunk_store.h"

namespace orv {

MirrorFetcher::MirrorFetcher(const MirrorSet& mirrors)
    : mirrors_(mirrors), current_(mirrors.preferred), connections_(mirrors.urls.size()) {}

MirrorFetcher::MirrorFetcher(const MirrorSet& mirrors, std::unique_ptr<HttpConnection> preferredConnection)
    : MirrorFetcher(mirrors) {
    // The delegated constructor has already sized connections_ to one slot per URL, so preferred
    // must be a valid index into urls.
    connections_[current_] = std::move(preferredConnection);
}

HttpConnection& MirrorFetcher::connection(std::size_t index) {
    if (!connections_[index]) {
        connections_[index] = std::make_unique<HttpConnection>(mirrors_.urls[index], mirrors_.timings);
        connections_[index]->setRateLimiter(mirrors_.limiter);
    }
    return *connections_[index];
}

bool MirrorFetcher::tryMirrors(const std::function<bool(HttpConnection&, std::string&)>& attempt, std::string& error) {
    if (attempt(connection(current_), error)) return true;
    // Later mirrors write their reasons here, so `error` keeps what the current mirror said, even
    // when another one then delivers: callers go by the result.
    std::string other;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (i == current_) continue;
        if (attempt(connection(i), other)) {
            current_ = i;
            return true;
        }
    }
    return false;
}

bool MirrorFetcher::obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool, std::string& error) {
    return tryMirrors(
        [&](HttpConnection& connection, std::string& reason) {
            return fetchChunk(connection, chunk, buffers.plain, buffers.compressed, reason);
        },
        error);
}

bool MirrorFetcher::fetchDocument(const std::string& path, std::uint64_t limit, const std::string& transportPrefix,
                                  const Acceptor& accept, std::string& body, std::string& error) {
    return tryMirrors(
        [&](HttpConnection& connection, std::string& reason) {
            if (!connection.fetch(path, body, limit, reason)) {
                reason = transportPrefix + reason;
                return false;
            }
            return accept(body, reason);
        },
        error);
}

bool MirrorFetcher::fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                                std::string& error) {
    return fetchDocument(path, limit, "", accept, body, error);
}

}  // namespace orv
