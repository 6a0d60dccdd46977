#include "update/download.h"

#include <cstdint>
#include <system_error>
#include <thread>

#include "update/chunk_store.h"
#include "update/mirror_fetch.h"
#include "update/private_files.h"

namespace orv {

int downloadWorkerCount(std::int32_t requested, std::size_t chunkCount) {
    std::int32_t n = requested > 16 ? 16 : requested;
    if (n <= 1) return 1;
    if (static_cast<std::size_t>(n) > chunkCount) n = static_cast<std::int32_t>(chunkCount);
    return n < 1 ? 1 : n;
}

namespace {

// Hands out the next chunk, or false when the list is done, a failure was recorded or
// the job was cancelled.
bool takeNext(DownloadQueue& queue, ChunkRef& chunk, std::size_t& index) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (!queue.firstError.empty() || queue.progress.cancel.load() || queue.nextIndex >= queue.chunks.size()) {
        return false;
    }
    index = queue.nextIndex;
    chunk = queue.chunks[queue.nextIndex];
    ++queue.nextIndex;
    return true;
}

void recordFailure(DownloadQueue& queue, const std::string& error) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.firstError.empty()) queue.firstError = error;
}

}  // namespace

void downloadWorker(DownloadQueue& queue) {
    std::vector<BaseUrl> mirrors{queue.url};
    mirrors.insert(mirrors.end(), queue.otherMirrors.begin(), queue.otherMirrors.end());
    MirrorFetcher fetcher(mirrors, 0, queue.timings, queue.limiter);
    MemoryBudget unbounded(UINT64_MAX);
    // Two copies of a compressed body: the connection receives it whole before handing it on.
    ChunkBuffers buffers(queue.budget ? *queue.budget : unbounded, 2);
    ChunkRef chunk;
    std::size_t index = 0;
    std::string error;
    while (takeNext(queue, chunk, index)) {
        buffers.prepare(chunk.size);
        const bool mayBeStaged = !queue.stagedBefore || queue.stagedBefore->count(chunk.digest) != 0;
        if (mayBeStaged && loadStagedChunk(chunk, buffers.plain, buffers.compressed, true)) {
            buffers.finishChunk();
            queue.progress.doneBytes.fetch_add(chunk.size);
            if (queue.chunkStaged) queue.chunkStaged(index);
            continue;
        }
        if (!fetcher.fetchChunk(chunk, buffers.plain, buffers.compressed, error)) {
            recordFailure(queue, error);
            break;
        }
        if (!writeFileAtomic(stagedChunkPath(chunk), buffers.compressed, false)) {
            recordFailure(queue, stagingWriteError);
            break;
        }
        queue.progress.downloadedBytes.fetch_add(buffers.compressed.size());
        buffers.finishChunk();
        queue.progress.doneBytes.fetch_add(chunk.size);
        if (queue.chunkStaged) queue.chunkStaged(index);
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
