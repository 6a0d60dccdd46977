// What an update will do: the files to build, delete and keep, and for every chunk of the
// files to build where it comes from and what it costs. A plain value, made from what the
// check found; the apply stage carries it out, and `planUpdate` only shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "net/http_connection.h"
#include "update/source/chunk_source.h"
#include "update/run/delta_plan.h"
#include "update/run/pack_plan.h"
#include "update/run/job.h"
#include "update/format/manifest.h"
#include "update/format/object_sizes.h"
#include "update/local/chunk_index.h"

namespace orv {

// One distinct chunk of the files to build.
struct PlannedChunk {
    ChunkRef chunk;
    SourceKind source = SourceKind::Remote;  // where the run takes it from first
    // Bytes the download costs for it: when it comes from the server, its object's size
    // as served (the tree's sizes document), or its plain size where that is not known
    // (an estimate, and the plan says so); for the first chunk a delta rebuilds, the delta
    // object's size; else 0.
    std::uint64_t cost = 0;
    // A pack run brings it (source stays Remote: its object stands in when the pack fails).
    // For the first chunk a frame brings, the cost is the frame's length.
    bool pack = false;
};

struct UpdatePlan {
    std::int32_t fromVersion = 0;               // the version last applied here; 0 when none was
    std::int32_t toVersion = 0;                 // the version the server offers
    std::vector<const ManifestFile*> toUpdate;  // files to build anew, in manifest order
    std::vector<std::string> toDelete;          // obsolete files to delete
    std::uint32_t keep = 0;                     // files of the release that are already right

    // Every distinct chunk of the files to build, in order of first appearance.
    std::vector<PlannedChunk> chunks;
    // The chunks not in a local file, in the same order, with where each is looked for
    // first (a staged copy, or the server): the download's list.
    std::vector<ChunkRef> missingChunks;
    std::vector<SourceKind> missingFrom;
    // The deltas that rebuild chunks of `missingChunks` (those marked Delta), and per
    // missing chunk what it counts in the Downloading stage: its plain size, or its share
    // of its delta's object size. Empty when no delta is used: every chunk counts its size.
    std::vector<PlannedDelta> deltas;
    std::vector<std::uint64_t> missingWeight;
    // The range requests of packs the plan takes, and per missing chunk whether one of
    // them brings it (those stay Remote in missingFrom: their objects are the fallback).
    // Empty when no pack is used. With packs, missingWeight gives a pack chunk its share
    // of its frame's length.
    std::vector<PackRun> packRuns;
    std::vector<std::uint8_t> missingPack;

    std::uint64_t rebuildBytes = 0;        // size of all files to build
    std::uint64_t missingBytes = 0;        // plain size of `missingChunks`
    std::uint64_t reusedBytes = 0;         // bytes of the files to build copied from local files
    std::uint32_t downloadObjects = 0;     // chunk and delta objects and pack runs to download (staged ones aside)
    std::uint64_t downloadBytes = 0;       // their cost
    std::uint64_t downloadPlainBytes = 0;  // the plain size of the chunk objects among them
    bool costEstimated = false;            // some chunk object's cost is a plain size, not a served one
    std::uint32_t deltaObjects = 0;        // of downloadObjects, the delta objects
    std::uint64_t deltaBytes = 0;          // their size
    std::uint64_t deltaTargetBytes = 0;    // plain size of the missing chunks the deltas rebuild
    std::uint64_t packBytes = 0;           // of downloadBytes, the pack runs' bytes
    std::uint64_t packTargetBytes = 0;     // plain size of the missing chunks the pack runs bring
    // The documents the run fetches besides the objects: the pointer, the manifest (0 when
    // the stored copy serves), the delta index and the pack index (0 when none is asked for).
    std::uint64_t pointerBytes = 0;
    std::uint64_t manifestBytes = 0;
    std::uint64_t deltaIndexBytes = 0;
    std::uint64_t packIndexBytes = 0;

    // Everything the update would receive: objects, deltas, packs and those documents.
    std::uint64_t wireBytes() const {
        return downloadBytes + pointerBytes + manifestBytes + deltaIndexBytes + packIndexBytes;
    }
    std::uint32_t packRequests() const { return static_cast<std::uint32_t>(packRuns.size()); }

    bool nothingToDo() const { return toUpdate.empty() && toDelete.empty(); }
    // The paths of `toUpdate`.
    std::vector<std::string> updatePaths() const;
};

// The chunk part of a plan for these files: a chunk the index found on disk is Local, one
// whose object is in `staged` (names in the staging folder; may be null) is Staged, any
// other comes from the server.
// `sizes` (may be null) gives the served size of each object.
void planMissingChunks(UpdatePlan& plan, const std::vector<const ManifestFile*>& build, const LocalChunkIndex& index,
                       const std::unordered_set<std::string>* staged, const ObjectSizes* sizes = nullptr);

// The chunks the plan still fetches whole from the servers, by digest, to their place in
// missingChunks: what a delta or a pack may stand in for.
std::unordered_map<std::string_view, std::uint32_t> remoteChunksByDigest(const UpdatePlan& plan);
// Every chunk of the plan by digest, to its place in plan.chunks.
std::unordered_map<std::string_view, std::size_t> plannedChunksByDigest(const UpdatePlan& plan);

// The check and the plan of a run, against the server and the game folder, with nothing
// written anywhere. ok with the plan filled when the check succeeded (upToDate when nothing
// would change); otherwise the run's own failure outcome. `plan.toUpdate` points into the
// result's manifest.
// With absentFolder the game folder does not exist yet: the plan of a first install, with
// nothing local looked at. The served sizes of the objects are fetched for the costs.
UpdateResult planUpdate(const Options& options, Progress& progress, UpdatePlan& plan,
                        HttpTimings timings = HttpTimings(), bool absentFolder = false);

}  // namespace orv
