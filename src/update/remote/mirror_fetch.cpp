/*
 * Fetches documents, chunks and byte ranges from several mirrors, with failover, back-off and, for
 * chunks, pipelining. Two kinds of state steer it: health_ belongs to the fetcher and outlives an
 * object, while an ObjectRetry belongs to one object and is carried from round to round. order()
 * ranks the mirrors from both; round() and fetchRange() make one pass over that ranking and answer
 * Later when another pass is worthwhile, which patiently() waits for. pipeline() keeps several
 * chunk requests open on the first-ranked mirror and hands failed ones back through the feed with
 * an ObjectRetry.
 */
#include "update/remote/mirror_fetch.h"

#include <algorithm>
#include <thread>

#include "update/format/objects.h"
#include "update/remote/chunk_fetch.h"
#include "update/remote/pack_fetch.h"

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
        // Set before the connection is handed out, so its first request already counts against the
        // shared limit.
        connections_[index]->setRateLimiter(mirrors_.limiter);
    }
    return *connections_[index];
}

void announceRetry(Progress* progress, std::chrono::steady_clock::time_point until, std::int32_t status,
                   std::size_t mirror) {
    if (!progress) return;
    progress->retryStatus.store(status);
    progress->retryMirror.store(static_cast<std::int32_t>(mirror));
    // Stored last, after the status and mirror that go with this deadline.
    progress->retryUntilMs.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count());
}

// The sequence starts with the preferred mirror and the stable sort keeps it within a rank. With
// three mirrors and 1 preferred it is 1, 0, 2; while 1 rests the result is 0, 2, and when all
// three rest it is 1, 0, 2 again, so there is still one to ask. Mirrors that refused this object
// are left out, so the result can be empty.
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

void MirrorFetcher::rest(std::size_t mirror) {
    Health& health = health_[mirror];
    ++health.failures;
    // The rest doubles with each failure in a row and stops growing at the fifth: 1, 2, 4, 8, then
    // 16 times mirrorRestMs. A success sets failures back to 0.
    health.restUntil =
        Clock::now() + std::chrono::milliseconds(mirrors_.retry.mirrorRestMs) * (1 << std::min(health.failures - 1, 4));
}

// One pass over the mirrors order() allows. An accepted body ends it with Got; a refusal bars the
// mirror for this object; a passing failure rests the mirror for all objects. One passing failure
// is enough for Later, unless the retry is spent; without any, the object is settled as Missing or
// Failed.
Attempt MirrorFetcher::round(const DocumentRequest& request, std::string& body, ObjectRetry& retry,
                             std::string& error) {
    const std::string& path = request.path;
    const std::uint64_t limit = request.limit;
    const std::string& transportPrefix = request.transportPrefix;
    const Acceptor& accept = request.accept;
    if (retry.refused.size() < mirrors_.urls.size()) retry.refused.resize(mirrors_.urls.size(), false);
    std::int64_t serverWait = -1;
    bool passing = false;
    std::int32_t status = 0;
    std::size_t from = 0;
    for (std::size_t index : order(retry, Clock::now())) {
        HttpConnection& c = connection(index);
        // Has to be read before the request, which opens the connection if need be. The second try
        // below is for a reused connection that gave no status at all, and the first failure is
        // not held against the mirror.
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
            // Something was served at this path, so the object can no longer be reported as
            // missing everywhere.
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
            // This outlives the object: later ones ask this mirror after those in good standing.
            if (absent) health.behind = true;
            retry.missing = retry.missing && absent;
            continue;
        }
        passing = true;
        rest(index);
        const std::int64_t asked =
            retryAfterMs(c.lastRetryAfter(), mirrors_.wallClock ? mirrors_.wallClock() : systemUnixSeconds(),
                         mirrors_.retry.retryAfterCapMs);
        serverWait = std::max(serverWait, asked);
        // The status shown to the user is the last real one: after a 503 from one mirror and no
        // connection to the next, it stays 503 with the first mirror's index.
        if (status == 0 || c.lastStatus() != 0) {
            status = c.lastStatus();
            from = index;
        }
    }
    error = retry.lastError;
    if (!passing) {
        // Once every mirror has refused, the first refusal is reported rather than that of the
        // last mirror asked.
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
        // Sleeping at most 50 ms at a time lets a cancel through quickly: a wait of 120 ms is
        // slept as about 50, 50 and 20.
        std::this_thread::sleep_for(std::min<Clock::duration>(retry.notBefore - now, std::chrono::milliseconds(50)));
    }
}

