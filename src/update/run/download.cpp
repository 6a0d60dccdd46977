#include "update/run/download.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "update/local/staging_layout.h"
#include "update/local/staged_chunks.h"
#include "update/run/pack_download.h"

namespace orv {

int downloadWorkerCount(std::int32_t requested, std::size_t chunkCount) {
    std::int32_t n = requested > 16 ? 16 : requested;
    if (n <= 1) return 1;
    if (static_cast<std::size_t>(n) > chunkCount) n = static_cast<std::int32_t>(chunkCount);
    return n < 1 ? 1 : n;
}

namespace {

// Hands out the next chunk: a put-back one whose wait is over first, else the next of the
// list, else (when only waiting ones are left) the first whose wait ends. False when
// nothing is left, the phase was stopped (the staging folder cannot be written) or the
// job was cancelled.
// Moves the list past the chunks a pack brings or is still to try (under the lock: a run
// given up hands back only the chunks the list has passed).
void skipPassedOver(DownloadQueue& queue) {
    while (queue.packs && queue.nextIndex < queue.chunks.size() && queue.packs->passedOver(queue.nextIndex))
        ++queue.nextIndex;
}

// A pack run comes before any chunk (`run` set, `index` the run's): runs are the larger
// jobs, and their chunks wait for them. While objects can be asked, one connection is kept
// for them, so that runs and objects overlap.
bool takeNext(DownloadQueue& queue, ChunkRef& chunk, std::size_t& index, ObjectRetry& retry, bool& run) {
    using Clock = ObjectRetry::Clock;
    run = false;
    for (;;) {
        Clock::time_point wake;
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            if (queue.stopped || queue.progress.cancel.load()) return false;
            skipPassedOver(queue);
            auto due = std::min_element(queue.waiting.begin(), queue.waiting.end(), [](const auto& a, const auto& b) {
                return a.retry.notBefore < b.retry.notBefore;
            });
            const Clock::time_point now = Clock::now();
            const bool objects =
                queue.nextIndex < queue.chunks.size() || (due != queue.waiting.end() && due->retry.notBefore <= now);
            Clock::time_point runDue = Clock::time_point::max();
            if (queue.packs && !(objects && queue.runsInFlight + 1 >= queue.workersStarted) &&
                queue.packs->take(index, retry, runDue)) {
                ++queue.runsInFlight;
                run = true;
                return true;
            }
            if (due != queue.waiting.end() && due->retry.notBefore <= now) {
                index = due->index;
                retry = std::move(due->retry);
                queue.waiting.erase(due);
                chunk = queue.chunks[index];
                return true;
            }
            if (queue.nextIndex < queue.chunks.size()) {
                index = queue.nextIndex;
                chunk = queue.chunks[queue.nextIndex];
                ++queue.nextIndex;
                retry = ObjectRetry();
                return true;
            }
            if (due == queue.waiting.end() && runDue == Clock::time_point::max()) return false;
            wake = std::min(runDue, now + std::chrono::milliseconds(50));
            if (due != queue.waiting.end()) wake = std::min(wake, due->retry.notBefore);
        }
        // Short naps: a cancel, a failure or an object put back by another worker is seen soon.
        std::this_thread::sleep_until(wake);
    }
}

// takeNext without waiting, for a session that has chunks out already: false when nothing
// can be handed out now, or when what is left is no more than one for each other worker.
bool takeNow(DownloadQueue& queue, ChunkRef& chunk, std::size_t& index, ObjectRetry& retry) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.stopped || queue.progress.cancel.load()) return false;
    skipPassedOver(queue);
    const std::size_t left = queue.chunks.size() - queue.nextIndex + queue.waiting.size();
    if (left < queue.workersStarted) return false;
    auto due = std::min_element(queue.waiting.begin(), queue.waiting.end(),
                                [](const auto& a, const auto& b) { return a.retry.notBefore < b.retry.notBefore; });
    if (due != queue.waiting.end() && due->retry.notBefore <= ObjectRetry::Clock::now()) {
        index = due->index;
        retry = std::move(due->retry);
        queue.waiting.erase(due);
        chunk = queue.chunks[index];
        return true;
    }
    if (queue.nextIndex >= queue.chunks.size()) return false;
    index = queue.nextIndex;
    chunk = queue.chunks[queue.nextIndex];
    ++queue.nextIndex;
    retry = ObjectRetry();
    return true;
}

// Only objects put back after a failure are left: the next takeNext may sleep.
bool onlyPutBackLeft(DownloadQueue& queue) {
    std::lock_guard<std::mutex> guard(queue.lock);
    return queue.nextIndex >= queue.chunks.size() && !queue.waiting.empty();
}

