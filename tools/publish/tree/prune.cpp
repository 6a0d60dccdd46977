/*
 * Prunes a release tree in two phases: it first works out everything that must stay, then deletes
 * what is left over. Under the tree lock, pruneTree splits the release history into kept and
 * dropped releases, adds whatever a pointer names, and reads each kept manifest to collect the
 * digests it needs. The sweeps that follow compare file names with those sets, so no deletion may
 * start before the sets are complete. Remover carries out the deletions, gathers failures and
 * lists served paths, which end up in the log that push reads through loadPruneLog.
 */
#include "publish/tree/prune.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/digest.h"
#include "base/text.h"
#include "publish/tree/channels.h"
#include "publish/tree/delta_tree.h"
#include "publish/tree/pointer.h"
#include "publish/tree/history.h"
#include "publish/tree/pack_tree.h"
#include "publish/platform/platform.h"
#include "publish/tree/staged.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "publish/platform/utf8_path.h"
#include "update/format/manifest.h"
#include "base/file_io.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

// Failures are gathered instead of ending the run, so one stubborn file does not keep the others
// in place; pruneTree reports them together at the end. In a dry run remove answers true, so
// callers count exactly as they would for a real deletion.
struct Remover {
    PruneSummary& summary;
    std::vector<std::string> failures;
    std::string root;     // for the tree-relative paths of what is served
    bool dryRun = false;  // counts and lists, removes nothing

    // A served file: its path goes to the log that push reads.
    bool removeServed(const fs::path& path) {
        // A file that could not be removed stays out of removedPaths, because push must not be
        // told to delete what the tree still holds.
        if (!remove(path)) return false;
        std::string text = utf8Text(path);
        // With root "/srv/tree", "/srv/tree/objects/ab/ab12" is listed as "objects/ab/ab12". The
        // comparison includes the "/", so a sibling such as "/srv/tree2" does not match.
        if (text.compare(0, root.size() + 1, root + "/") == 0) text.erase(0, root.size() + 1);
        summary.removedPaths.push_back(text);
        return true;
    }

    bool remove(const fs::path& path) {
        std::error_code code;
        // The size has to be read before the file goes. On an error file_size gives the largest
        // possible value, which would ruin the byte total, so an unknown size counts as 0 and the
        // removal goes on.
        std::uintmax_t size = fs::file_size(path, code);
        if (code) size = 0;
        if (dryRun) {
            summary.removedBytes += size;
            return true;
        }
        if (!fs::remove(path, code) || code) {
            failures.push_back("cannot remove \"" + utf8Text(path) + "\": " + code.message());
            return false;
        }
        summary.removedBytes += size;
        return true;
    }
};

// Entries older than this leave the log: a destination not pushed to for so long keeps
// its stale files, which cost space and nothing else.
constexpr std::int64_t pruneLogDays = 90;

// Rewrites the whole log instead of appending to the file: the old entries are loaded, expired
// ones are left out, and this run's paths follow with one common time. Lines that loadPruneLog
// skips are therefore gone after the rewrite.
bool appendPruneLog(const std::string& tree, const std::vector<std::string>& paths, std::int64_t now,
                    std::string& error) {
    // Old entries expire only in a run that has removed something, since otherwise the log is not
    // touched.
    if (paths.empty()) return true;
    std::vector<PrunedEntry> entries;
    if (!loadPruneLog(tree, entries, error)) return false;
    std::string text;
    for (const PrunedEntry& entry : entries) {
        // Without a time (now is 0) nothing expires. Ninety days are 7,776,000 seconds: at now
        // 10,000,000 an entry from 2,224,000 just stays, while one from 2,223,999 is dropped.
        if (now > 0 && entry.removed + pruneLogDays * 86400 < now) continue;
        text += std::to_string(entry.removed) + " " + entry.path + "\n";
    }
    for (const std::string& path : paths) text += std::to_string(now) + " " + path + "\n";
    TreeWriter writer(tree);
    return writer.writeFile(pruneLogPath, text, Durability::Now, error);
}

}  // namespace

// Each line is "<unix seconds> <path>", split at the first space only, so a path may hold spaces
// itself: "1700000000 objects/ab/ab12" gives the time 1700000000 and the path "objects/ab/ab12".
bool loadPruneLog(const std::string& tree, std::vector<PrunedEntry>& entries, std::string& error) {
    entries.clear();
    const std::string path = tree + "/" + pruneLogPath;
    std::error_code code;
    if (!fs::exists(pathFromUtf8(path), code)) return true;
    std::string text;
    // The limit is 268,435,456 bytes (256 MiB). A failed read must be an error and not an empty
    // log, because appendPruneLog would then overwrite the file and lose its entries.
    if (!readFileLimited(path, text, 256ull << 20)) {
        error = "cannot read \"" + path + "\"";
        return false;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is still read; start then lands beyond the end of the text
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t space = line.find(' ');
        std::uint64_t when = 0;
        if (space == std::string::npos || space + 1 >= line.size() || !parseDecimal(line.substr(0, space), when))
            continue;
        entries.push_back(PrunedEntry{static_cast<std::int64_t>(when), line.substr(space + 1)});
    }
    return true;
}

