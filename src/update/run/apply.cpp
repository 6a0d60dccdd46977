// The Apply stage of an update run: the only one that writes. Its records first, then the
// download and the building, the moves into place, the deletions and the commit.
#include <algorithm>
#include <functional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.h"
#include "base/text.h"
#include "update/run/assembly.h"
#include "update/run/build_pool.h"
#include "update/run/download.h"
#include "update/run/pack_download.h"
#include "update/source/memory_budget.h"
#include "update/run/preload.h"
#include "update/source/rebuilt_chunks.h"
#include "update/local/staging_layout.h"
#include "update/run/stages.h"
#include "base/file_io.h"
#include "update/format/private_folder.h"
#include "update/local/staged_chunks.h"

namespace orv {

namespace {

// Twins of private files whose writer was interrupted (a killed process, a power loss)
// are never read; clear them so they do not pile up.
void removeLeftoverTwins(const std::string& folder) {
    std::vector<std::string> names;
    if (!listFiles(folder, names)) return;
    for (const auto& name : names) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) deleteFile(folder + "/" + name);
    }
}

bool preparePrivateFolder(std::string& detail) {
    if (!makeDir(privateFolder) || !makeDir(dataPath("tmp"))) {
        detail = lastErrorText();
        return false;
    }
    if (!writeFileAtomic(dataPath("write-test"), "ok", false, &detail)) return false;
    deleteFile(dataPath("write-test"));
    removeLeftoverTwins(privateFolder);
    removeLeftoverTwins(dataPath("tmp"));
    // A folder in the staging folder that is not of its layout (left by hand, or under a
    // chunk's name) would refuse a staged copy on every run.
    removeStagingDebris();
    // What an older launcher staged flat is reused from its subfolder.
    adoptFlatStaging();
    return true;
}

// A run that was stopped while applying leaves staging files that no later run reads.
// Its record names the files it was building: a release published since then may name
// neither them nor the stored manifest.
void removeInterruptedStaging(const ReleaseCheck& check) {
    if (!check.interrupted) return;
    for (const auto& file : check.manifest.files) deleteFile(stagingPath(file.path));
    if (check.stored == StoredCopy::Older) {
        for (const auto& file : check.storedManifest.files) deleteFile(stagingPath(file.path));
    }
    for (const auto& placed : check.interruptedRecord.files) {
        // Only a game-folder path as a manifest may name one; anything else is ignored.
        if (isAcceptablePath(placed.path)) deleteFile(stagingPath(placed.path));
    }
    std::vector<std::string> names;
    if (listFiles(dataPath("tmp"), names)) {
        for (const auto& name : names) {
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".orvnew") == 0)
                deleteFile(dataPath("tmp/" + name));
        }
    }
}

// The working refs of one apply; what it did goes into `outcome`.
struct ApplyRun {
    const Options& options;
    Progress& progress;
    const ReleaseCheck& check;
    const UpdatePlan& plan;
    const RemoteSourceMaker& remoteSources;
    ApplyOutcome& outcome;
    UpdateResult& result;  // outcome.result
    // Files of the plan built in the private folder: a file of an older release stands
    // where their folder must go (see privateStagingPath).
    std::unordered_set<std::string> blockedByFile;
    // Downloaded chunks whose staged copies the building did not delete.
    std::vector<ChunkRef> stagedLeft;

    void fail(std::string message, std::string detail = std::string()) {
        result.ok = false;
        result.message = std::move(message);
        result.detail = std::move(detail);
    }
    std::string stagingFor(const std::string& path) const { return stagingPathFor(path, &blockedByFile); }
};

std::string noSpaceMessage(std::uint64_t needed) {
    return "Espaco em disco insuficiente: sao necessarios " + std::to_string(needed / 1048576) +
           " MiB livres para atualizar.";
}

// What the staged copies the plan takes occupy: they are on disk already, and the
// building deletes them as it uses them up, so a resumed run does not ask for them again.
std::uint64_t stagedBytes(const UpdatePlan& plan) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < plan.missingChunks.size(); ++i) {
        if (plan.missingFrom[i] != SourceKind::Staged) continue;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (statFile(stagedChunkPath(plan.missingChunks[i]), size, mtime)) total += size;
    }
    return total;
}

