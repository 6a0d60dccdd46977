#include "update/remote/mirror_fetch.h"

#include <algorithm>
#include <thread>

#include "update/format/objects.h"
#include "update/remote/chunk_fetch.h"

namespace orv {

MirrorFetcher::MirrorFetcher(const MirrorSet& mirrors)
    : mirrors_(mirrors), connections_(mirrors.urls.size()), health_(mirrors.urls.size()) {}

MirrorFetcher::MirrorFetcher(const MirrorSet& mirrors, std::unique_ptr<HttpConnection> preferredConnection)
    : MirrorFetcher(mirrors) {
    connections_[mirrors.preferred] = std::move(preferredConnection);
}

HttpConnection& MirrorFetcher::connection(std::size_t index) {
    if (!connections_[index]) {
        connections_[index] = std::make_unique<HttpConnection>(mirrors_.urls[index], mirrors_.timings);
        connections_[index]->setRateLimiter(mirrors_.limiter);
    }
    return *connections_[index];
}

void announceRetry(Progress* progress, std::chrono::steady_clock::time_point until, std::int32_t status,
                   std::size_t mirror) {
    if (!progress) return;
    progress->retryStatus.store(status);
    progress->retryMirror.store(static_cast<std::int32_t>(mirror));
    progress->retryUntilMs.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count());
}

std::vector<std::size_t> MirrorFetcher::order(const ObjectRetry& retry, Clock::time_point now) const {
    // Rank 0: in good standing; 1: lacked an object of the release; 2: resting after a failure.
    std::vector<std::pair<int, std::size_t>> ranked;
    const std::size_t count = mirrors_.urls.size();
    std::vector<std::size_t> sequence{mirrors_.preferred};
    for (std::size_t i = 0; i < count; ++i) {
        if (i != mirrors_.preferred) sequence.push_back(i);
    }
    for (std::size_t next : sequence) {
        if (next < retry.refused.size() && retry.refused[next]) continue;
        const Health& h = health_[next];
        ranked.emplace_back(h.restUntil > now ? 2 : h.behind ? 1 : 0, next);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Resting mirrors wait out their rest while another can be asked.
    const bool others = !ranked.empty() && ranked.front().first < 2;
    std::vector<std::size_t> result;
    for (const auto& [rank, index] : ranked) {
        if (rank == 2 && others) continue;
        result.push_back(index);
    }
    return result;
}

Attempt MirrorFetcher::round(const std::string& path, std::uint64_t limit, const std::string& transportPrefix,
                             const Acceptor& accept, std::string& body, ObjectRetry& retry, std::string& error) {
    if (retry.refused.size() < mirrors_.urls.size()) retry.refused.resize(mirrors_.urls.size(), false);
    std::int64_t serverWait = -1;
    bool passing = false;
    std::int32_t status = 0;
    std::size_t from = 0;
    for (std::size_t index : order(retry, Clock::now())) {
        HttpConnection& c = connection(index);
        const bool reused = c.isOpen();
        bool retryable = true;
        std::string reason;
        bool ok = c.get(path, body, limit, reason, retryable);
        // A kept-alive connection the server closed meanwhile: once more on a fresh one.
        if (!ok && retryable && reused && c.lastStatus() == 0) ok = c.get(path, body, limit, reason, retryable);
        Health& health = health_[index];
        if (ok) {
            if (accept(body, reason)) {
                health.failures = 0;
                health.restUntil = {};
                return Attempt::Got;
            }
            // A wrong object is not asked of the same mirror again.
            retry.refused[index] = true;
            retry.missing = false;
            retry.lastError = reason;
            if (retry.firstRefusal.empty()) retry.firstRefusal = reason;
            continue;
        }
        retry.lastError = transportPrefix + reason;
        if (!retryable) {
            if (retry.firstRefusal.empty()) retry.firstRefusal = retry.lastError;
            retry.refused[index] = true;
            const bool absent = c.lastStatus() == 404 || c.lastStatus() == 410;
            if (absent) health.behind = true;
            retry.missing = retry.missing && absent;
            continue;
        }
        passing = true;
        ++health.failures;
        health.restUntil = Clock::now() + std::chrono::milliseconds(mirrors_.retry.mirrorRestMs) *
                                              (1 << std::min(health.failures - 1, 4));
        const std::int64_t asked =
            retryAfterMs(c.lastRetryAfter(), mirrors_.wallClock ? mirrors_.wallClock() : systemUnixSeconds(),
                         mirrors_.retry.retryAfterCapMs);
        serverWait = std::max(serverWait, asked);
        if (status == 0 || c.lastStatus() != 0) {
            status = c.lastStatus();
            from = index;
        }
    }
    error = retry.lastError;
    if (!passing) {
        if (std::all_of(retry.refused.begin(), retry.refused.end(), [](bool r) { return r; }))
            error = retry.firstRefusal;
        return retry.missing ? Attempt::Missing : Attempt::Failed;
    }
    const Clock::time_point now = Clock::now();
    retry.failed(now, mirrors_.retry, serverWait, jitterUnit());
    if (retry.spent(now, mirrors_.retry)) return Attempt::Failed;
    announceRetry(mirrors_.progress, retry.notBefore, status, from);
    return Attempt::Later;
}

bool MirrorFetcher::waitFor(const ObjectRetry& retry) const {
    for (;;) {
        if (mirrors_.progress && mirrors_.progress->cancel.load()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= retry.notBefore) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(retry.notBefore - now, std::chrono::milliseconds(50)));
    }
}

Attempt MirrorFetcher::patiently(const std::function<Attempt(ObjectRetry&)>& once) {
    ObjectRetry retry;
    for (;;) {
        const Attempt outcome = once(retry);
        if (outcome != Attempt::Later) return outcome;
        if (!waitFor(retry)) return Attempt::Failed;
    }
}

namespace {

// The chunk object as fetchChunk checks it: it inflates to its size and has its digest.
MirrorFetcher::Acceptor chunkCheck(const ChunkRef& chunk, std::string& plain) {
    return [&chunk, &plain](const std::string& compressed, std::string& error) {
        return checkChunk(chunk, compressed, plain, error);
    };
}

}  // namespace

Attempt MirrorFetcher::attempt(const ChunkRef& chunk, ChunkBuffers& buffers, ObjectRetry& retry, std::string& error) {
    return round(chunkObjectPath(chunk), compressedSizeLimit(chunk.size), std::string(),
                 chunkCheck(chunk, buffers.plain), buffers.compressed, retry, error);
}

bool MirrorFetcher::obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool, std::string& error) {
    return patiently([&](ObjectRetry& retry) { return attempt(chunk, buffers, retry, error); }) == Attempt::Got;
}

Attempt MirrorFetcher::fetchDocumentOutcome(const std::string& path, std::uint64_t limit,
                                            const std::string& transportPrefix, const Acceptor& accept,
                                            std::string& body, std::string& error) {
    return patiently(
        [&](ObjectRetry& retry) { return round(path, limit, transportPrefix, accept, body, retry, error); });
}

bool MirrorFetcher::fetchDocument(const std::string& path, std::uint64_t limit, const std::string& transportPrefix,
                                  const Acceptor& accept, std::string& body, std::string& error) {
    return fetchDocumentOutcome(path, limit, transportPrefix, accept, body, error) == Attempt::Got;
}

bool MirrorFetcher::fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                                std::string& error) {
    return fetchDocument(path, limit, "", accept, body, error);
}

}  // namespace orv
