#include "update/plan.h"

#include "update/chunk_store.h"
#include "update/run_data.h"

namespace orv {

UpdateResult planUpdate(const Options& options, Progress& progress, UpdatePlan& plan, HttpTimings timings) {
    RunData run(options, progress, timings);
    run.planOnly = true;
    plan = UpdatePlan();
    if (checkAndPlan(run) == PlanOutcome::Failed) {
        if (run.manifestAccepted) run.result.manifest = std::move(run.manifest);
        return std::move(run.result);
    }

    plan.fromVersion = run.oldState.appliedVersion;
    plan.toVersion = static_cast<std::int32_t>(run.latest.version);
    for (const ManifestFile* file : run.toUpdate) {
        plan.rebuild.push_back(file->path);
        for (const auto& chunk : file->chunks) {
            if (run.chunkIndex.count(chunk.digest)) plan.reusedBytes += chunk.size;
        }
    }
    plan.remove = run.toDelete;
    std::string plain;
    for (const auto& chunk : run.plan.missingChunks) {
        if (loadStagedChunk(chunk, plain)) continue;
        ++plan.downloadObjects;
        plan.downloadBytes += chunk.size;
    }
    run.result.ok = true;
    run.result.manifest = std::move(run.manifest);
    return std::move(run.result);
}

}  // namespace orv