// The retry lives across the rounds, so refusals and failures add up. Later stays inside: callers
// get Got, Missing or Failed, the last also when a cancel ends the wait.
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
    // Captures by reference: the chunk and the plain buffer must outlive the request that carries
    // this check.
    return [&chunk, &plain](const std::string& compressed, std::string& error) {
        return checkChunk(chunk, compressed, plain, error);
    };
}

}  // namespace

Attempt MirrorFetcher::attempt(const ChunkRef& chunk, ChunkBuffers& buffers, ObjectRetry& retry, std::string& error) {
    const DocumentRequest request{chunkObjectPath(chunk), compressedSizeLimit(chunk.size), std::string(),
                                  chunkCheck(chunk, buffers.plain)};
    return round(request, buffers.compressed, retry, error);
}

bool MirrorFetcher::obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool, std::string& error) {
    return patiently([&](ObjectRetry& retry) { return attempt(chunk, buffers, retry, error); }) == Attempt::Got;
}

Attempt MirrorFetcher::fetchDocumentOutcome(const DocumentRequest& request, std::string& body, std::string& error) {
    return patiently([&](ObjectRetry& retry) { return round(request, body, retry, error); });
}

bool MirrorFetcher::fetchDocument(const DocumentRequest& request, std::string& body, std::string& error) {
    return fetchDocumentOutcome(request, body, error) == Attempt::Got;
}

bool MirrorFetcher::fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                                std::string& error) {
    return fetchDocument(DocumentRequest{path, limit, std::string(), accept}, body, error);
}

// The same pass as round(), for a part of an object that goes to a sink. from() is read anew for
// each mirror, so the range asked for follows the state of `ask` at that moment.
Attempt MirrorFetcher::fetchRange(RangeAsk& ask, ObjectRetry& retry) {
    if (retry.refused.size() < mirrors_.urls.size()) retry.refused.resize(mirrors_.urls.size(), false);
    std::int64_t serverWait = -1;
    bool passing = false;
    std::int32_t status = 0;
    std::size_t from = 0;
    for (std::size_t index : order(retry, Clock::now())) {
        // Skipped without a reason being noted, so lastError may still be empty after the loop;
        // the fallback text below covers that.
        if (mirrors_.rangeless->broken(index)) {
            retry.refused[index] = true;
            continue;
        }
        const RangeFetch fetch{ask.path, ByteRange{ask.from(), ask.last}, ask.objectSize, ask.wholeAllowed};
        RangeReply reply;
        std::string reason;
        // The qualifier is needed: inside the class the plain name finds this member, not the free
        // function.
        const RangeOutcome outcome = orv::fetchRange(connection(index), fetch, ask.sink, reply, reason);
        ask.skipped += reply.skipped;
        Health& health = health_[index];
        if (outcome == RangeOutcome::Done) {
            health.failures = 0;
            health.restUntil = {};
            return Attempt::Got;
        }
        retry.lastError = reason;
        // A stop ends the ask at once: no other mirror is tried, and this one is neither rested
        // nor marked as refusing.
        if (outcome == RangeOutcome::Stopped) {
            ask.refused = true;
            ask.error = reason;
            return Attempt::Failed;
        }
        // The mark is kept in the set's shared list, so later range requests pass this mirror
        // over.
        if (outcome == RangeOutcome::Whole) mirrors_.rangeless->mark(index);
        if (outcome != RangeOutcome::Failed || !reply.retryable) {
            if (retry.firstRefusal.empty()) retry.firstRefusal = reason;
            retry.refused[index] = true;
            const bool absent = outcome == RangeOutcome::Missing;
            retry.missing = retry.missing && absent;
            continue;
        }
        passing = true;
        rest(index);
        serverWait = std::max(
            serverWait, retryAfterMs(reply.retryAfter, mirrors_.wallClock ? mirrors_.wallClock() : systemUnixSeconds(),
                                     mirrors_.retry.retryAfterCapMs));
        if (status == 0 || reply.status != 0) {
            status = reply.status;
            from = index;
        }
    }
    ask.error = retry.lastError.empty() ? "nenhum espelho serve o pacote" : retry.lastError;
    if (!passing) return retry.missing ? Attempt::Missing : Attempt::Failed;
    const Clock::time_point now = Clock::now();
    retry.failed(now, mirrors_.retry, serverWait, jitterUnit());
    if (retry.spent(now, mirrors_.retry)) return Attempt::Failed;
    announceRetry(mirrors_.progress, retry.notBefore, status, from);
    return Attempt::Later;
}

