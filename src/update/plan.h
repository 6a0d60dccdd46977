// What an update would do, without doing any of it: the check and the plan of a run,
// against the server and the game folder, with nothing written anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/http_connection.h"
#include "update/job.h"

namespace orv {

struct UpdatePlan {
    std::int32_t fromVersion = 0;  // the version last applied here; 0 when none was
    std::int32_t toVersion = 0;    // the version the server offers
    std::vector<std::string> rebuild;  // files that would be built anew, in manifest order
    std::vector<std::string> remove;   // obsolete files that would be deleted
    // Chunk objects the download would fetch (those staged by an interrupted run aside)
    // and their plain size: the manifest knows no compressed sizes.
    std::uint32_t downloadObjects = 0;
    std::uint64_t downloadBytes = 0;
    // Bytes of the files to rebuild that would be copied from chunks already on disk.
    std::uint64_t reusedBytes = 0;
};

// ok with the plan filled when the check succeeded (upToDate when nothing would change);
// otherwise the run's own failure outcome. Never writes to the game folder.
UpdateResult planUpdate(const Options& options, Progress& progress, UpdatePlan& plan,
                        HttpTimings timings = HttpTimings());

}  // namespace orv
