// The delta source: chunks rebuilt from a delta object and base chunks already on disk.
//
// A delta rebuilds a run of consecutive chunks; the download worker that takes the first of
// them asks for them all in turn, and the source decodes once and hands out each. The
// object comes from its staged copy, else from the mirrors (failed over, rate-limited, and
// staged for a later run); the base chunks are read from the files the chunk index found
// them in, within their sizes but unchecked: every rebuilt chunk is checked against its
// digest before it is used, so a base that changed on disk shows as a decode failure
// (zstd's frame checksum) or a digest mismatch. Chunks staged or handed out one by one are
// checked here; chunks handed to the builds in memory are checked as the builds check
// local and staged chunks (the whole file's digest, then each chunk's when that fails).
// Whatever fails, the chunks come whole from the server.
//
// A decode holds base, target and object (at most 32 MiB, delta_index.h), counted in the
// run's memory budget, which bounds how many run at once beside the chunk buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/source/chunk_source.h"
#include "update/format/delta_codec.h"
#include "update/source/planned_delta.h"
#include "update/source/progress.h"
#include "update/source/memory_budget.h"
#include "update/source/rebuilt_chunks.h"
#include "update/local/chunk_index.h"

namespace orv {

// At most this many decodes at once in a run, each within the run's memory budget beside
// the chunk buffers. More at once measured no faster (they contend for memory bandwidth
// and page faults) and raise the peak.
inline constexpr unsigned maxConcurrentDecodes = 4;

// What one decode of the delta holds of the budget at its start: base, target, object and
// the staged form of its largest chunk.
std::uint64_t decodeGrant(const DeltaDescription& delta);

// What the download workers of one run share for the deltas.
class DeltaRuns {
public:
    DeltaRuns(const std::vector<PlannedDelta>& deltas, const std::vector<ChunkRef>& missingChunks,
              const LocalChunkIndex& index, MemoryBudget& budget, Progress& progress);
    DeltaRuns(const DeltaRuns&) = delete;
    DeltaRuns& operator=(const DeltaRuns&) = delete;

    // The delta whose first chunk is at this position of the download list; nullptr else.
    const PlannedDelta* ledAt(std::size_t position) const;

    const LocalChunkIndex& index;
    MemoryBudget& budget;
    Progress& progress;  // downloadedBytes of the delta objects, and the cancel

    // A place among the decodes running; whoever waits for one holds nothing of the budget.
    void takeDecode();
    // The same without waiting: false when every place is taken.
    bool tryTakeDecode();
    void giveDecode();

private:
    std::unordered_map<std::size_t, const PlannedDelta*> leaders_;
    std::mutex lock_;
    std::condition_variable freed_;
    unsigned decoding_ = 0;  // guarded by lock_
};

// One download worker's delta source. `tree` reaches the release tree's mirrors (may be
// null: staged delta objects only).
//
// rebuild() takes a place among the decodes and, in one grant of the budget, room for the
// base, the target, the object and the staged form of one rebuilt chunk; it holds that and
// waits for nothing else until finishRun(), so that decodes running side by side never wait
// for each other's memory.
class DeltaSource final : public ChunkSource {
public:
    DeltaSource(DeltaRuns& runs, ChunkSource* tree) : runs_(runs), tree_(tree) {}
    ~DeltaSource() override {
        finishRun();
        letGo();
    }
    DeltaSource(const DeltaSource&) = delete;
    DeltaSource& operator=(const DeltaSource&) = delete;

    // Reads the base chunks, fetches (or takes the staged copy of) the delta object and
    // decodes. False on any failure, with nothing held any more.
    bool rebuild(const PlannedDelta& planned);
    // A chunk of the rebuilt run, checked against its digest, as a zlib stream for the
    // staging folder (stored blocks: the bytes are there already, and a stored stream
    // reads back at copying speed); nullptr for a chunk the run does not hold or rebuilt
    // wrong. Valid until the next call.
    const std::string* stagedStream(const ChunkRef& chunk);
    // A chunk of the rebuilt run: plain bytes into buffers.plain and the staged form into
    // buffers.compressed; false for any chunk the run does not hold, or rebuilt wrong when
    // checkDigest (this source never decodes on its own: rebuild() does, before the run's
    // chunks are asked for).
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string& error) override;
    // Hands the rebuilt run, unchecked, to the builds in memory when `store` has room for
    // it; the run is then done. False (the run still held) otherwise.
    bool handOver(const PlannedDelta& planned, RebuiltChunks& store);
    // The run is done: its memory and its place among the decodes go back. The base
    // buffer may stay for the next delta, counted in the budget: see letGo.
    void finishRun();
    // Frees the base buffer kept between deltas and gives its share back: before the
    // worker waits for anything else (the budget, the queue's retries), so that a waiting
    // worker holds no memory others need.
    void letGo();

private:
    bool loadObject(const PlannedDelta& planned, std::string& object);
    bool readBase(const DeltaDescription& delta, std::string& base);  // bounded by the sizes, unchecked
    const std::pair<std::uint64_t, std::uint64_t>* slice(const ChunkRef& chunk) const;
    std::string_view part(const std::pair<std::uint64_t, std::uint64_t>& slice) const;

    DeltaRuns& runs_;
    ChunkSource* tree_;
    DeltaDecoder decoder_;
    bool decoding_ = false;
    std::uint64_t held_ = 0;  // of the budget, for the run
    std::uint64_t kept_ = 0;  // of the budget, for base_ between runs (its capacity)
    std::string base_;
    std::string target_;
    std::string stream_;
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> slices_;  // digest -> offset, size
};

// A zlib stream of stored blocks holding `plain`.
void storedZlib(std::string_view plain, std::string& out);

}  // namespace orv
