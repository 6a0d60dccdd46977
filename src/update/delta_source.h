// The delta source: chunks rebuilt from a delta object and base chunks already on disk.
//
// A delta rebuilds a run of consecutive chunks; the download worker that takes the first of
// them asks for them all in turn, and the source decodes once and hands out each. The
// object comes from its staged copy, else from the mirrors (failed over, rate-limited, and
// staged for a later run); the base chunks are read from the files the chunk index found
// them in and checked; every rebuilt chunk is checked against its digest. Whatever fails,
// the source gives nothing and the chain goes on to the full objects.
//
// One decode at a time in a run: a decode holds base, target and object (at most 32 MiB,
// delta_index.h), counted in the run's memory budget, and the 32-bit launcher keeps its
// peak within the budget plus one decode.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/chunk_source.h"
#include "update/delta_codec.h"
#include "update/delta_plan.h"
#include "update/job.h"
#include "update/memory_budget.h"

namespace orv {

// What the download workers of one run share for the deltas.
class DeltaRuns {
public:
    DeltaRuns(const std::vector<PlannedDelta>& deltas, const std::vector<ChunkRef>& missingChunks,
              const LocalChunkIndex& index, MemoryBudget& budget, Progress& progress);
    DeltaRuns(const DeltaRuns&) = delete;
    DeltaRuns& operator=(const DeltaRuns&) = delete;

    // The delta whose first chunk is at this position of the download list; nullptr else.
    const PlannedDelta* ledAt(std::size_t position) const;
    // The delta that rebuilds this chunk; nullptr when none does.
    const PlannedDelta* rebuilding(const std::string& digest) const;

    const LocalChunkIndex& index;
    MemoryBudget& budget;
    Progress& progress;  // downloadedBytes of the delta objects, and the cancel

    // The one decode of the run; whoever waits for it holds nothing of the budget.
    void takeDecode();
    void giveDecode();

private:
    std::unordered_map<std::size_t, const PlannedDelta*> leaders_;
    std::unordered_map<std::string, const PlannedDelta*> byChunk_;
    std::mutex lock_;
    std::condition_variable freed_;
    bool decoding_ = false;  // guarded by lock_
};

// One download worker's delta source. `tree` reaches the release tree's mirrors (may be
// null: staged delta objects only).
class DeltaSource final : public ChunkSource {
public:
    DeltaSource(DeltaRuns& runs, ChunkSource* tree) : runs_(runs), tree_(tree) {}
    ~DeltaSource() override { finishRun(); }
    DeltaSource(const DeltaSource&) = delete;
    DeltaSource& operator=(const DeltaSource&) = delete;

    // A chunk of a planned delta: plain bytes (always checked) into buffers.plain and, for
    // staging, a zlib stream of them (stored blocks: the bytes are there already, and a
    // stored stream reads back at copying speed) into buffers.compressed.
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string& error) override;
    // The run of the current delta is done: its chunks and the decode go back.
    void finishRun();

private:
    bool rebuild(const PlannedDelta& planned, std::string& error);
    bool loadObject(const PlannedDelta& planned, std::string& object, std::string& error);
    bool readBase(const DeltaDescription& delta, std::string& base, std::string& error);

    DeltaRuns& runs_;
    ChunkSource* tree_;
    DeltaDecoder decoder_;
    const PlannedDelta* current_ = nullptr;
    bool rebuilt_ = false;
    bool decoding_ = false;
    std::uint64_t held_ = 0;  // of the budget
    std::string target_;
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> slices_;  // digest -> offset, size
};

// A zlib stream of stored blocks holding `plain`.
void storedZlib(std::string_view plain, std::string& out);

}  // namespace orv
