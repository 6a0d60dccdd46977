/*
 * Finds the delta index that a manifest names against the release already in the folder, then
 * rewrites a download plan so that deltas replace full chunk objects where they cost less.
 * findDeltaIndex skips the fetch when nothing would come from the server; otherwise the refs are
 * parsed from the manifest text, one is matched by base manifest, and its object is fetched and
 * checked. planDeltas expects a plan whose missing chunks, sources and costs are already filled
 * in, and adjusts its totals in place. Failures on the index path end in an empty index, which
 * leaves that plan unchanged.
 */
#include "update/run/delta_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/digest.h"
#include "update/format/objects.h"
#include "update/run/plan.h"
#include "update/local/staged_chunks.h"
#include "update/local/chunk_index.h"

namespace orv {

// The returned pointer points into refs, so it lasts only as long as that vector. When several
// refs name the same base, the first wins.
const DeltaIndexRef* deltaIndexFor(const std::vector<DeltaIndexRef>& refs, const std::string& baseManifest) {
    if (baseManifest.empty()) return nullptr;
    for (const DeltaIndexRef& ref : refs) {
        if (ref.baseManifest == baseManifest) return &ref;
    }
    return nullptr;
}

bool fetchDeltaIndex(ChunkSource& tree, const DeltaIndexRef& ref, DeltaIndex& index, std::string& error,
                     std::uint64_t* bodyBytes) {
    index = DeltaIndex();
    // The stated size is bounded before it is used, since it sets both the download limit and the
    // inflated length below.
    if (ref.size > maxDeltaIndexSize) {
        error = "indice de deltas grande demais";
        return false;
    }
    // Parsing goes into a separate object, so a body refused halfway leaves the caller's index
    // empty rather than partly filled.
    DeltaIndex parsed;
    auto accept = [&](const std::string& body, std::string& reason) {
        std::string text;
        // Size and digest describe the inflated text, not the compressed body that travels.
        if (!inflateExact(body, ref.size, text) || sha256Hex(text) != ref.digest) {
            reason = "indice de deltas corrompido";
            return false;
        }
        return parseDeltaIndex(text, parsed, reason);
    };
    std::string body;
    if (!tree.fetchObject(deltaIndexPath(ref), compressedSizeLimit(ref.size), accept, body, error)) return false;
    // Counts the compressed body as received, and is written only on success.
    if (bodyBytes) *bodyBytes = body.size();
    index = std::move(parsed);
    return true;
}

// A chunk counts as here if it is in a local file or staged; the first one found in neither
// settles the answer.
bool hasChunksToDownload(const DeltaIndexQuery& query) {
    for (const ManifestFile* file : query.changed) {
        for (const ChunkRef& chunk : file->chunks) {
            if (!query.local.count(chunk.digest) && !query.staged.count(chunk.digest)) return true;
        }
    }
    return false;
}

FoundDeltaIndex fetchNamedDeltaIndex(ChunkSource& tree, const std::string& manifestText,
                                     const std::string& baseManifest) {
    FoundDeltaIndex found;
    if (baseManifest.empty()) return found;
    std::vector<DeltaIndexRef> refs;
    std::string error;
    // A malformed line takes away the deltas only: the manifest itself was accepted.
    if (!parseDeltaIndexRefs(manifestText, refs, error)) return found;
    const DeltaIndexRef* ref = deltaIndexFor(refs, baseManifest);
    if (!ref) return found;
    std::uint64_t bytes = 0;
    // The error text is dropped here: callers see a failed fetch as an empty index with zero
    // bytes.
    if (fetchDeltaIndex(tree, *ref, found.index, error, &bytes)) found.bytes = bytes;
    return found;
}

FoundDeltaIndex findDeltaIndex(ChunkSource& tree, const DeltaIndexQuery& query) {
    if (query.baseManifest.empty() || !hasChunksToDownload(query)) return FoundDeltaIndex();
    return fetchNamedDeltaIndex(tree, query.manifestText, query.baseManifest);
}

namespace {

// Consults the local index only and reads no file, so a base that changes on disk later goes
// unnoticed here. The size must match as well as the digest.
bool baseOnDisk(const DeltaDescription& delta, const LocalChunkIndex& local) {
    for (const ChunkRef& base : delta.bases) {
        auto found = local.find(base.digest);
        if (found == local.end() || found->second.size != base.size) return false;
    }
    return true;
}

}  // namespace

void planDeltas(UpdatePlan& plan, const DeltaIndex& index, const LocalChunkIndex& local,
                const std::unordered_set<std::string>* staged) {
    if (index.deltas.empty()) return;
    // Only chunks the plan would fetch whole are candidates; each is taken by one delta.
    std::unordered_map<std::string_view, std::uint32_t> remote = remoteChunksByDigest(plan);
    if (remote.empty()) return;
    const std::unordered_map<std::string_view, std::size_t> planned = plannedChunksByDigest(plan);

    // Deltas are tried in index order, and a chunk claimed by an earlier one no longer counts as
    // spared for a later one, which may then stop paying.
    for (const DeltaDescription& delta : index.deltas) {
        PlannedDelta taken;
        std::uint64_t spared = 0;
        for (const ChunkRef& target : delta.targets) {
            auto found = remote.find(target.digest);
            if (found == remote.end() || plan.missingChunks[found->second].size != target.size) continue;
            // A digest repeated among the targets is counted once; otherwise it would inflate the
            // spared bytes and be subtracted from the totals twice.
            if (std::find(taken.positions.begin(), taken.positions.end(), found->second) != taken.positions.end())
                continue;
            taken.positions.push_back(found->second);
            spared += target.size;
        }
        if (taken.positions.empty()) continue;
        // A delta object already staged costs nothing to fetch, so it is taken whenever it spares
        // at least one byte and its base is here.
        taken.staged = staged && staged->count(stagedDeltaName(delta.digest));
        taken.cost = taken.staged ? 0 : delta.size;
        // The full objects' cost is counted as their plain size (the manifest knows no
        // compressed sizes); a delta must beat that, and its base must all be here.
        if (taken.cost >= spared || !baseOnDisk(delta, local)) continue;
        // Ascending order makes front() the earliest chunk in the plan, the one that carries the
        // delta's cost below.
        std::sort(taken.positions.begin(), taken.positions.end());
        for (std::uint32_t position : taken.positions) {
            const ChunkRef& chunk = plan.missingChunks[position];
            remote.erase(chunk.digest);
            plan.missingFrom[position] = SourceKind::Delta;
            PlannedChunk& entry = plan.chunks[planned.at(chunk.digest)];
            entry.source = SourceKind::Delta;
            --plan.downloadObjects;
            plan.downloadBytes -= entry.cost;  // its object's cost, as served where known
            plan.downloadPlainBytes -= chunk.size;
            entry.cost = 0;
            plan.deltaTargetBytes += chunk.size;
        }
        // The whole cost sits on one chunk so that the chunk costs still add up to downloadBytes.
        // With targets of 4000 and 3000 bytes and a delta of 900, the entries become 900 and 0.
        plan.chunks[planned.at(plan.missingChunks[taken.positions.front()].digest)].cost = taken.cost;
        if (!taken.staged) {
            ++plan.downloadObjects;
            ++plan.deltaObjects;
            plan.deltaBytes += taken.cost;
        }
        plan.downloadBytes += taken.cost;
        taken.delta = delta;
        plan.deltas.push_back(std::move(taken));
        if (remote.empty()) break;
    }
    if (plan.deltas.empty()) return;
    // In the Downloading stage a delta's chunks share its object's size, in proportion to
    // their own: the progress follows the bytes that come, whether the delta or (after a
    // failure) the full objects deliver them.
    plan.missingWeight.resize(plan.missingChunks.size());
    // Chunks no delta covers keep their plain size as weight; the loop below overwrites the
    // others.
    for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) plan.missingWeight[i] = plan.missingChunks[i].size;
    for (const PlannedDelta& taken : plan.deltas) {
        std::uint64_t plain = 0;
        for (std::uint32_t position : taken.positions) plain += plan.missingChunks[position].size;
        // Uses the object's size rather than taken.cost, so a staged delta still has weight in
        // this stage although it adds nothing to downloadBytes.
        std::uint64_t left = taken.delta.size;
        for (std::size_t k = 0; k < taken.positions.size(); ++k) {
            const std::uint32_t position = taken.positions[k];
            // Division rounds down, so the last chunk takes what is left and the shares add up
            // exactly: a delta of 100 bytes over three chunks of 300 gives 33, 33 and 34.
            const std::uint64_t share =
                k + 1 == taken.positions.size() || plain == 0
                    ? left
                    : std::min(left, taken.delta.size * plan.missingChunks[position].size / plain);
            plan.missingWeight[position] = share;
            left -= share;
        }
    }
}

// No weights means no delta was taken, and the plain total of the missing chunks applies.
std::uint64_t downloadStageTotal(const UpdatePlan& plan) {
    if (plan.missingWeight.empty()) return plan.missingBytes;
    std::uint64_t total = 0;
    for (std::uint64_t weight : plan.missingWeight) total += weight;
    return total;
}

}  // namespace orv
