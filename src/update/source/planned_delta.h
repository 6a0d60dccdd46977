// A delta that a plan takes in place of full objects, as the sources that fetch and decode
// it see it.
#pragma once

#include <cstdint>
#include <vector>

#include "update/format/delta_index.h"

namespace orv {

// One delta the plan takes.
struct PlannedDelta {
    DeltaDescription delta;
    // Positions in the plan's missingChunks of the chunks it rebuilds, ascending: the first
    // leads (the download worker that takes it rebuilds them all from one decode).
    std::vector<std::uint32_t> positions;
    bool staged = false;     // its object was in the staging folder at the check
    std::uint64_t cost = 0;  // bytes to download: its size, or 0 when staged
};

}  // namespace orv
