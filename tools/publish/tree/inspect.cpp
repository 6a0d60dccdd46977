#include "publish/tree/inspect.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "publish/command/command.h"
#include "publish/tree/delta_tree.h"
#include "publish/tree/pointer.h"
#include "publish/platform/progress.h"
#include "publish/tree/tree_writer.h"
#include "update/format/latest.h"
#include "update/run/plan.h"
#include "update/local/chunk_index.h"

namespace orv::publish {

namespace {

const char* const listUsage =
    "usage: orv-publish list --tree TREE\n"
    "\n"
    "Lists the releases of TREE, oldest first: version, date published, files, total\n"
    "size, and the objects that no lower listed release uses (what publishing it added\n"
    "to the tree; after a prune, counted against the releases still there). Marks the\n"
    "release latest serves, rollbacks, and the pointer's expiry. The deltas column is\n"
    "the size of the release's delta objects and the earlier releases they start from.\n";

const char* const diffUsage =
    "usage: orv-publish diff --tree TREE A B\n"
    "\n"
    "Compares releases A and B of TREE: the files changed, added and removed, and what a\n"
    "player on A downloads to reach B (the objects of the rebuilt files that their old\n"
    "versions do not already hold, with their size as served), and what the player\n"
    "downloads instead where B has deltas against A.\n";

// Columns padded to their widest cell; the columns listed in leftAligned are padded on the right.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& leftAligned) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - row[i].size(), ' ');
            const bool left = i < leftAligned.size() && leftAligned[i];
            line += (i == 0 ? "" : "  ") + (left ? row[i] + pad : pad + row[i]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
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
            error = "release " + std::to_string(record.version) + ": " + error;
            return false;
        }
        ReleaseListing entry;
        entry.record = record;
        entry.served = releases.pointerPresent && releases.pointer.version == record.version &&
                       releases.pointer.manifestDigest == record.manifestDigest;
        entry.files = manifest.files.size();
        std::unordered_set<std::string> mine;
        for (const ManifestFile& file : manifest.files) {
            entry.bytes += file.size;
            for (const ChunkRef& chunk : file.chunks) {
                if (!mine.insert(chunk.digest).second) continue;
                if (earlier.count(chunk.digest)) continue;
                ++entry.newObjects;
                std::uint64_t size = 0;
                if (storedObjectSize(tree, chunk.digest, chunk.size, size)) entry.newObjectBytes += size;
            }
        }
        entry.objects = mine.size();
        earlier.insert(mine.begin(), mine.end());
        std::string text;
        std::vector<DeltaIndexRef> refs;
        std::vector<DeltaIndex> indexes;
        if (!loadTreeManifestText(tree, record.manifestDigest, record.manifestSize, text, error) ||
            !loadManifestDeltas(tree, text, refs, indexes, error)) {
            error = "release " + std::to_string(record.version) + ": " + error;
            return false;
        }
        entry.deltaIndexes = refs.size();
        std::unordered_set<std::string> deltas;
        for (const DeltaIndex& index : indexes) {
            for (const DeltaDescription& delta : index.deltas) {
                if (deltas.insert(delta.digest).second) entry.deltaBytes += delta.size;
            }
        }
        listing.push_back(entry);
    }
    return true;
}

