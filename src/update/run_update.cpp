// First half of an update run: private folder, release pointer, rollback rule,
// manifest, local files, obsolete files, open files, free space.
#include <algorithm>
#include <set>
#include <string>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "update/assembly.h"
#include "update/private_files.h"
#include "update/run_data.h"

namespace orv {

namespace {

const char* const writePermissionMessage =
    "Sem permissao para escrever na pasta do jogo. Mova a pasta para outro lugar (por exemplo C:\\Jogos) ou "
    "execute como administrador.";

// Twins of private files whose writer was interrupted (a killed process, a power loss)
// are never read; clear them so they do not pile up.
void removeLeftoverTwins(const std::string& folder) {
    std::vector<std::string> names;
    if (!listFiles(folder, names)) return;
    for (const auto& name : names) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) deleteFile(folder + "/" + name);
    }
}

bool preparePrivateFolder() {
    if (!makeDir(privateFolder)) return false;
    if (!makeDir(dataPath("tmp"))) return false;
    if (!writeFileAtomic(dataPath("write-test"), "ok", false)) return false;
    deleteFile(dataPath("write-test"));
    removeLeftoverTwins(privateFolder);
    removeLeftoverTwins(dataPath("tmp"));
    return true;
}

// A run that was stopped while applying leaves staging files that no later run reads.
// The marker names the files that run was building: a release published since then may
// name neither them nor the stored manifest.
void removeInterruptedStaging(const RunData& run) {
    if (!fileExists(dataPath(applyingMarker))) return;
    for (const auto& file : run.manifest.files) deleteFile(stagingPath(file.path));
    if (run.storedValid) {
        for (const auto& file : run.storedManifest.files) deleteFile(stagingPath(file.path));
    }
    std::string listed;
    if (!readFileLimited(dataPath(applyingMarker), listed, maxManifestSize)) return;
    std::size_t start = 0;
    while (start < listed.size()) {
        std::size_t end = listed.find('\n', start);
        if (end == std::string::npos) end = listed.size();
        const std::string path = listed.substr(start, end - start);
        // Only a game-folder path as a manifest may name one; anything else is ignored.
        if (isAcceptablePath(path)) deleteFile(stagingPath(path));
        start = end + 1;
    }
}

// One mirror's pointer: fetched, verified, not expired and not older than the highest
// version ever accepted. On refusal `message` is the run's outcome text for it.
bool acceptPointer(RunData& run, HttpConnection& connection, Latest& latest, std::string& message) {
    std::string body;
    std::string error;
    if (!connection.fetch("latest", body, 65536, error)) {
        message = "Nao foi possivel falar com o servidor de atualizacao: " + error;
        return false;
    }
    if (!parseLatest(body, run.options.publicKeys, latest, error) ||
        !checkLatestExpiry(latest, run.options.wallClock(), error)) {
        message = error;
        return false;
    }
    const std::int64_t offered = latest.version;
    if (static_cast<std::int64_t>(run.oldState.maxVersion) > offered) {
        message = "O servidor ofereceu a versao " + std::to_string(offered) + ", mais antiga que a ja instalada (" +
                  std::to_string(run.oldState.maxVersion) + "). Atualizacao recusada.";
        return false;
    }
    return true;
}

// The pointer comes from the first mirror that offers an acceptable one: a mirror that
// cannot be reached, or is stale, is passed over. When none does, the run reports what
// the first mirror gave.
bool fetchReleasePointer(RunData& run) {
    std::vector<std::string> urls{run.options.updateUrl};
    urls.insert(urls.end(), run.options.mirrorUrls.begin(), run.options.mirrorUrls.end());
    for (const std::string& url : urls) {
        BaseUrl base;
        if (!parseBaseUrl(url, base)) {
            failRun(run, "Endereco de atualizacao invalido: " + url);
            return false;
        }
        run.mirrors.push_back(base);
    }
    if (run.options.publicKeys.empty()) {
        failRun(run, "Launcher sem chave publica.");
        return false;
    }
    run.progress.setStage(UpdateStage::Searching);
    if (run.options.limitBytesPerSecond > 0) run.limiter = std::make_unique<RateLimiter>(run.options.limitBytesPerSecond);
    run.oldState = loadLauncherState();

    std::string firstMessage;
    for (std::size_t i = 0; i < run.mirrors.size(); ++i) {
        auto connection = std::make_unique<HttpConnection>(run.mirrors[i], run.timings);
        connection->setRateLimiter(run.limiter.get());
        Latest latest;
        std::string message;
        if (acceptPointer(run, *connection, latest, message)) {
            run.latest = std::move(latest);
            run.mirrorIndex = i;
            run.baseUrl = run.mirrors[i];
            run.connection = std::move(connection);
            return true;
        }
        if (firstMessage.empty()) firstMessage = message;
    }
    failRun(run, firstMessage);
    return false;
}

