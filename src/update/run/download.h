// The download phase: a small pool of workers that share one list of missing chunks, each
// fetching through its own remote source (its own kept-alive connections) and staging the
// compressed bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "update/source/chunk_source.h"
#include "update/source/delta_source.h"
#include "update/run/job.h"
#include "update/format/manifest.h"
#include "update/source/memory_budget.h"

namespace orv {

class PackJobs;

struct DownloadQueue {
    DownloadQueue(Progress& jobProgress, const std::vector<ChunkRef>& list, RemoteSourceMaker remote)
        : progress(jobProgress), chunks(list), makeRemote(std::move(remote)) {}

    std::mutex lock;
    // The first failure's message and the failing system call's text (guarded by lock;
    // written once).
    std::string firstError;
    std::string firstDetail;
    // The first failure was an object no mirror has (404 everywhere): the release may have
    // moved on under the run (guarded by lock).
    bool firstMissing = false;
    // Nothing more is handed out: the staging folder cannot be written (guarded by lock).
    // An object that failed for good does not stop the others: what they stage is kept
    // for the next run (or for the newer release the run may move on to).
    bool stopped = false;
    // Objects that failed for a reason that may pass, put back to be asked again once
    // their wait is over, with their retry records (guarded by lock).
    struct Waiting {
        std::size_t index;
        ObjectRetry retry;
    };
    std::vector<Waiting> waiting;
    Progress& progress;
    std::uint32_t nextIndex = 0;  // guarded by lock
    // Workers started so far (guarded by lock): a pipelined session leaves each of the
    // others a chunk of what is left, so a short list is shared and not one worker's.
    std::size_t workersStarted = 1;
    const std::vector<ChunkRef>& chunks;
    // Per position of `chunks`, the kind of source the plan starts from: Staged where a
    // staged copy may be there already, Remote where none can be. None given: every chunk
    // is looked for in the staging folder first.
    const std::vector<SourceKind>* origins = nullptr;
    RemoteSourceMaker makeRemote;
    // The run's bound on chunk buffers; none: each worker's buffers are bounded only by
    // the chunk sizes.
    MemoryBudget* budget = nullptr;
    // The run's deltas (none: no chunk is rebuilt from one), and per position of `chunks`
    // what it counts in doneBytes (none: its plain size).
    DeltaRuns* deltas = nullptr;
    const std::vector<std::uint64_t>* weights = nullptr;
    // Where a delta's rebuilt chunks go to the builds without being staged, while it has
    // room (none: every rebuilt chunk is staged).
    RebuiltChunks* rebuilt = nullptr;
    // The plan's pack runs, jobs of the same workers (taken before any chunk); the chunks
    // they bring, or are still to try, are passed over, and what a run gives up comes back
    // into the queue. None: every chunk is the workers'.
    PackJobs* packs = nullptr;
    std::size_t runsInFlight = 0;  // pack runs being fetched (guarded by lock)
    // Told the position in `chunks` of every chunk once it is staged (or found staged),
    // from the worker's thread; may be empty.
    std::function<void(std::size_t)> chunkStaged;
};

inline constexpr const char* stagingWriteError = "nao foi possivel gravar em launcher-data/tmp";

// The download phase starts with this many connections (fewer when the cap is lower) and
// adds more while the link takes them (runDownloadWorkers).
inline constexpr int firstDownloadConnections = 4;

// The most workers for a requested count and a list size: 1 to 16, never more than
// there are chunks, at least 1.
int downloadWorkerCount(std::int32_t requested, std::size_t chunkCount);

// Body of one worker thread.
void downloadWorker(DownloadQueue& queue);

// Starts the workers, joins them in start order. The caller reads cancel and firstError.
void runDownloadWorkers(DownloadQueue& queue, std::int32_t requestedWorkers);

}  // namespace orv
