// The pack runs of a plan, before the download workers: each run is one range request,
// failed over between the mirrors, its frames decoded one by one as their bytes arrive
// and their chunks (each checked by its digest) handed to the builds in memory while
// there is room, staged otherwise. Whatever a run does not bring (a missing or damaged
// pack, a server that ignores ranges, an index that lies) is left to the workers, which
// fetch it as objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/remote/mirror_fetch.h"
#include "update/run/plan.h"
#include "update/source/memory_budget.h"
#include "update/source/rebuilt_chunks.h"

namespace orv {

// Runs fetched at once: each holds a frame or two of the budget.
inline constexpr int packFetchThreads = 2;

struct PackDownload {
    const UpdatePlan& plan;
    const MirrorSet* mirrors;  // null: nothing is fetched, every pack chunk is left to the objects
    Progress& progress;
    MemoryBudget& budget;  // each frame's compressed and plain bytes are counted here
    RebuiltChunks& held;   // where chunks go to the builds without being staged
    // Told the position in plan.missingChunks of every chunk that came, from a fetching thread.
    std::function<void(std::size_t)> chunkStaged;
    int threads = packFetchThreads;
};

struct PackDownloadOutcome {
    // Per position of plan.missingChunks: a pack brought it.
    std::vector<std::uint8_t> delivered;
    std::uint32_t runsFallenBack = 0;  // runs that left some chunk to the objects
    std::string firstFallback;         // why the first of them did
    // The staging folder could not be written: the download stops (the detail is the
    // system's text).
    std::string stopDetail;
    bool stopped = false;
};

PackDownloadOutcome downloadPackRuns(const PackDownload& setup);

// What fetching the run holds of the budget from start to end: its largest frame, compressed
// and decoded.
std::uint64_t packRunGrant(const PackRun& run);

// The chunks the plan's pack runs bring: those RebuiltChunks may hold.
std::vector<ChunkRef> packBroughtChunks(const UpdatePlan& plan);

}  // namespace orv
