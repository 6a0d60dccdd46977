/*
 * Fetches the chunks of an announced next release ahead of time, leaving the installed files as
 * they are. runPreload checks the signed pointer and the manifest it names, lets preloadChunks
 * work out what the installed version lacks, writes a record of those chunks and then downloads
 * the ones not yet staged. The record is the state shared between runs: a later preload uses it to
 * drop chunks of a superseded release, and stagedForPreload reads it to tell which staged chunks
 * belong to a preload. It has to be on disk before the first chunk arrives.
 */
#include "update/preload.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "net/rate_limiter.h"
#include "update/chunk_store.h"
#include "update/download.h"
#include "update/folder_lock.h"
#include "update/launcher_state.h"
#include "update/latest.h"
#include "update/mirror_fetch.h"
#include "update/private_files.h"
#include "update/staging_layout.h"

namespace orv {

namespace {

constexpr std::string_view recordMagic = "ORVPRELOAD 1";
// Room left beside the preload for the update itself, as the update's own check asks.
constexpr std::uint64_t spaceMargin = 67108864;

bool readRecord(PreloadRecord& record) {
    std::string text;
    // A missing, unreadable or oversized record counts the same as none, so callers simply carry
    // on without one.
    if (readFileChecked(dataPath(preloadRecordName), text, maxManifestSize) != ReadOutcome::Read) return false;
    return parsePreloadRecord(text, record);
}

// The chunks of an earlier preload that this one does not need go: that release was
// superseded.
void dropSuperseded(const PreloadRecord& old, const std::vector<ChunkRef>& wanted) {
    // With old chunks A and B and wanted chunks B and C, A is deleted and B stays staged. The set
    // holds views into `wanted`, which must not change meanwhile.
    std::unordered_set<std::string_view> keep;
    for (const ChunkRef& chunk : wanted) keep.insert(chunk.digest);
    for (const std::string& digest : old.chunks) {
        if (!keep.count(digest) && isDigestHex(digest)) deleteFile(stagedObjectPath(digest));
    }
}

// Having no release to preload is a normal end of the run: ok is true and the message only tells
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

std::string formatPreloadRecord(const PreloadRecord& record) {
    std::string text(recordMagic);
    text += "\nversion " + std::to_string(record.version) + "\nmanifest " + record.manifestDigest + "\n";
    for (const std::string& digest : record.chunks) text += "C " + digest + "\n";
    return text;
}

// Reads into a local record and moves it out at the end, so `record` is untouched on failure.
// Lines with an unknown prefix are skipped, while a known prefix with a bad value refuses the
// whole text.
bool parsePreloadRecord(std::string_view text, PreloadRecord& record) {
    PreloadRecord read;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is still read; start then lands past the end and stops the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != recordMagic) return false;
            first = false;
            continue;
        }
        std::uint64_t value = 0;
        if (line.rfind("version ", 0) == 0) {
            // The bound is checked on the 64-bit value, before the cast below narrows it.
            if (!parseDecimal(line.substr(8), value) || value > maxReleaseVersion) return false;
            read.version = static_cast<std::uint32_t>(value);
        } else if (line.rfind("manifest ", 0) == 0) {
            if (!isDigestHex(line.substr(9))) return false;
            read.manifestDigest = std::string(line.substr(9));
        } else if (line.rfind("C ", 0) == 0) {
            if (!isDigestHex(line.substr(2))) return false;
            read.chunks.emplace_back(line.substr(2));
        }
    }
    // `first` is still set only when the text was empty, so not even the magic line was seen.
    if (first || read.manifestDigest.empty()) return false;
    record = std::move(read);
    return true;
}