bool downloadManifest(RunData& run) {
    std::string body;
    std::string error;
    const std::uint64_t limit = run.latest.manifestSize + 65536;
    if (!run.connection->fetch("manifests/" + run.latest.manifestDigest, body, limit, error)) {
        failRun(run, "Nao foi possivel baixar a lista de arquivos: " + error);
        return false;
    }
    if (!inflateExact(body, run.latest.manifestSize, run.manifestText) ||
        sha256Hex(run.manifestText) != run.latest.manifestDigest) {
        failRun(run, "A lista de arquivos chegou corrompida.");
        return false;
    }
    if (!parseManifest(run.manifestText, run.manifest, error)) {
        failRun(run, "Lista de arquivos invalida: " + error);
        return false;
    }
    const std::string clash = sideNameClash(run.manifest);
    if (!clash.empty()) {
        failRun(run, "Lista de arquivos invalida: caminho recusado no manifesto: " + clash);
        return false;
    }
    return true;
}

bool obtainManifest(RunData& run) {
    run.storedValid = loadStoredManifest(run.storedManifest) && run.storedManifest.digest == run.oldState.appliedDigest;
    bool reused = false;
    if (run.storedValid && run.storedManifest.digest == run.latest.manifestDigest) {
        // The release already applied: reuse the stored copy. Its text must be read
        // again whole, or it is downloaded as a new manifest rather than committing a
        // partial text later.
        std::string text;
        if (readFileLimited(dataPath("manifest.txt"), text, maxManifestSize) && sha256Hex(text) == run.storedManifest.digest) {
            run.manifest = run.storedManifest;
            run.manifestText = std::move(text);
            reused = true;
        }
    }
    if (!reused && !downloadManifest(run)) return false;
    if (run.manifest.version != run.latest.version) {
        failRun(run, "A lista de arquivos nao corresponde a versao anunciada.");
        return false;
    }
    run.result.version = static_cast<std::int32_t>(run.manifest.version);
    run.result.manifest = run.manifest;
    if (!run.planOnly) removeInterruptedStaging(run);
    return true;
}

bool examineLocalFiles(RunData& run) {
    std::uint64_t total = 0;
    for (const auto& file : run.manifest.files) total += file.size;
    run.progress.setStage(UpdateStage::CheckingFiles);
    run.progress.totalBytes.store(total);
    run.progress.doneBytes.store(0);

    run.newState = LauncherState();
    // Versions are at most 1000000000, so the larger one always fits.
    run.newState.maxVersion =
        static_cast<std::int32_t>(std::max<std::int64_t>(run.latest.version, run.oldState.maxVersion));

    for (const auto& file : run.manifest.files) {
        if (run.progress.cancel.load()) {
            failRun(run, "Cancelado.");
            return false;
        }
        std::string digest;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (!statFile(file.path, size, mtime)) {
            run.progress.doneBytes.fetch_add(file.size);
        } else {
            auto known = run.oldState.files.find(file.path);
            if (!run.options.fullCheck && known != run.oldState.files.end() && known->second.size == size &&
                known->second.mtime == mtime) {
                digest = known->second.digest;
                run.progress.doneBytes.fetch_add(file.size);
            } else if (size == file.size) {
                std::uint64_t read = 0;
                if (!hashFile(file.path, digest, read, [&run](std::uint64_t n) { run.progress.doneBytes.fetch_add(n); })) {
                    digest.clear();
                }
            } else {
                run.progress.doneBytes.fetch_add(file.size);
            }
        }
        if (!digest.empty() && digest == file.digest) {
            run.newState.files[file.path] = FileStamp{size, mtime, digest};
        } else {
            run.toUpdate.push_back(&file);
        }
    }

    if (run.storedValid) {
        std::set<std::string> newPaths;
        std::set<std::string> newLowered;
        for (const auto& file : run.manifest.files) {
            newPaths.insert(file.path);
            newLowered.insert(lowerAscii(file.path));
        }
        for (const auto& old : run.storedManifest.files) {
            if (newPaths.count(old.path)) continue;
            // On a file system that ignores case, a path that differs only in case names
            // the file the new release puts in place: never delete it.
            if (newLowered.count(lowerAscii(old.path))) continue;
            if (fileExists(old.path)) run.toDelete.push_back(old.path);
        }
    }
    return true;
}

