// Chunks a delta rebuilt or a pack frame brought in this run, kept in memory for the builds instead of staged on
// disk: on a fast link staging them (written, read back, framed and checked twice) costs
// more than the download the delta saved. Only within a bound; past it a delta's chunks
// are staged as any download's. Nothing here outlives the run: a run killed or failed
// before its builds decodes again from the staged delta object.
//
// Chunks are held as the delta rebuilt them, unchecked: a build checks them as it checks
// local and staged chunks (the whole file's digest, then each chunk's when that fails, and
// a wrong one then comes from the server). A chunk goes once no file still to build names
// it; a file that fails keeps its chunks until the run ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "update/local/staged_chunks.h"
#include "update/source/memory_budget.h"
#include "update/source/planned_delta.h"
#include "update/format/manifest.h"

namespace orv {

class RebuiltChunks {
public:
    // `files`: the files the run builds; `deltas`: the run's deltas, whose chunks may be
    // held; `uses`: the staged chunks' counts, where chunks held here are marked as having
    // no staged copy to delete. `limit`: the bytes held at once (Options::rebuiltMemoryBytes).
    // `more` (may be null): other chunks that may be held (those pack frames bring).
    // `budget` (may be null: only `limit` bounds them): the run's memory budget, where what
    // is held is parked (MemoryBudget::tryPark) with `headroom` left free, the largest grant
    // the run asks for: only builds free these bytes, so they must never be what a build
    // waits for.
    RebuiltChunks(const std::vector<const ManifestFile*>& files, const std::vector<PlannedDelta>& deltas,
                  StagedChunkUses& uses, std::uint64_t limit, const std::vector<ChunkRef>* more = nullptr,
                  MemoryBudget* budget = nullptr, std::uint64_t headroom = 0);
    ~RebuiltChunks();
    RebuiltChunks(const RebuiltChunks&) = delete;
    RebuiltChunks& operator=(const RebuiltChunks&) = delete;

    struct Slice {
        ChunkRef chunk;
        std::uint64_t offset = 0;  // in the rebuilt bytes
    };
    // Takes the rebuilt bytes of a delta (or a decoded frame) and the chunks they hold, when they fit within
    // the bound; false (nothing taken) otherwise. Chunks no file to build names are not
    // kept. The bytes must stay unchanged from here on. `grant` (may be null): the
    // caller's share of the budget that counted these bytes so far; what the store parks
    // comes out of it.
    bool offer(std::shared_ptr<const std::string> bytes, const std::vector<Slice>& slices,
               std::uint64_t* grant = nullptr);
    // The chunk's bytes into `plain`; false when it is not held, or (with checkDigest) it
    // was rebuilt wrong.
    bool copy(const ChunkRef& chunk, std::string& plain, bool checkDigest) const;
    bool holds(const ChunkRef& chunk) const;
    // F is built: its chunks that no other file to build names go.
    void fileBuilt(const ManifestFile& file);
    std::uint64_t heldBytes() const;

private:
    struct Held {
        std::shared_ptr<const std::string> bytes;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t places = 0;  // in the files still to build
    };
    // Rebuilt bytes are freed with the last of their chunks: held counts each buffer once.
    void drop(std::unordered_map<std::string, Held>::iterator it);

    StagedChunkUses& uses_;
    const std::uint64_t limit_;
    MemoryBudget* const budget_;
    const std::uint64_t headroom_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::uint32_t> places_;          // read-only after construction
    std::unordered_map<std::string, Held> held_;                     // guarded by lock_
    std::unordered_map<const std::string*, std::uint32_t> buffers_;  // guarded by lock_: chunks per buffer
    std::uint64_t heldBytes_ = 0;                                    // guarded by lock_
};

}  // namespace orv
