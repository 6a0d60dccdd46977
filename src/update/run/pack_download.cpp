#include "update/run/pack_download.h"

#include <algorithm>
#include <string_view>

#include "update/local/staged_chunks.h"
#include "update/local/staging_layout.h"
#include "update/source/delta_source.h"

namespace orv {

std::vector<ChunkRef> packBroughtChunks(const UpdatePlan& plan) {
    std::vector<ChunkRef> chunks;
    for (std::size_t i = 0; i < plan.missingPack.size(); ++i) {
        if (plan.missingPack[i]) chunks.push_back(plan.missingChunks[i]);
    }
    return chunks;
}

std::uint64_t packRunGrant(const PackRun& run) {
    std::uint64_t largest = 0;
    std::size_t firstChunk = 0;
    for (const PackFrame& frame : run.frames) {
        std::uint64_t plainSize = 0;
        for (std::uint64_t k = 0; k < frame.count && firstChunk + k < run.chunks.size(); ++k)
            plainSize += run.chunks[firstChunk + k].size;
        firstChunk += static_cast<std::size_t>(frame.count);
        largest = std::max(largest, frame.length + plainSize);
    }
    // A frame's bytes and its decode, and one receive of the connection beside them.
    return largest + (64u << 10);
}

namespace {

// Holds a share of the budget for as long as a run is fetched.
class Held {
public:
    Held(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) { budget_.acquire(bytes_); }
    ~Held() { budget_.release(bytes_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    MemoryBudget& budget_;
    const std::uint64_t bytes_;
};

}  // namespace

PackJobs::PackJobs(const PackDownload& setup)
    : setup_(setup),
      state_(std::make_unique<std::atomic<std::uint8_t>[]>(setup.plan.missingChunks.size())),
      runs_(setup.plan.packRuns.size()) {
    const UpdatePlan& plan = setup.plan;
    for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) {
        const bool packed = i < plan.missingPack.size() && plan.missingPack[i];
        state_[i].store(packed ? Pending : NotPacked);
        if (packed) positions_.emplace(plan.missingChunks[i].digest, i);
    }
}

bool PackJobs::passedOver(std::size_t position) const {
    const std::uint8_t state = state_[position].load();
    return state == Pending || state == Delivered;
}

bool PackJobs::delivered(std::size_t position) const { return state_[position].load() == Delivered; }

bool PackJobs::take(std::size_t& run, ObjectRetry& retry, Clock::time_point& wake) {
    std::lock_guard<std::mutex> guard(lock_);
    wake = Clock::time_point::max();
    auto due = std::min_element(waiting_.begin(), waiting_.end(),
                                [](const auto& a, const auto& b) { return a.retry.notBefore < b.retry.notBefore; });
    if (due != waiting_.end() && due->retry.notBefore <= Clock::now()) {
        run = due->run;
        retry = std::move(due->retry);
        waiting_.erase(due);
        return true;
    }
    if (nextRun_ < runs_.size()) {
        run = nextRun_++;
        retry = ObjectRetry();
        return true;
    }
    if (due != waiting_.end()) wake = due->retry.notBefore;
    return false;
}

void PackJobs::putBack(std::size_t run, ObjectRetry retry) {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.push_back(Waiting{run, std::move(retry)});
}

bool PackJobs::pending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return nextRun_ < runs_.size() || !waiting_.empty();
}

std::size_t PackJobs::chunksLeft() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t left = 0;
    for (std::size_t i = nextRun_; i < runs_.size(); ++i) left += setup_.plan.packRuns[i].chunks.size();
    for (const Waiting& waiting : waiting_) left += setup_.plan.packRuns[waiting.run].chunks.size();
    return left;
}

std::string PackJobs::stopDetail() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stopDetail_;
}

std::uint32_t PackJobs::runsFallenBack() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fallenBack_;
}

std::string PackJobs::firstFallback() const {
    std::lock_guard<std::mutex> guard(lock_);
    return firstFallback_;
}

std::vector<std::size_t> PackJobs::giveUp(std::size_t index, const std::string& why) {
    const PackRun& run = setup_.plan.packRuns[index];
    std::vector<std::size_t> left;
    for (const ChunkRef& chunk : run.chunks) {
        auto found = positions_.find(chunk.digest);
        if (found == positions_.end()) continue;
        std::uint8_t pending = Pending;
        if (state_[found->second].compare_exchange_strong(pending, Objects)) left.push_back(found->second);
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!left.empty() && fallenBack_++ == 0) firstFallback_ = run.path + ": " + why;
    return left;
}

