/*
 * Works out two reports from a release tree: totals for each release, and what a move between two
 * releases makes a launcher download. Both start from loadTreeReleases and the manifests, and
 * identify objects by chunk digest so that shared content counts once. listReleases carries the
 * digests of the releases already seen from one round to the next, so its figures for new objects
 * depend on the order of the records. diffReleases sorts files into unchanged, changed, added and
 * removed, then derives the chunks to fetch, and last replays the choice of deltas over those
 * chunks.
 */
#include "publish/tree/inspect.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "publish/platform/text.h"
#include "publish/tree/delta_tree.h"
#include "publish/tree/pack_tree.h"
#include "publish/tree/pointer.h"
#include "publish/platform/progress.h"
#include "publish/tree/tree_writer.h"
#include "update/format/latest.h"

namespace orv::publish {

namespace {

// The launcher's rule for what a run downloads: every distinct chunk of the files it
// rebuilds, in order of first use, that no local file already holds. rebuildBytes
// receives the size of those files.
std::vector<ChunkRef> chunksToDownload(const std::vector<const ManifestFile*>& rebuilt,
                                       const std::unordered_set<std::string>& onDisk, std::uint64_t& rebuildBytes) {
    // rebuildBytes is added to, not set, so the caller starts it at zero. Files with chunks A B A
    // and B C, with C on disk, give A, B.
    std::vector<ChunkRef> missing;
    std::unordered_set<std::string> listed;
    for (const ManifestFile* file : rebuilt) {
        rebuildBytes += file->size;
        for (const ChunkRef& chunk : file->chunks) {
            // insert reports true only for a digest's first appearance, which drops repeats within
            // a file and between files while keeping the order of first use.
            if (!onDisk.count(chunk.digest) && listed.insert(chunk.digest).second) missing.push_back(chunk);
        }
    }
    return missing;
}

}  // namespace

bool listReleases(const std::string& treeArg, TreeReleases& releases, std::vector<ReleaseListing>& listing,
                  std::string& error) {
    listing.clear();
    const std::string tree = treeRoot(treeArg);
    if (!loadTreeReleases(tree, releases, error)) return false;
    std::unordered_set<std::string> earlier;
    for (const ReleaseRecord& record : releases.records) {
        Manifest manifest;
        if (!loadReleaseManifest(tree, record, manifest, error)) {
            // The inner message need not tell which release it is about, so the version is put in
            // front here and at the later failures. listing then still holds the releases before
            // this one.
            error = "release " + std::to_string(record.version) + ": " + error;
            return false;
        }
        ReleaseListing entry;
        entry.record = record;
        // Version and digest must both agree: a pointer with this version but another manifest
        // does not mark the record as served.
        entry.served = releases.pointerPresent && releases.pointer.version == record.version &&
                       releases.pointer.manifestDigest == record.manifestDigest;
        entry.files = manifest.files.size();
        std::unordered_set<std::string> mine;
        for (const ManifestFile& file : manifest.files) {
            entry.bytes += file.size;
            for (const ChunkRef& chunk : file.chunks) {
                // A digest goes into mine before earlier is asked, so objects includes chunks
                // shared with earlier releases and newObjects does not. Release 1 with A, B and
                // release 2 with B, C give release 2 two objects, one of them new.
                if (!mine.insert(chunk.digest).second) continue;
                if (earlier.count(chunk.digest)) continue;
                ++entry.newObjects;
                std::uint64_t size = 0;
                // An object whose stored size cannot be had still counts in newObjects but adds no
                // bytes.
                if (storedObjectSize(tree, chunk.digest, chunk.size, size)) entry.newObjectBytes += size;
            }
        }
        entry.objects = mine.size();
        earlier.insert(mine.begin(), mine.end());
        std::string text;
        std::vector<DeltaIndexRef> refs;
        std::vector<DeltaIndex> indexes;
        // The delta and pack references are taken from the manifest's text, not from the parsed
        // Manifest, so the document is loaded in that form as well.
        if (!loadTreeManifestText(tree, record.manifestDigest, record.manifestSize, text, error) ||
            !loadManifestDeltas(tree, text, refs, indexes, error)) {
            error = "release " + std::to_string(record.version) + ": " + error;
            return false;
        }
        entry.deltaIndexes = refs.size();
        std::unordered_set<std::string> deltas;
        for (const DeltaIndex& index : indexes) {
            for (const DeltaDescription& delta : index.deltas) {
                // Several indexes may list the same delta object; its size counts once.
                if (deltas.insert(delta.digest).second) entry.deltaBytes += delta.size;
            }
        }
        std::optional<PackIndexRef> packRef;
        PackIndex packIndex;
        if (!loadManifestPacks(tree, text, manifest, packRef, packIndex, error)) {
            error = "release " + std::to_string(record.version) + ": " + error;
            return false;
        }
        // Tells a release that names no pack index from one whose index lists no packs.
        entry.hasPacks = packRef.has_value();
        entry.packs = packIndex.packs.size();
        entry.packBytes = packIndexBytes(packIndex);
        listing.push_back(entry);
    }
    return true;
}

bool diffReleases(const std::string& treeArg, std::uint32_t from, std::uint32_t to, ReleaseDiff& diff,
                  std::string& error) {
    // Starting from zero lets one ReleaseDiff serve several calls. After a failure it may be
    // partly filled.
    diff = ReleaseDiff();
    const std::string tree = treeRoot(treeArg);
    TreeReleases releases;
    if (!loadTreeReleases(tree, releases, error)) return false;
    // Index 0 is the release the launcher holds, index 1 the one it goes to. from and to may be
    // the same version.
    Manifest manifests[2];
    const std::uint32_t versions[2] = {from, to};
    for (int i = 0; i < 2; ++i) {
        const ReleaseRecord* record = releases.find(versions[i]);
        if (!record) {
            error = unknownReleaseMessage(versions[i], tree, releases);
            return false;
        }
        if (!loadReleaseManifest(tree, *record, manifests[i], error)) {
            error = "release " + std::to_string(versions[i]) + ": " + error;
            return false;
        }
    }
    const Manifest& a = manifests[0];
    const Manifest& b = manifests[1];
    diff.sameChunking = a.cdc == b.cdc;

    // Files found in the new release are erased from this map as they are matched, so what is left
    // at the end was removed. The pointers refer to manifests[0], which must stay unmodified until
    // then.
    std::map<std::string, const ManifestFile*> old;
    for (const ManifestFile& file : a.files) old[file.path] = &file;
    std::vector<const ManifestFile*> toUpdate;
    std::unordered_set<std::string> onDisk;  // chunks of the old files the launcher finds
    for (const ManifestFile& file : b.files) {
        auto found = old.find(file.path);
        if (found == old.end()) {
            diff.added.push_back(FileChange{file.path, 0, file.size});
            toUpdate.push_back(&file);
            continue;
        }
        const ManifestFile& before = *found->second;
        // before refers to the manifest's file and not to the map's entry, so it stays valid after
        // the erase.
        old.erase(found);
        // An unchanged file is not rebuilt, and its chunks do not enter onDisk: a new file that
        // shares content with it counts those chunks as downloads.
        if (before.digest == file.digest && before.size == file.size) {
            ++diff.unchanged;
            continue;
        }
        diff.changed.push_back(FileChange{file.path, before.size, file.size});
        toUpdate.push_back(&file);
        // The launcher cuts its old file with the new parameters; with the same ones it
        // finds exactly the old release's chunks.
        if (diff.sameChunking) {
            for (const ChunkRef& chunk : before.chunks) onDisk.insert(chunk.digest);
        }
    }
    for (const auto& [path, file] : old) {
        diff.removed.push_back(FileChange{path, file->size, 0});
        // A file the release no longer names (moved, renamed or deleted) stays on disk until
        // the launcher has built the new files: its chunks are there too.
        if (diff.sameChunking) {
            for (const ChunkRef& chunk : file->chunks) onDisk.insert(chunk.digest);
        }
    }

    // What a launcher's plan makes of it, the old release's files on disk.
    const std::vector<ChunkRef> missing = chunksToDownload(toUpdate, onDisk, diff.rebuildBytes);
    diff.downloadObjects = missing.size();
    for (const ChunkRef& chunk : missing) diff.downloadPlainBytes += chunk.size;
    std::unordered_map<std::string, std::uint64_t> objectBytes;  // the chunks to download, as served
    for (const ChunkRef& chunk : missing) {
        std::uint64_t size = 0;
        if (storedObjectSize(tree, chunk.digest, chunk.size, size)) {
            diff.downloadBytes += size;
        } else {
            ++diff.missingObjects;
            // The plain size stands in, so the total does not shrink because an object is absent.
            size = chunk.size;
            diff.downloadBytes += size;
        }
        // Keeps the very figure added to downloadBytes, so the delta step can later subtract
        // exactly that.
        objectBytes.emplace(chunk.digest, size);
    }
    // Stays the final figure when the target has no index against the old release.
    diff.withDeltasBytes = diff.downloadBytes;

    // Not null, since the loop above found both versions.
    const ReleaseRecord* target = releases.find(to);
    std::string text;
    std::vector<DeltaIndexRef> refs;
    if (!loadTreeManifestText(tree, target->manifestDigest, target->manifestSize, text, error)) return false;
    if (!parseDeltaIndexRefs(text, refs, error)) {
        error = "release " + std::to_string(to) + ": its delta lines are refused: " + error;
        return false;
    }
    // The base is matched by manifest digest, not by version number.
    const auto ref = std::find_if(refs.begin(), refs.end(), [&](const DeltaIndexRef& r) {
        return r.baseManifest == releases.find(from)->manifestDigest;
    });
    if (ref == refs.end()) return true;
    DeltaIndex deltas;
    if (!loadTreeDeltaIndex(tree, *ref, deltas, error)) return false;
    diff.deltaIndex = true;
    // The launcher's choice, in the index's order: a delta takes those of its chunks that
    // are still to be fetched whole, when all its base chunks are on disk and it is smaller
    // than their plain bytes (it knows no served sizes).
    std::unordered_map<std::string, std::uint64_t> plainSize;
    for (const ChunkRef& chunk : missing) plainSize.emplace(chunk.digest, chunk.size);
    std::unordered_set<std::string> covered;
    for (const DeltaDescription& delta : deltas.deltas) {
        std::vector<const ChunkRef*> taken;
        std::uint64_t spared = 0;
        for (const ChunkRef& chunk : delta.targets) {
            const auto found = plainSize.find(chunk.digest);
            if (found == plainSize.end() || found->second != chunk.size || covered.count(chunk.digest)) continue;
            // A delta may name the same chunk twice; counting it again would inflate spared and
            // replaced.
            if (std::find_if(taken.begin(), taken.end(),
                             [&](const ChunkRef* t) { return t->digest == chunk.digest; }) != taken.end())
                continue;
            taken.push_back(&chunk);
            spared += chunk.size;
        }
        // A delta of 300 bytes for chunks of 200 and 250 spares 450 and goes on. If an earlier
        // delta covered the 250 one, only 200 is spared and it is passed over.
        if (taken.empty() || delta.size >= spared) continue;
        bool based = true;
        // With different chunking onDisk is empty, so a delta that has any base is refused here.
        for (const ChunkRef& chunk : delta.bases) based = based && onDisk.count(chunk.digest) > 0;
        if (!based) continue;
        std::uint64_t replaced = 0;
        for (const ChunkRef* chunk : taken) {
            // Marked only once the delta is accepted; the targets of a refused one stay open to
            // later deltas.
            covered.insert(chunk->digest);
            replaced += objectBytes.at(chunk->digest);
        }
        ++diff.deltasTaken;
        diff.deltaBytes += delta.size;
        diff.deltaCoveredObjects += taken.size();
        // Subtracting first cannot wrap, as replaced is still part of the total: 1000 - 400 + 150
        // gives 750. The total can also rise, because the choice went by plain sizes and this sum
        // uses served ones.
        diff.withDeltasBytes = diff.withDeltasBytes - replaced + delta.size;
    }
    return true;
}

}  // namespace orv::publish
