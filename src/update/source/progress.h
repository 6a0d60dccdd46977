// The live counters of a job, shared with the window through atomics only: the stage, the
// bytes done, the cancel flag and the last wait for a mirror. Every part of the engine that
// moves bytes counts them here, so it sits below the chunk sources.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

enum class UpdateStage : std::int32_t {
    Searching = 0,
    CheckingFiles = 1,
    Downloading = 2,
    Installing = 3,
    Finishing = 4,
    Finished = 5,
};

struct Progress {
    std::atomic<std::int32_t> stage{0};
    std::atomic<std::uint64_t> totalBytes{0};
    std::atomic<std::uint64_t> doneBytes{0};
    std::atomic<std::uint64_t> downloadedBytes{0};
    // Every byte the run's connections receive, as it lands (headers and answers that then
    // fail included): what the speed shows, so it reads 0 only while nothing arrives.
    std::atomic<std::uint64_t> receivedBytes{0};
    // Of those, the bytes of answers still arriving that no counter above holds yet. The
    // thread that received them takes them back (settle) when it counts its object whole
    // or gives it up, so the received part of a chunk shows at once and done plus arriving
    // never runs past what has really come.
    std::atomic<std::uint64_t> arrivingBytes{0};
    // What downloadedBytes is expected to reach by the end of the download stage (the
    // plan's cost of its objects; 0: not known): the time left follows the bytes still to
    // come, which flow evenly, where the done bytes jump with each chunk.
    std::atomic<std::uint64_t> downloadGoalBytes{0};
    std::atomic<bool> cancel{false};
    // The last wait to ask a mirror again (a Retry-After or a back-off), shown within the
    // current stage: until when (steady-clock milliseconds; 0 none), the status that caused
    // it (0: no answer at all) and the mirror (0 updateUrl, then mirrorUrls in order).
    std::atomic<std::int64_t> retryUntilMs{0};
    std::atomic<std::int32_t> retryStatus{0};
    std::atomic<std::int32_t> retryMirror{0};

    // The download stage starts before any worker: what documents left arriving is dropped.
    void setStage(UpdateStage value) {
        settle();
        if (value == UpdateStage::Downloading) {
            arrivingBytes.store(0);
            downloadGoalBytes.store(0);
        }
        stage.exchange(static_cast<std::int32_t>(value));
    }
    UpdateStage currentStage() const { return static_cast<UpdateStage>(stage.load()); }

    // A receive of the calling thread.
    void arrive(std::uint64_t bytes) {
        receivedBytes.fetch_add(bytes);
        Arrivals& mine = arrivals();
        if (mine.owner != this) mine = Arrivals{this, 0};
        mine.bytes += bytes;
        arrivingBytes.fetch_add(bytes);
    }
    // Takes back what the calling thread has arriving: call once its object is counted in
    // downloadedBytes, or failed. Never below 0, for counts dropped at a stage's start.
    void settle() {
        Arrivals& mine = arrivals();
        if (mine.owner == this && mine.bytes > 0) {
            std::uint64_t held = arrivingBytes.load();
            while (!arrivingBytes.compare_exchange_weak(held, held > mine.bytes ? held - mine.bytes : 0)) {
            }
        }
        mine = Arrivals{this, 0};
    }

private:
    struct Arrivals {
        const Progress* owner = nullptr;
        std::uint64_t bytes = 0;
    };
    static Arrivals& arrivals() {
        thread_local Arrivals mine;
        return mine;
    }
};

// The counters are shared with the window on a 32-bit target: they must be real
// 64-bit atomics there, never a lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "64-bit progress counters must be lock-free");

}  // namespace orv
