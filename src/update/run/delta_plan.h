// Deltas in the check and the plan: which index a folder can use, and which of its deltas
// the plan takes in place of full objects.
//
// A folder has one release applied (its stored manifest), so of the indexes a manifest names
// (one per earlier release the publisher made deltas against) only the one whose base is
// that release can be used: a player several releases behind takes the index against the
// release he has, when the publisher made one. The index is fetched only when some chunk
// must come from the server; any failure to get it leaves the run as it would be without.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "update/format/delta_index.h"
#include "update/source/planned_delta.h"
#include "update/local/chunk_index.h"

namespace orv {

class ChunkSource;
struct UpdatePlan;

// The reference whose base is the manifest with this digest; nullptr when there is none.
const DeltaIndexRef* deltaIndexFor(const std::vector<DeltaIndexRef>& refs, const std::string& baseManifest);

// The index a reference names, from the tree through `tree` (bounded by its stated size,
// verified by its digest, parsed). False with a message on any failure.
// bodyBytes (may be null) receives the size of the body as served.
bool fetchDeltaIndex(ChunkSource& tree, const DeltaIndexRef& ref, DeltaIndex& index, std::string& error,
                     std::uint64_t* bodyBytes = nullptr);

// What the check knows when it looks for the delta index.
struct DeltaIndexQuery {
    const std::string& manifestText;  // the release on offer's: it names the indexes
    std::string baseManifest;         // digest of the release applied here; empty: none known
    const std::vector<const ManifestFile*>& changed;
    const LocalChunkIndex& local;
    const std::unordered_set<std::string>& staged;  // names in the staging folder
};

struct FoundDeltaIndex {
    DeltaIndex index;         // empty when none is used
    std::uint64_t bytes = 0;  // the index's body as served; 0 when none was fetched
};

// Check: when some chunk of the changed files is neither on disk nor staged and the
// manifest names an index against the base manifest, fetches it (none on any failure).
FoundDeltaIndex findDeltaIndex(ChunkSource& tree, const DeltaIndexQuery& query);

// Plan: moves chunks the plan would fetch from the server (Remote) to a delta of `index`
// where the delta's whole base is in `local` and its object costs less than the plain bytes
// it spares. `staged`: names in the staging folder (may be null). Keeps the counts right.
void planDeltas(UpdatePlan& plan, const DeltaIndex& index, const LocalChunkIndex& local,
                const std::unordered_set<std::string>* staged);

// What the Downloading stage counts in all: the missing chunks' weights.
std::uint64_t downloadStageTotal(const UpdatePlan& plan);

}  // namespace orv
