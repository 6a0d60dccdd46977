#include "update/source/delta_source.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/digest.h"
#include "base/fs.h"
#include "update/local/staging_layout.h"
#include "base/file_io.h"
#include "update/format/objects.h"
#include "update/local/staged_chunks.h"
#include "update/local/chunk_index.h"

namespace orv {

DeltaRuns::DeltaRuns(const std::vector<PlannedDelta>& deltas, const std::vector<ChunkRef>& missingChunks,
                     const LocalChunkIndex& chunkIndex, MemoryBudget& memory, Progress& jobProgress)
    : index(chunkIndex), budget(memory), progress(jobProgress) {
    for (const PlannedDelta& planned : deltas) {
        if (planned.positions.empty()) continue;
        leaders_.emplace(planned.positions.front(), &planned);
    }
    (void)missingChunks;
}

const PlannedDelta* DeltaRuns::ledAt(std::size_t position) const {
    auto found = leaders_.find(position);
    return found == leaders_.end() ? nullptr : found->second;
}

void DeltaRuns::takeDecode() {
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [this] { return decoding_ < maxConcurrentDecodes; });
    ++decoding_;
}

bool DeltaRuns::tryTakeDecode() {
    std::lock_guard<std::mutex> guard(lock_);
    if (decoding_ >= maxConcurrentDecodes) return false;
    ++decoding_;
    return true;
}

void DeltaRuns::giveDecode() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        --decoding_;
    }
    freed_.notify_one();
}

std::uint64_t decodeGrant(const DeltaDescription& delta) {
    std::uint64_t largest = 0;
    for (const ChunkRef& chunk : delta.targets) largest = std::max(largest, chunk.size);
    return delta.baseSize() + delta.targetSize() + delta.size + compressedSizeLimit(largest);
}

void storedZlib(std::string_view plain, std::string& out) {
    constexpr std::size_t block = 65535;
    out.clear();
    out.push_back('\x78');
    out.push_back('\x01');  // no dictionary, fastest: 0x7801 is a multiple of 31
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(block, plain.size() - at);
        const bool last = at + length == plain.size();
        out.push_back(last ? '\x01' : '\x00');
        const unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                         static_cast<unsigned char>(~length), static_cast<unsigned char>(~length >> 8)};
        out.append(reinterpret_cast<const char*>(header), 4);
        out.append(plain.substr(at, length));
        at += length;
    } while (at < plain.size());
    const std::uint32_t check = libdeflate_adler32(1, plain.data(), plain.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((check >> shift) & 0xff));
}

const std::pair<std::uint64_t, std::uint64_t>* DeltaSource::slice(const ChunkRef& chunk) const {
    auto found = slices_.find(chunk.digest);
    return found == slices_.end() || found->second.second != chunk.size ? nullptr : &found->second;
}

std::string_view DeltaSource::part(const std::pair<std::uint64_t, std::uint64_t>& slice) const {
    return std::string_view(target_).substr(static_cast<std::size_t>(slice.first),
                                            static_cast<std::size_t>(slice.second));
}

const std::string* DeltaSource::stagedStream(const ChunkRef& chunk) {
    const auto* found = slice(chunk);
    if (!found || sha256Hex(part(*found)) != chunk.digest) return nullptr;
    stream_.reserve(static_cast<std::size_t>(compressedSizeLimit(found->second)));
    storedZlib(part(*found), stream_);
    return &stream_;
}

bool DeltaSource::obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string&) {
    const auto* found = slice(chunk);
    if (!found || (checkDigest && sha256Hex(part(*found)) != chunk.digest)) return false;
    buffers.plain.assign(part(*found));
    storedZlib(buffers.plain, buffers.compressed);
    return true;
}

bool DeltaSource::handOver(const PlannedDelta& planned, RebuiltChunks& store) {
    std::vector<RebuiltChunks::Slice> slices;
    slices.reserve(planned.delta.targets.size());
    for (const ChunkRef& chunk : planned.delta.targets) {
        const auto* part = slice(chunk);
        if (!part) return false;
        slices.push_back(RebuiltChunks::Slice{chunk, part->first});
    }
    auto bytes = std::make_shared<std::string>(std::move(target_));
    // The target's share of the grant turns into what the store holds.
    if (!store.offer(bytes, slices, &held_)) {
        target_ = std::move(*bytes);
        return false;
    }
    finishRun();
    return true;
}

void DeltaSource::finishRun() {
    std::string().swap(target_);
    std::string().swap(stream_);
    slices_.clear();
    if (held_) runs_.budget.release(held_);
    held_ = 0;
    if (decoding_) runs_.giveDecode();
    decoding_ = false;
}