// A staging write that failed while the disk has less room than the rest of the run needs
// (what is still to stage, counted at its stage's size, the files to build and the margin)
// is a full disk, and says how much room that is: otherwise a retry ran into the same wall
// with no word of why. Any other failed write keeps its own text.
void failStaging(ApplyRun& run, std::string detail) {
    const std::uint64_t total = run.progress.totalBytes.load();
    const std::uint64_t done = run.progress.doneBytes.load();
    const std::uint64_t needed = (total > done ? total - done : 0) + run.plan.rebuildBytes + freeSpaceMargin;
    if (freeDiskBytes() < needed) {
        run.fail(noSpaceMessage(needed), std::move(detail));
        return;
    }
    run.fail("Falha no download: " + std::string(stagingWriteError), std::move(detail));
}

bool checkFreeSpace(ApplyRun& run) {
    const UpdatePlan& plan = run.plan;
    const std::uint64_t staged = stagedBytes(plan);
    // Chunks a delta rebuilds or a pack brings are staged as well, as plain bytes.
    const std::uint64_t needed =
        plan.rebuildBytes + freeSpaceMargin + (plan.downloadBytes + plan.deltaTargetBytes + plan.packTargetBytes) / 8;
    const std::uint64_t free = freeDiskBytes();
    if (free < needed && free + staged < needed) {
        run.fail(noSpaceMessage(needed));
        return false;
    }
    return true;
}

// Before the first game file changes, and before a commit that replaces the stored
// manifest, the applying record names the manifest being applied and every file this run
// may put in place, with the content it puts there, on top of what interrupted runs
// before it recorded: until a commit, a later run must know them all.
bool recordApplying(ApplyRun& run) {
    const ReleaseCheck& check = run.check;
    ApplyingRecord record;
    for (const auto& digest : check.interruptedRecord.manifestDigests) record.manifestDigests.push_back(digest);
    record.manifestDigests.push_back(check.manifest.digest);
    for (const auto& file : check.interruptedRecord.files) {
        if (!file.digest.empty()) record.files.push_back(file);
    }
    for (const ManifestFile* file : run.plan.toUpdate)
        record.files.push_back(PlacedFile{file->path, file->size, file->digest});
    std::string detail;
    if (writeFileAtomic(dataPath(applyingRecordName), formatApplyingRecord(record), true, &detail)) return true;
    run.fail("Nao foi possivel gravar o estado do launcher.", detail);
    return false;
}

// After a commit nothing is pending: staged chunks left by earlier interrupted runs and
// the applying record go; only what a preload of a newer release staged stays.
void clearAfterCommit(std::int64_t committedVersion) {
    const std::unordered_set<std::string> preloaded = stagedForPreload(committedVersion);
    std::vector<std::string> names;
    if (listFiles(dataPath("tmp"), names)) {
        for (const auto& name : names) {
            if (!preloaded.count(name)) deleteFile(dataPath("tmp/" + name));
        }
    }
    if (preloaded.empty()) {
        clearStagedObjects();
    } else {
        std::unordered_set<std::string> staged;
        listStagedNames(staged);
        for (const auto& name : staged) {
            if (!preloaded.count(name)) deleteFile(stagedObjectPath(name));
        }
    }
    deleteFile(dataPath(applyingRecordName));
}

// The most any one holder of the run asks of the budget at once: what the chunks kept for
// the builds leave free, so that every wait for memory ends while they are held.
std::uint64_t largestGrant(const UpdatePlan& plan) {
    std::uint64_t largestChunk = 0;
    for (const ManifestFile* file : plan.toUpdate) {
        for (const ChunkRef& chunk : file->chunks) largestChunk = std::max(largestChunk, chunk.size);
    }
    // A download worker's buffers (a build thread's take one compressed copy less).
    std::uint64_t largest = chunkBuffersBytes(largestChunk, 2);
    for (const PlannedDelta& planned : plan.deltas) largest = std::max(largest, decodeGrant(planned.delta));
    for (const PackRun& packRun : plan.packRuns) largest = std::max(largest, packRunGrant(packRun));
    return largest;
}

