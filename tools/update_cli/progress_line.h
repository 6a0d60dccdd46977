// The live progress line of orv-update: stage, percentage, MB done of MB, MB/s, time left.
#pragma once

#include <cstdint>
#include <string>

#include "update/run/job.h"
#include "update/source/progress_estimate.h"

namespace orv::cli {

struct ProgressSample {
    UpdateStage stage = UpdateStage::Searching;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t downloaded = 0;
    // Bytes off the wire so far, those of answers still arriving, and what downloaded is
    // expected to reach in the download stage (0: not known).
    std::uint64_t received = 0;
    std::uint64_t arriving = 0;
    std::uint64_t downloadGoal = 0;
    // A wait to ask a mirror again: milliseconds left (0: none), the status that caused it
    // (0: no answer) and the mirror's URL.
    std::int64_t retryInMs = 0;
    std::int32_t retryStatus = 0;
    std::string retryMirror;
};

class ProgressLine {
public:
    // Returns the line for a sample taken at the given time (milliseconds, monotonic).
    std::string render(const ProgressSample& sample, std::uint64_t nowMs);

private:
    DownloadEstimate estimate_;
    int lastStage_ = -1;
};

const char* stageName(UpdateStage stage);

}  // namespace orv::cli
