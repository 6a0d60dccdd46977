// The download phase: a small pool of workers that share one list of missing chunks,
// each fetching over its own kept-alive connection and staging the compressed bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/base_url.h"
#include "net/http_connection.h"
#include "update/job.h"
#include "update/manifest.h"
#include "update/memory_budget.h"

namespace orv {

class RateLimiter;

struct DownloadQueue {
    DownloadQueue(const BaseUrl& base, Progress& jobProgress, const std::vector<ChunkRef>& list,
                  HttpTimings transportTimings = HttpTimings())
        : url(base), progress(jobProgress), chunks(list), timings(transportTimings) {}

    BaseUrl url;
    std::mutex lock;
    std::string firstError;  // guarded by lock; written once
    Progress& progress;
    std::uint32_t nextIndex = 0;  // guarded by lock
    const std::vector<ChunkRef>& chunks;
    HttpTimings timings;
    // The run's bound on chunk buffers; none: each worker's buffers are bounded only by
    // the chunk sizes.
    MemoryBudget* budget = nullptr;
    // Told the position in `chunks` of every chunk once it is staged (or found staged),
    // from the worker's thread; may be empty.
    std::function<void(std::size_t)> chunkStaged;
    // The names in the staging folder when the phase began, when known: a chunk not
    // among them cannot be staged yet and is not looked for.
    const std::unordered_set<std::string>* stagedBefore = nullptr;
    // Mirrors of url's tree, asked in this order for an object that fails on url.
    std::vector<BaseUrl> otherMirrors;
    RateLimiter* limiter = nullptr;  // shared by all workers; nullptr: no limit
};

inline constexpr const char* stagingWriteError = "nao foi possivel gravar em launcher-data/tmp";

// Number of workers for a requested count and a list size: 1 to 16, never more than
// there are chunks, at least 1.
int downloadWorkerCount(std::int32_t requested, std::size_t chunkCount);

// Body of one worker thread.
void downloadWorker(DownloadQueue& queue);

// Starts the workers, joins them in start order. The caller reads cancel and firstError.
void runDownloadWorkers(DownloadQueue& queue, std::int32_t requestedWorkers);

}  // namespace orv
