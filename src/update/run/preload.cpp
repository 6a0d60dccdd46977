/*
 * Downloads the objects of a coming release into the staging folder ahead of time. runPreload
 * takes the folder lock, runs the release check for a preload, plans from it and passes the plan
 * to stagePlan, which writes a record of the wanted objects and then fetches the deltas, followed
 * by the chunks. The record on disk links the runs: it is written before the first download,
 * rewritten when a delta falls back to whole chunks, and read by stagedForPreload, which tells a
 * later commit what to keep.
 */
#include "update/run/preload.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/fs.h"
#include "update/format/preload_record.h"
#include "update/format/private_folder.h"
#include "update/local/chunk_index.h"
#include "update/local/folder_lock.h"
#include "update/local/staged_chunks.h"
#include "update/local/staging_layout.h"
#include "update/run/delta_plan.h"
#include "update/run/download.h"
#include "update/run/plan.h"
#include "update/run/stages.h"

namespace orv {

namespace {

// A record that is absent, larger than maxManifestSize or malformed gives false, and the callers
// then go on as if there were none.
bool readRecord(PreloadRecord& record) {
    std::string text;
    if (readFileChecked(dataPath(preloadRecordName), text, maxManifestSize) != ReadOutcome::Read) return false;
    return parsePreloadRecord(text, record);
}

// The objects of an earlier preload that this one does not need go: that release was
// superseded.
void dropSuperseded(const PreloadRecord& old, const PreloadRecord& now) {
    const std::unordered_set<std::string_view> chunks(now.chunks.begin(), now.chunks.end());
    const std::unordered_set<std::string_view> deltas(now.deltas.begin(), now.deltas.end());
    for (const std::string& digest : old.chunks) {
        // The digest comes from a file on disk and becomes part of a path to delete, so it must
        // have the form of a digest first.
        if (!chunks.count(digest) && isDigestHex(digest)) deleteFile(stagedObjectPath(digest));
    }
    for (const std::string& digest : old.deltas) {
        if (!deltas.count(digest) && isDigestHex(digest)) deleteFile(stagedDeltaPath(digest));
    }
}

// Fetches a delta object into the staging folder, checked against its stated size and
// digest. False on any failure, with nothing staged.
bool stageDelta(ChunkSource& tree, const DeltaDescription& delta, Progress& progress, std::string& error) {
    auto accept = [&delta](const std::string& body, std::string& reason) {
        if (isDeltaObject(delta, body)) return true;
        reason = "delta corrompido recebido do servidor: " + delta.digest.substr(0, 12);
        return false;
    };
    std::string body;
    const bool fetched = tree.fetchObject(deltaObjectPath(delta), delta.size, accept, body, error);
    progress.settle();
    if (!fetched) return false;
    // Counted before the write, since these bytes were received even if storing them fails.
    progress.downloadedBytes.fetch_add(body.size());
    if (writeStagedObject(stagedDeltaPath(delta.digest), body)) return true;
    error = stagingWriteError;
    return false;
}

// Having nothing to preload is a success: ok is true, offered stays false and the message says
// why.
PreloadResult nothing(std::string why) {
    PreloadResult result;
    result.ok = true;
    result.message = std::move(why);
    return result;
}

PreloadResult failure(std::string why) {
    PreloadResult result;
    result.message = std::move(why);
    return result;
}

}  // namespace

// Works from the two manifests, with no served sizes and no packs. If a.bin goes from chunks 1, 2
// to 1, 5, 5 and a new file holds 3, 4, 6, with 4 from a dropped file and 3 from an unchanged one,
// the missing chunks are 5, 3, 6: 1 and 4 count as local, and 5 is listed once.
UpdatePlan planPreload(const Manifest& installed, const Manifest& next, const DeltaIndex& index,
                       const std::unordered_set<std::string>& staged) {
    UpdatePlan plan;
    LocalChunkIndex local;
    lookAsInstalled(installed, next, plan.toUpdate, local);
    planMissingChunks(plan, plan.toUpdate, local, &staged);
    planDeltas(plan, index, local, &staged);
    return plan;
}

// Reading has a side effect: a record whose release has been reached is deleted. With a record for
// version 5, a commit of 4 returns its names and keeps it, while a commit of 5 removes it and
// returns an empty set.
std::unordered_set<std::string> stagedForPreload(std::int64_t committedVersion) {
    PreloadRecord record;
    if (!readRecord(record)) return {};
    if (static_cast<std::int64_t>(record.version) <= committedVersion) {
        deleteFile(dataPath(preloadRecordName));
        return {};
    }
    std::unordered_set<std::string> names(record.chunks.begin(), record.chunks.end());
    // Deltas are stored under a name of their own, unlike chunks, which go by their bare digest.
    for (const std::string& digest : record.deltas) names.insert(stagedDeltaName(digest));
    return names;
}

PreloadResult stagePlan(Progress& progress, const ReleaseCheck& check, const UpdatePlan& plan,
                        const RemoteSourceMaker& remoteSources) {
    PreloadResult result;
    result.ok = true;
    result.offered = true;
    result.version = check.latest.version;

    // The record names what the update will take from the staging folder: the chunks it
    // does not rebuild from a delta, and the deltas.
    PreloadRecord record;
    record.version = check.latest.version;
    record.manifestDigest = check.manifest.digest;
    std::vector<ChunkRef> missing;
    std::uint64_t stagedBytes = 0;
    for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) {
        // The delta that rebuilds this chunk is recorded in the loop over plan.deltas, so counting
        // the chunk here too would count its bytes twice.
        if (plan.missingFrom[i] == SourceKind::Delta) continue;
        const ChunkRef& chunk = plan.missingChunks[i];
        record.chunks.push_back(chunk.digest);
        result.bytes += chunk.size;
        if (plan.missingFrom[i] == SourceKind::Staged) {
            stagedBytes += chunk.size;
        } else {
            missing.push_back(chunk);
        }
    }
    // These point into plan.deltas, which stays unchanged for the whole call.
    std::vector<const PlannedDelta*> deltasMissing;
    for (const PlannedDelta& taken : plan.deltas) {
        record.deltas.push_back(taken.delta.digest);
        result.bytes += taken.delta.size;
        if (taken.staged) {
            stagedBytes += taken.delta.size;
        } else {
            deltasMissing.push_back(&taken);
        }
    }
    result.chunks = static_cast<std::uint32_t>(record.chunks.size());
    result.deltas = static_cast<std::uint32_t>(record.deltas.size());

