// Objects from a list of mirrors of one release tree. Each object is asked of the preferred
// mirror first (the one whose pointer was accepted), then of the others; a mirror that
// failed is asked after the others for a while and then first again, and one that lacks an
// object (404) is asked after the others from then on and never again for that object. A
// failure that may pass (no connection, a stall, 429, 5xx) is asked again after a back-off
// within the object's budget of time (retry_policy.h). Every object is still checked (a
// chunk against its digest).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/base_url.h"
#include "net/http_connection.h"
#include "update/source/chunk_source.h"
#include "update/format/latest.h"
#include "update/source/progress.h"
#include "update/format/manifest.h"
#include "update/source/retry_policy.h"

namespace orv {

class RateLimiter;

// The release tree as a run reaches it: its mirrors, the one whose pointer was accepted,
// the transport's waits and the run's shared rate limit (nullptr: none), the retry policy,
// and the job's progress (its cancel flag ends the waits; its retry fields show them).
struct MirrorSet {
    std::vector<BaseUrl> urls;
    std::size_t preferred = 0;
    HttpTimings timings;
    RateLimiter* limiter = nullptr;
    RetrySettings retry;
    Progress* progress = nullptr;
    // The clock an HTTP-date Retry-After is read against (Unix seconds).
    std::int64_t (*wallClock)() = &systemUnixSeconds;
};

class MirrorFetcher final : public ChunkSource {
public:
    // `mirrors` must outlive the fetcher; mirrors.preferred is the one asked first.
    explicit MirrorFetcher(const MirrorSet& mirrors);
    // The same, asking the preferred mirror over a connection already open to it.
    MirrorFetcher(const MirrorSet& mirrors, std::unique_ptr<HttpConnection> preferredConnection);

    // A chunk object (as fetchChunk of the chunk store gives it) from the mirrors, waiting
    // and asking again within the budget. On failure the error is the object's last one.
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string& error) override;
    // One round over the mirrors, without waiting.
    Attempt attempt(const ChunkRef& chunk, ChunkBuffers& buffers, ObjectRetry& retry, std::string& error) override;

    // A document at a path of the tree, at most `limit` bytes, that `accept` takes (it may
    // refuse a body, which then is asked of the next mirror, and it sets the error). A
    // transport failure reads `transportPrefix` + the transport's message. Waits and asks
    // again like obtain.
    bool fetchDocument(const std::string& path, std::uint64_t limit, const std::string& transportPrefix,
                       const Acceptor& accept, std::string& body, std::string& error);
    // The same, telling a document that no mirror has (Missing) from other failures.
    Attempt fetchDocumentOutcome(const std::string& path, std::uint64_t limit, const std::string& transportPrefix,
                                 const Acceptor& accept, std::string& body, std::string& error);

    // A delta object, failed over and asked again like a chunk object.
    bool fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                     std::string& error) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Health {
        Clock::time_point restUntil{};
        int failures = 0;
        bool behind = false;  // lacked an object of the release
    };

    HttpConnection& connection(std::size_t index);
    // The mirror order, written once: one try of each mirror that has not refused the
    // object, the preferred first, resting and lagging mirrors after the others.
    Attempt round(const std::string& path, std::uint64_t limit, const std::string& transportPrefix,
                  const Acceptor& accept, std::string& body, ObjectRetry& retry, std::string& error);
    std::vector<std::size_t> order(const ObjectRetry& retry, Clock::time_point now) const;
    // Sleeps until retry.notBefore; false when the job was cancelled meanwhile.
    bool waitFor(const ObjectRetry& retry) const;
    Attempt patiently(const std::function<Attempt(ObjectRetry&)>& once);

    const MirrorSet& mirrors_;
    std::vector<std::unique_ptr<HttpConnection>> connections_;  // made on first use, kept alive
    std::vector<Health> health_;
};

// Shows a wait in the job's progress: until when, for which status, from which mirror.
void announceRetry(Progress* progress, std::chrono::steady_clock::time_point until, std::int32_t status,
                   std::size_t mirror);

}  // namespace orv
