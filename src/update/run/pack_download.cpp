#include "update/run/pack_download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "update/format/pack_codec.h"
#include "update/local/staged_chunks.h"
#include "update/local/staging_layout.h"
#include "update/remote/pack_fetch.h"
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

// What the fetching threads share.
struct Shared {
    const PackDownload& setup;
    PackDownloadOutcome& outcome;  // delivered: each position is written by the one run that brings it
    std::unordered_map<std::string_view, std::size_t> positions;  // pack chunk digest -> missing position
    std::atomic<std::size_t> nextRun{0};
    std::mutex lock;
    std::vector<bool> noRanges;  // guarded by lock: mirrors that answered a range with the whole pack
    std::atomic<bool> stop{false};

    void fellBack(const std::string& why) {
        std::lock_guard<std::mutex> guard(lock);
        if (outcome.runsFallenBack++ == 0) outcome.firstFallback = why;
    }
};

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

class RunFetcher {
public:
    explicit RunFetcher(Shared& shared) : shared_(shared), connections_(mirrorCount()) {}

    void fetchAll() {
        const std::vector<PackRun>& runs = shared_.setup.plan.packRuns;
        for (;;) {
            const std::size_t index = shared_.nextRun.fetch_add(1);
            if (index >= runs.size() || shared_.stop.load() || shared_.setup.progress.cancel.load()) return;
            std::string why;
            const bool brought = fetchRun(runs[index], why);
            // The decode buffer goes with the run's share of the budget.
            plain_.reset();
            if (!brought && !shared_.stop.load() && !shared_.setup.progress.cancel.load())
                shared_.fellBack(runs[index].path + ": " + why);
        }
    }

private:
    std::size_t mirrorCount() const { return shared_.setup.mirrors ? shared_.setup.mirrors->urls.size() : 0; }

    HttpConnection& connection(std::size_t mirror) {
        if (!connections_[mirror]) {
            const MirrorSet& mirrors = *shared_.setup.mirrors;
            connections_[mirror] = std::make_unique<HttpConnection>(mirrors.urls[mirror], mirrors.timings);
            connections_[mirror]->setRateLimiter(mirrors.limiter);
        }
        return *connections_[mirror];
    }

    bool givenUp(std::size_t mirror) {
        std::lock_guard<std::mutex> guard(shared_.lock);
        return shared_.noRanges[mirror];
    }
    void giveUp(std::size_t mirror) {
        std::lock_guard<std::mutex> guard(shared_.lock);
        shared_.noRanges[mirror] = true;
    }