void putBack(DownloadQueue& queue, std::size_t index, ObjectRetry& retry) {
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.waiting.push_back(DownloadQueue::Waiting{index, std::move(retry)});
}

void recordFailure(DownloadQueue& queue, const std::string& error, const std::string& detail = std::string(),
                   bool missing = false, bool stop = false) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (stop) queue.stopped = true;
    if (!queue.firstError.empty()) return;
    queue.firstError = error;
    queue.firstDetail = detail;
    queue.firstMissing = missing;
}

}  // namespace

namespace {

enum class Staging { Done, PutBack, Failed, Stop };

// A chunk is there for the builds: counted, and the builds told.
void countStaged(DownloadQueue& queue, const ChunkRef& chunk, std::size_t index) {
    queue.progress.doneBytes.fetch_add(queue.weights ? (*queue.weights)[index] : chunk.size);
    if (queue.chunkStaged) queue.chunkStaged(index);
}

// What one worker holds through the list.
struct Worker {
    DownloadQueue& queue;
    SourceChain& sources;
    ChunkBuffers& buffers;
};

// One chunk from the chain, staged when it was not staged already, and counted. PutBack:
// it failed for a reason that may pass and waits in the queue; Failed: it failed for good
// (recorded; the others go on); Stop: nothing more can be staged (recorded).
Staging obtainAndStage(Worker& worker, const ChunkRef& chunk, std::size_t index, SourceKind first, ObjectRetry& retry) {
    DownloadQueue& queue = worker.queue;
    ChunkBuffers& buffers = worker.buffers;
    buffers.prepare(chunk.size);
    ChainAsk ask{chunk, buffers, first};
    const Attempt outcome = worker.sources.attempt(ask, retry);
    // What arrived of the object (or of the answers that failed) is counted below, if at all.
    queue.progress.settle();
    const SourceKind from = ask.from;
    const std::string& error = ask.error;
    if (outcome == Attempt::Later) {
        // One object that keeps failing does not hold this worker: it waits in the queue
        // while the worker takes another.
        buffers.drop();
        putBack(queue, index, retry);
        return Staging::PutBack;
    }
    if (outcome != Attempt::Got) {
        // (Only a chain without a remote source fails without a reason.)
        recordFailure(queue, error.empty() ? "chunk " + chunk.digest.substr(0, 12) + " indisponivel" : error,
                      std::string(), outcome == Attempt::Missing);
        buffers.drop();
        return Staging::Failed;
    }
    if (from == SourceKind::Remote || from == SourceKind::Delta) {  // (a staged copy is there already)
        std::string detail;
        if (!writeStagedObject(stagedChunkPath(chunk), buffers.compressed, &detail)) {
            recordFailure(queue, stagingWriteError, detail, false, true);
            return Staging::Stop;
        }
        if (from == SourceKind::Remote) queue.progress.downloadedBytes.fetch_add(buffers.compressed.size());
    }
    buffers.finishChunk();
    countStaged(queue, chunk, index);
    return Staging::Done;
}

// A chunk a delta rebuilt, staged and counted.
bool stageRebuilt(DownloadQueue& queue, const ChunkRef& chunk, std::size_t index, const std::string& stream) {
    std::string detail;
    if (!writeStagedObject(stagedChunkPath(chunk), stream, &detail)) {
        recordFailure(queue, stagingWriteError, detail, false, true);
        return false;
    }
    countStaged(queue, chunk, index);
    return true;
}

}  // namespace

namespace {

// One chunk taken from the queue.
struct Taken {
    ChunkRef chunk;
    std::size_t index = 0;
    ObjectRetry retry;
};

// A chunk a pack brought or is still to try: passed over.
bool isDelivered(const DownloadQueue& queue, std::size_t index) {
    return queue.packs && queue.packs->passedOver(index);
}

// One pack run on the worker's connection. A passing failure puts it back like an object;
// a run given up hands what it did not bring to the queue as objects. False when the
// download stops (the staging folder cannot be written).
bool fetchPackRun(DownloadQueue& queue, ChunkSource* remote, std::size_t run, ObjectRetry& retry) {
    PackJobs& packs = *queue.packs;
    std::string why = "sem espelhos";
    const Attempt outcome = remote ? packs.fetch(run, *remote, retry, why) : Attempt::Failed;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        --queue.runsInFlight;
    }
    if (outcome == Attempt::Got) return true;
    if (outcome == Attempt::Later) {
        packs.putBack(run, std::move(retry));
        return true;
    }
    if (packs.stopped()) {
        recordFailure(queue, stagingWriteError, packs.stopDetail(), false, true);
        return false;
    }
    if (queue.progress.cancel.load()) return true;
    // The chunks the list has not reached yet it hands out itself.
    std::lock_guard<std::mutex> guard(queue.lock);
    for (std::size_t position : packs.giveUp(run, why)) {
        if (position < queue.nextIndex) queue.waiting.push_back(DownloadQueue::Waiting{position, ObjectRetry()});
    }
    return true;
}

