/*
 * Publishes the content of an earlier release again under a version above every one in the tree,
 * since launchers refuse to go back to a lower number. rollbackRelease loads the target's
 * manifest, gives it the new version and formats it as text. Lines for delta indexes and packs are
 * then appended, reused from the earlier manifest where the tree still holds them and built anew
 * where the options ask for it. The digest, the compressed copy and the summary are taken from
 * that finished text, and goLive comes last. A dry run takes the same path but skips building
 * deltas and packs.
 */
#include "publish/make/rollback.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "publish/platform/text.h"
#include "base/digest.h"
#include "publish/tree/delta_tree.h"
#include "publish/tree/pack_tree.h"
#include "publish/make/deflate.h"
#include "publish/tree/go_live.h"
#include "publish/tree/pointer.h"
#include "publish/platform/progress.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "update/format/latest.h"

namespace orv::publish {

namespace {

// Lists at most `most` paths, one to a line, and counts the rest: 12 paths with a limit of 10 give
// ten lines and "... and 2 more".
std::string joinPaths(const std::vector<std::string>& paths, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; i < paths.size() && i < most; ++i) text += "\n  \"" + paths[i] + "\"";
    if (paths.size() > most) text += "\n  ... and " + std::to_string(paths.size() - most) + " more";
    return text;
}

// The releases rolled back from, as delta bases: the one latest served and up to `count`
// below the new version, newest first, one per manifest, leaving out the content that
// goes out again and the bases the carried lines already serve. A base whose manifest
// cannot be read costs its deltas and a warning, never the rollback.
void rolledBackFrom(const std::string& root, const TreeReleases& releases, std::uint32_t replaced,
                    std::uint32_t version, unsigned count, const std::set<std::string>& skip,
                    std::vector<DeltaBase>& bases, std::vector<std::string>& warnings) {
    // Starting from the skipped digests lets one insert test both rules: a manifest already served
    // or already chosen is not inserted again, so it is not chosen.
    std::set<std::string> seen(skip);
    std::vector<const ReleaseRecord*> chosen;
    // The replaced release goes first and does not use up the count. It may have no record, in
    // which case only the loop below supplies bases.
    if (const ReleaseRecord* current = releases.find(replaced)) {
        if (seen.insert(current->manifestDigest).second) chosen.push_back(current);
    }
    // A release uses up the count even when its manifest is then skipped. Going from 8 back to 5
    // as version 9 with a count of 3, the loop takes 7, 6 and 5; 5 is the content going out again,
    // so the bases are 8, 7 and 6.
    unsigned taken = 0;
    for (auto it = releases.records.rbegin(); it != releases.records.rend() && taken < count; ++it) {
        if (it->version >= version || it->version == replaced) continue;
        ++taken;
        if (seen.insert(it->manifestDigest).second) chosen.push_back(&*it);
    }
    for (const ReleaseRecord* record : chosen) {
        DeltaBase base;
        base.version = record->version;
        base.manifestDigest = record->manifestDigest;
        std::string why;
        if (loadReleaseManifest(root, *record, base.manifest, why))
            bases.push_back(std::move(base));
        else
            warnings.push_back("no deltas back from release " + std::to_string(record->version) + ": " + why);
    }
}

// Deltas to the content going out again from the releases rolled back from; their lines
// go at the end of the manifest's text.
bool addRollbackDeltas(const RollbackOptions& options, LockedTree& tree, const Manifest& manifest,
                       const ReleaseRecord& target, const std::vector<DeltaIndexRef>& carried, std::string& text,
                       RollbackSummary& summary, std::string& error) {
    // A count of 0 turns new deltas off altogether, including those from the release being
    // replaced.
    if (options.deltas == 0) return true;
    const std::string& root = tree.writer.root();
    std::set<std::string> skip{target.manifestDigest};
    for (const DeltaIndexRef& ref : carried) skip.insert(ref.baseManifest);
    DeltaJob job;
    std::vector<std::string> warnings;
    rolledBackFrom(root, tree.releases, summary.replaced, summary.version, options.deltas, skip, job.bases, warnings);
    summary.deltaWarnings = warnings;
    if (job.bases.empty()) return true;
    // The bases are known but the index lines are not, as they come from deltas that a dry run
    // does not make. The digest and size in the summary are therefore marked as not exact.
    if (options.dryRun) {
        summary.newDeltaBases = job.bases.size();
        summary.manifestExact = false;
        return true;
    }
    // Sizes are looked up once for each distinct digest. A chunk whose stored size cannot be found
    // is left out of the map.
    std::unordered_map<std::string, std::uint64_t> objectSizes;
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) {
            std::uint64_t size = 0;
            if (!objectSizes.count(chunk.digest) && storedObjectSize(root, chunk.digest, chunk.size, size))
                objectSizes.emplace(chunk.digest, size);
        }
    }
    // The job keeps plain pointers to the manifest and the size map, so both must stay alive until
    // makeDeltas returns.
    job.release = &manifest;
    job.objectSizes = &objectSizes;
    // A job count of 0 becomes 1.
    job.jobs = std::max(1u, options.packs.jobs);
    job.memoryBudget = options.deltaMemory;
    DeltaRun run;
    // The commit comes before the index lines are added to the text, so the manifest never names
    // delta files that failed to be committed.
    if (!makeDeltas(tree.writer, job, run, error) || !tree.writer.commit(error)) return false;
    for (const DeltaIndexRef& ref : run.refs) text += formatDeltaIndexRef(ref);
    summary.newDeltaBases = run.bases;
    summary.newDeltas = run.deltas;
    summary.newDeltaBytes = run.deltaBytes;
    summary.newDeltaReplacedBytes = run.replacedBytes;
    // Appended, because deltaWarnings already holds the warnings about bases whose manifests could
    // not be read.
    summary.deltaWarnings.insert(summary.deltaWarnings.end(), run.warnings.begin(), run.warnings.end());
    return true;
}

}  // namespace

