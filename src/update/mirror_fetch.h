// Objects from a list of mirrors of one release tree. The mirror in use is asked first;
// when its answer fails (no connection, a refusal, a corrupt object) the same object is
// asked of the other mirrors in list order, and the one that delivered it is asked first
// from then on. Every object is still checked (a chunk against its digest).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/base_url.h"
#include "net/http_connection.h"
#include "update/chunk_source.h"
#include "update/manifest.h"

namespace orv {

class RateLimiter;

// The release tree as a run reaches it: its mirrors, the one whose pointer was accepted,
// the transport's waits and the run's shared rate limit (nullptr: none).
struct MirrorSet {
    std::vector<BaseUrl> urls;
    std::size_t preferred = 0;
    HttpTimings timings;
    RateLimiter* limiter = nullptr;
};

class MirrorFetcher final : public ChunkSource {
public:
    // `mirrors` must outlive the fetcher; mirrors.preferred is the one asked first.
    explicit MirrorFetcher(const MirrorSet& mirrors);
    // The same, asking the preferred mirror over a connection already open to it.
    MirrorFetcher(const MirrorSet& mirrors, std::unique_ptr<HttpConnection> preferredConnection);

    // A chunk object (fetchChunk of the chunk store) from the mirrors in turn. On failure
    // the error is the one the first mirror asked gave.
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string& error) override;

    // A document at a path of the tree, at most `limit` bytes, that `accept` takes (it may
    // refuse a body, which then is asked of the next mirror, and it sets the error). A
    // transport failure reads `transportPrefix` + the transport's message.
    bool fetchDocument(const std::string& path, std::uint64_t limit, const std::string& transportPrefix,
                       const Acceptor& accept, std::string& body, std::string& error);

    // A delta object, failed over like a chunk object.
    bool fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                     std::string& error) override;

    std::size_t current() const { return current_; }

private:
    HttpConnection& connection(std::size_t index);
    // The mirror order, written once: `attempt` on the current mirror, then on the others.
    bool tryMirrors(const std::function<bool(HttpConnection&, std::string&)>& attempt, std::string& error);

    const MirrorSet& mirrors_;
    std::size_t current_;
    std::vector<std::unique_ptr<HttpConnection>> connections_;  // made on first use, kept alive
};

}  // namespace orv