// Where a chunk starts: the plan's kind for it, the mirrors for one put back after a failure.
SourceKind startOf(const DownloadQueue& queue, const Taken& taken) {
    // Under wine every name asked for that does not exist costs a scan of the whole
    // staging folder: only chunks the plan found staged are looked for there. An object
    // put back after a failure has only the mirrors left.
    const SourceKind first = queue.origins ? (*queue.origins)[taken.index] : SourceKind::Staged;
    return taken.retry.failures > 0 ? SourceKind::Remote : first;
}

// A session of pipelined requests fed from the queue: the chunk in hand first, then, as the
// window has room, whatever can be asked of the mirrors now. A chunk that needs another way
// (a staged copy to look at, a delta, a put-back object's round) ends the feeding and is
// held for after the session; the feed never waits, so nothing outstanding waits on it.
// False when the mirrors take one request at a time (the chunk in hand is still to do).
bool pipelinedSession(DownloadQueue& queue, ChunkSource& remote, const Taken& inHand, std::optional<Taken>& held,
                      bool& stop) {
    bool handed = false;
    PipelineFeed feed;
    feed.budget = queue.budget;
    feed.take = [&](PipelinedChunk& next) {
        if (!handed) {
            handed = true;
            next = PipelinedChunk{inHand.chunk, inHand.index};
            return true;
        }
        if (held) return false;
        Taken taken;
        do {
            if (!takeNow(queue, taken.chunk, taken.index, taken.retry)) return false;
        } while (isDelivered(queue, taken.index));
        if (startOf(queue, taken) != SourceKind::Remote) {
            held = std::move(taken);
            return false;
        }
        next = PipelinedChunk{taken.chunk, taken.index};
        return true;
    };
    feed.got = [&](std::size_t index, std::string&, std::string& compressed) {
        const ChunkRef& chunk = queue.chunks[index];
        std::string detail;
        if (!writeStagedObject(stagedChunkPath(chunk), compressed, &detail)) {
            queue.progress.settle();
            recordFailure(queue, stagingWriteError, detail, false, true);
            stop = true;
            return false;
        }
        queue.progress.settle();
        queue.progress.downloadedBytes.fetch_add(compressed.size());
        countStaged(queue, chunk, index);
        return true;
    };
    feed.again = [&](std::size_t index, ObjectRetry& retry) {
        queue.progress.settle();
        putBack(queue, index, retry);
    };
    feed.stop = [&] {
        std::lock_guard<std::mutex> guard(queue.lock);
        return queue.stopped || queue.progress.cancel.load();
    };
    if (!remote.pipeline(feed)) return false;
    // A session that ended before it asked anything (a cancel, another mirror's turn):
    // the chunk in hand waits in the queue like one never answered.
    if (!handed) {
        ObjectRetry fresh;
        putBack(queue, inHand.index, fresh);
    }
    return true;
}

}  // namespace