// The download and the building of the files. Files whose chunks are all staged are
// built while the rest downloads; the stages still follow one another as the window
// shows them: Installing counts from 0 once the download is done, the bytes built
// meanwhile first.
bool downloadAndBuild(ApplyRun& run) {
    const UpdatePlan& plan = run.plan;
    Progress& progress = run.progress;
    progress.setStage(UpdateStage::Downloading);
    progress.downloadGoalBytes.store(progress.downloadedBytes.load() + plan.downloadBytes);
    progress.totalBytes.store(downloadStageTotal(plan));
    progress.doneBytes.store(0);

    // One budget for every buffer of the run: chunk buffers, decodes, pack frames and the
    // chunks kept for the builds share it, so the run's memory is the same at any number
    // of workers and threads.
    MemoryBudget budget(runMemoryBudget);
    DeltaRuns deltas(plan.deltas, plan.missingChunks, run.check.chunkIndex, budget, progress);
    StagedChunkUses chunkUses(plan.toUpdate, plan.missingChunks);
    // Until the download has succeeded every staged chunk stays, for a next run.
    chunkUses.holdDeletions();
    InstallCounter written(progress, false);
    std::atomic<std::uint64_t> reused{0};
    AssemblyContext context{run.check.chunkIndex, progress, written, reused, &run.blockedByFile};
    const std::vector<ChunkRef> fromPacks = packBroughtChunks(plan);
    RebuiltChunks rebuilt(plan.toUpdate, plan.deltas, chunkUses, run.options.rebuiltMemoryBytes, &fromPacks, &budget,
                          largestGrant(plan));
    const BuildPoolSetup setup{plan.toUpdate, plan.missingChunks, context, chunkUses, run.remoteSources,
                               budget,        progress.cancel,    &rebuilt};
    BuildPool builds(setup, buildThreadCount(run.options.buildThreads, std::thread::hardware_concurrency()));
    builds.start();

    // The pack runs are jobs of the same workers; what they leave is fetched as objects.
    PackJobs packs(
        PackDownload{plan, progress, budget, rebuilt, [&builds](std::size_t index) { builds.chunkStaged(index); }});
    DownloadQueue queue(progress, plan.missingChunks, run.remoteSources);
    queue.origins = &plan.missingFrom;
    queue.budget = &budget;
    if (!plan.deltas.empty()) {
        queue.deltas = &deltas;
        queue.rebuilt = &rebuilt;
    }
    if (!plan.missingWeight.empty()) queue.weights = &plan.missingWeight;
    queue.chunkStaged = [&builds](std::size_t index) { builds.chunkStaged(index); };
    if (!plan.packRuns.empty()) queue.packs = &packs;
    runDownloadWorkers(queue, run.options.workerCount);
    if (progress.cancel.load()) {
        builds.abandon(true);
        run.fail("Cancelado.");
        return false;
    }
    if (!queue.firstError.empty()) {
        builds.abandon(false);
        run.outcome.releaseMoved = queue.firstMissing;
        if (queue.firstError == stagingWriteError) {
            failStaging(run, queue.firstDetail);
        } else {
            run.fail("Falha no download: " + queue.firstError, queue.firstDetail);
        }
        return false;
    }

    progress.setStage(UpdateStage::Installing);
    progress.totalBytes.store(plan.rebuildBytes);
    progress.doneBytes.store(0);
    written.goLive();
    std::string error;
    std::string detail;
    const bool built = builds.finish(chunkUses.releaseDeletions(), error, &detail);
    run.result.reusedBytes += reused.load();
    run.stagedLeft = chunkUses.notUsedUp(plan.missingChunks);
    if (!built) run.fail(error, detail);
    return built;
}

// A release that turns the file "data" into the folder "data/" needs the new files
// inside built before that file goes: they are built in the private folder.
void markBlockedFiles(ApplyRun& run) {
    std::unordered_map<std::string, bool> fileAt;
    for (const ManifestFile* file : run.plan.toUpdate) {
        const std::string& path = file->path;
        for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
            const std::string folder = path.substr(0, cut);
            auto known = fileAt.find(folder);
            if (known == fileAt.end()) known = fileAt.emplace(folder, fileExists(folder)).first;
            if (known->second) {
                run.blockedByFile.insert(path);
                break;
            }
        }
    }
}

// Makes room for F where a release turned a file into a folder or a folder into a file:
// deletes the obsolete file that stands where F needs a folder, or the obsolete files
// and then the emptied folders that stand where F goes. Right before F's move, so that a
// kill leaves every path either as it was or new. Only what the run deletes anyway goes;
// anything else (a player's file) stays, and the move reports it.
class WayClearer {
public:
    WayClearer(const std::vector<std::string>& obsolete, const std::unordered_set<std::string>& blockedByFile,
               UpdateResult& result)
        : obsolete_(obsolete), blockedByFile_(blockedByFile), result_(result) {}