    if (!makeDir(dataPath("tmp"))) return failure(stagingWriteError);
    PreloadRecord old;
    // Done ahead of the free-space test, so that the room freed here counts. When the digests
    // match, this is the same release being resumed and its objects stay.
    if (readRecord(old) && old.manifestDigest != record.manifestDigest) dropSuperseded(old, record);

    // Room for what is still to come and for the update that will build the files.
    const std::uint64_t needed = (result.bytes - stagedBytes) + plan.rebuildBytes + freeSpaceMargin;
    // The bytes already staged take no new room. With 100 MiB wanted, 40 of them staged and 300 to
    // rebuild, 360 MiB plus the margin must be free. stagedBytes cannot exceed result.bytes, since
    // whatever was added to it was added there too.
    if (freeDiskBytes() < needed) {
        result.message = "Espaco em disco insuficiente para pre-carregar a versao " + std::to_string(result.version) +
                         ": sao necessarios " + std::to_string(needed / 1048576) + " MiB livres.";
        return result;
    }

    std::string detail;
    // Written before anything is fetched, so that a run that stops halfway leaves its objects
    // named and a later run can go on from them.
    if (!writeFileAtomic(dataPath(preloadRecordName), formatPreloadRecord(record), true, &detail)) {
        return failure("Nao foi possivel gravar o estado do launcher.");
    }