namespace {

// A failure booked so that the object is asked again object by object, at once.
void askAgainNow(ObjectRetry& retry, const std::string& error) {
    const ObjectRetry::Clock::time_point now = ObjectRetry::Clock::now();
    // A retry that already has failures keeps its first time; a fresh one gets the same instant
    // for firstFailure and notBefore.
    if (retry.failures == 0) retry.firstFailure = now;
    ++retry.failures;
    retry.notBefore = now;
    retry.lastError = error;
}

}  // namespace

// Runs one session on the first-ranked mirror. False means that no session took place and nothing
// was taken from the feed. Otherwise a taken chunk goes back through feed.got or feed.again,
// including one that was never sent. The session ends when nothing is outstanding any more.
bool MirrorFetcher::pipeline(const PipelineFeed& feed) {
    ObjectRetry fresh;
    const std::vector<std::size_t> ranked = order(fresh, Clock::now());
    if (ranked.empty() || mirrors_.unpipelined->broken(ranked.front())) return false;
    const std::size_t mirror = ranked.front();
    HttpConnection& c = connection(mirror);
    // The window is kept here, in expected bytes; the connection sends what is queued.
    c.setPipelineWindow(PipelineWindow{PipelinePace::mostRequests, 0});
    pace_.resume();

    struct Outstanding {
        ChunkRef chunk;
        std::uint64_t expected = 0;
        Clock::time_point sent{};
    };
    std::vector<Outstanding> out;  // by request id, a slot per chunk taken
    std::vector<std::size_t> ids;  // the feed's id of each slot
    std::size_t open = 0;
    std::uint64_t outstanding = 0;
    // Goes from true to false and not back: from then on the session only drains what is open.
    bool taking = true;
    bool broken = false;
    PipelinedChunk spare;  // taken, but the budget had no room for it
    bool haveSpare = false;

    auto settle = [&](std::size_t slot) {
        // Uses the estimate stored with the request, not a new one: pace_ learns from answers, and
        // the budget must get back exactly what was acquired.
        outstanding -= out[slot].expected;
        if (feed.budget) feed.budget->release(out[slot].expected);
        --open;
    };
    auto fill = [&] {
        // With nothing open one request always passes the window check, so a chunk larger than the
        // window cannot stall the session.
        while (taking && open < PipelinePace::mostRequests && (open == 0 || outstanding < pace_.windowBytes())) {
            if (feed.stop && feed.stop()) {
                taking = false;
                c.close();  // what is outstanding comes back unanswered
                return;
            }
            // A mirror that is no longer the first to ask (the preferred one is back from
            // its rest) gets no more of this session's requests.
            const std::vector<std::size_t> now = order(fresh, Clock::now());
            if (now.empty() || now.front() != mirror) {
                taking = false;
                return;
            }
            PipelinedChunk next;
            if (!feed.take(next)) {
                taking = false;
                return;
            }
            const std::uint64_t expected = pace_.expected(next.chunk.size);
            if (feed.budget) {
                // Nothing held: wait like any holder; holding some: never wait, drain instead.
                if (open == 0) {
                    // Waiting is allowed here because this session holds no memory. If two
                    // sessions waited while holding some, each could be waiting for what the other
                    // holds.
                    feed.budget->acquire(expected);
                } else if (!feed.budget->tryAcquire(expected)) {
                    spare = std::move(next);
                    haveSpare = true;
                    taking = false;
                    return;
                }
            }
            HttpRequest request;
            request.path = chunkObjectPath(next.chunk);
            request.maxBytes = compressedSizeLimit(next.chunk.size);
            // The id is the slot this request is about to get in `out` and `ids`; the three must
            // stay in step, as answers are matched by it. Slots are not reused.
            request.id = out.size();
            std::string error;
            c.queue(std::move(request), error);  // only a range can be refused, and none is asked
            out.push_back(Outstanding{std::move(next.chunk), expected, Clock::now()});
            ids.push_back(next.id);
            outstanding += expected;
            ++open;
            // Others wait for memory: give it back as answers come instead of asking more.
            if (feed.budget && feed.budget->othersWaiting()) taking = false;
        }
    };

    fill();
    HttpAnswer answer;
    std::string plain;
    for (;;) {
        // A cancel is not held up by a drain: what is outstanding comes back unanswered.
        if (!taking && open > 0 && c.isOpen() && feed.stop && feed.stop()) c.close();
        if (!c.next(answer)) break;
        const std::size_t slot = static_cast<std::size_t>(answer.request.id);
        const std::size_t id = ids[slot];
        // Read before settle() lowers the count: with three requests open it is true, with this
        // one alone it is false.
        const bool several = open > 1;
        settle(slot);
        // A reference into `out`, which fill() may reallocate, so it must not be used after that
        // call.
        const ChunkRef& chunk = out[slot].chunk;
        ObjectRetry retry;
        if (!answer.answered) {
            // An unanswered request is no one's failure: the retry goes back empty, with no
            // refusal and no back-off.
            feed.again(id, retry);
            continue;
        }
        if (answer.brokePipelining) broken = true;
        std::string error;
        if (answer.ok && checkChunk(chunk, answer.body, plain, error)) {
            health_[mirror].failures = 0;
            health_[mirror].restUntil = {};
            pace_.answered(out[slot].sent, Clock::now(), chunk.size, answer.body.size());
            if (!feed.got(id, plain, answer.body)) {
                taking = false;
                c.close();
            }
            // Only a delivered chunk tops the window up again; other answers just lower the number
            // open. After a stop this call does nothing.
            fill();
            continue;
        }
        retry.refused.assign(mirrors_.urls.size(), false);
        // A 200 whose body is not the object (another's digest, a length over the object's
        // bound) is what an answer to another request looks like.
        if (answer.ok || (answer.status == 200 && !answer.retryable)) {
            if (!answer.ok) error = answer.error;
            // With more than one request out a wrong object is most likely another's answer:
            // the mirror is asked one request at a time, and this object again that way
            // before the mirror is blamed for it.
            if (several) broken = true;
            if (broken) {
                askAgainNow(retry, error);
            } else {
                // This was the only request open, so the wrong object is the mirror's own: the
                // others are asked for it at once.
                retry.refused[mirror] = true;
                retry.missing = false;
                retry.firstRefusal = error;
                askAgainNow(retry, error);
            }
        } else if (!answer.retryable) {
            const bool absent = answer.status == 404 || answer.status == 410;
            if (absent) health_[mirror].behind = true;
            retry.refused[mirror] = true;
            retry.missing = absent;
            retry.firstRefusal = answer.error;
            askAgainNow(retry, answer.error);
            // A mirror behind the release is asked after the others from now on.
            if (absent) taking = false;
        } else if (broken) {
            // Once pipelining is known to have broken, a passing failure is put down to that: the
            // mirror is not rested and the object does not wait.
            askAgainNow(retry, answer.error);
        } else {
            // A passing failure: the mirror rests and the object waits for its back-off and
            // the server's wish, as after a round; the session asks no more of this mirror.
            rest(mirror);
            const std::int64_t asked =
                retryAfterMs(answer.retryAfter, mirrors_.wallClock ? mirrors_.wallClock() : systemUnixSeconds(),
                             mirrors_.retry.retryAfterCapMs);
            const Clock::time_point now = Clock::now();
            retry.lastError = answer.error;
            retry.failed(now, mirrors_.retry, asked, jitterUnit());
            announceRetry(mirrors_.progress, retry.notBefore, answer.status, mirror);
            taking = false;
        }
        feed.again(id, retry);
        if (broken) taking = false;
    }
    if (haveSpare) {
        // The spare was never sent, so it goes back with an empty retry.
        ObjectRetry retry;
        feed.again(spare.id, retry);
    }
    // Marked in the set's shared list, so the check at the top turns down later sessions on this
    // mirror.
    if (broken) mirrors_.unpipelined->mark(mirror);
    return true;
}

}  // namespace orv
