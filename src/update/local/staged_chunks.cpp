/*
 * Turns staged chunk copies back into plain bytes and tracks how many places still need each
 * downloaded chunk, so that its copy goes once the last place is built. A load runs from the
 * staged path through a size-limited read and an exact inflate to the digest check. The counts are
 * filled in first, then fileBuilt lowers them under one mutex. Between holdDeletions and
 * releaseDeletions the paths due for deletion are collected instead, and the caller receives them.
 */
#include "update/local/staged_chunks.h"

#include "base/digest.h"
#include "base/file_io.h"
#include "base/fs.h"
#include "update/format/objects.h"
#include "update/local/staging_layout.h"

namespace orv {

std::string stagedChunkPath(const ChunkRef& chunk) { return stagedObjectPath(chunk.digest); }

std::string stagedDeltaName(const std::string& deltaDigest) { return deltaDigest + ".delta"; }

std::string stagedDeltaPath(const std::string& deltaDigest) { return stagedObjectPath(stagedDeltaName(deltaDigest)); }

bool loadStagedChunk(const ChunkRef& chunk, std::string& plain) {
    std::string compressed;
    return loadStagedChunk(chunk, plain, compressed, true);
}

bool loadStagedChunk(const ChunkRef& chunk, std::string& plain, std::string& compressed, bool checkDigest) {
    if (!readFileLimited(stagedChunkPath(chunk), compressed, compressedSizeLimit(chunk.size))) return false;
    if (!inflateExact(compressed, chunk.size, plain)) return false;
    return !checkDigest || sha256Hex(plain) == chunk.digest;
}

// Counts occurrences, not files: a digest standing twice in one file and once in another starts at
// 3. Chunks outside `downloaded` get no entry, so fileBuilt passes over them.
StagedChunkUses::StagedChunkUses(const std::vector<const ManifestFile*>& files,
                                 const std::vector<ChunkRef>& downloaded) {
    std::unordered_set<std::string> missing;
    for (const auto& chunk : downloaded) missing.insert(chunk.digest);
    for (const ManifestFile* file : files) {
        for (const auto& chunk : file->chunks) {
            if (missing.count(chunk.digest)) ++uses_[chunk.digest];
        }
    }
}

void StagedChunkUses::set(const std::string& digest, std::uint32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    uses_[digest] = count;
}

std::uint32_t StagedChunkUses::remaining(const std::string& digest) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = uses_.find(digest);
    return it == uses_.end() ? 0 : it->second;
}

std::vector<ChunkRef> StagedChunkUses::notUsedUp(const std::vector<ChunkRef>& chunks) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ChunkRef> left;
    for (const auto& chunk : chunks) {
        auto it = uses_.find(chunk.digest);
        // A digest without an entry counts as not used up.
        if (it == uses_.end() || it->second != 0) left.push_back(chunk);
    }
    return left;
}

void StagedChunkUses::fileBuilt(const ManifestFile& file) {
    std::vector<const ChunkRef*> usedUp;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& chunk : file.chunks) {
            auto it = uses_.find(chunk.digest);
            // A count of 2 becomes 1 and the copy stays; 1 becomes 0 and it goes. Testing for zero
            // first keeps the unsigned count from wrapping.
            if (it == uses_.end() || it->second == 0 || --it->second != 0) continue;
            if (holding_) {
                held_.push_back(stagedChunkPath(chunk));
            } else {
                usedUp.push_back(&chunk);
            }
        }
    }
    // Deleted outside the lock, so that disk work does not hold up the other build threads.
    for (const ChunkRef* chunk : usedUp) deleteFile(stagedChunkPath(*chunk));
}

void StagedChunkUses::holdDeletions() {
    std::lock_guard<std::mutex> guard(lock_);
    holding_ = true;
}

std::vector<std::string> StagedChunkUses::releaseDeletions() {
    std::lock_guard<std::mutex> guard(lock_);
    holding_ = false;
    std::vector<std::string> paths;
    paths.swap(held_);
    return paths;
}

}  // namespace orv
