#include "update/run/download.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "update/local/staging_layout.h"
#include "update/local/staged_chunks.h"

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
bool takeNext(DownloadQueue& queue, ChunkRef& chunk, std::size_t& index, ObjectRetry& retry) {
    using Clock = ObjectRetry::Clock;
    for (;;) {
        Clock::time_point wake;
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            if (queue.stopped || queue.progress.cancel.load()) return false;
            auto due = std::min_element(queue.waiting.begin(), queue.waiting.end(), [](const auto& a, const auto& b) {
                return a.retry.notBefore < b.retry.notBefore;
            });
            const Clock::time_point now = Clock::now();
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
            if (due == queue.waiting.end()) return false;
            wake = std::min(due->retry.notBefore, now + std::chrono::milliseconds(50));
        }
        // Short naps: a cancel, a failure or an object put back by another worker is seen soon.
        std::this_thread::sleep_until(wake);
    }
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
    SourceKind from = first;
    std::string error;
    const Attempt outcome = worker.sources.attempt(chunk, buffers, first, from, retry, error);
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
    ChunkRef chunk;
    std::size_t index = 0;
    ObjectRetry retry;
    while (takeNext(queue, chunk, index, retry)) {
        if (queue.delivered && (*queue.delivered)[index]) continue;
        // Under wine every name asked for that does not exist costs a scan of the whole
        // staging folder: only chunks the plan found staged are looked for there. An object
        // put back after a failure has only the mirrors left.
        SourceKind first = queue.origins ? (*queue.origins)[index] : SourceKind::Staged;
        if (retry.failures > 0) first = SourceKind::Remote;
        if (first != SourceKind::Delta || !delta) {
            if (obtainAndStage(worker, chunk, index, first, retry) == Staging::Stop) break;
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
                delta->finishRun();  // the decode's memory goes back before any other wait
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
}

void runDownloadWorkers(DownloadQueue& queue, std::int32_t requestedWorkers) {
    const int count = downloadWorkerCount(requestedWorkers, queue.chunks.size());
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(count));
    try {
        for (int i = 0; i < count; ++i) workers.emplace_back([&queue] { downloadWorker(queue); });
    } catch (const std::system_error&) {
        // Out of threads: the ones that started share the list; if none did, the
        // update thread downloads alone rather than the process ending.
        if (workers.empty()) downloadWorker(queue);
    }
    for (auto& worker : workers) worker.join();
}

}  // namespace orv
