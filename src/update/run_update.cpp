// First half of an update run: private folder, release pointer, rollback rule,
// manifest, local files, obsolete files, open files, free space.
#include <algorithm>
#include <map>
#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/digest.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "update/assembly.h"
#include "update/folder_lock.h"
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
    if (run.storedValid && !run.storedIsManifest) {
        for (const auto& file : run.storedManifest.files) deleteFile(stagingPath(file.path));
    }
    for (const auto& placed : run.interrupted.files) {
        // Only a game-folder path as a manifest may name one; anything else is ignored.
        if (isAcceptablePath(placed.path)) deleteFile(stagingPath(placed.path));
    }
    std::vector<std::string> names;
    if (listFiles(dataPath("tmp"), names)) {
        for (const auto& name : names) {
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".orvnew") == 0) deleteFile(dataPath("tmp/" + name));
        }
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
        !checkLatestExpiry(latest, run.options.wallClock ? run.options.wallClock() : systemUnixSeconds(), error)) {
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
    if (!readLauncherState(run.oldState)) {
        failRun(run, unreadableMessage(dataPath("state.txt")));
        return false;
    }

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

// The manifest text from one mirror, checked against the pointer's digest and size.
bool fetchManifestText(RunData& run, HttpConnection& connection, std::string& message) {
    std::string body;
    std::string error;
    const std::uint64_t limit = run.latest.manifestSize + 65536;
    if (!connection.fetch("manifests/" + run.latest.manifestDigest, body, limit, error)) {
        message = "Nao foi possivel baixar a lista de arquivos: " + error;
        return false;
    }
    if (!inflateExact(body, run.latest.manifestSize, run.manifestText) ||
        sha256Hex(run.manifestText) != run.latest.manifestDigest) {
        message = "A lista de arquivos chegou corrompida.";
        return false;
    }
    return true;
}

bool downloadManifest(RunData& run) {
    // From the mirror whose pointer was accepted; the manifest is named by its digest, so
    // the other mirrors may stand in for it like for any object.
    std::string message;
    bool fetched = fetchManifestText(run, *run.connection, message);
    for (std::size_t i = 0; !fetched && i < run.mirrors.size(); ++i) {
        if (i == run.mirrorIndex) continue;
        HttpConnection other(run.mirrors[i], run.timings);
        other.setRateLimiter(run.limiter.get());
        std::string ignored;
        fetched = fetchManifestText(run, other, ignored);
    }
    if (!fetched) {
        failRun(run, message);
        return false;
    }
    std::string error;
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

// The stored manifest (3 MB for 20000 files) is read and parsed on a thread of its own
// while the release pointer is fetched and the state is read: all three only read. The
// text is read and hashed once: the parse gives its digest, and the same text is what a
// reusing run commits again.
class StoredManifestLoad {
public:
    StoredManifestLoad() {
        try {
            thread_ = std::thread([this] { readable_ = readStoredManifest(manifest_, text_, present_); });
        } catch (const std::system_error&) {
            readable_ = readStoredManifest(manifest_, text_, present_);  // no thread to be had: load it here
        }
    }
    ~StoredManifestLoad() { wait(); }
    StoredManifestLoad(const StoredManifestLoad&) = delete;
    StoredManifestLoad& operator=(const StoredManifestLoad&) = delete;

    // Waits for the load; false when the file is there but cannot be read. `present`:
    // the record and its text were moved out.
    bool take(Manifest& manifest, std::string& text, bool& present) {
        wait();
        present = readable_ && present_;
        if (present) {
            manifest = std::move(manifest_);
            text = std::move(text_);
        }
        return readable_;
    }

private:
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    Manifest manifest_;
    std::string text_;
    bool readable_ = true;
    bool present_ = false;
    std::thread thread_;
};

bool obtainManifest(RunData& run, StoredManifestLoad& load) {
    std::string storedText;
    bool stored = false;
    if (!load.take(run.storedManifest, storedText, stored)) {
        failRun(run, unreadableMessage(dataPath("manifest.txt")));
        return false;
    }
    if (!readRunRecords(run)) return false;
    // A run interrupted inside its commit has written the manifest but not the state: the
    // stored manifest is then the one it was applying, and describes the folder as well.
    const auto& applying = run.interrupted.manifestDigests;
    run.storedValid = stored && (run.storedManifest.digest == run.oldState.appliedDigest ||
                                 std::find(applying.begin(), applying.end(), run.storedManifest.digest) != applying.end());
    if (run.storedValid && run.storedManifest.digest == run.latest.manifestDigest) {
        // The release already applied: reuse the stored copy instead of downloading it.
        run.manifest = std::move(run.storedManifest);
        run.manifestText = std::move(storedText);
        run.storedIsManifest = true;
    } else if (!downloadManifest(run)) {
        return false;
    }
    if (run.manifest.version != run.latest.version) {
        failRun(run, "A lista de arquivos nao corresponde a versao anunciada.");
        return false;
    }
    run.result.version = static_cast<std::int32_t>(run.manifest.version);
    run.manifestAccepted = true;
    if (!run.planOnly) removeInterruptedStaging(run);
    return true;
}

using StampMap = decltype(LauncherState::files);

// The remembered stamp of every manifest file (end() when there is none): one walk
// through both while the manifest comes in the map's byte order, as the publisher writes
// it, and a search for any path out of that order. The walk touches the map's nodes in
// their order; 20000 searches would mostly wait for memory.
std::vector<StampMap::iterator> rememberedStamps(const std::vector<ManifestFile>& files, StampMap& stamps) {
    std::vector<StampMap::iterator> found(files.size(), stamps.end());
    auto next = stamps.begin();
    const std::string* previous = nullptr;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path;
        if (previous && !(*previous < path)) {
            next = stamps.lower_bound(path);
        } else {
            while (next != stamps.end() && next->first < path) ++next;
        }
        if (next != stamps.end() && next->first == path) found[i] = next;
        previous = &path;
    }
    return found;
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
    std::unordered_set<std::string_view> newPaths;
    std::unordered_set<std::string> newLowered;
    for (const auto& file : run.manifest.files) {
        newPaths.insert(file.path);
        newLowered.insert(lowerAscii(file.path));
    }
    std::unordered_set<std::string> listed;
    // On a file system that ignores case, a path that differs only in case names the file
    // the new release puts in place: never delete it.
    auto obsolete = [&](const std::string& path) {
        return !newPaths.count(path) && !newLowered.count(lowerAscii(path)) && !listed.count(path);
    };
    auto add = [&](const std::string& path) {
        run.toDelete.push_back(path);
        listed.insert(path);
    };
    // The stored manifest being the applied one, no path of it is missing from the new one.
    if (run.storedValid && !run.storedIsManifest) {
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

// What the examination learnt about one file of the manifest.
struct LocalLook {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    bool trusted = false;  // the remembered stamp matched: its digest stands
    std::string hashed;    // digest read from the file; empty when not read or unreadable
};

// Stat, compare with the remembered stamp, and hash when the stamp does not settle it.
void lookAtFile(const RunData& run, const ManifestFile& file, const FileStamp* remembered, LocalLook& look) {
    if (!statFile(file.path, look.size, look.mtime)) {
        run.progress.doneBytes.fetch_add(file.size);
        return;
    }
    if (!run.options.fullCheck && remembered && remembered->size == look.size && remembered->mtime == look.mtime) {
        look.trusted = true;
        run.progress.doneBytes.fetch_add(file.size);
    } else if (look.size == file.size) {
        std::uint64_t read = 0;
        if (!hashFile(file.path, look.hashed, read, [&run](std::uint64_t n) { run.progress.doneBytes.fetch_add(n); })) {
            look.hashed.clear();
        }
    } else {
        run.progress.doneBytes.fetch_add(file.size);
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

    // The files are examined on a small pool, largest first so that one big file does not
    // finish alone at the end; the verdicts are then taken in manifest order, as one
    // pass would. Each thread checks cancel before each file it takes.
    const auto& files = run.manifest.files;
    StampMap& oldStamps = run.oldState.files;
    const std::vector<StampMap::iterator> remembered = rememberedStamps(files, oldStamps);
    std::vector<std::uint32_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&files](std::uint32_t a, std::uint32_t b) { return files[a].size > files[b].size; });
    std::vector<LocalLook> looks(files.size());
    std::atomic<bool> cancelled{false};
    forEachParallel(order.size(), examineThreadCount(), [&](std::size_t k) {
        if (cancelled.load() || run.progress.cancel.load()) {
            cancelled = true;
            return;
        }
        const std::size_t i = order[k];
        lookAtFile(run, files[i], remembered[i] == oldStamps.end() ? nullptr : &remembered[i]->second, looks[i]);
    });
    if (cancelled.load()) {
        failRun(run, "Cancelado.");
        return false;
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        const ManifestFile& file = files[i];
        LocalLook& look = looks[i];
        const std::string& digest = look.trusted ? remembered[i]->second.digest : look.hashed;
        if (digest.empty() || digest != file.digest) {
            run.toUpdate.push_back(&file);
        } else if (look.trusted) {
            // The new stamp is the remembered one (same path, size, time and digest): its
            // node moves over whole. Only files to rebuild are looked up in the old state
            // later. Manifest order is usually the map's order: the hint makes it an append.
            run.newState.files.insert(run.newState.files.end(), oldStamps.extract(remembered[i]));
        } else {
            run.newState.files.insert_or_assign(run.newState.files.end(), file.path,
                                                FileStamp{look.size, look.mtime, digest});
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

std::string unreadableMessage(const std::string& path) {
    return "Nao foi possivel ler o estado do launcher (" + path + ").";
}

PlanOutcome checkAndPlan(RunData& run) {
    run.ownName = ownExecutableName();
    if (!run.planOnly && !preparePrivateFolder()) {
        failRun(run, writePermissionMessage);
        return PlanOutcome::Failed;
    }
    StoredManifestLoad storedLoad;
    if (!fetchReleasePointer(run) || !obtainManifest(run, storedLoad) || !examineLocalFiles(run)) {
        return PlanOutcome::Failed;
    }

    if (!run.toUpdate.empty()) {
        if (!checkOpenFiles(run)) return PlanOutcome::Failed;
        buildChunkIndex(run.toUpdate, run.manifest, run.storedValid, run.stored(), run.oldState,
                        run.options.fullCheck, run.progress.cancel, run.chunkIndex, examineThreadCount());
        run.plan = planMissingChunks(run.toUpdate, run.chunkIndex);
    } else if (run.toDelete.empty()) {
        if (run.planOnly) {
            run.result.ok = true;
            run.result.upToDate = true;
            return PlanOutcome::UpToDate;
        }
        // Every file a failed deletion left is gone now or named by this release.
        deleteFile(dataPath(undeletedRecordName));
        // A new release with the same files: a commit cut short between the stored
        // manifest and the state must still leave a stored manifest that counts.
        const bool newManifest = run.manifest.digest != run.oldState.appliedDigest;
        // A reused stored manifest is the very text of "manifest.txt": writing it again
        // (3 MB and two disk flushes for 20000 files) would change nothing but its time.
        if ((newManifest && !recordApplying(run)) ||
            !commitLauncherState(run.newState, run.manifest, run.manifestText, run.storedIsManifest)) {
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
    // One run at a time on a game folder, held until this run returns (folder_lock.h).
    FolderLock lock;
    const FolderLockOutcome locked = lock.take(options.waitForOtherRun, progress.cancel);
    if (locked != FolderLockOutcome::Held) {
        failRun(run, locked == FolderLockOutcome::Failed ? writePermissionMessage : folderLockMessage(locked));
        return std::move(run.result);
    }
    if (checkAndPlan(run) == PlanOutcome::Apply) applyAndCommit(run);
    if (run.manifestAccepted) run.result.manifest = std::move(run.manifest);
    return std::move(run.result);
}

UpdateResult runUpdate(const Options& options, Progress& progress) {
    return runUpdateWithTimings(options, progress, HttpTimings());
}

}  // namespace orv
