/*
 * Deletes from a release tree what its kept releases do not use, in two phases under the tree's
 * lock. The first picks the kept releases and collects the digests of the manifests, objects,
 * delta indexes and deltas they need; an error there returns before any file is touched. The
 * second removes dropped records, then walks each folder and deletes digest-named files outside
 * those sets, along with leftover temporary files. Failed deletions are gathered and reported at
 * the end instead of stopping the walk.
 */
#include "publish/prune.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/digest.h"
#include "publish/delta_tree.h"
#include "publish/history.h"
#include "publish/platform.h"
#include "publish/tree_reader.h"
#include "publish/tree_writer.h"
#include "publish/utf8_path.h"
#include "update/manifest.h"
#include "update/private_files.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

struct Remover {
    PruneSummary& summary;
    std::vector<std::string> failures;

    bool remove(const fs::path& path) {
        std::error_code code;
        std::uintmax_t size = fs::file_size(path, code);
        // On error file_size returns the largest possible value, which would ruin the byte total.
        if (code) size = 0;
        if (!fs::remove(path, code) || code) {
            failures.push_back("cannot remove \"" + utf8Text(path) + "\": " + code.message());
            return false;
        }
        summary.removedBytes += size;
        return true;
    }
};

}  // namespace

bool pruneTree(const std::string& treeArg, unsigned keep, PruneSummary& summary, std::string& error) {
    summary = PruneSummary();
    if (keep < 1) {
        error = "at least the newest release must be kept";
        return false;
    }
    std::string tree = treeArg;
    while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
    std::error_code code;
    if (!fs::is_directory(pathFromUtf8(tree), code)) {
        error = "\"" + tree + "\" is not a release tree folder";
        return false;
    }
    // Held until the function returns, so the history and pointer read below stay the basis for
    // the deletions for everyone who takes this lock.
    FileLock lock;
    if (!lock.acquire(tree + "/" + lockName, error)) return false;

    bool present = false;
    Latest current;
    std::vector<ReleaseRecord> history;
    if (!readCurrentPointer(tree, present, current, error) || !loadReleaseHistory(tree, history, error)) return false;
    // With neither a pointer nor records the kept sets would be empty, and every digest-named file
    // would look unused.
    if (!present && history.empty()) {
        error = "\"" + tree + "\" holds no published release (no latest, no releases/ records)";
        return false;
    }

    // Newest first; the pointer's release is kept even when its record is missing.
    std::vector<ReleaseRecord> kept;
    // The history is walked from its end: with keep 2 and releases 1 to 5, kept gets 5 and 4, and
    // dropped gets 3, 2 and 1.
    std::vector<ReleaseRecord> dropped;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        (kept.size() < keep ? kept : dropped).push_back(*it);
    }
    // This can make kept one longer than keep: if latest still serves release 3 in that example,
    // kept becomes 5, 4, 3.
    if (present) {
        auto same = [&](const ReleaseRecord& r) { return r.manifestDigest == current.manifestDigest; };
        if (std::none_of(kept.begin(), kept.end(), same)) {
            kept.push_back(servedRelease(current));
        }
    }

    std::set<std::string> keptManifests;
    std::unordered_set<std::string> keptObjects;
    std::unordered_set<std::string> keptIndexes;
    std::unordered_set<std::string> keptDeltas;
    for (const ReleaseRecord& record : kept) {
        // Releases with the same manifest digest need the same files, so the manifest is read
        // once.
        if (!keptManifests.insert(record.manifestDigest).second) continue;
        Manifest manifest;
        if (!loadTreeManifest(tree, record.manifestDigest, record.manifestSize, manifest, error)) {
            error = "kept release " + std::to_string(record.version) + ": " + error + "; nothing was removed";
            return false;
        }
        for (const ManifestFile& file : manifest.files) {
            for (const ChunkRef& chunk : file.chunks) keptObjects.insert(chunk.digest);
        }
        std::string text;
        std::vector<DeltaIndexRef> refs;
        std::vector<DeltaIndex> indexes;
        if (!loadTreeManifestText(tree, record.manifestDigest, record.manifestSize, text, error) ||
            !loadManifestDeltas(tree, text, refs, indexes, error)) {
            error = "kept release " + std::to_string(record.version) + ": " + error + "; nothing was removed";
            return false;
        }
        // Indexes and deltas have separate sets because they lie at different levels of deltas/
        // and are pruned by separate walks.
        for (const DeltaIndexRef& ref : refs) keptIndexes.insert(ref.digest);
        for (const DeltaIndex& index : indexes) {
            for (const DeltaDescription& delta : index.deltas) keptDeltas.insert(delta.digest);
        }
        summary.keptVersions.push_back(record.version);
    }
    summary.keptObjects = keptObjects.size();
    summary.keptDeltas = keptDeltas.size();

    Remover remover{summary, {}};
    // Records go first: a run killed half-way leaves only unlisted files, which the
    // next prune removes.
    for (const ReleaseRecord& record : dropped) {
        // A version is listed as removed only once its record is really gone.
        if (remover.remove(pathFromUtf8(tree + "/" + releaseRecordPath(record.version)))) {
            summary.removedVersions.push_back(record.version);
        }
    }
    for (const char* folder : {"", "releases"}) {
        // The empty name stands for the tree's top folder. Only temporary names are deleted in
        // these two folders, so other files stay. A folder that cannot be opened sets code, and
        // its loop simply does not run.
        const fs::path dir = pathFromUtf8(tree) / folder;
        for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
            if (it->is_regular_file(code) && isTempName(utf8Text(it->path().filename())) && remover.remove(it->path())) {
                ++summary.removedTemporaries;
            }
        }
        code.clear();
    }
    // Placed before the manifest walk so that, where folders can be synced, the records' removal
    // reaches the disk first.
    syncFolder(tree + "/releases");

    const fs::path manifests = pathFromUtf8(tree) / "manifests";
    for (fs::directory_iterator it(manifests, code), end; !code && it != end; it.increment(code)) {
        // A name that is neither temporary nor a digest is not recognised and stays.
        const std::string name = utf8Text(it->path().filename());
        if (!it->is_regular_file(code)) continue;
        if (isTempName(name)) {
            if (remover.remove(it->path())) ++summary.removedTemporaries;
        } else if (isDigestHex(name) && !keptManifests.count(name)) {
            if (remover.remove(it->path())) ++summary.removedManifests;
        }
    }
    code.clear();
    syncFolder(utf8Text(manifests));

    // Objects and deltas share a layout: "<folder>/<2 digest characters>/<digest>".
    auto pruneSharded = [&](const char* folder, const std::unordered_set<std::string>& kept, std::uint64_t& removed) {
        const fs::path top = pathFromUtf8(tree) / folder;
        // Each shard folder has its own error code below, so one that cannot be listed does not
        // end the walk over the others.
        std::error_code outerCode;
        for (fs::directory_iterator outer(top, outerCode), end; !outerCode && outer != end;
             outer.increment(outerCode)) {
            // Skips plain files at the top, such as the indexes in deltas/.
            if (!outer->is_directory(outerCode)) continue;
            const std::string prefix = utf8Text(outer->path().filename());
            std::error_code inner;
            for (fs::directory_iterator it(outer->path(), inner); !inner && it != end; it.increment(inner)) {
                // A digest is removed only from the folder it belongs to: one starting "ab" is a
                // candidate in "ab", but is left alone in "cd" or "abc".
                const std::string name = utf8Text(it->path().filename());
                if (!it->is_regular_file(inner)) continue;
                if (isTempName(name)) {
                    if (remover.remove(it->path())) ++summary.removedTemporaries;
                } else if (isDigestHex(name) && name.compare(0, 2, prefix) == 0 && !kept.count(name)) {
                    if (remover.remove(it->path())) ++removed;
                }
            }
            syncFolder(utf8Text(outer->path()));
        }
    };
    pruneSharded("objects", keptObjects, summary.removedObjects);

    // Indexes sit at the top of deltas/, beside the folders of the delta objects.
    const fs::path deltas = pathFromUtf8(tree) / "deltas";
    for (fs::directory_iterator it(deltas, code), end; !code && it != end; it.increment(code)) {
        const std::string name = utf8Text(it->path().filename());
        // Passes over the shard folders, which pruneSharded handles afterwards.
        if (!it->is_regular_file(code)) continue;
        if (isTempName(name)) {
            if (remover.remove(it->path())) ++summary.removedTemporaries;
        } else if (isDigestHex(name) && !keptIndexes.count(name)) {
            if (remover.remove(it->path())) ++summary.removedDeltaIndexes;
        }
    }
    code.clear();
    syncFolder(utf8Text(deltas));
    pruneSharded("deltas", keptDeltas, summary.removedDeltas);

    // By now everything that could be deleted is gone, and summary already counts it even though
    // the result is false. The messages are joined one to a line.
    if (!remover.failures.empty()) {
        error.clear();
        for (const std::string& failure : remover.failures) error += (error.empty() ? "" : "\n") + failure;
        return false;
    }
    // Both lists were filled newest first; sorting puts them in ascending order, 5, 4 becoming 4,
    // 5.
    std::sort(summary.keptVersions.begin(), summary.keptVersions.end());
    std::sort(summary.removedVersions.begin(), summary.removedVersions.end());
    return true;
}

}  // namespace orv::publish
