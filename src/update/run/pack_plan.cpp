/*
 * Decides whether a release's packs can help an update, gets their index and moves chunk downloads
 * into ranged pack requests. Cheap tests on the manifest text and chunk digests come first, so the
 * index is requested only when it could matter. A fetched index travels with the distinct chunk
 * list it was parsed against, because its frames name chunks by position in that list. The
 * planning step then weighs frame after frame against the objects it would replace and rewrites
 * the plan's runs, weights and totals together.
 */
#include "update/run/pack_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "update/format/objects.h"
#include "update/run/plan.h"
#include "update/source/chunk_source.h"

namespace orv {

namespace {

// Stops at the first chunk found neither locally nor staged. Shared by the early-fetch and
// fetch-on-demand paths, so both answer alike.
bool hasChunksToDownload(const std::vector<const ManifestFile*>& changed, const LocalChunkIndex& local,
                         const std::unordered_set<std::string>& staged) {
    for (const ManifestFile* file : changed) {
        for (const ChunkRef& chunk : file->chunks) {
            if (!local.count(chunk.digest) && !staged.count(chunk.digest)) return true;
        }
    }
    return false;
}

}  // namespace

// A manifest that parses but names no index gives false, as does a malformed line or an oversized
// index.
bool namesPackIndex(const std::string& manifestText) {
    std::optional<PackIndexRef> ref;
    std::string error;
    return parsePackIndexRef(manifestText, ref, error) && ref && ref->size <= maxPackIndexSize;
}

// With no installed manifest the set stays empty, so one unstaged chunk is enough for true. The
// set holds views into the installed manifest's digests, which must outlive the loop below.
bool packsMayServe(const std::string& manifestText, const Manifest& manifest, const Manifest* installed,
                   const std::unordered_set<std::string>& staged) {
    if (!namesPackIndex(manifestText)) return false;
    std::unordered_set<std::string_view> had;
    if (installed) {
        for (const ManifestFile& file : installed->files) {
            for (const ChunkRef& chunk : file.chunks) had.insert(chunk.digest);
        }
    }
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) {
            if (!had.count(chunk.digest) && !staged.count(chunk.digest)) return true;
        }
    }
    return false;
}

bool packIndexWanted(const std::vector<const ManifestFile*>& changed, const LocalChunkIndex& local,
                     const std::unordered_set<std::string>& staged) {
    return hasChunksToDownload(changed, local, staged);
}

FoundPackIndex findPackIndex(ChunkSource& tree, const std::string& manifestText, const Manifest& manifest,
                             const std::vector<const ManifestFile*>& changed, const LocalChunkIndex& local,
                             const std::unordered_set<std::string>& staged) {
    if (!hasChunksToDownload(changed, local, staged)) return FoundPackIndex();
    return fetchPackIndex(tree, manifestText, manifest);
}

FoundPackIndex fetchPackIndex(ChunkSource& tree, const std::string& manifestText, const Manifest& manifest) {
    FoundPackIndex found;
    std::optional<PackIndexRef> ref;
    std::string error;
    // A malformed line takes away the packs only: the manifest itself was accepted.
    if (!parsePackIndexRef(manifestText, ref, error) || !ref || ref->size > maxPackIndexSize) return found;
    std::vector<ChunkRef> distinct = distinctChunks(manifest);
    PackIndex parsed;
    // Unpacking and parsing both have to succeed for the body to be accepted; the parsed index is
    // left in `parsed` as a side effect.
    auto accept = [&](const std::string& body, std::string& reason) {
        std::string text;
        return unpackPackIndex(*ref, body, text, reason) && parsePackIndex(text, distinct, parsed, reason);
    };
    std::string body;
    if (!tree.fetchObject(packIndexPath(*ref), compressedSizeLimit(ref->size), accept, body, error)) return found;
    // Filled only after success, so each earlier return hands back an empty result, which
    // planPacks ignores.
    found.index = std::move(parsed);
    found.distinct = std::move(distinct);
    found.bytes = body.size();
    return found;
}