    progress.setStage(UpdateStage::Downloading);
    progress.totalBytes.store(result.bytes);
    progress.doneBytes.store(stagedBytes);
    progress.downloadedBytes.store(0);
    // One source for the whole preload (the check's connection first): one object at a
    // time, so that a preload does not compete with the player's game for the line.
    std::unique_ptr<ChunkSource> tree = remoteSources();
    // The deltas first, on this thread. A delta the server does not give leaves its chunks
    // to be staged whole, as the update would fetch them.
    std::uint32_t fetchedDeltas = 0;
    bool recordChanged = false;
    for (const PlannedDelta* taken : deltasMissing) {
        if (progress.cancel.load()) break;
        std::string error;
        if (stageDelta(*tree, taken->delta, progress, error)) {
            ++fetchedDeltas;
            progress.doneBytes.fetch_add(taken->delta.size);
            continue;
        }
        // Swaps the delta for the chunks it would have rebuilt, in the record and in the totals
        // alike. With two 4-byte deltas and one 10-byte chunk, bytes is 18; if one delta fails and
        // its target is a 10-byte chunk, it becomes 18 - 4 + 10 = 24. The find succeeds because
        // the loop above recorded every delta of the plan.
        record.deltas.erase(std::find(record.deltas.begin(), record.deltas.end(), taken->delta.digest));
        --result.deltas;
        result.bytes -= taken->delta.size;
        for (std::uint32_t position : taken->positions) {
            const ChunkRef& chunk = plan.missingChunks[position];
            missing.push_back(chunk);
            record.chunks.push_back(chunk.digest);
            ++result.chunks;
            result.bytes += chunk.size;
        }
        recordChanged = true;
    }
    progress.totalBytes.store(result.bytes);
    // Saved before the cancel test and the chunk downloads, so the record on disk already names
    // the replacement chunks when their objects arrive.
    if (recordChanged && !writeFileAtomic(dataPath(preloadRecordName), formatPreloadRecord(record), true, &detail)) {
        return failure("Nao foi possivel gravar o estado do launcher.");
    }
    if (progress.cancel.load()) {
        result.ok = false;
        result.downloadedBytes = progress.downloadedBytes.load();
        result.fetched = fetchedDeltas;
        result.message = "Cancelado.";
        return result;
    }
    // One worker, from the server only (the names staged are known already).
    const std::vector<SourceKind> origins(missing.size(), SourceKind::Remote);
    // The first call hands over the source the deltas used. Moving from it leaves tree null, so a
    // further call makes a new source.
    DownloadQueue queue(progress, missing, [&tree, &remoteSources]() -> std::unique_ptr<ChunkSource> {
        return tree ? std::move(tree) : remoteSources();
    });
    // The queue keeps just a pointer, so origins must live until the workers have finished. It
    // needs one entry per chunk in missing.
    queue.origins = &origins;
    runDownloadWorkers(queue, 1);
    result.downloadedBytes = progress.downloadedBytes.load();
    result.fetched = fetchedDeltas + static_cast<std::uint32_t>(queue.nextIndex);
    // Tested before firstError, so a run that was cancelled reports the cancellation and not an
    // error met on the way.
    if (progress.cancel.load()) {
        result.ok = false;
        result.message = "Cancelado.";
    } else if (!queue.firstError.empty()) {
        result.ok = false;
        result.message = "Falha no pre-carregamento: " + queue.firstError;
    }
    return result;
}

PreloadResult runPreload(const Options& options, Progress& progress) {
    // Held until this function returns, so the check, the record and the downloads happen under
    // one lock.
    FolderLock lock;
    const FolderLockOutcome locked = lock.take(false, progress.cancel);
    if (locked == FolderLockOutcome::Failed) return failure("nao foi possivel abrir launcher-data");
    if (locked != FolderLockOutcome::Held) return failure(folderLockMessage(locked));

    Transport transport;
    // With one mirror a silent answer has nowhere else to go: the receive time-out applies.
    if (options.mirrorUrls.empty()) transport.mirrors.timings.firstByteTimeoutMs = 0;
    ReleaseCheck check;
    // Must be set before checkRelease, which reads its purpose from the check.
    check.purpose = CheckFor::Preload;
    UpdateResult checked;
    if (!checkRelease(options, progress, transport, check, checked)) return failure(checked.message);
    // The check passed but accepted no manifest, so this ends as a success with the check's own
    // explanation.
    if (!check.manifestAccepted()) return nothing(check.nothingStaged);
    // The temporary plan lives until stagePlan returns, and the manifest it points into belongs to
    // check, which outlives the call.
    return stagePlan(progress, check, planFrom(check), transport.remoteSources());
}

}  // namespace orv
