/*
 * Gets one chunk's plain bytes from whichever source can give them. The local source reads a range
 * of an indexed file, the staged one takes the chunk from memory or from its staged copy, and the
 * chain walks its sources in ascending kind. Its obtain asks until one succeeds, while attempt
 * sets the last source apart and hands it the caller's retry record. The chain keeps bare
 * pointers, so the sources must outlive its use of them.
 */
#include "update/source/chunk_source.h"

#include <cstdio>

#include "base/digest.h"
#include "base/fs.h"
#include "update/source/rebuilt_chunks.h"
#include "update/local/staged_chunks.h"
#include "update/local/chunk_index.h"

namespace orv {

bool LocalCopySource::obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string&) {
    auto found = index_.find(chunk.digest);
    if (found == index_.end()) return false;
    const LocalChunk& where = found->second;
    // Another size can never be the chunk; refusing it also keeps the buffer within
    // what was reserved for it.
    if (where.size != chunk.size) return false;
    std::FILE* in = openFile(where.path, "rb");
    if (!in) return false;
    std::string& plain = buffers.plain;
    plain.resize(static_cast<std::size_t>(where.size));
    // A file cut short since it was indexed gives fewer bytes than asked and counts as a miss.
    const bool read = seekTo(in, where.offset) && std::fread(plain.data(), 1, plain.size(), in) == plain.size();
    std::fclose(in);
    return read && (!checkDigest || sha256Hex(plain) == chunk.digest);
}

bool StagedCopySource::obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string&) {
    // A chunk held in memory has no staged copy: one rebuilt wrong comes from the next source.
    if (rebuilt_ && rebuilt_->holds(chunk)) return rebuilt_->copy(chunk, buffers.plain, checkDigest);
    return loadStagedChunk(chunk, buffers.plain, buffers.compressed, checkDigest);
}

void SourceChain::set(SourceKind kind, ChunkSource* source) { sources_[static_cast<std::size_t>(kind)] = source; }

bool SourceChain::obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, SourceKind first,
                         SourceKind& from, std::string& error) {
    // Text left from an earlier call would keep the first new reason from being stored.
    error.clear();
    for (std::size_t k = static_cast<std::size_t>(first); k < kinds; ++k) {
        if (!sources_[k]) continue;
        std::string reason;
        if (sources_[k]->obtain(chunk, buffers, checkDigest, reason)) {
            from = static_cast<SourceKind>(k);
            return true;
        }
        if (error.empty()) error = std::move(reason);
    }
    return false;
}

Attempt SourceChain::attempt(const ChunkRef& chunk, ChunkBuffers& buffers, SourceKind first, SourceKind& from,
                             ObjectRetry& retry, std::string& error) {
    // The value kinds stands for no source found. With first at Staged and only Staged and Remote
    // set, last becomes 3: Staged is asked through obtain, Delta is passed over, and Remote gets
    // the attempt.
    std::size_t last = kinds;
    for (std::size_t k = static_cast<std::size_t>(first); k < kinds; ++k) {
        if (sources_[k]) last = k;
    }
    if (last == kinds) return Attempt::Failed;
    if (retry.failures == 0) {
        for (std::size_t k = static_cast<std::size_t>(first); k < last; ++k) {
            if (!sources_[k]) continue;
            // Dropped on a miss: only the last source's error reaches the caller.
            std::string reason;
            if (sources_[k]->obtain(chunk, buffers, true, reason)) {
                from = static_cast<SourceKind>(k);
                return Attempt::Got;
            }
        }
    }
    const Attempt outcome = sources_[last]->attempt(chunk, buffers, retry, error);
    if (outcome == Attempt::Got) from = static_cast<SourceKind>(last);
    return outcome;
}

}  // namespace orv
