#include "update/run/preload.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "net/rate_limiter.h"
#include "update/run/delta_plan.h"
#include "update/run/download.h"
#include "update/local/folder_lock.h"
#include "update/format/launcher_state.h"
#include "update/format/latest.h"
#include "update/remote/mirror_fetch.h"
#include "update/run/plan.h"
#include "update/local/staging_layout.h"
#include "base/file_io.h"
#include "update/format/private_folder.h"
#include "update/local/staged_chunks.h"
#include "update/local/chunk_index.h"
#include "update/format/preload_record.h"

namespace orv {

namespace {

// Room left beside the preload for the update itself, as the update's own check asks.
constexpr std::uint64_t spaceMargin = 67108864;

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
        if (!chunks.count(digest) && isDigestHex(digest)) deleteFile(stagedObjectPath(digest));
    }
    for (const std::string& digest : old.deltas) {
        if (!deltas.count(digest) && isDigestHex(digest)) deleteFile(stagedDeltaPath(digest));
    }
}

// The index of deltas against the installed release that the staged manifest names, as
// the update's check fetches it; empty when it names none or it cannot be had (the chunks
// are then staged whole, as the update would fetch them).
DeltaIndex preloadDeltaIndex(ChunkSource& tree, const std::string& manifestText, const std::string& installedDigest) {
    DeltaIndex index;
    std::vector<DeltaIndexRef> refs;
    std::string error;
    if (!parseDeltaIndexRefs(manifestText, refs, error)) return index;
    const DeltaIndexRef* ref = deltaIndexFor(refs, installedDigest);
    if (ref) fetchDeltaIndex(tree, *ref, index, error);
    return index;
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
    if (!tree.fetchObject(deltaObjectPath(delta), delta.size, accept, body, error)) return false;
    progress.downloadedBytes.fetch_add(body.size());
    if (writeStagedObject(stagedDeltaPath(delta.digest), body)) return true;
    error = stagingWriteError;
    return false;
}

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

UpdatePlan planPreload(const Manifest& installed, const Manifest& next, const DeltaIndex& index,
                       const std::unordered_set<std::string>& staged) {
    std::unordered_map<std::string_view, const ManifestFile*> before;
    for (const ManifestFile& file : installed.files) before.emplace(file.path, &file);
    UpdatePlan plan;
    LocalChunkIndex local;
    for (const ManifestFile& file : next.files) {
        auto old = before.find(file.path);
        if (old != before.end() && old->second->digest == file.digest) continue;
        plan.toUpdate.push_back(&file);
        if (old != before.end()) indexKnownFile(*old->second, local);
    }
    planMissingChunks(plan, plan.toUpdate, local, &staged);
    planDeltas(plan, index, local, &staged);
    return plan;
}

std::unordered_set<std::string> stagedForPreload(std::int64_t committedVersion) {
    PreloadRecord record;
    if (!readRecord(record)) return {};
    if (static_cast<std::int64_t>(record.version) <= committedVersion) {
        deleteFile(dataPath(preloadRecordName));
        return {};
    }
    std::unordered_set<std::string> names(record.chunks.begin(), record.chunks.end());
    for (const std::string& digest : record.deltas) names.insert(stagedDeltaName(digest));
    return names;
}