bool checkOpenFiles(RunData& run) {
    for (const ManifestFile* file : run.toUpdate) {
        if (isOwnExecutable(file->path, run.ownName)) continue;
        if (isInUse(file->path)) {
            run.result.fileInUse = true;
            failRun(run, "O jogo esta aberto. Feche o ORV Kelvane para atualizar (" + file->path + " esta em uso).");
            return false;
        }
    }
    return true;
}

bool checkFreeSpace(RunData& run) {
    const std::uint64_t needed = run.plan.rebuildBytes + 67108864ULL + run.plan.missingBytes / 8;
    if (freeDiskBytes() < needed) {
        failRun(run, "Espaco em disco insuficiente: sao necessarios " + std::to_string(needed / 1048576) +
                         " MiB livres para atualizar.");
        return false;
    }
    return true;
}

}  // namespace

std::string sideNameClash(const Manifest& manifest) {
    std::set<std::string> lowered;
    for (const auto& file : manifest.files) lowered.insert(lowerAscii(file.path));
    for (const auto& file : manifest.files) {
        const std::string path = lowerAscii(file.path);
        for (const char* suffix : {".orvnew", ".orvold"}) {
            const std::size_t length = std::char_traits<char>::length(suffix);
            if (path.size() > length && path.compare(path.size() - length, length, suffix) == 0 &&
                lowered.count(path.substr(0, path.size() - length))) {
                return file.path;
            }
        }
    }
    return std::string();
}

PlanOutcome checkAndPlan(RunData& run) {
    run.ownName = ownExecutableName();
    if (!run.planOnly && !preparePrivateFolder()) {
        failRun(run, writePermissionMessage);
        return PlanOutcome::Failed;
    }
    if (!fetchReleasePointer(run) || !obtainManifest(run) || !examineLocalFiles(run)) return PlanOutcome::Failed;

    if (!run.toUpdate.empty()) {
        if (!checkOpenFiles(run)) return PlanOutcome::Failed;
        buildChunkIndex(run.toUpdate, run.manifest, run.storedValid, run.storedManifest, run.oldState,
                        run.options.fullCheck, run.progress.cancel, run.chunkIndex);
        run.plan = planMissingChunks(run.toUpdate, run.chunkIndex);
    } else if (run.toDelete.empty()) {
        if (run.planOnly) {
            run.result.ok = true;
            run.result.upToDate = true;
            return PlanOutcome::UpToDate;
        }
        if (!commitLauncherState(run.newState, run.manifest, run.manifestText)) {
            failRun(run, "Nao foi possivel gravar o estado do launcher.");
            return PlanOutcome::Failed;
        }
        clearAfterCommit();
        run.progress.setStage(UpdateStage::Finished);
        run.result.ok = true;
        run.result.upToDate = true;
        return PlanOutcome::UpToDate;
    }
    return checkFreeSpace(run) ? PlanOutcome::Apply : PlanOutcome::Failed;
}

UpdateResult runUpdateWithTimings(const Options& options, Progress& progress, HttpTimings timings) {
    RunData run(options, progress, timings);
    if (checkAndPlan(run) == PlanOutcome::Apply) applyAndCommit(run);
    return std::move(run.result);
}

UpdateResult runUpdate(const Options& options, Progress& progress) {
    return runUpdateWithTimings(options, progress, HttpTimings());
}

}  // namespace orv