bool rollbackRelease(const RollbackOptions& options, const SigningKey& key, RollbackSummary& summary,
                     std::string& error, const std::function<void(const std::string&)>& written) {
    summary = RollbackSummary();
    summary.dryRun = options.dryRun;
    // Unlike in resign, 0 days is accepted here and then needs no known time; only a positive
    // expiry is counted from now.
    if (options.expiresInDays > maxExpiryDays || (options.expiresInDays > 0 && options.now <= 0)) {
        error = "the expiry must be 1 to " + std::to_string(maxExpiryDays) + " days from a known time";
        return false;
    }
    if (options.version && *options.version > maxReleaseVersion) {
        error = "the version must be 0 to " + std::to_string(maxReleaseVersion);
        return false;
    }
    if (!key.valid()) {
        error = "no signing key";
        return false;
    }
    LockedTree tree(options.tree);
    // The callback is set before any step that writes through this writer.
    tree.writer.onWritten = written;
    if (!lockTree(tree, error, options.lockWait)) return false;
    const std::string& root = tree.writer.root();
    const TreeReleases& releases = tree.releases;
    const ReleaseRecord* target = releases.find(options.to);
    if (!target) {
        error = unknownReleaseMessage(options.to, root, releases);
        return false;
    }
    const std::uint32_t highest = releases.highest();
    // Without a pointer, the highest recorded release stands in as the one being replaced.
    summary.replaced = releases.pointerPresent ? releases.pointer.version : highest;
    summary.otherKey = releases.pointerPresent && !pointerSignedBy(releases.pointerText, key);
    summary.previousExpires = releases.pointerPresent ? expirySeconds(releases.pointer) : 0;
    CurrentPointer facts;
    facts.present = releases.pointerPresent;
    // With no pointer there is no other signer, so this is true and present is what tells the two
    // cases apart.
    facts.signedByKey = !summary.otherKey;
    if (!checkSigningKey(facts, key, options.newKey, root, error)) return false;
    // A version that was asked for must be above the highest record, not just above the one
    // served. With releases up to 8 and 6 being served, 8 is refused and 9 is accepted; with none
    // asked for, 9 is chosen.
    if (options.version) {
        if (*options.version <= highest) {
            error = "version " + std::to_string(*options.version) + " is not above version " + std::to_string(highest) +
                    " already published in \"" + root + "\"; launchers that applied " + std::to_string(highest) +
                    " would refuse it";
            return false;
        }
        summary.version = *options.version;
    } else if (highest >= maxReleaseVersion) {
        // This case comes before the increment, so highest + 1 cannot pass maxReleaseVersion.
        error =
            "version " + std::to_string(highest) + " is the highest a launcher accepts; no release can go out above it";
        return false;
    } else {
        summary.version = highest + 1;
    }

    Manifest manifest;
    if (!loadReleaseManifest(root, *target, manifest, error, ManifestCheck::Accepted)) {
        error = "release " + std::to_string(options.to) + " cannot be published again: " + error;
        return false;
    }
    // Checked before anything is written, so a target with lost objects leaves the tree's releases
    // untouched.
    const std::vector<std::string> missing = missingObjects(root, manifest);
    if (!missing.empty()) {
        error = "release " + std::to_string(options.to) + " needs " + plural(missing.size(), "object", "objects") +
                " the tree no longer holds; nothing was published:" + joinPaths(missing, 10);
        return false;
    }

    // Must come before formatting, because the version is part of what is signed for and the text
    // is final from here on except for appended lines.
    manifest.version = summary.version;
    std::string text;
    if (!formatManifestChecked(manifest, text, error)) {
        error = "the manifest of release " + std::to_string(options.to) + " cannot be written again: " + error;
        return false;
    }
    // An early check that spares the work on deltas and packs; the appended lines make the text
    // longer, so the size is checked again after them.
    if (text.size() > maxManifestSize) {
        error = "the manifest would be " + std::to_string(text.size()) + " bytes, more than the launcher accepts";
        return false;
    }
    // The earlier release's deltas rebuild the same chunks for the same players, so
    // its delta lines go out again; those whose index the tree no longer holds do not.
    std::string earlierText;
    std::vector<DeltaIndexRef> refs, carried;
    std::string why;
    // Failing to read the earlier text or its delta lines does not stop the rollback. The reason
    // in why is dropped and no lines are carried.
    if (loadTreeManifestText(root, target->manifestDigest, target->manifestSize, earlierText, why) &&
        parseDeltaIndexRefs(earlierText, refs, why)) {
        for (const DeltaIndexRef& ref : refs) {
            DeltaIndex index;
            if (loadTreeDeltaIndex(root, ref, index, why)) {
                text += formatDeltaIndexRef(ref);
                // The carried list tells addRollbackDeltas which bases are already covered, so it
                // does not build deltas for them a second time.
                carried.push_back(ref);
                ++summary.deltaIndexes;
            }
        }
    }
    if (!addRollbackDeltas(options, tree, manifest, *target, carried, text, summary, error)) return false;
    // The index depends only on the files and their chunks, which are the earlier
    // release's: its packs line names the same packs for this manifest.
    std::optional<PackIndexRef> packRef;
    // Packs already in place win over building new ones, even when options.packs is disabled.
    if (!earlierText.empty() && packsInPlace(root, earlierText, manifest, packRef)) {
        text += formatPackIndexRef(*packRef);
        summary.packsCarried = true;
    } else if (options.packs.enabled && options.dryRun) {
        summary.packsPlanned = true;
        summary.manifestExact = false;
    } else if (options.packs.enabled) {
        // Packs may come back without an index reference, and then no line is added. The commit
        // comes before the manifest that names them goes live.
        if (!makeReleasePacks(tree.writer, manifest, options.packs, summary.packs, error)) return false;
        if (summary.packs.ref) text += formatPackIndexRef(*summary.packs.ref);
        if (!tree.writer.commit(error)) return false;
    }
    if (text.size() > maxManifestSize) {
        error = "the manifest would be " + std::to_string(text.size()) + " bytes, more than the launcher accepts";
        return false;
    }
    // Nothing may be added to text after this point, or the digest would no longer match what is
    // published.
    manifest.digest = sha256Hex(text);
    std::unordered_set<std::string> objects;
    // Bytes count each file in full, while objects counts distinct digests: two files sharing one
    // chunk add both sizes but a single object.
    for (const ManifestFile& file : manifest.files) {
        summary.bytes += file.size;
        for (const ChunkRef& chunk : file.chunks) objects.insert(chunk.digest);
    }
    summary.files = manifest.files.size();
    summary.objects = objects.size();
    summary.manifestDigest = manifest.digest;
    summary.manifestSize = text.size();

    LiveRelease live;
    live.version = summary.version;
    live.manifestText = text;
    live.manifestDigest = manifest.digest;
    live.now = options.now;
    live.expiresInDays = options.expiresInDays;
    // Passes on which release the content came from, as the new version number alone does not show
    // it.
    live.rollbackOf = options.to;
    live.dryRun = options.dryRun;
    // Compresses the very text that was hashed, and does so before goLive, so a compression
    // failure publishes nothing.
    if (!deflateZlib(text, options.level, live.manifestCompressed, error)) return false;
    return goLive(tree.writer, live, key, summary.expires, error);
}

}  // namespace orv::publish