PreloadResult runPreload(const Options& options, Progress& progress) {
    FolderLock lock;
    const FolderLockOutcome locked = lock.take(false, progress.cancel);
    if (locked == FolderLockOutcome::Failed) return failure("nao foi possivel abrir launcher-data");
    if (locked != FolderLockOutcome::Held) return failure(folderLockMessage(locked));

    LauncherState state;
    Manifest installed;
    if (!readLauncherState(state) || !loadStoredManifest(installed) || installed.digest != state.appliedDigest) {
        return nothing("nenhuma versao instalada nesta pasta");
    }

    MirrorSet mirrors;
    std::vector<std::string> urls{options.updateUrl};
    urls.insert(urls.end(), options.mirrorUrls.begin(), options.mirrorUrls.end());
    for (const std::string& url : urls) {
        BaseUrl base;
        if (!parseBaseUrl(url, base)) return failure("Endereco de atualizacao invalido: " + url);
        mirrors.urls.push_back(base);
    }
    std::unique_ptr<RateLimiter> limiter;
    if (options.liveLimitBytesPerSecond) {
        limiter = std::make_unique<RateLimiter>(0);
        limiter->followRate(options.liveLimitBytesPerSecond);
    } else if (options.limitBytesPerSecond > 0) {
        limiter = std::make_unique<RateLimiter>(options.limitBytesPerSecond);
    }
    mirrors.limiter = limiter.get();
    progress.setStage(UpdateStage::Searching);

    // Only a pointer the launcher would accept as "latest" counts; anything else (none at
    // all, most of the time) leaves the folder as it is.
    MirrorFetcher fetcher(mirrors);
    std::string body;
    std::string error;
    const auto anyBody = [](const std::string&, std::string&) { return true; };
    if (!fetcher.fetchDocument(nextPointerName, maxLatestSize, "", anyBody, body, error)) {
        return nothing("nenhuma versao pre-publicada (" + error + ")");
    }
    Latest next;
    if (!parseLatest(body, options.publicKeys, next, error)) return nothing("next recusado: " + error);
    const std::int64_t now = options.wallClock ? options.wallClock() : systemUnixSeconds();
    if (!checkLatestExpiry(next, now, error)) return nothing("next recusado: " + error);
    const std::int64_t have = std::max(state.maxVersion, state.appliedVersion);
    if (static_cast<std::int64_t>(next.version) <= have) {
        return nothing("next (versao " + std::to_string(next.version) + ") nao e mais nova que a instalada");
    }

    std::string text;
    const auto intact = [&](const std::string& got, std::string& why) {
        if (unpackManifest(next, got, text) == ManifestRefusal::None) return true;
        why = "A lista de arquivos chegou corrompida.";
        return false;
    };
    if (!fetcher.fetchDocument("manifests/" + next.manifestDigest, manifestBodyLimit(next),
                               "Nao foi possivel baixar a lista de arquivos: ", intact, body, error)) {
        return failure(error);
    }
    Manifest manifest;
    if (!acceptManifestText(text, manifest, error)) return failure("Lista de arquivos invalida: " + error);
    if (manifest.version != next.version) return failure("A lista de arquivos nao corresponde a versao anunciada.");

    PreloadResult result;
    result.ok = true;
    result.offered = true;
    result.version = next.version;

    if (!makeDir(dataPath("tmp"))) return failure(stagingWriteError);
    std::unordered_set<std::string> staged;
    listStagedNames(staged);
    const DeltaIndex deltaIndex = preloadDeltaIndex(fetcher, text, installed.digest);
    const UpdatePlan plan = planPreload(installed, manifest, deltaIndex, staged);

    // The record names what the update will take from the staging folder: the chunks it
    // does not rebuild from a delta, and the deltas.
    PreloadRecord record;
    record.version = next.version;
    record.manifestDigest = manifest.digest;
    std::vector<ChunkRef> missing;
    std::uint64_t stagedBytes = 0;
    for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) {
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

    PreloadRecord old;
    if (readRecord(old) && old.manifestDigest != manifest.digest) dropSuperseded(old, record);

    // Room for what is still to come and for the update that will build the files.
    const std::uint64_t needed = (result.bytes - stagedBytes) + plan.rebuildBytes + spaceMargin;
    if (freeDiskBytes() < needed) {
        result.message = "Espaco em disco insuficiente para pre-carregar a versao " + std::to_string(next.version) +
                         ": sao necessarios " + std::to_string(needed / 1048576) + " MiB livres.";
        return result;
    }

    std::string detail;
    if (!writeFileAtomic(dataPath(preloadRecordName), formatPreloadRecord(record), true, &detail)) {
        return failure("Nao foi possivel gravar o estado do launcher.");
    }

    progress.setStage(UpdateStage::Downloading);
    progress.totalBytes.store(result.bytes);
    progress.doneBytes.store(stagedBytes);
    progress.downloadedBytes.store(0);
    // The deltas first, on this thread: one worker in all. A delta the server does not give
    // leaves its chunks to be staged whole, as the update would fetch them.
    std::uint32_t fetchedDeltas = 0;
    bool recordChanged = false;
    for (const PlannedDelta* taken : deltasMissing) {
        if (progress.cancel.load()) break;
        std::string error;
        if (stageDelta(fetcher, taken->delta, progress, error)) {
            ++fetchedDeltas;
            progress.doneBytes.fetch_add(taken->delta.size);
            continue;
        }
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
    // One worker, from the server only (the names staged are known already): a preload
    // must not compete with the player's game for the line.
    const std::vector<SourceKind> origins(missing.size(), SourceKind::Remote);
    DownloadQueue queue(progress, missing, [&mirrors]() -> std::unique_ptr<ChunkSource> {
        return std::make_unique<MirrorFetcher>(mirrors);
    });
    queue.origins = &origins;
    runDownloadWorkers(queue, 1);
    result.downloadedBytes = progress.downloadedBytes.load();
    result.fetched = fetchedDeltas + static_cast<std::uint32_t>(queue.nextIndex);
    if (progress.cancel.load()) {
        result.ok = false;
        result.message = "Cancelado.";
    } else if (!queue.firstError.empty()) {
        result.ok = false;
        result.message = "Falha no pre-carregamento: " + queue.firstError;
    }
    return result;
}

}  // namespace orv
