/*
 * Keeps decoded buffers in memory and serves the chunks inside them by digest until the files that
 * name them are built. The constructor counts the places each digest fills in those files; offer()
 * gives that count to the chunks it takes, copy() reads them, and fileBuilt() counts down and
 * drops a chunk at zero. Bytes are charged per buffer, not per chunk, against both the limit and
 * the budget. One mutex guards this state, except the table of places, which stays fixed after
 * construction.
 */
#include "update/source/rebuilt_chunks.h"

#include "base/digest.h"

#include <algorithm>

namespace orv {

// Only digests entered with 0 here can be held. A chunk listed twice in a file counts twice, just
// as fileBuilt() walks it.
RebuiltChunks::RebuiltChunks(const std::vector<const ManifestFile*>& files, const std::vector<PlannedDelta>& deltas,
                             StagedChunkUses& uses, std::uint64_t limit, const std::vector<ChunkRef>* more,
                             MemoryBudget* budget, std::uint64_t headroom)
    : uses_(uses), limit_(limit), budget_(budget), headroom_(headroom) {
    for (const PlannedDelta& planned : deltas) {
        for (const ChunkRef& chunk : planned.delta.targets) places_.emplace(chunk.digest, 0);
    }
    if (more) {
        for (const ChunkRef& chunk : *more) places_.emplace(chunk.digest, 0);
    }
    if (places_.empty()) return;
    for (const ManifestFile* file : files) {
        for (const ChunkRef& chunk : file->chunks) {
            auto it = places_.find(chunk.digest);
            if (it != places_.end()) ++it->second;
        }
    }
}

RebuiltChunks::~RebuiltChunks() {
    // What files that failed kept goes back with the run.
    if (budget_ && heldBytes_) budget_->release(heldBytes_);
}

bool RebuiltChunks::offer(std::shared_ptr<const std::string> bytes, const std::vector<Slice>& slices,
                          std::uint64_t* grant) {
    if (!bytes) return false;
    for (const Slice& slice : slices) {
        // Compared by subtraction so that offset plus size cannot wrap: in 3000 bytes, offset 2500
        // and size 1000 give 1000 > 500, and the whole offer is refused.
        if (slice.offset > bytes->size() || slice.chunk.size > bytes->size() - slice.offset) return false;
    }
    std::vector<const Slice*> wanted;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Slice& slice : slices) {
            auto places = places_.find(slice.chunk.digest);
            // A chunk no file to build names is not kept; one held already serves as it is.
            if (places == places_.end() || places->second == 0 || held_.count(slice.chunk.digest)) continue;
            wanted.push_back(&slice);
        }
        // Nothing wanted counts as success: the buffer is not kept and the grant stays whole.
        if (wanted.empty()) return true;
        const std::uint64_t size = bytes->size();
        if (heldBytes_ + size > limit_) return false;
        const std::uint64_t fromGrant = grant ? std::min(*grant, size) : 0;
        if (budget_ && !budget_->tryPark(size, headroom_, fromGrant)) return false;
        // With a grant of 3500 and a buffer of 3000, the caller is left 500 to release itself.
        if (budget_ && grant) *grant -= fromGrant;
        std::uint32_t taken = 0;
        for (const Slice* slice : wanted) {
            // (A slice that repeats a chunk of the same bytes is held once.)
            const std::uint32_t places = places_.find(slice->chunk.digest)->second;
            if (held_.emplace(slice->chunk.digest, Held{bytes, slice->offset, slice->chunk.size, places}).second)
                ++taken;
        }
        buffers_[bytes.get()] = taken;
        heldBytes_ += size;
    }
    // No staged copy of these will exist: none is deleted once they are used up.
    for (const Slice* slice : wanted) uses_.set(slice->chunk.digest, 0);
    return true;
}

bool RebuiltChunks::copy(const ChunkRef& chunk, std::string& plain, bool checkDigest) const {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = held_.find(chunk.digest);
        if (it == held_.end() || it->second.size != chunk.size) return false;
        plain.assign(*it->second.bytes, static_cast<std::size_t>(it->second.offset),
                     static_cast<std::size_t>(it->second.size));
    }
    // Hashed outside the lock, on the caller's own copy, so other threads need not wait. On a
    // mismatch `plain` still holds the wrong bytes.
    return !checkDigest || sha256Hex(plain) == chunk.digest;
}

bool RebuiltChunks::holds(const ChunkRef& chunk) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = held_.find(chunk.digest);
    return it != held_.end() && it->second.size == chunk.size;
}

void RebuiltChunks::fileBuilt(const ManifestFile& file) {
    std::lock_guard<std::mutex> guard(lock_);
    if (held_.empty()) return;
    for (const ChunkRef& chunk : file.chunks) {
        auto it = held_.find(chunk.digest);
        if (it == held_.end()) continue;
        if (--it->second.places == 0) drop(it);
    }
}

void RebuiltChunks::drop(std::unordered_map<std::string, Held>::iterator it) {
    // The caller holds lock_. The held entry is erased last, since it may own the final reference
    // to the buffer whose size is read here.
    const std::string* buffer = it->second.bytes.get();
    auto count = buffers_.find(buffer);
    if (count != buffers_.end() && --count->second == 0) {
        heldBytes_ -= buffer->size();
        if (budget_) budget_->release(buffer->size());
        buffers_.erase(count);
    }
    held_.erase(it);
}

std::uint64_t RebuiltChunks::heldBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return heldBytes_;
}

}  // namespace orv