// Two passes, because a chunk of one changed file may lie in the old copy of another: onDisk has
// to be complete before anything is chosen. If a file had chunks A and B and now has A, C and C,
// the result is C, once. Chunks of unchanged files are not entered in onDisk.
std::vector<ChunkRef> preloadChunks(const Manifest& installed, const Manifest& next) {
    std::unordered_map<std::string_view, const ManifestFile*> before;
    for (const ManifestFile& file : installed.files) before.emplace(file.path, &file);
    std::unordered_set<std::string_view> onDisk;
    std::vector<const ManifestFile*> changed;
    for (const ManifestFile& file : next.files) {
        auto old = before.find(file.path);
        if (old != before.end() && old->second->digest == file.digest) continue;
        changed.push_back(&file);
        if (old != before.end()) {
            for (const ChunkRef& chunk : old->second->chunks) onDisk.insert(chunk.digest);
        }
    }
    std::vector<ChunkRef> wanted;
    std::unordered_set<std::string_view> listed;
    for (const ManifestFile* file : changed) {
        for (const ChunkRef& chunk : file->chunks) {
            if (!onDisk.count(chunk.digest) && listed.insert(chunk.digest).second) wanted.push_back(chunk);
        }
    }
    return wanted;
}

std::unordered_set<std::string> stagedForPreload(std::int64_t committedVersion) {
    PreloadRecord record;
    if (!readRecord(record)) return {};
    // Once the recorded version is committed the record has served its purpose: record 8 with 8
    // committed is deleted, with 7 committed its chunks are returned. The signed cast keeps a
    // negative committedVersion from comparing as a huge number.
    if (static_cast<std::int64_t>(record.version) <= committedVersion) {
        deleteFile(dataPath(preloadRecordName));
        return {};
    }
    return std::unordered_set<std::string>(record.chunks.begin(), record.chunks.end());
}

