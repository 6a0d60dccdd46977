/*
 * Builds the plan of an update from what the release check found, as file lists, byte totals and
 * one entry for each distinct chunk. planUpdate runs the check and passes a successful one to
 * planFrom, which fills in the files first, then their chunks, then the deltas. The plan holds
 * pointers to the manifest's files, so the manifest must live as long as the plan is used.
 */
#include "update/plan.h"

#include "update/stages.h"

namespace orv {

std::vector<std::string> UpdatePlan::updatePaths() const {
    std::vector<std::string> paths;
    paths.reserve(toUpdate.size());
    for (const ManifestFile* file : toUpdate) paths.push_back(file->path);
    return paths;
}

void planMissingChunks(UpdatePlan& plan, const std::vector<const ManifestFile*>& build, const LocalChunkIndex& index,
                       const std::unordered_set<std::string>* staged) {
    std::unordered_set<std::string_view> listed;
    for (const ManifestFile* file : build) {
        plan.rebuildBytes += file->size;
        for (const ChunkRef& chunk : file->chunks) {
            const bool local = index.count(chunk.digest) != 0;
            // Added before the duplicate test: a local chunk of 4 bytes used at three places
            // counts 12 here but gets one entry below.
            if (local) plan.reusedBytes += chunk.size;
            if (!listed.insert(chunk.digest).second) continue;
            PlannedChunk planned{chunk, SourceKind::Local, 0};
            if (!local) {
                planned.source = staged && staged->count(chunk.digest) ? SourceKind::Staged : SourceKind::Remote;
                plan.missingChunks.push_back(chunk);
                plan.missingFrom.push_back(planned.source);
                plan.missingBytes += chunk.size;
                if (planned.source == SourceKind::Remote) {
                    planned.cost = chunk.size;
                    ++plan.downloadObjects;
                    plan.downloadBytes += planned.cost;
                }
            }
            plan.chunks.push_back(std::move(planned));
        }
    }
}

UpdatePlan planFrom(const ReleaseCheck& check) {
    UpdatePlan plan;
    plan.fromVersion = check.oldState.appliedVersion;
    plan.toVersion = static_cast<std::int32_t>(check.latest.version);
    plan.toUpdate = check.changed;
    plan.toDelete = check.obsolete;
    plan.keep = static_cast<std::uint32_t>(check.manifest.files.size() - check.changed.size());
    planMissingChunks(plan, plan.toUpdate, check.chunkIndex, &check.stagedNames);
    // Runs after the chunks are sorted out, since deltas are chosen for chunks already listed as
    // missing.
    planDeltas(plan, check.deltaIndex, check.chunkIndex, &check.stagedNames);
    return plan;
}

UpdateResult planUpdate(const Options& options, Progress& progress, UpdatePlan& plan, HttpTimings timings) {
    plan = UpdatePlan();
    Transport transport;
    transport.mirrors.timings = timings;
    // With one mirror a silent answer has nowhere else to go: the receive time-out applies.
    if (options.mirrorUrls.empty()) transport.mirrors.timings.firstByteTimeoutMs = 0;
    ReleaseCheck check;
    UpdateResult result;
    if (checkRelease(options, progress, transport, check, result)) {
        plan = planFrom(check);
        result.ok = true;
        result.upToDate = plan.nothingToDo();
    }
    // Moved only after the plan is made: moving a vector keeps its elements in place, so the
    // plan's file pointers now lead into result.manifest. A check that failed after accepting the
    // manifest still hands it over.
    if (check.manifestAccepted()) result.manifest = std::move(check.manifest);
    return result;
}

}  // namespace orv