bool DeltaSource::loadObject(const PlannedDelta& planned, std::string& object) {
    const DeltaDescription& delta = planned.delta;
    auto intact = [&delta](const std::string& body) { return isDeltaObject(delta, body); };
    const std::string staged = stagedDeltaPath(delta.digest);
    if (planned.staged) {
        if (readFileLimited(staged, object, delta.size) && intact(object)) return true;
        deleteFile(staged);
    }
    if (!tree_) return false;
    auto accept = [&](const std::string& body, std::string& reason) {
        if (intact(body)) return true;
        reason = "delta corrompido recebido do servidor: " + delta.digest.substr(0, 12);
        return false;
    };
    // The stated size bounds the body: a hostile server costs that much, no more. A delta
    // that fails is no reason worth reporting: the full objects stand in for it.
    std::string error;
    const bool fetched = tree_->fetchObject(deltaObjectPath(delta), delta.size, accept, object, error);
    runs_.progress.settle();
    if (!fetched) return false;
    runs_.progress.downloadedBytes.fetch_add(object.size());
    // For a run after a kill; without the copy the delta is used all the same.
    writeStagedObject(staged, object);
    return true;
}

bool DeltaSource::readBase(const DeltaDescription& delta, std::string& base) {
    base.assign(static_cast<std::size_t>(delta.baseSize()), '\0');
    std::size_t at = 0;
    std::FILE* in = nullptr;
    std::string openPath;
    bool ok = true;
    for (const ChunkRef& chunk : delta.bases) {
        auto found = runs_.index.find(chunk.digest);
        if (found == runs_.index.end() || found->second.size != chunk.size) {
            ok = false;
            break;
        }
        const LocalChunk& where = found->second;
        if (!in || openPath != where.path) {
            if (in) std::fclose(in);
            openPath = where.path;
            in = openFile(where.path, "rb");
            if (!in) {
                ok = false;
                break;
            }
        }
        const std::size_t size = static_cast<std::size_t>(chunk.size);
        // Not hashed: what the delta rebuilds is checked chunk by chunk, and a base that
        // changed shows there (or fails the frame's checksum) and falls back.
        if (!seekTo(in, where.offset) || std::fread(&base[at], 1, size, in) != size) {
            ok = false;
            break;
        }
        at += size;
    }
    if (in) std::fclose(in);
    return ok;
}

bool DeltaSource::rebuild(const PlannedDelta& planned) {
    finishRun();
    if (runs_.progress.cancel.load()) {
        letGo();
        return false;
    }
    const DeltaDescription& delta = planned.delta;
    const std::uint64_t baseSize = delta.baseSize();
    const std::uint64_t targetSize = delta.targetSize();
    const std::uint64_t grant = decodeGrant(delta);
    // Waits hold nothing: the kept base buffer goes before any of them.
    if (!runs_.tryTakeDecode()) {
        letGo();
        runs_.takeDecode();
    }
    decoding_ = true;
    // The kept buffer stands in for the base's share when it is large enough to be read
    // into without growing; only the rest is asked for, and without waiting.
    if (kept_ >= baseSize && kept_ > 0 && runs_.budget.tryAcquire(grant - baseSize)) {
        held_ = grant - baseSize + kept_;
        kept_ = 0;
    } else {
        letGo();
        runs_.budget.acquire(grant);
        held_ = grant;
    }
    std::string object;
    std::string error;
    // The base first: a delta whose base is gone is not downloaded at all.
    bool ok = readBase(delta, base_) && loadObject(planned, object) &&
              decoder_.decode(object, base_, targetSize, target_, error);
    std::string().swap(object);
    // The base buffer stays with the worker for its next delta (its pages mapped already),
    // unless someone waits for memory or it is past the largest base a delta may have.
    const std::uint64_t runShare = grant - baseSize - delta.size;  // the target and one staged chunk
    const std::uint64_t capacity = base_.capacity();
    const bool keep =
        ok && !runs_.budget.othersWaiting() && capacity <= maxDeltaBaseSize && held_ >= runShare + capacity;
    if (!keep) std::string().swap(base_);
    kept_ = keep ? capacity : 0;
    runs_.budget.release(held_ - runShare - kept_);
    held_ = runShare;
    // Not hashed here: the builds check what they take (handOver), and a chunk handed out
    // otherwise is checked as it goes (stagedStream, obtain).
    std::uint64_t offset = 0;
    for (const ChunkRef& chunk : delta.targets) {
        if (!ok) break;
        slices_.emplace(chunk.digest, std::make_pair(offset, chunk.size));
        offset += chunk.size;
    }
    if (!ok) {
        finishRun();
        return false;
    }
    return true;
}

void DeltaSource::letGo() {
    std::string().swap(base_);
    if (kept_) runs_.budget.release(kept_);
    kept_ = 0;
}

}  // namespace orv
