/*
 * Turns the outcome of a release check into an UpdatePlan. planUpdate runs the check, asks for the
 * served object sizes and hands both to planFrom, which fills the chunk lists through
 * planMissingChunks and then lets planDeltas and planPacks rework them, in that order.
 * missingChunks and missingFrom run in parallel: position i of one describes position i of the
 * other. Through toUpdate the plan borrows from the check's manifest, so that manifest has to
 * outlive it.
 */
#include "update/run/plan.h"

#include "update/run/stages.h"
#include "update/local/chunk_index.h"

namespace orv {

std::vector<std::string> UpdatePlan::updatePaths() const {
    std::vector<std::string> paths;
    paths.reserve(toUpdate.size());
    for (const ManifestFile* file : toUpdate) paths.push_back(file->path);
    return paths;
}

// The keys are views into the digests of plan.missingChunks, so the map is valid just while that
// vector stays unchanged. Chunks from another source are left out: for Remote, Staged, Remote the
// map holds positions 0 and 2.
std::unordered_map<std::string_view, std::uint32_t> remoteChunksByDigest(const UpdatePlan& plan) {
    std::unordered_map<std::string_view, std::uint32_t> remote;
    for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) {
        if (plan.missingFrom[i] == SourceKind::Remote)
            remote.emplace(plan.missingChunks[i].digest, static_cast<std::uint32_t>(i));
    }
    return remote;
}

std::unordered_map<std::string_view, std::size_t> plannedChunksByDigest(const UpdatePlan& plan) {
    std::unordered_map<std::string_view, std::size_t> planned;
    // The keys view into plan.chunks, which must not grow or shrink while the map is in use.
    for (std::size_t i = 0; i < plan.chunks.size(); ++i) planned.emplace(plan.chunks[i].chunk.digest, i);
    return planned;
}

// Adds to the plan's totals instead of setting them, so it expects a fresh plan. Take files of
// 10+6+10 and 4+6+9 bytes, where the 10s are one chunk and the 6s another: with the 4 local and
// the 6 staged, rebuildBytes is 45, reusedBytes 4, missingBytes 25 and downloadBytes 19.
void planMissingChunks(UpdatePlan& plan, const std::vector<const ManifestFile*>& build, const LocalChunkIndex& index,
                       const std::unordered_set<std::string>* staged, const ObjectSizes* sizes) {
    std::unordered_set<std::string_view> listed;
    for (const ManifestFile* file : build) {
        plan.rebuildBytes += file->size;
        for (const ChunkRef& chunk : file->chunks) {
            const bool local = index.count(chunk.digest) != 0;
            // Counted before the duplicate test below, because a local chunk is copied to each
            // place that uses it. The missing totals come after that test, because one object
            // serves repeated places.
            if (local) plan.reusedBytes += chunk.size;
            if (!listed.insert(chunk.digest).second) continue;
            PlannedChunk planned{chunk, SourceKind::Local, 0};
            if (!local) {
                planned.source = staged && staged->count(chunk.digest) ? SourceKind::Staged : SourceKind::Remote;
                plan.missingChunks.push_back(chunk);
                plan.missingFrom.push_back(planned.source);
                plan.missingBytes += chunk.size;
                if (planned.source == SourceKind::Remote) {
                    // Without sizes this iterator is a mere placeholder: the next line stops at
                    // the null pointer, so it is neither compared nor read.
                    const auto served = sizes ? sizes->find(chunk.digest) : ObjectSizes::const_iterator();
                    const bool known = sizes && served != sizes->end();
                    planned.cost = known ? served->second : chunk.size;
                    if (!known) plan.costEstimated = true;
                    ++plan.downloadObjects;
                    plan.downloadBytes += planned.cost;
                    plan.downloadPlainBytes += chunk.size;
                }
            }
            plan.chunks.push_back(std::move(planned));
        }
    }
}

UpdatePlan planFrom(const ReleaseCheck& check, const ObjectSizes* sizes) {
    UpdatePlan plan;
    plan.fromVersion = check.oldState.appliedVersion;
    plan.toVersion = static_cast<std::int32_t>(check.latest.version);
    plan.toUpdate = check.changed;
    plan.toDelete = check.obsolete;
    plan.keep = static_cast<std::uint32_t>(check.manifest.files.size() - check.changed.size());
    plan.pointerBytes = check.pointerBytes;
    plan.manifestBytes = check.manifestBytes;
    plan.deltaIndexBytes = check.deltaIndexBytes;
    plan.packIndexBytes = check.packs.bytes;
    // This comes first because deltas and packs stand in for chunks that it lists as Remote.
    planMissingChunks(plan, plan.toUpdate, check.chunkIndex, &check.stagedNames, sizes);
    // The deltas are chosen on plain sizes, as the run chooses them (it knows no served
    // sizes); only their accounting follows the costs.
    planDeltas(plan, check.deltaIndex, check.chunkIndex, &check.stagedNames);
    planPacks(plan, check.packs, check.packCosts);
    // The flag was raised before deltas and packs were chosen. It is decided again from the chunks
    // still fetched as whole objects, so an unlisted chunk that a pack now brings does not count.
    // Without sizes the flag is left alone.
    if (sizes && plan.costEstimated) {
        plan.costEstimated = false;
        for (const PlannedChunk& planned : plan.chunks) {
            if (planned.source == SourceKind::Remote && !planned.pack && !sizes->count(planned.chunk.digest))
                plan.costEstimated = true;
        }
    }
    return plan;
}

namespace {

// The tree's sizes document, from the mirrors in turn; false when none serves a good one
// (a tree published before there were any): the plan then estimates.
bool fetchObjectSizes(MirrorFetcher& fetcher, const std::string& manifestDigest, ObjectSizes& sizes) {
    std::string body;
    std::string error;
    const auto parses = [&](const std::string& text, std::string& why) {
        return parseObjectSizes(text, manifestDigest, sizes, why);
    };
    // The parser fills sizes itself, so body and error are dropped. On false planUpdate passes
    // null, and whatever a refused document left in sizes goes unused.
    return fetcher.fetchDocument({objectSizesPath(manifestDigest), maxObjectSizesDocument, "", parses}, body, error);
}

}  // namespace

UpdateResult planUpdate(const Options& options, Progress& progress, UpdatePlan& plan, HttpTimings timings,
                        bool absentFolder) {
    // Clears what an earlier call left, so a failed check hands back an empty plan.
    plan = UpdatePlan();
    Transport transport;
    transport.mirrors.timings = timings;
    // With one mirror a silent answer has nowhere else to go: the receive time-out applies.
    if (options.mirrorUrls.empty()) transport.mirrors.timings.firstByteTimeoutMs = 0;
    ReleaseCheck check;
    if (absentFolder) check.purpose = CheckFor::FirstInstall;
    UpdateResult result;
    if (checkRelease(options, progress, transport, check, result)) {
        ObjectSizes sizes;
        const bool served = !check.changed.empty() && transport.checked &&
                            fetchObjectSizes(*transport.checked, check.latest.manifestDigest, sizes);
        plan = planFrom(check, served ? &sizes : nullptr);
        result.ok = true;
        result.upToDate = plan.nothingToDo();
    }
    // This has to be a move: plan.toUpdate points at the manifest's files, and a copy would leave
    // those pointers in check, which ends with this function. It also runs after a failure, if the
    // manifest had been accepted by then.
    if (check.manifestAccepted()) result.manifest = std::move(check.manifest);
    return result;
}

}  // namespace orv
