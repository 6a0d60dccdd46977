// Release packs in the check and the plan: the index a manifest names, and which runs of
// frames the plan fetches in place of chunk objects.
//
// A frame is worth its bytes when it costs less than the objects of the chunks the update
// still needs from it, each object counted with one round trip; consecutive frames of one
// pack that are worth it are fetched as one range request. So a fresh install or a folder
// far behind takes packs, and a small update keeps to its objects and deltas. The index is
// used only when some chunk must come from the server (an update's check asks it while the
// look runs, when the release has chunks the folder's release does not); any failure to
// get it leaves the run as it would be without packs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "update/format/pack_index.h"
#include "update/local/chunk_index.h"

namespace orv {

class ChunkSource;
struct UpdatePlan;

// What one request costs beside its bytes: a round trip's worth of bytes on a link of a few
// MiB/s and tens of milliseconds.
inline constexpr std::uint64_t defaultRequestCost = 64ull << 10;
// The longest range one request asks for: a failure late in a run costs at most this much
// again as objects.
inline constexpr std::uint64_t defaultPackRunLimit = 64ull << 20;

struct PackCosts {
    std::uint64_t requestCost = defaultRequestCost;
    std::uint64_t runLimit = defaultPackRunLimit;
};

// One range request of a pack: consecutive frames.
struct PackRun {
    std::string path;  // of the pack in the tree
    std::uint64_t packSize = 0;
    std::uint64_t offset = 0;  // of the first frame in the pack
    std::uint64_t length = 0;  // of all its frames
    std::vector<PackFrame> frames;
    std::vector<ChunkRef> chunks;  // what its frames hold, in order
};

// What the check found of the packs: the index against the manifest's distinct chunks.
struct FoundPackIndex {
    PackIndex index;
    std::vector<ChunkRef> distinct;  // the positions the index counts; empty when none is used
    std::uint64_t bytes = 0;         // the index's body as served; 0 when none was fetched
};

// Check: when some chunk of the changed files is neither on disk nor staged and the
// manifest names a pack index, fetches it (bounded by its stated size, inflated, checked by
// its digest, parsed against the manifest). None on any failure.
FoundPackIndex findPackIndex(ChunkSource& tree, const std::string& manifestText, const Manifest& manifest,
                             const std::vector<const ManifestFile*>& changed, const LocalChunkIndex& local,
                             const std::unordered_set<std::string>& staged);

// The index alone, without the look's findings: an early document, asked while the look
// runs.
FoundPackIndex fetchPackIndex(ChunkSource& tree, const std::string& manifestText, const Manifest& manifest);
// The manifest names a pack index of an acceptable size.
bool namesPackIndex(const std::string& manifestText);
// Whether a plan against the release could take packs at all, before the look: the
// manifest names an index and the release has chunks that neither the installed release
// (none: nothing installed) nor the staging folder holds.
bool packsMayServe(const std::string& manifestText, const Manifest& manifest, const Manifest* installed,
                   const std::unordered_set<std::string>& staged);
// After the look: some chunk of the changed files is neither on disk nor staged, so an
// index fetched early is used.
bool packIndexWanted(const std::vector<const ManifestFile*>& changed, const LocalChunkIndex& local,
                     const std::unordered_set<std::string>& staged);

// Plan: after planMissingChunks and planDeltas, moves the chunks still fetched as objects
// (Remote) into the pack runs worth their cost, and keeps every count right. `sizes` of the
// objects as served are in the planned chunks' costs already.
void planPacks(UpdatePlan& plan, const FoundPackIndex& packs, const PackCosts& costs = PackCosts());

}  // namespace orv