void downloadWorker(DownloadQueue& queue) {
    StagedCopySource staged;
    std::unique_ptr<ChunkSource> remote = queue.makeRemote ? queue.makeRemote() : nullptr;
    std::unique_ptr<DeltaSource> delta =
        queue.deltas ? std::make_unique<DeltaSource>(*queue.deltas, remote.get()) : nullptr;
    SourceChain sources;
    sources.set(SourceKind::Staged, &staged);
    sources.set(SourceKind::Delta, delta.get());
    sources.set(SourceKind::Remote, remote.get());
    MemoryBudget unbounded(UINT64_MAX);
    // Two copies of a compressed body: the connection receives it whole before handing it on.
    ChunkBuffers buffers(queue.budget ? *queue.budget : unbounded, 2);
    Worker worker{queue, sources, buffers};
    std::optional<Taken> held;
    for (;;) {
        Taken taken;
        bool packRun = false;
        if (held) {
            taken = std::move(*held);
            held.reset();
        } else {
            // takeNext may sleep until a put-back object's wait is over: nothing kept meanwhile.
            if (delta && onlyPutBackLeft(queue)) delta->letGo();
            if (!takeNext(queue, taken.chunk, taken.index, taken.retry, packRun)) break;
        }
        if (packRun) {
            buffers.drop();  // the run holds its frames' share instead
            if (delta) delta->letGo();
            if (!fetchPackRun(queue, remote.get(), taken.index, taken.retry)) break;
            continue;
        }
        if (isDelivered(queue, taken.index)) continue;
        const std::size_t index = taken.index;
        const SourceKind first = startOf(queue, taken);
        // The base buffer a delta kept is for the next delta; any other chunk may wait for
        // memory, and a waiting worker holds none.
        if (delta && first != SourceKind::Delta) delta->letGo();
        // An object put back after a failure goes its own round, with its retry record.
        if (first == SourceKind::Remote && remote && taken.retry.failures == 0) {
            // The session holds its expected bytes instead of this worker's buffers.
            buffers.drop();
            bool stop = false;
            if (pipelinedSession(queue, *remote, taken, held, stop)) {
                if (stop) break;
                continue;
            }
        }
        if (first != SourceKind::Delta || !delta) {
            if (obtainAndStage(worker, taken.chunk, index, first, taken.retry) == Staging::Stop) break;
            continue;
        }
        // The worker that takes a delta's first chunk rebuilds all of its chunks from one
        // decode; the others pass over the rest. When the delta fails they come whole.
        const PlannedDelta* run = queue.deltas->ledAt(index);
        if (!run) continue;
        // Nothing of the budget is held while the decode waits for its place and memory.
        buffers.drop();
        bool rebuilt = delta->rebuild(*run);
        if (rebuilt && queue.rebuilt && delta->handOver(*run, *queue.rebuilt)) {
            for (std::uint32_t position : run->positions) countStaged(queue, queue.chunks[position], position);
            continue;
        }
        bool going = true;
        for (std::uint32_t position : run->positions) {
            if (queue.progress.cancel.load()) break;
            const ChunkRef& target = queue.chunks[position];
            const std::string* stream = rebuilt ? delta->stagedStream(target) : nullptr;
            if (!stream && rebuilt) {
                // The decode's memory goes back before any other wait.
                delta->finishRun();
                delta->letGo();
                rebuilt = false;
            }
            // A chunk the delta could not give comes whole; one that fails for a reason
            // that may pass is put back like any other.
            ObjectRetry fresh;
            going = stream ? stageRebuilt(queue, target, position, *stream)
                           : obtainAndStage(worker, target, position, SourceKind::Remote, fresh) != Staging::Stop;
            if (!going) break;
        }
        delta->finishRun();
        if (!going) break;
    }
    queue.progress.settle();
}

// The number of connections follows the link. The phase starts with four (or the cap,
// when lower) and then, every half second, adds one while the queue is still long and the
// aggregate throughput of the last half second grew by a tenth over the one before: while
// it grows, the connections are limited by their own round trips or windows and one more
// adds to what arrives; once it stops growing the link is full and another connection
// would only split it, so no more are added in this phase. Never above the cap
// (`workerCount`, 1 to 16; 8 by default, what a CDN tolerates from one client).
void runDownloadWorkers(DownloadQueue& queue, std::int32_t requestedWorkers) {
    constexpr auto interval = std::chrono::milliseconds(500);
    const int cap = downloadWorkerCount(requestedWorkers, queue.chunks.size());
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(cap));
    std::atomic<int> running{0};
    const int first = std::min(cap, firstDownloadConnections);
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.workersStarted = static_cast<std::size_t>(first);
    }
    // `added`: one more than the first ones, counted as it starts.
    auto launch = [&](bool added) {
        ++running;
        if (added) {
            std::lock_guard<std::mutex> guard(queue.lock);
            ++queue.workersStarted;
        }
        try {
            workers.emplace_back([&queue, &running] {
                downloadWorker(queue);
                --running;
            });
            return true;
        } catch (const std::system_error&) {
            --running;  // out of threads: the ones that started share the list
            std::lock_guard<std::mutex> guard(queue.lock);
            queue.workersStarted = std::max<std::size_t>(workers.size(), 1);
            return false;
        }
    };
    for (int i = 0; i < first; ++i) {
        if (!launch(false)) break;
    }
    // If no thread could be had, the update thread downloads alone rather than the process ending.
    if (workers.empty()) downloadWorker(queue);
    std::uint64_t lastBytes = queue.progress.downloadedBytes.load();
    double lastRate = -1;  // none measured yet
    while (!workers.empty() && static_cast<int>(workers.size()) < cap && running.load() > 0) {
        const auto end = std::chrono::steady_clock::now() + interval;
        while (running.load() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::uint64_t bytes = queue.progress.downloadedBytes.load();
        const double rate = static_cast<double>(bytes - lastBytes);
        lastBytes = bytes;
        std::size_t left = 0;
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            left = queue.chunks.size() - queue.nextIndex + queue.waiting.size();
        }
        if (queue.packs) left += queue.packs->chunksLeft();
        if (left <= 4 * workers.size()) break;  // the end is near: a new connection would not pay its start
        if (lastRate >= 0 && !(rate > 1.1 * lastRate && rate > 0)) break;
        if (lastRate >= 0 && !launch(true)) break;
        lastRate = rate;
    }
    for (auto& worker : workers) worker.join();
}

}  // namespace orv