bool diffReleases(const std::string& treeArg, std::uint32_t from, std::uint32_t to, ReleaseDiff& diff,
                  std::string& error) {
    diff = ReleaseDiff();
    const std::string tree = treeRoot(treeArg);
    TreeReleases releases;
    if (!loadTreeReleases(tree, releases, error)) return false;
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

    std::map<std::string, const ManifestFile*> old;
    for (const ManifestFile& file : a.files) old[file.path] = &file;
    std::vector<const ManifestFile*> toUpdate;
    LocalChunkIndex index;
    for (const ManifestFile& file : b.files) {
        auto found = old.find(file.path);
        if (found == old.end()) {
            diff.added.push_back(FileChange{file.path, 0, file.size});
            toUpdate.push_back(&file);
            continue;
        }
        const ManifestFile& before = *found->second;
        old.erase(found);
        if (before.digest == file.digest && before.size == file.size) {
            ++diff.unchanged;
            continue;
        }
        diff.changed.push_back(FileChange{file.path, before.size, file.size});
        toUpdate.push_back(&file);
        // The launcher cuts its old file with the new parameters; with the same ones it
        // finds exactly the old release's chunks.
        if (diff.sameChunking) indexKnownFile(before, index);
    }
    for (const auto& [path, file] : old) diff.removed.push_back(FileChange{path, file->size, 0});

    // What a launcher's plan makes of it, the old release's files on disk.
    UpdatePlan plan;
    planMissingChunks(plan, toUpdate, index, nullptr);
    diff.rebuildBytes = plan.rebuildBytes;
    diff.downloadObjects = plan.missingChunks.size();
    diff.downloadPlainBytes = plan.missingBytes;
    std::unordered_map<std::string, std::uint64_t> objectBytes;  // the chunks to download, as served
    for (const ChunkRef& chunk : plan.missingChunks) {
        std::uint64_t size = 0;
        if (storedObjectSize(tree, chunk.digest, chunk.size, size)) {
            diff.downloadBytes += size;
        } else {
            ++diff.missingObjects;
            size = chunk.size;
            diff.downloadBytes += size;
        }
        objectBytes.emplace(chunk.digest, size);
    }
    diff.withDeltasBytes = diff.downloadBytes;

    const ReleaseRecord* target = releases.find(to);
    std::string text;
    std::vector<DeltaIndexRef> refs;
    if (!loadTreeManifestText(tree, target->manifestDigest, target->manifestSize, text, error)) return false;
    if (!parseDeltaIndexRefs(text, refs, error)) {
        error = "release " + std::to_string(to) + ": its delta lines are refused: " + error;
        return false;
    }
    const auto ref = std::find_if(refs.begin(), refs.end(), [&](const DeltaIndexRef& r) {
        return r.baseManifest == releases.find(from)->manifestDigest;
    });
    if (ref == refs.end()) return true;
    DeltaIndex deltas;
    if (!loadTreeDeltaIndex(tree, *ref, deltas, error)) return false;
    diff.deltaIndex = true;
    std::unordered_set<std::string> have;
    for (const ManifestFile& file : a.files) {
        for (const ChunkRef& chunk : file.chunks) have.insert(chunk.digest);
    }
    std::unordered_set<std::string> covered;
    for (const DeltaDescription& delta : deltas.deltas) {
        std::uint64_t replaced = 0;
        bool usable = true;
        for (const ChunkRef& chunk : delta.targets) {
            const auto found = objectBytes.find(chunk.digest);
            usable = usable && found != objectBytes.end() && !covered.count(chunk.digest);
            if (usable) replaced += found->second;
        }
        for (const ChunkRef& chunk : delta.bases) usable = usable && have.count(chunk.digest) > 0;
        if (!usable || delta.size >= replaced) continue;
        for (const ChunkRef& chunk : delta.targets) covered.insert(chunk.digest);
        ++diff.deltasTaken;
        diff.deltaBytes += delta.size;
        diff.deltaCoveredObjects += delta.targets.size();
        diff.withDeltasBytes = diff.withDeltasBytes - replaced + delta.size;
    }
    return true;
}

int runListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Clock& clock) {
    ParsedOptions parsed;
    std::string error;
    if (!parseOptions(args, {{"--tree"}}, parsed, error)) return usageError(err, "list", error);
    if (parsed.help) {
        out << listUsage;
        return exitOk;
    }
    int status = exitOk;
    if (!requireAll(parsed, {"--tree"}, "list", err, status)) return status;
    TreeReleases releases;
    std::vector<ReleaseListing> listing;
    if (!listReleases(parsed.get("--tree"), releases, listing, error)) return failure(err, "list", error);
    if (listing.empty()) {
        out << "no releases in \"" << treeRoot(parsed.get("--tree")) << "\"\n";
        return exitOk;
    }
    std::vector<std::vector<std::string>> rows = {
        {"version", "published", "files", "size", "objects", "new objects", "new size", "deltas", "note"}};
    for (const ReleaseListing& entry : listing) {
        std::string note;
        if (entry.served) note = "latest";
        if (entry.record.rollbackOf) {
            note += (note.empty() ? "" : ", ") + std::string("content of ") + std::to_string(*entry.record.rollbackOf);
        }
        rows.push_back({std::to_string(entry.record.version),
                        entry.record.published > 0 ? formatUtc(entry.record.published) : std::string("-"),
                        std::to_string(entry.files), humanBytes(entry.bytes), std::to_string(entry.objects),
                        std::to_string(entry.newObjects), humanBytes(entry.newObjectBytes),
                        entry.deltaIndexes == 0
                            ? std::string("-")
                            : humanBytes(entry.deltaBytes) + " (" + plural(entry.deltaIndexes, "base", "bases") + ")",
                        note});
    }
    printTable(out, rows, {false, true, false, false, false, false, false, false, true});
    if (releases.pointerPresent) {
        const std::int64_t expires = expirySeconds(releases.pointer);
        const bool expired = releases.pointer.hasExpiry && expires <= clock();
        out << "latest: version " << releases.pointer.version << ", "
            << (!releases.pointer.hasExpiry ? std::string("no expiry")
                : expired                   ? "EXPIRED " + formatUtc(expires) +
                                ": launchers that know expiries refuse it; run orv-publish resign"
                          : "expires " + formatUtc(expires))
            << "\n";
    } else {
        out << "latest: none (launchers find no release)\n";
    }
    return exitOk;
}

int runDiffCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ParsedOptions parsed;
    std::string error;
    if (!parseOptions(args, {{"--tree"}}, parsed, error, true)) return usageError(err, "diff", error);
    if (parsed.help) {
        out << diffUsage;
        return exitOk;
    }
    int status = exitOk;
    if (!requireAll(parsed, {"--tree"}, "diff", err, status)) return status;
    if (parsed.positional.size() != 2) return usageError(err, "diff", "give two release versions, A and B");
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    for (int i = 0; i < 2; ++i) {
        if (!parseReleaseVersion(parsed.positional[i], i == 0 ? from : to)) {
            return usageError(err, "diff", "\"" + parsed.positional[i] + "\" is not a release version");
        }
    }
    ReleaseDiff diff;
    if (!diffReleases(parsed.get("--tree"), from, to, diff, error)) return failure(err, "diff", error);

    out << "from version " << from << " to version " << to << "\n";
    auto section = [&](const char* title, const std::vector<FileChange>& files, int which) {
        out << title << ": " << plural(files.size(), "file", "files") << "\n";
        for (const FileChange& file : files) {
            out << "  " << file.path << "  ";
            if (which == 0) out << humanBytes(file.fromSize) << " -> " << humanBytes(file.toSize);
            else out << humanBytes(which < 0 ? file.fromSize : file.toSize);
            out << "\n";
        }
    };
    section("changed", diff.changed, 0);
    section("added", diff.added, 1);
    section("removed", diff.removed, -1);
    out << "unchanged: " << plural(diff.unchanged, "file", "files") << "\n";
    out << "a player on " << from << " rebuilds " << humanBytes(diff.rebuildBytes) << " and downloads "
        << plural(diff.downloadObjects, "object", "objects") << ", " << diff.downloadBytes << " bytes ("
        << humanBytes(diff.downloadBytes) << "; " << diff.downloadPlainBytes << " bytes unpacked)\n";
    if (diff.deltaIndex) {
        out << "with the deltas of " << to << " against " << from << ": " << diff.withDeltasBytes << " bytes ("
            << humanBytes(diff.withDeltasBytes) << "): " << plural(diff.deltasTaken, "delta", "deltas") << ", "
            << diff.deltaBytes << " bytes, in place of " << plural(diff.deltaCoveredObjects, "object", "objects")
            << "; saves " << (diff.downloadBytes - diff.withDeltasBytes) << " bytes\n";
    } else {
        out << "no deltas of " << to << " against " << from << "\n";
    }
    if (!diff.sameChunking) {
        out << "note: the releases cut files with different chunking parameters, so nothing of the old files is "
               "counted as reused\n";
    }
    if (diff.missingObjects > 0) {
        err << "orv-publish diff: warning: " << plural(diff.missingObjects, "object", "objects") << " of release " << to
            << " are missing from the tree (counted at their unpacked size)\n";
    }
    return exitOk;
}

}  // namespace orv::publish
