// The pack runs of a plan, as jobs of the download workers (download.h): a worker takes a
// run and asks it as one range request over its own kept-alive connection, in the same
// connection cap as the objects; the frames are decoded one by one as their bytes arrive
// and their chunks (each checked by its digest) handed to the builds in memory while there
// is room, staged otherwise. A run that fails for a reason that may pass waits in the queue
// like an object and goes on from its first frame not yet decoded. Whatever a run does not
// bring (a missing or damaged pack, a server that ignores ranges, an index that lies) is
// handed back to the workers, which fetch it as objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "update/format/pack_codec.h"
#include "update/run/plan.h"
#include "update/source/chunk_source.h"
#include "update/source/memory_budget.h"
#include "update/source/rebuilt_chunks.h"

namespace orv {

struct PackDownload {
    const UpdatePlan& plan;
    Progress& progress;
    MemoryBudget& budget;  // each frame's compressed and plain bytes are counted here
    RebuiltChunks& held;   // where chunks go to the builds without being staged
    // Told the position in plan.missingChunks of every chunk that came, from a worker's thread.
    std::function<void(std::size_t)> chunkStaged;
};

class PackJobs {
public:
    using Clock = ObjectRetry::Clock;

    explicit PackJobs(const PackDownload& setup);

    // The chunk at this position of plan.missingChunks is a pack's to bring (or brought):
    // the workers pass it over.
    bool passedOver(std::size_t position) const;
    // A chunk a pack brought.
    bool delivered(std::size_t position) const;

    // The next run to fetch: a put-back one whose wait is over, else the next not yet
    // taken. False when none can be taken now; `wake` then says when a put-back one is due
    // (Clock::time_point::max() when none waits).
    bool take(std::size_t& run, ObjectRetry& retry, Clock::time_point& wake);
    void putBack(std::size_t run, ObjectRetry retry);
    // Runs not taken yet or waiting to be asked again.
    bool pending() const;
    // The chunks of those runs: what the workers will still be busy with.
    std::size_t chunksLeft() const;

    // One round of the mirrors for the run, through `remote`, from its first frame not yet
    // decoded. Got: the run is through; Later: booked in `retry`; Failed: give it up (the
    // run's error in `why`), unless the download was stopped or cancelled.
    Attempt fetch(std::size_t run, ChunkSource& remote, ObjectRetry& retry, std::string& why);
    // The chunks of a run given up that it did not bring, now the objects' (positions).
    std::vector<std::size_t> giveUp(std::size_t run, const std::string& why);

    // The staging folder could not be written: the download stops (the detail is the
    // system's text).
    bool stopped() const { return stopped_.load(); }
    std::string stopDetail() const;
    std::uint32_t runsFallenBack() const;
    std::string firstFallback() const;

private:
    enum State : std::uint8_t { NotPacked, Pending, Delivered, Objects };
    struct RunState {
        std::size_t frame = 0;    // the first frame not yet decoded
        std::size_t chunkAt = 0;  // its first chunk in the run's list
    };

    bool deliver(const PackRun& run, std::size_t frame, std::size_t firstChunk, std::string_view bytes,
                 PackFrameDecoder& decoder, std::shared_ptr<std::string>& plain, std::string& error);

    const PackDownload setup_;
    std::unordered_map<std::string_view, std::size_t> positions_;  // pack chunk digest -> missing position
    std::unique_ptr<std::atomic<std::uint8_t>[]> state_;           // per missing position
    std::vector<RunState> runs_;                                   // each touched only by the worker holding the run

    mutable std::mutex lock_;
    std::size_t nextRun_ = 0;  // guarded by lock_
    struct Waiting {
        std::size_t run;
        ObjectRetry retry;
    };
    std::vector<Waiting> waiting_;  // guarded by lock_
    std::uint32_t fallenBack_ = 0;  // guarded by lock_
    std::string firstFallback_;     // guarded by lock_
    std::string stopDetail_;        // guarded by lock_
    std::atomic<bool> stopped_{false};
};

// What fetching the run holds of the budget from start to end: its largest frame, compressed
// and decoded.
std::uint64_t packRunGrant(const PackRun& run);

// The chunks the plan's pack runs bring: those RebuiltChunks may hold.
std::vector<ChunkRef> packBroughtChunks(const UpdatePlan& plan);

}  // namespace orv