// Greedy, in index order: chunks claimed by one frame no longer count in favour of later ones.
// Frame positions index `distinct` without a bounds check, so the two must come from the same
// fetch.
void planPacks(UpdatePlan& plan, const FoundPackIndex& packs, const PackCosts& costs) {
    if (packs.index.packs.empty() || packs.distinct.empty()) return;
    // The chunks still fetched as objects, by digest: a pack can only stand in for those.
    std::unordered_map<std::string_view, std::uint32_t> remote = remoteChunksByDigest(plan);
    if (remote.empty()) return;
    const std::unordered_map<std::string_view, std::size_t> planned = plannedChunksByDigest(plan);

    plan.missingPack.assign(plan.missingChunks.size(), 0);
    // Weights already present are kept; otherwise each chunk starts at its plain size.
    if (plan.missingWeight.empty()) {
        plan.missingWeight.resize(plan.missingChunks.size());
        for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) plan.missingWeight[i] = plan.missingChunks[i].size;
    }
    std::vector<std::uint32_t> needed;
    for (const PackFile& pack : packs.index.packs) {
        PackRun* open = nullptr;  // the run the previous frame of this pack went to
        for (const PackFrame& frame : pack.frames) {
            needed.clear();
            std::uint64_t objects = 0;  // what the objects of its needed chunks cost, round trips included
            std::uint64_t plain = 0;
            for (std::uint64_t k = frame.first; k < frame.first + frame.count; ++k) {
                auto found = remote.find(packs.distinct[static_cast<std::size_t>(k)].digest);
                if (found == remote.end()) continue;
                needed.push_back(found->second);
                // On plain sizes, as the run weighs them (it knows no served sizes), so that a
                // plan shows what the run will do; only the accounting follows the costs.
                objects += plan.missingChunks[found->second].size + costs.requestCost;
                plain += plan.missingChunks[found->second].size;
            }
            // The limit is tested only when extending, so a single frame longer than it still gets
            // a run of its own.
            const bool extends =
                open && open->offset + open->length == frame.offset && open->length + frame.length <= costs.runLimit;
            const std::uint64_t cost = frame.length + (extends ? 0 : costs.requestCost);
            // With a request cost of 64 KiB, a 300 KiB frame opening a run costs 364. Two needed
            // chunks of 200 KiB cost 528 as objects, so it is taken; one costs 264, so it is not.
            // A tie stays with the objects.
            if (needed.empty() || cost >= objects) {
                open = nullptr;
                continue;
            }
            if (!extends) {
                plan.packRuns.push_back(PackRun{packPath(pack), pack.size, frame.offset, 0, {}, {}});
                open = &plan.packRuns.back();
                ++plan.downloadObjects;
            }
            open->frames.push_back(frame);
            open->length += frame.length;
            // Chunks not needed are listed too: the decoder gets the frame's full chunk list, and
            // the next frame's start is found by adding this one's count.
            for (std::uint64_t k = frame.first; k < frame.first + frame.count; ++k)
                open->chunks.push_back(packs.distinct[static_cast<std::size_t>(k)]);
            plan.packBytes += frame.length;
            plan.downloadBytes += frame.length;
            // Its chunks share the frame's length in the Downloading stage, in proportion to
            // their plain sizes; the first one carries the frame's cost.
            std::uint64_t left = frame.length;
            for (std::size_t n = 0; n < needed.size(); ++n) {
                const std::uint32_t position = needed[n];
                const ChunkRef& chunk = plan.missingChunks[position];
                // Division rounds down and the last chunk takes the rest, so shares add up to the
                // frame: length 100 over three equal chunks gives 33, 33, 34.
                const std::uint64_t share =
                    n + 1 == needed.size() || plain == 0 ? left : std::min(left, frame.length * chunk.size / plain);
                plan.missingWeight[position] = share;
                left -= share;
                plan.missingPack[position] = 1;
                PlannedChunk& entry = plan.chunks[planned.at(chunk.digest)];
                --plan.downloadObjects;
                // The old cost must be subtracted before it is overwritten below.
                plan.downloadBytes -= entry.cost;
                plan.downloadPlainBytes -= chunk.size;
                entry.cost = n == 0 ? frame.length : 0;
                entry.pack = true;
                plan.packTargetBytes += chunk.size;
                remote.erase(chunk.digest);
            }
        }
    }
    // No frame was worth taking, so the arrays set up above are dropped, but weights stay when the
    // plan has deltas.
    if (plan.packRuns.empty()) {
        plan.missingPack.clear();
        if (plan.deltas.empty()) plan.missingWeight.clear();
    }
}

}  // namespace orv