// A minimum age of 0 lets now stay 0 without being refused. No key is given either, so the signing
// check is skipped.
bool pruneTree(const std::string& tree, unsigned keep, PruneSummary& summary, std::string& error) {
    PruneOptions options;
    options.tree = tree;
    options.keep = keep;
    options.minAgeDays = 0;
    return pruneTree(options, summary, error);
}

// Every refusal before the Remover is created leaves the release files as they were. A false
// result after that point means that some files could not be removed or the log not written, while
// other removals have already happened and are counted in summary.
bool pruneTree(const PruneOptions& options, PruneSummary& summary, std::string& error) {
    summary = PruneSummary();
    const unsigned keep = options.keep;
    const std::string& treeArg = options.tree;
    // With now at 0 the cutoff would be negative, every release would pass as recent, and prune
    // would quietly keep them all.
    if (options.minAgeDays > 0 && options.now <= 0) {
        error = "a minimum age needs the current time";
        return false;
    }
    if (keep < 1) {
        error = "at least the newest release must be kept";
        return false;
    }
    // Remover strips root plus one "/" from the paths, so root must not end in a slash itself. A
    // lone "/" is left as it is.
    std::string tree = treeArg;
    while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
    std::error_code code;
    if (!fs::is_directory(pathFromUtf8(tree), code)) {
        error = "\"" + tree + "\" is not a release tree folder";
        return false;
    }
    // Taken before the first read, so that the pointers and records are judged and the files
    // removed under one and the same lock.
    FileLock lock;
    if (!acquireTreeLock(lock, tree + "/" + lockName, options.lockWait, error)) return false;

    bool present = false;
    Latest current;
    std::string currentText;
    std::vector<ReleaseRecord> history;
    if (!readCurrentPointer(tree, present, current, error, &currentText) || !loadReleaseHistory(tree, history, error)) {
        return false;
    }
    if (options.key) {
        CurrentPointer facts;
        facts.present = present;
        // A tree without a latest pointer has no signature to compare, so it counts as signed by
        // the key.
        facts.signedByKey = !present || pointerSignedBy(currentText, *options.key);
        if (!checkSigningKey(facts, *options.key, options.newKey, tree, error)) return false;
    }
    bool staged = false;
    Latest next;
    if (!readTreePointer(tree, nextPointerName, staged, next, error)) return false;
    if (!present && history.empty()) {
        error = "\"" + tree + "\" holds no published release (no latest, no releases/ records)";
        return false;
    }
    // Without the records prune cannot tell which releases were live within the minimum
    // age, and would take every one but latest's away from players still on them.
    if (history.empty()) {
        error = "\"" + tree +
                "\" has no release history (no releases/ records): a tree rebuilt or copied from a mirror? prune "
                "cannot tell which releases were live lately and would remove all but the one latest serves. Prune "
                "the tree that published them; nothing was removed";
        return false;
    }

    // Newest first; the pointer's release is kept even when its record is missing.
    std::vector<ReleaseRecord> kept;
    std::vector<ReleaseRecord> dropped;
    // A release was live from its date until the next one's; one live or staged (dated)
    // within the minimum age keeps its objects for the clients and caches that still
    // read the pointer that named it.
    const std::int64_t cutoff = options.now - static_cast<std::int64_t>(options.minAgeDays) * 86400;
    std::int64_t replacedAt = 0;  // the date of the release above, 0 for the newest
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        // Take a cutoff at day 93, keep 1, and releases 3, 2 and 1 dated day 95, 40 and 10.
        // Release 3 is the newest and stays; release 2 is old but was live until day 95, so it
        // stays for its age; release 1 was replaced on day 40 and is dropped.
        const bool recent = options.minAgeDays > 0 && (it == history.rbegin() || it->published >= cutoff ||
                                                       (replacedAt > 0 && replacedAt >= cutoff));
        // Updated only after the test above, or a release would be measured against its own date.
        // A record without a date leaves the newer release's date standing, which can only keep an
        // older release longer.
        if (it->published > 0) replacedAt = it->published;
        // The count is filled first and age only adds to it, so keptForAge lists just the releases
        // that the count alone would have dropped.
        if (kept.size() < keep) {
            kept.push_back(*it);
        } else if (recent) {
            kept.push_back(*it);
            summary.keptForAge.push_back(it->version);
        } else {
            dropped.push_back(*it);
        }
    }
    // A staged release is kept like the live one: launchers are preloading it. So is what
    // every other channel's pointers name: its players take it from the same objects.
    std::vector<ReleaseRecord> named;
    if (!otherChannelReleases(tree, named, error)) return false;
    if (staged) named.push_back(servedRelease(next));
    // With channels the default's latest need not be the newest release: its record stays too.
    if (present) named.push_back(servedRelease(current));
    for (const ReleaseRecord& release : named) {
        // Releases are matched by manifest digest, not by version, because the digest decides
        // which files are needed.
        auto same = [&](const ReleaseRecord& r) { return r.manifestDigest == release.manifestDigest; };
        if (std::none_of(kept.begin(), kept.end(), same)) {
            auto recorded = std::find_if(dropped.begin(), dropped.end(), same);
            // The record is copied out before the erase below invalidates the iterator. Leaving
            // dropped also saves the record file from deletion; a release without a record is kept
            // with the facts its pointer gives.
            kept.push_back(recorded == dropped.end() ? release : *recorded);
            dropped.erase(std::remove_if(dropped.begin(), dropped.end(), same), dropped.end());
        }
    }
    std::set<std::string> keptManifests;
    std::unordered_set<std::string> keptObjects;
    std::unordered_set<std::string> keptIndexes;
    std::unordered_set<std::string> keptDeltas;
    std::unordered_set<std::string> keptPackIndexes;
    std::unordered_set<std::string> keptPacks;
    for (const ReleaseRecord& record : kept) {
        // Two records can name the same manifest. It is read once, and keptVersions gets the
        // version of the first record only.
        if (!keptManifests.insert(record.manifestDigest).second) continue;
        Manifest manifest;
        if (!loadTreeManifest(tree, record.manifestDigest, record.manifestSize, manifest, error)) {
            error = "kept release " + std::to_string(record.version) + ": " + error + "; nothing was removed";
            return false;
        }
        for (const ManifestFile& file : manifest.files) {
            // Releases share chunks, and the set merges them: an object stays as long as a single
            // kept release still uses it.
            for (const ChunkRef& chunk : file.chunks) keptObjects.insert(chunk.digest);
        }
        std::string text;
        std::vector<DeltaIndexRef> refs;
        std::vector<DeltaIndex> indexes;
        // The parsed manifest is not enough here: the references to delta and pack indexes are
        // looked up from the manifest's text.
        if (!loadTreeManifestText(tree, record.manifestDigest, record.manifestSize, text, error) ||
            !loadManifestDeltas(tree, text, refs, indexes, error)) {
            error = "kept release " + std::to_string(record.version) + ": " + error + "; nothing was removed";
            return false;
        }
        // Indexes and the deltas they describe go into separate sets, because they lie at
        // different depths of the folder and are swept separately.
        for (const DeltaIndexRef& ref : refs) keptIndexes.insert(ref.digest);
        for (const DeltaIndex& index : indexes) {
            for (const DeltaDescription& delta : index.deltas) keptDeltas.insert(delta.digest);
        }
        std::optional<PackIndexRef> packRef;
        PackIndex packIndex;
        if (!loadManifestPacks(tree, text, manifest, packRef, packIndex, error)) {
            error = "kept release " + std::to_string(record.version) + ": " + error + "; nothing was removed";
            return false;
        }
        if (packRef) keptPackIndexes.insert(packRef->digest);
        for (const PackFile& pack : packIndex.packs) keptPacks.insert(pack.digest);
        summary.keptVersions.push_back(record.version);
    }
    // These are counts of distinct digests named by the kept releases, not of files found on disk.
    summary.keptObjects = keptObjects.size();
    summary.keptDeltas = keptDeltas.size();
    summary.keptPacks = keptPacks.size();

    // All sets are complete from here on, and nothing below returns early: a failed removal is
    // noted and the sweep carries on.
    Remover remover{summary, {}, tree, options.dryRun};
    // Records go first: a run killed half-way leaves only unlisted files, which the
    // next prune removes.
    for (const ReleaseRecord& record : dropped) {
        // Plain remove, not removeServed: push copies no release records, so mirrors have none to
        // delete.
        if (remover.remove(pathFromUtf8(tree + "/" + releaseRecordPath(record.version)))) {
            summary.removedVersions.push_back(record.version);
        }
    }
    // The empty name stands for the tree folder itself. Neither folder is searched in depth.
    for (const char* folder : {"", "releases"}) {
        const fs::path dir = pathFromUtf8(tree) / folder;
        for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
            if (it->is_regular_file(code) && isTempName(utf8Text(it->path().filename())) &&
                remover.remove(it->path())) {
                ++summary.removedTemporaries;
            }
        }
        code.clear();
    }
    // Flushed before any manifest goes, so that a power cut does not bring back a record whose
    // manifest is already deleted. The same order holds between manifests and objects below.
    syncFolder(tree + "/releases");

    const fs::path manifests = pathFromUtf8(tree) / "manifests";
    for (fs::directory_iterator it(manifests, code), end; !code && it != end; it.increment(code)) {
        const std::string name = utf8Text(it->path().filename());
        if (!it->is_regular_file(code)) continue;
        if (isTempName(name)) {
            if (remover.remove(it->path())) ++summary.removedTemporaries;
        } else if (isDigestHex(name) && !keptManifests.count(name)) {
            if (remover.removeServed(it->path())) ++summary.removedManifests;
        }
    }
    code.clear();
    syncFolder(utf8Text(manifests));

    // A removed manifest's sizes document goes with it.
    const fs::path sizes = pathFromUtf8(tree) / "sizes";
    // The kept set decides here, not the list of manifests just removed, so documents left by an
    // interrupted earlier run go too. They have no counter of their own and show only in the bytes
    // and the removed paths.
    for (fs::directory_iterator it(sizes, code), end; !code && it != end; it.increment(code)) {
        const std::string name = utf8Text(it->path().filename());
        if (!it->is_regular_file(code)) continue;
        if (isTempName(name)) {
            remover.remove(it->path());
        } else if (isDigestHex(name) && !keptManifests.count(name)) {
            remover.removeServed(it->path());  // served: push deletes it at the mirrors too
        }
    }
    code.clear();

    // Objects and deltas share a layout: "<folder>/<2 digest characters>/<digest>".
    auto pruneSharded = [&](const char* folder, const std::unordered_set<std::string>& kept, std::uint64_t& removed) {
        const fs::path top = pathFromUtf8(tree) / folder;
        std::error_code outerCode;
        for (fs::directory_iterator outer(top, outerCode), end; !outerCode && outer != end;
             outer.increment(outerCode)) {
            if (!outer->is_directory(outerCode)) continue;
            const std::string prefix = utf8Text(outer->path().filename());
            std::error_code inner;
            for (fs::directory_iterator it(outer->path(), inner); !inner && it != end; it.increment(inner)) {
                const std::string name = utf8Text(it->path().filename());
                if (!it->is_regular_file(inner)) continue;
                if (isTempName(name)) {
                    if (remover.remove(it->path())) ++summary.removedTemporaries;
                } else if (isDigestHex(name) && name.compare(0, 2, prefix) == 0 && !kept.count(name)) {
                    if (remover.removeServed(it->path())) ++removed;
                }
            }
            syncFolder(utf8Text(outer->path()));
        }
    };
    pruneSharded("objects", keptObjects, summary.removedObjects);

    // Indexes sit at the top of deltas/ and packs/, beside the folders of what they name.
    auto pruneIndexes = [&](const char* folder, const std::unordered_set<std::string>& kept, std::uint64_t& removed) {
        const fs::path top = pathFromUtf8(tree) / folder;
        std::error_code listCode;
        for (fs::directory_iterator it(top, listCode), end; !listCode && it != end; it.increment(listCode)) {
            const std::string name = utf8Text(it->path().filename());
            if (!it->is_regular_file(listCode)) continue;
            if (isTempName(name)) {
                if (remover.remove(it->path())) ++summary.removedTemporaries;
            } else if (isDigestHex(name) && !kept.count(name)) {
                if (remover.removeServed(it->path())) ++removed;
            }
        }
        syncFolder(utf8Text(top));
    };
    // Indexes go before the deltas and packs they name, so an interrupted run leaves files that no
    // index lists rather than an index naming files already gone.
    pruneIndexes("deltas", keptIndexes, summary.removedDeltaIndexes);
    pruneSharded("deltas", keptDeltas, summary.removedDeltas);
    pruneIndexes("packs", keptPackIndexes, summary.removedPackIndexes);
    pruneSharded("packs", keptPacks, summary.removedPacks);

    std::string logError;
    // Written even when some removals failed, so that push still learns of those that succeeded. A
    // log that cannot be written makes the whole run report failure.
    if (!options.dryRun && !appendPruneLog(tree, summary.removedPaths, options.now, logError))
        remover.failures.push_back(logError);
    if (!remover.failures.empty()) {
        error.clear();
        for (const std::string& failure : remover.failures) error += (error.empty() ? "" : "\n") + failure;
        return false;
    }
    // The releases were gathered newest first, with those added for a pointer at the end; callers
    // get the versions in ascending order.
    std::sort(summary.keptVersions.begin(), summary.keptVersions.end());
    std::sort(summary.removedVersions.begin(), summary.removedVersions.end());
    std::sort(summary.keptForAge.begin(), summary.keptForAge.end());
    return true;
}

}  // namespace orv::publish
