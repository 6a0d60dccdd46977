// Binary deltas for a new release: for each of the last few releases of the tree, the
// chunks a player on that release lacks are rebuilt from chunks that player already
// has. A run of such chunks of one file (at most publishedDeltaTarget) is encoded against
// the base release's version of the same file (for a file moved or renamed, the old file
// it shares the most with), around the place the run lies (at most publishedDeltaBase). A delta is kept only where it is clearly smaller than the objects
// it stands for; each kept one is decoded again and checked against the chunk digests.
// One index per base release names them; the manifest names the indexes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "publish/tree/tree_writer.h"
#include "update/format/delta_index.h"
#include "update/format/manifest.h"

namespace orv::publish {

inline constexpr unsigned defaultDeltaReleases = 3;

// Half the format's bounds: on real upgrades 4 MiB runs against 8 MiB of base come as
// close to per-file patches as the full bounds (bench/README.md), encode faster, and
// hold a launcher's decode to 16 MiB (base, target and object) instead of 32.
inline constexpr std::uint64_t publishedDeltaTarget = 4ull << 20;
inline constexpr std::uint64_t publishedDeltaBase = 8ull << 20;
static_assert(publishedDeltaTarget <= maxDeltaTargetSize && publishedDeltaBase <= maxDeltaBaseSize);
// Each base costs a full encoding pass and an index; past a few, players that far
// behind are better served by the objects.
inline constexpr unsigned maxDeltaReleases = 16;

// A delta must come below this share of its targets' objects (compressed) to be kept:
// below it, the saving pays for the index lines and the extra request.
inline constexpr unsigned deltaKeepPercent = 80;

struct DeltaBase {
    std::uint32_t version = 0;
    std::string manifestDigest;
    Manifest manifest;
};

struct DeltaJob {
    const Manifest* release = nullptr;  // the new release, its chunk digests filled in
    std::vector<DeltaBase> bases;       // newest first
    // The compressed size of every object the release uses.
    const std::unordered_map<std::string, std::uint64_t>* objectSizes = nullptr;
    unsigned jobs = 1;
    int level = 19;
    // Bytes the concurrent encoders may hold (contexts and buffers); 0 for the
    // machine's own bound (deltaMemoryBudget).
    std::uint64_t memoryBudget = 0;
};

struct DeltaRun {
    std::vector<DeltaIndexRef> refs;  // for the manifest, newest base first
    std::uint64_t bases = 0;          // releases with an index
    std::uint64_t pieces = 0;         // runs of chunks tried, over all bases
    std::uint64_t encoded = 0;        // of those, encoded (the others repeat one's content)
    std::uint64_t deltas = 0;         // kept, over all bases
    std::uint64_t deltaBytes = 0;
    std::uint64_t replacedBytes = 0;  // the objects the kept deltas stand for (compressed)
    unsigned encoders = 0;            // level-19 encoders at once
    std::vector<std::string> warnings;
};

// What one encoder holds at most: its context for the largest window, base, target,
// the delta and the check's rebuilt copy.
std::uint64_t deltaEncoderMemory(int level);
// The encoders' share of this machine: a quarter of its memory, at most 1 GiB in a
// 32-bit process.
std::uint64_t deltaMemoryBudget();

// Reads base and target chunks from the tree's objects (the release's objects must
// already be in place), writes delta objects and indexes with Durability::AtCommit.
// False only for a failure to write; a base object that cannot be read costs that
// piece its delta and a warning.
bool makeDeltas(TreeWriter& tree, const DeltaJob& job, DeltaRun& run, std::string& error);

}  // namespace orv::publish