    // Sleeps a retry's wait in short naps; false when the job was cancelled meanwhile.
    bool wait(int milliseconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) {
            if (shared_.setup.progress.cancel.load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 20)));
        }
        return !shared_.setup.progress.cancel.load();
    }

    // The frame's chunks: decoded, each checked by its digest, then held for the builds or
    // staged. False when the frame is not what the index says (the rest of the run is then
    // left to the objects) or the staging folder cannot be written.
    bool deliver(const PackRun& run, std::size_t frame, std::size_t firstChunk, std::string_view bytes,
                 std::string& error) {
        const PackDownload& setup = shared_.setup;
        const std::span<const ChunkRef> chunks(run.chunks.data() + firstChunk,
                                               static_cast<std::size_t>(run.frames[frame].count));
        // One plain buffer per fetching thread, decoded into frame after frame; a new one
        // only after the store kept the last.
        if (!plain_ || plain_.use_count() > 1) plain_ = std::make_shared<std::string>();
        const std::shared_ptr<std::string> plain = plain_;
        if (!decoder_.decode(bytes, chunks, *plain, error)) return false;
        std::vector<RebuiltChunks::Slice> slices;
        std::vector<std::size_t> wanted;
        std::uint64_t offset = 0;
        for (const ChunkRef& chunk : chunks) {
            auto found = shared_.positions.find(chunk.digest);
            if (found != shared_.positions.end() && !shared_.outcome.delivered[found->second]) {
                slices.push_back({chunk, offset});
                wanted.push_back(found->second);
            }
            offset += chunk.size;
        }
        const bool offered = !slices.empty() && setup.held.offer(plain, slices);
        std::string stream;
        for (std::size_t k = 0; k < slices.size(); ++k) {
            const ChunkRef& chunk = slices[k].chunk;
            if (!offered || !setup.held.holds(chunk)) {
                storedZlib(std::string_view(*plain).substr(static_cast<std::size_t>(slices[k].offset),
                                                           static_cast<std::size_t>(chunk.size)),
                           stream);
                std::string detail;
                if (!writeStagedObject(stagedChunkPath(chunk), stream, &detail)) {
                    std::lock_guard<std::mutex> guard(shared_.lock);
                    if (!shared_.outcome.stopped) shared_.outcome.stopDetail = detail;
                    shared_.outcome.stopped = true;
                    shared_.stop.store(true);
                    error = "nao foi possivel gravar em launcher-data/tmp";
                    return false;
                }
            }
            const std::size_t position = wanted[k];
            shared_.outcome.delivered[position] = 1;
            const std::vector<std::uint64_t>& weights = setup.plan.missingWeight;
            setup.progress.doneBytes.fetch_add(weights.empty() ? chunk.size : weights[position]);
            if (setup.chunkStaged) setup.chunkStaged(position);
        }
        return true;
    }

    // One run, from the mirrors in turn; a cut answer is asked again from the first frame
    // not yet decoded. False with why some of its chunks are left to the objects.
    bool fetchRun(const PackRun& run, std::string& why) {
        const PackDownload& setup = shared_.setup;
        if (!setup.mirrors || run.frames.empty()) {
            why = "sem espelhos";
            return false;
        }
        const Held memory(setup.budget, packRunGrant(run));

        std::size_t frame = 0;
        std::size_t chunkAt = 0;
        std::string frameBytes;
        bool refused = false;  // the bytes are not what the index says: no mirror is asked again
        const RangeSink sink = [&](std::string_view piece, std::string& error) {
            while (!piece.empty()) {
                if (setup.progress.cancel.load() || shared_.stop.load()) {
                    error = "Cancelado.";
                    return false;
                }
                const PackFrame& at = run.frames[frame];
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), at.length - frameBytes.size()));
                frameBytes.append(piece.substr(0, take));
                piece.remove_prefix(take);
                setup.progress.downloadedBytes.fetch_add(take);
                if (frameBytes.size() < at.length) continue;
                if (!deliver(run, frame, chunkAt, frameBytes, error)) {
                    refused = true;
                    return false;
                }
                chunkAt += static_cast<std::size_t>(at.count);
                ++frame;
                frameBytes.clear();
            }
            return true;
        };

        const MirrorSet& mirrors = *setup.mirrors;
        std::vector<std::size_t> order{mirrors.preferred};
        for (std::size_t m = 0; m < mirrors.urls.size(); ++m) {
            if (m != mirrors.preferred) order.push_back(m);
        }
        why = "nenhum espelho serve o pacote";
        for (std::size_t mirror : order) {
            for (int attempt = 0; attempt < 3 && !givenUp(mirror); ++attempt) {
                const std::uint64_t from = run.frames[frame].offset;
                const RangeFetch fetch{run.path, ByteRange{from, run.offset + run.length - 1}, run.packSize,
                                       run.length > run.packSize / 2};
                RangeReply reply;
                std::string error;
                const RangeOutcome outcome = fetchRange(connection(mirror), fetch, sink, reply, error);
                // Bytes skipped before a range that came whole were received too.
                if (fetch.wholeAllowed && reply.received > 0) {
                    setup.progress.downloadedBytes.fetch_add(std::min(reply.received, from));
                }
                frameBytes.clear();  // a frame cut short is asked again whole
                if (outcome == RangeOutcome::Done) return true;
                why = error;
                if (outcome == RangeOutcome::Stopped) return false;
                if (outcome == RangeOutcome::Whole) giveUp(mirror);
                if (outcome != RangeOutcome::Failed || refused || !reply.retryable) break;
                if (!wait(mirrors.timings.retryUnitMs * (attempt + 1))) return false;
            }
            if (refused) return false;
        }
        return false;
    }

    Shared& shared_;
    std::vector<std::unique_ptr<HttpConnection>> connections_;
    PackFrameDecoder decoder_;
    std::shared_ptr<std::string> plain_;
};

}  // namespace

PackDownloadOutcome downloadPackRuns(const PackDownload& setup) {
    PackDownloadOutcome outcome;
    const UpdatePlan& plan = setup.plan;
    outcome.delivered.assign(plan.missingChunks.size(), 0);
    if (plan.packRuns.empty()) return outcome;
    Shared shared{setup, outcome, {}, {}, {}, {}, {}};
    for (std::size_t i = 0; i < plan.missingPack.size(); ++i) {
        if (plan.missingPack[i]) shared.positions.emplace(plan.missingChunks[i].digest, i);
    }
    shared.noRanges.assign(setup.mirrors ? setup.mirrors->urls.size() : 0, false);
    const int count = std::max(1, std::min<int>(setup.threads, static_cast<int>(plan.packRuns.size())));
    std::vector<std::thread> threads;
    try {
        for (int i = 1; i < count; ++i) threads.emplace_back([&shared] { RunFetcher(shared).fetchAll(); });
    } catch (const std::system_error&) {
        // Out of threads: this one fetches what the others do not.
    }
    RunFetcher(shared).fetchAll();
    for (auto& thread : threads) thread.join();
    return outcome;
}

}  // namespace orv
