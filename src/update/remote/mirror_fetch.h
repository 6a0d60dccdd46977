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
#include <mutex>
#include <string>
#include <vector>

#include "net/base_url.h"
#include "net/http_connection.h"
#include "update/source/chunk_source.h"
#include "update/format/latest.h"
#include "update/source/progress.h"
#include "update/format/manifest.h"
#include "update/remote/pipelined_fetch.h"
#include "update/source/retry_policy.h"

namespace orv {

class RateLimiter;

// Mirrors found to mishandle pipelined requests (answers out of order, bodies mixed): they
// are asked one request at a time for the rest of the run. Shared by the run's fetchers.
class UnpipelinedMirrors {
public:
    void mark(std::size_t mirror) {
        std::lock_guard<std::mutex> guard(lock_);
        if (broken_.size() <= mirror) broken_.resize(mirror + 1, false);
        broken_[mirror] = true;
    }
    bool broken(std::size_t mirror) const {
        std::lock_guard<std::mutex> guard(lock_);
        return mirror < broken_.size() && broken_[mirror];
    }

private:
    mutable std::mutex lock_;
    std::vector<bool> broken_;
};

// Mirrors that answered a range with the whole object where that was not wanted: they
// are asked for no more ranges in the run. Shared by the run's fetchers.
using RangelessMirrors = UnpipelinedMirrors;

// A document of the tree: where, at most how large, what a transport failure reads as
// (the prefix before the transport's message), and what takes a body (it may refuse one,
// which then is asked of the next mirror, and it sets the error).
struct DocumentRequest {
    std::string path;
    std::uint64_t limit = 0;
    std::string transportPrefix;
    ChunkSource::Acceptor accept;
};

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
    std::shared_ptr<UnpipelinedMirrors> unpipelined = std::make_shared<UnpipelinedMirrors>();
    std::shared_ptr<RangelessMirrors> rangeless = std::make_shared<RangelessMirrors>();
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

    // A document of the tree, waiting and asking again like obtain.
    bool fetchDocument(const DocumentRequest& request, std::string& body, std::string& error);
    // The same, telling a document that no mirror has (Missing) from other failures.
    Attempt fetchDocumentOutcome(const DocumentRequest& request, std::string& body, std::string& error);

    // A session of pipelined chunk requests to the first mirror in good standing, over its
    // kept-alive connection, with about its measured bandwidth x round trip outstanding
    // (PipelinePace). A failure books the object's retry as a round would (the mirror
    // rests, the server's wait is honoured, a refusal is remembered) and hands it back to
    // be asked object by object; a mirror that breaks pipelining is marked for the run,
    // and its corrupt answers are asked again one at a time before it is blamed. False,
    // before anything is taken, when that mirror takes one request at a time.
    bool pipeline(const PipelineFeed& feed) override;

    // A range (of a pack) from the mirrors in the order a chunk object is asked, over
    // their kept-alive connections; a passing failure rests the mirror and honours the
    // server's wait, as for an object. Not while a pipelined session is open.
    Attempt fetchRange(RangeAsk& ask, ObjectRetry& retry) override;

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
    Attempt round(const DocumentRequest& request, std::string& body, ObjectRetry& retry, std::string& error);
    // A passing failure of `mirror`: it rests, doubling with each failure in a row.
    void rest(std::size_t mirror);
    std::vector<std::size_t> order(const ObjectRetry& retry, Clock::time_point now) const;
    // Sleeps until retry.notBefore; false when the job was cancelled meanwhile.
    bool waitFor(const ObjectRetry& retry) const;
    Attempt patiently(const std::function<Attempt(ObjectRetry&)>& once);

    const MirrorSet& mirrors_;
    std::vector<std::unique_ptr<HttpConnection>> connections_;  // made on first use, kept alive
    std::vector<Health> health_;
    PipelinePace pace_;
};

// Shows a wait in the job's progress: until when, for which status, from which mirror.
void announceRetry(Progress* progress, std::chrono::steady_clock::time_point until, std::int32_t status,
                   std::size_t mirror);

}  // namespace orv
