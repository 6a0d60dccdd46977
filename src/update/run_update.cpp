// First half of an update run: private folder, release pointer, rollback rule,
// manifest, local files, obsolete files, open files, free space.
#include <algorithm>
#include <map>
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
// Its record names the files it was building: a release published since then may name
// neither them nor the stored manifest.
void removeInterruptedStaging(const RunData& run) {
    if (!run.interruptedRun) return;
    for (const auto& file : run.manifest.files) deleteFile(stagingPath(file.path));
    if (run.storedValid) {
        for (const auto& file : run.storedManifest.files) deleteFile(stagingPath(file.path));
    }
    for (const auto& placed : run.interrupted.files) {
        // Only a game-folder path as a manifest may name one; anything else is ignored.
        if (isAcceptablePath(placed.path)) deleteFile(stagingPath(placed.path));
    }
}

// A private file that is there but cannot be read stops the run: taken for absent, it
// would make the run forget what it installed or what it still has to delete.
bool readRecord(RunData& run, const char* name, std::string& text, bool& present) {
    const std::string path = dataPath(name);
    const ReadOutcome read = readFileChecked(path, text, maxManifestSize);
    if (read == ReadOutcome::Failed) {
        failRun(run, unreadableMessage(path));
        return false;
    }
    present = read == ReadOutcome::Read;
    if (!present) text.clear();
    return true;
}

bool readRunRecords(RunData& run) {
    std::string text;
    bool present = false;
    if (!readRecord(run, applyingRecordName, text, present)) return false;
    run.interruptedRun = present;
    run.interrupted = parseApplyingRecord(text);
    if (!readRecord(run, undeletedRecordName, text, present)) return false;
    run.undeleted = parseUndeleted(text);
    return true;
}

bool fetchReleasePointer(RunData& run) {
    if (!parseBaseUrl(run.options.updateUrl, run.baseUrl)) {
        failRun(run, "Endereco de atualizacao invalido: " + run.options.updateUrl);
        return false;
    }
    if (run.options.publicKeys.empty()) {
        failRun(run, "Launcher sem chave publica.");
        return false;
    }
    run.progress.setStage(UpdateStage::Searching);
    run.connection = std::make_unique<HttpConnection>(run.baseUrl, run.timings);

    std::string body;
    std::string error;
    if (!run.connection->fetch("latest", body, 65536, error)) {
        failRun(run, "Nao foi possivel falar com o servidor de atualizacao: " + error);
        return false;
    }
    if (!parseLatest(body, run.options.publicKeys, run.latest, error)) {
        failRun(run, error);
        return false;
    }
    if (!readLauncherState(run.oldState)) {
        failRun(run, unreadableMessage(dataPath("state.txt")));
        return false;
    }
    const std::int64_t offered = run.latest.version;
    if (static_cast<std::int64_t>(run.oldState.maxVersion) > offered) {
        failRun(run, "O servidor ofereceu a versao " + std::to_string(offered) + ", mais antiga que a ja instalada (" +
                         std::to_string(run.oldState.maxVersion) + "). Atualizacao recusada.");
        return false;
    }
    return true;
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
    bool stored = false;
    if (!readStoredManifest(run.storedManifest, stored)) {
        failRun(run, unreadableMessage(dataPath("manifest.txt")));
        return false;
    }
    if (!readRunRecords(run)) return false;
    // A run interrupted inside its commit has written the manifest but not the state: the
    // stored manifest is then the one it was applying, and describes the folder as well.
    const auto& applying = run.interrupted.manifestDigests;
    run.storedValid = stored && (run.storedManifest.digest == run.oldState.appliedDigest ||
                                 std::find(applying.begin(), applying.end(), run.storedManifest.digest) != applying.end());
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
    removeInterruptedStaging(run);
    return true;
}

// Does the file still hold what an interrupted run put there? Only then it is ours.
bool holdsPlacedContent(const std::string& path, const std::vector<const PlacedFile*>& placed) {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    if (!statFile(path, size, mtime)) return false;
    if (std::none_of(placed.begin(), placed.end(), [size](const PlacedFile* p) { return p->size == size; })) return false;
    std::string digest;
    std::uint64_t read = 0;
    if (!hashFile(path, digest, read, {})) return false;
    return std::any_of(placed.begin(), placed.end(), [&digest](const PlacedFile* p) { return p->digest == digest; });
}

// Files the new release does not name that a run of ours put there: the dropped files of
// the stored manifest, earlier deletions that failed, and what interrupted runs placed.
void listObsoleteFiles(RunData& run) {
    std::set<std::string> newPaths;
    std::set<std::string> newLowered;
    for (const auto& file : run.manifest.files) {
        newPaths.insert(file.path);
        newLowered.insert(lowerAscii(file.path));
    }
    std::set<std::string> listed;
    // On a file system that ignores case, a path that differs only in case names the file
    // the new release puts in place: never delete it.
    auto obsolete = [&](const std::string& path) {
        return !newPaths.count(path) && !newLowered.count(lowerAscii(path)) && !listed.count(path);
    };
    auto add = [&](const std::string& path) {
        run.toDelete.push_back(path);
        listed.insert(path);
    };
    if (run.storedValid) {
        for (const auto& old : run.storedManifest.files) {
            if (obsolete(old.path) && fileExists(old.path)) add(old.path);
        }
    }
    // The private records are ours, but a path in them that no manifest could name (one
    // leading out of the game folder, say) is never acted on.
    for (const auto& path : run.undeleted) {
        if (isAcceptablePath(path) && obsolete(path) && fileExists(path)) add(path);
    }
    std::map<std::string, std::vector<const PlacedFile*>> placed;
    for (const auto& file : run.interrupted.files) {
        if (!file.digest.empty() && isAcceptablePath(file.path)) placed[file.path].push_back(&file);
    }
    for (const auto& [path, entries] : placed) {
        if (obsolete(path) && holdsPlacedContent(path, entries)) add(path);
    }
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

    listObsoleteFiles(run);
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

std::string unreadableMessage(const std::string& path) {
    return "Nao foi possivel ler o estado do launcher (" + path + ").";
}

PlanOutcome checkAndPlan(RunData& run) {
    run.ownName = ownExecutableName();
    if (!preparePrivateFolder()) {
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
        // Every file a failed deletion left is gone now or named by this release.
        deleteFile(dataPath(undeletedRecordName));
        // A new release with the same files: a commit cut short between the stored
        // manifest and the state must still leave a stored manifest that counts.
        const bool newManifest = run.manifest.digest != run.oldState.appliedDigest;
        if ((newManifest && !recordApplying(run)) || !commitLauncherState(run.newState, run.manifest, run.manifestText)) {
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