    // `folderThere`: a folder stands at the file's path (as the Finishing stage found it).
    bool clear(const ManifestFile& file, bool folderThere, std::string& error) {
        const std::string& path = file.path;
        if (blockedByFile_.count(path)) {
            for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
                const std::string folder = path.substr(0, cut);
                if (!fileExists(folder)) continue;
                const std::string* obsolete = obsoleteAt(folder);
                if (obsolete && !remove(*obsolete, error)) return false;
            }
            if (!makeParentDirs(path)) {
                error = lastErrorText();
                return false;
            }
        }
        // The private folder is never emptied for a game file, whatever a release names.
        if (folderThere && !equalsIgnoreCase(path, privateFolder)) {
            const std::string inside = lowerAscii(path) + "/";
            for (const auto& obsolete : obsolete_) {
                if (lowerAscii(obsolete).rfind(inside, 0) == 0 && !remove(obsolete, error)) return false;
            }
            if (!removeEmptyFolders(path)) {
                error = lastErrorText();
                return false;
            }
        }
        return true;
    }

    // Deleted here already: not deleted (nor counted) again.
    bool done(const std::string& path) const { return deleted_.count(path) != 0; }

private:
    const std::string* obsoleteAt(const std::string& path) {
        if (lowered_.empty()) {
            for (const auto& obsolete : obsolete_) lowered_.emplace(lowerAscii(obsolete), &obsolete);
        }
        auto found = lowered_.find(lowerAscii(path));
        return found == lowered_.end() ? nullptr : found->second;
    }

    bool remove(const std::string& path, std::string& error) {
        if (deleted_.count(path)) return true;
        if (!deleteFile(path)) {
            error = lastErrorText();
            return false;
        }
        deleted_.insert(path);
        ++result_.filesDeleted;
        return true;
    }

    const std::vector<std::string>& obsolete_;
    const std::unordered_set<std::string>& blockedByFile_;
    UpdateResult& result_;
    std::unordered_map<std::string, const std::string*> lowered_;
    std::unordered_set<std::string> deleted_;
};

// The folders that held the deleted files go when nothing is left in them, inner ones
// first; a folder that still holds anything (a player's file) stays.
void removeEmptiedFolders(const std::vector<std::string>& deleted) {
    std::set<std::string, std::greater<std::string>> folders;  // an inner folder sorts before its parent
    for (const auto& path : deleted) {
        for (std::size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
            folders.insert(path.substr(0, cut));
        }
    }
    for (const auto& folder : folders) {
        const std::string top = folder.substr(0, folder.find('/'));
        if (!equalsIgnoreCase(top, privateFolder) && !fileExists(folder)) removeEmptyFolder(folder);
    }
}

bool putInPlace(ApplyRun& run) {
    run.progress.setStage(UpdateStage::Finishing);
    // Every staging file's content reaches the disk before the first one replaces a game
    // file: after the commit, later runs trust their size and time without reading them.
    flushStagingFiles();
    const std::string& ownName = run.check.ownName;
    const std::vector<const ManifestFile*>& files = run.plan.toUpdate;
    // One question per file tells both what the moves need (a folder in the way, or nothing
    // there) and whether the game holds it: under wine each look-up of a new file's missing
    // name lists its folder.
    std::vector<PathState> found(files.size(), PathState::File);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (isOwnExecutable(files[i]->path, ownName)) continue;
        found[i] = probePath(files[i]->path);
        if (found[i] == PathState::FileInUse) {
            run.result.fileInUse = true;
            run.result.inUsePath = files[i]->path;
            run.fail(
                "O jogo foi aberto durante a atualizacao. Feche o ORV Kelvane e "
                "tente de novo.");
            return false;
        }
    }
    WayClearer clearer(run.plan.toDelete, run.blockedByFile, run.result);
    LauncherState& newState = run.outcome.state;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ManifestFile* file = files[i];
        const bool own = isOwnExecutable(file->path, ownName);
        std::string error;
        const std::string staging = run.stagingFor(file->path);
        // Where nothing stood (or a folder that the clearing removed) the move needs no
        // read-only clearing first, and no look-up for it; should a file have come since,
        // the full replacement runs.
        const bool nothingThere = found[i] == PathState::Missing || found[i] == PathState::Folder;
        const bool moved = clearer.clear(*file, found[i] == PathState::Folder, error) &&
                           (own ? swapIntoPlace(staging, file->path, error)
                                : (nothingThere && moveFileReplacing(staging, file->path, true)) ||
                                      moveReplace(staging, file->path, error));
        if (!moved) {
            run.fail("Nao foi possivel substituir " + file->path + ": " + error);
            return false;
        }
        if (own) run.result.relaunch = true;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (statFile(file->path, size, mtime)) newState.files[file->path] = FileStamp{size, mtime, file->digest};
    }
    for (const auto& path : run.plan.toDelete) {
        if (clearer.done(path)) continue;
        if (deleteFile(path)) {
            ++run.result.filesDeleted;
        } else {
            run.result.notDeleted.push_back(path);
        }
    }
    removeEmptiedFolders(run.plan.toDelete);
    // (The building deleted the others as their last use was built.)
    for (const auto& chunk : run.stagedLeft) deleteFile(stagedChunkPath(chunk));
    return true;
}

