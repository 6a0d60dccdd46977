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
    std::atomic<bool> cancel{false};
    // The last wait to ask a mirror again (a Retry-After or a back-off), shown within the
    // current stage: until when (steady-clock milliseconds; 0 none), the status that caused
    // it (0: no answer at all) and the mirror (0 updateUrl, then mirrorUrls in order).
    std::atomic<std::int64_t> retryUntilMs{0};
    std::atomic<std::int32_t> retryStatus{0};
    std::atomic<std::int32_t> retryMirror{0};

    void setStage(UpdateStage value) { stage.exchange(static_cast<std::int32_t>(value)); }
    UpdateStage currentStage() const { return static_cast<UpdateStage>(stage.load()); }
};

// The counters are shared with the window on a 32-bit target: they must be real
// 64-bit atomics there, never a lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "64-bit progress counters must be lock-free");

}  // namespace orv