PreloadResult runPreload(const Options& options, Progress& progress) {
    FolderLock lock;
    const FolderLockOutcome locked = lock.take(false, progress.cancel);
    if (locked == FolderLockOutcome::Failed) return failure("nao foi possivel abrir launcher-data");
    if (locked != FolderLockOutcome::Held) return failure(folderLockMessage(locked));

    LauncherState state;
    Manifest installed;
    // The stored manifest must be the one the state names as applied; otherwise the comparison
    // would run against a list that does not describe this folder.
    if (!readLauncherState(state) || !loadStoredManifest(installed) || installed.digest != state.appliedDigest) {
        return nothing("nenhuma versao instalada nesta pasta");
    }

    MirrorSet mirrors;
    // The update address comes first and so gets index 0, the default `preferred`. One malformed
    // mirror address fails the whole run.
    std::vector<std::string> urls{options.updateUrl};
    urls.insert(urls.end(), options.mirrorUrls.begin(), options.mirrorUrls.end());
    for (const std::string& url : urls) {
        BaseUrl base;
        if (!parseBaseUrl(url, base)) return failure("Endereco de atualizacao invalido: " + url);
        mirrors.urls.push_back(base);
    }
    // Owned here while mirrors keeps a bare pointer, so it has to live until the download workers
    // are done. A live limit wins over a fixed one.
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
    // The pointer is judged after the fetch, not inside it, so a refused one ends the run instead
    // of being asked of the next mirror.
    const auto anyBody = [](const std::string&, std::string&) { return true; };
    if (!fetcher.fetchDocument(nextPointerName, maxLatestSize, "", anyBody, body, error)) {
        return nothing("nenhuma versao pre-publicada (" + error + ")");
    }
    Latest next;
    if (!parseLatest(body, options.publicKeys, next, error)) return nothing("next recusado: " + error);
    const std::int64_t now = options.wallClock ? options.wallClock() : systemUnixSeconds();
    if (!checkLatestExpiry(next, now, error)) return nothing("next recusado: " + error);
    // The higher of the two counts: with 5 applied and a maxVersion of 7, a next of 7 is turned
    // down and 8 goes ahead.
    const std::int64_t have = std::max(state.maxVersion, state.appliedVersion);
    if (static_cast<std::int64_t>(next.version) <= have) {
        return nothing("next (versao " + std::to_string(next.version) + ") nao e mais nova que a instalada");
    }

    std::string text;
    // Unpacking is the acceptance test here, so a corrupt list makes the fetcher turn to another
    // mirror. On success `text` already holds the unpacked manifest.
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
    const std::vector<ChunkRef> wanted = preloadChunks(installed, manifest);
    result.chunks = static_cast<std::uint32_t>(wanted.size());

    PreloadRecord old;
    // This must come before the new record overwrites the old list, and before the staged names
    // are listed, or deleted chunks would be taken for present. The same manifest again keeps what
    // an earlier run staged.
    if (readRecord(old) && old.manifestDigest != manifest.digest) dropSuperseded(old, wanted);

    if (!makeDir(dataPath("tmp"))) return failure(stagingWriteError);
    std::unordered_set<std::string> staged;
    listStagedNames(staged);
    std::vector<ChunkRef> missing;
    std::uint64_t stagedBytes = 0;
    for (const ChunkRef& chunk : wanted) {
        result.bytes += chunk.size;
        if (staged.count(chunk.digest)) {
            stagedBytes += chunk.size;
        } else {
            missing.push_back(chunk);
        }
    }
    // Room for what is still to come and for the update that will build the files.
    std::uint64_t rebuild = 0;
    {
        std::unordered_map<std::string_view, const std::string*> before;
        for (const ManifestFile& file : installed.files) before.emplace(file.path, &file.digest);
        for (const ManifestFile& file : manifest.files) {
            auto old = before.find(file.path);
            if (old == before.end() || *old->second != file.digest) rebuild += file.size;
        }
    }
    // With 300 MiB wanted, 100 MiB of it staged and 500 MiB of files to rebuild, this asks for 200
    // + 500 + 64 = 764 MiB. stagedBytes sums a part of result.bytes, so the subtraction cannot
    // wrap.
    const std::uint64_t needed = (result.bytes - stagedBytes) + rebuild + spaceMargin;
    if (freeDiskBytes() < needed) {
        // ok and offered stay true: the release exists, but no record is written and no chunk is
        // fetched.
        result.message = "Espaco em disco insuficiente para pre-carregar a versao " + std::to_string(next.version) +
                         ": sao necessarios " + std::to_string(needed / 1048576) + " MiB livres.";
        return result;
    }

    PreloadRecord record;
    record.version = next.version;
    record.manifestDigest = manifest.digest;
    for (const ChunkRef& chunk : wanted) record.chunks.push_back(chunk.digest);
    std::string detail;
    // The record lists every wanted chunk, fetched or not, so the chunks of a run cut short are
    // already accounted for.
    if (!writeFileAtomic(dataPath(preloadRecordName), formatPreloadRecord(record), true, &detail)) {
        return failure("Nao foi possivel gravar o estado do launcher.");
    }

    progress.setStage(UpdateStage::Downloading);
    progress.totalBytes.store(result.bytes);
    // Chunks staged earlier count as done from the start, while downloadedBytes starts at zero for
    // this run.
    progress.doneBytes.store(stagedBytes);
    progress.downloadedBytes.store(0);
    // One worker, from the server only (the names staged are known already): a preload
    // must not compete with the player's game for the line.
    const std::vector<SourceKind> origins(missing.size(), SourceKind::Remote);
    // The fetcher keeps a reference to mirrors, and the queue a pointer to origins; both locals
    // must outlive runDownloadWorkers.
    DownloadQueue queue(progress, missing, [&mirrors]() -> std::unique_ptr<ChunkSource> {
        return std::make_unique<MirrorFetcher>(mirrors);
    });
    queue.origins = &origins;
    runDownloadWorkers(queue, 1);
    result.downloadedBytes = progress.downloadedBytes.load();
    result.fetched = static_cast<std::uint32_t>(queue.nextIndex);
    // Cancel is looked at first, so an error that came along with it is reported as a cancel.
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