// A file that could not be deleted is remembered before the commit makes its manifest
// the past, so that later runs try again until it is gone.
bool recordUndeleted(ApplyRun& run, std::string& detail) {
    const std::string path = dataPath(undeletedRecordName);
    if (run.result.notDeleted.empty()) {
        deleteFile(path);
        return true;
    }
    return writeFileAtomic(path, formatUndeleted(run.result.notDeleted), true, &detail);
}

// A release whose files are all in place already: only the records change.
void commitUpToDate(ApplyRun& run) {
    const ReleaseCheck& check = run.check;
    // Every file a failed deletion left is gone now or named by this release.
    deleteFile(dataPath(undeletedRecordName));
    // A new release with the same files: a commit cut short between the stored
    // manifest and the state must still leave a stored manifest that counts.
    const bool newManifest = check.manifest.digest != check.oldState.appliedDigest;
    // A reused stored manifest is the very text of "manifest.txt": writing it again
    // (3 MB and two disk flushes for 20000 files) would change nothing but its time.
    if (newManifest && !recordApplying(run)) return;
    std::string detail;
    if (!commitLauncherState(run.outcome.state, check.manifest, check.manifestText, check.stored == StoredCopy::Current,
                             &detail)) {
        run.fail("Nao foi possivel gravar o estado do launcher.", detail);
        return;
    }
    clearAfterCommit(check.manifest.version);
    run.progress.setStage(UpdateStage::Finished);
    run.result.ok = true;
    run.result.upToDate = true;
}

}  // namespace

bool prepareWorkspace(UpdateResult& result) {
    std::string detail;
    if (preparePrivateFolder(detail)) return true;
    result.ok = false;
    result.message = unwritableFolderMessage();
    result.detail = detail;
    return false;
}

std::string unwritableFolderMessage() {
    // A full disk refuses the write too: that is no question of permissions.
    if (freeDiskBytes() < freeSpaceMargin) return noSpaceMessage(freeSpaceMargin);
    return "Sem permissao para escrever na pasta do jogo. Mova a pasta para outro lugar (por exemplo C:\\Jogos) ou "
           "execute como administrador.";
}

ApplyOutcome applyPlan(const Options& options, Progress& progress, const ReleaseCheck& check, const UpdatePlan& plan,
                       const RemoteSourceMaker& remoteSources) {
    ApplyOutcome outcome;
    outcome.result.version = static_cast<std::int32_t>(check.manifest.version);
    outcome.result.channel = options.channel;
    // The stamps of the files that are right already; the moves add the rebuilt ones.
    outcome.state = check.newState;
    ApplyRun run{options, progress, check, plan, remoteSources, outcome, outcome.result, {}, {}};
    UpdateResult& result = outcome.result;
    removeInterruptedStaging(check);
    if (plan.toUpdate.empty() && plan.toDelete.empty()) {
        commitUpToDate(run);
        return outcome;
    }
    if (!checkFreeSpace(run) || !recordApplying(run)) return outcome;
    markBlockedFiles(run);
    if (!downloadAndBuild(run) || !putInPlace(run)) return outcome;
    std::string detail;
    if (!recordUndeleted(run, detail) ||
        !commitLauncherState(outcome.state, check.manifest, check.manifestText, false, &detail)) {
        run.fail(
            "Arquivos atualizados, mas nao foi possivel gravar o estado do "
            "launcher.",
            detail);
        return outcome;
    }
    clearAfterCommit(check.manifest.version);
    progress.setStage(UpdateStage::Finished);
    result.filesUpdated = static_cast<std::uint32_t>(plan.toUpdate.size());
    result.ok = true;
    result.downloadedBytes = progress.downloadedBytes.load();
    return outcome;
}

}  // namespace orv