// The frame's chunks: decoded, each checked by its digest, then held for the builds or
// staged. False when the frame is not what the index says (the rest of the run is then left
// to the objects) or the staging folder cannot be written.
bool PackJobs::deliver(const PackRun& run, std::size_t frame, std::size_t firstChunk, std::string_view bytes,
                       PackFrameDecoder& decoder, std::shared_ptr<std::string>& plain, std::string& error) {
    const std::span<const ChunkRef> chunks(run.chunks.data() + firstChunk,
                                           static_cast<std::size_t>(run.frames[frame].count));
    if (!plain || plain.use_count() > 1) plain = std::make_shared<std::string>();
    if (!decoder.decode(bytes, chunks, *plain, error)) return false;
    std::vector<RebuiltChunks::Slice> slices;
    std::vector<std::size_t> wanted;
    std::uint64_t offset = 0;
    for (const ChunkRef& chunk : chunks) {
        auto found = positions_.find(chunk.digest);
        if (found != positions_.end() && state_[found->second].load() == Pending) {
            slices.push_back({chunk, offset});
            wanted.push_back(found->second);
        }
        offset += chunk.size;
    }
    const bool offered = !slices.empty() && setup_.held.offer(plain, slices);
    std::string stream;
    for (std::size_t k = 0; k < slices.size(); ++k) {
        const ChunkRef& chunk = slices[k].chunk;
        if (!offered || !setup_.held.holds(chunk)) {
            storedZlib(std::string_view(*plain).substr(static_cast<std::size_t>(slices[k].offset),
                                                       static_cast<std::size_t>(chunk.size)),
                       stream);
            std::string detail;
            if (!writeStagedObject(stagedChunkPath(chunk), stream, &detail)) {
                std::lock_guard<std::mutex> guard(lock_);
                if (!stopped_.load()) stopDetail_ = detail;
                stopped_.store(true);
                error = "nao foi possivel gravar em launcher-data/tmp";
                return false;
            }
        }
        const std::size_t position = wanted[k];
        state_[position].store(Delivered);
        const std::vector<std::uint64_t>& weights = setup_.plan.missingWeight;
        setup_.progress.doneBytes.fetch_add(weights.empty() ? chunk.size : weights[position]);
        if (setup_.chunkStaged) setup_.chunkStaged(position);
    }
    return true;
}

Attempt PackJobs::fetch(std::size_t index, ChunkSource& remote, ObjectRetry& retry, std::string& why) {
    const PackRun& run = setup_.plan.packRuns[index];
    RunState& at = runs_[index];
    if (run.frames.empty() || at.frame >= run.frames.size()) return Attempt::Got;
    const Held memory(setup_.budget, packRunGrant(run));

    PackFrameDecoder decoder;
    // One plain buffer for the run, decoded into frame after frame (a new one only after the
    // builds' store kept the last); it goes with the run's share of the budget.
    std::shared_ptr<std::string> plain;
    std::string frameBytes;
    const Progress& progress = setup_.progress;
    RangeAsk ask;
    ask.path = run.path;
    ask.last = run.offset + run.length - 1;
    ask.objectSize = run.packSize;
    // A run of most of the pack is worth reading whole from a server that ignores ranges.
    ask.wholeAllowed = run.length > run.packSize / 2;
    // A frame's bytes show as arriving while they come (a frame is megabytes, minutes on a
    // slow link) and count as downloaded once the frame is whole, or once its answer ends
    // short: they came over the link all the same.
    std::uint64_t partial = 0;
    const auto settleReceived = [&] {
        setup_.progress.settle();
        setup_.progress.downloadedBytes.fetch_add(partial);
        partial = 0;
    };
    ask.from = [&] {
        settleReceived();
        frameBytes.clear();  // a frame cut short is asked again whole
        return run.frames[at.frame].offset;
    };
    ask.sink = [&](std::string_view piece, std::string& error) {
        while (!piece.empty()) {
            if (progress.cancel.load() || stopped_.load()) {
                error = "Cancelado.";
                return false;
            }
            if (at.frame >= run.frames.size()) return true;
            const PackFrame& frame = run.frames[at.frame];
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), frame.length - frameBytes.size()));
            frameBytes.append(piece.substr(0, take));
            piece.remove_prefix(take);
            partial += take;
            if (frameBytes.size() < frame.length) continue;
            settleReceived();
            if (!deliver(run, at.frame, at.chunkAt, frameBytes, decoder, plain, error)) return false;
            at.chunkAt += static_cast<std::size_t>(frame.count);
            ++at.frame;
            frameBytes.clear();
        }
        return true;
    };
    const Attempt outcome = remote.fetchRange(ask, retry);
    settleReceived();
    // The bytes a whole answer brought before the range came over the link too.
    setup_.progress.downloadedBytes.fetch_add(ask.skipped);
    why = ask.error;
    return outcome;
}

}  // namespace orv
