// Second half of an update run: download, build, put in place, delete, commit.
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.h"
#include "base/text.h"
#include "update/assembly.h"
#include "update/build_pool.h"
#include "update/chunk_store.h"
#include "update/download.h"
#include "update/memory_budget.h"
#include "update/private_files.h"
#include "update/run_data.h"

namespace orv {

namespace {

// The download and the building of the files. Files whose chunks are all staged are
// built while the rest downloads; the stages still follow one another as the window
// shows them: Installing counts from 0 once the download is done, the bytes built
// meanwhile first.
bool downloadAndBuild(RunData& run) {
    run.progress.setStage(UpdateStage::Downloading);
    run.progress.totalBytes.store(run.plan.missingBytes);
    run.progress.doneBytes.store(0);

    MemoryBudget budget(chunkMemoryBudget);
    StagedChunkUses chunkUses(run.toUpdate, run.plan.missingChunks);
    // Until the download has succeeded every staged chunk stays, for a next run.
    chunkUses.holdDeletions();
    InstallCounter written(run.progress, false);
    std::atomic<std::uint64_t> reused{0};
    AssemblyContext context{run.chunkIndex, run.progress, written, reused, &run.blockedByFile};
    const BuildPoolSetup setup{run.toUpdate, run.plan.missingChunks, context,           chunkUses,
                               run.mirrors,  run.mirrorIndex,        run.timings,       run.limiter.get(),
                               budget,       run.progress.cancel};
    BuildPool builds(setup, buildThreadCount(run.options.buildThreads, std::thread::hardware_concurrency()),
                     *run.connection);
    builds.start();

    DownloadQueue queue(run.baseUrl, run.progress, run.plan.missingChunks, run.timings);
    // Only chunks that earlier runs left are looked for in the staging folder: under wine
    // every name asked for that does not exist costs a scan of the whole folder.
    std::unordered_set<std::string> stagedBefore;
    std::vector<std::string> names;
    const bool listed = listFiles(dataPath("tmp"), names);
    for (auto& name : names) stagedBefore.insert(std::move(name));
    if (listed) queue.stagedBefore = &stagedBefore;
    for (std::size_t i = 0; i < run.mirrors.size(); ++i) {
        if (i != run.mirrorIndex) queue.otherMirrors.push_back(run.mirrors[i]);
    }
    queue.limiter = run.limiter.get();
    queue.budget = &budget;
    queue.chunkStaged = [&builds](std::size_t index) { builds.chunkStaged(index); };
    runDownloadWorkers(queue, run.options.workerCount);
    if (run.progress.cancel.load()) {
        builds.abandon(true);
        failRun(run, "Cancelado.");
        return false;
    }
    if (!queue.firstError.empty()) {
        builds.abandon(false);
        failRun(run, "Falha no download: " + queue.firstError);
        return false;
    }

    run.progress.setStage(UpdateStage::Installing);
    run.progress.totalBytes.store(run.plan.rebuildBytes);
    run.progress.doneBytes.store(0);
    written.goLive();
    std::string error;
    const bool built = builds.finish(chunkUses.releaseDeletions(), error);
    run.result.reusedBytes += reused.load();
    run.stagedLeft = chunkUses.notUsedUp(run.plan.missingChunks);
    if (!built) failRun(run, error);
    return built;
}

// A release that turns the file "data" into the folder "data/" needs the new files
// inside built before that file goes: they are built in the private folder.
void markBlockedFiles(RunData& run) {
    std::unordered_map<std::string, bool> fileAt;
    for (const ManifestFile* file : run.toUpdate) {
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
    explicit WayClearer(RunData& run) : run_(run) {}

    bool clear(const ManifestFile& file, std::string& error) {
        const std::string& path = file.path;
        if (run_.blockedByFile.count(path)) {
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
        if (!equalsIgnoreCase(path, privateFolder) && folderExists(path)) {
            const std::string inside = lowerAscii(path) + "/";
            for (const auto& obsolete : run_.toDelete) {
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
            for (const auto& obsolete : run_.toDelete) lowered_.emplace(lowerAscii(obsolete), &obsolete);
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
        ++run_.result.filesDeleted;
        return true;
    }

    RunData& run_;
    std::unordered_map<std::string, const std::string*> lowered_;
    std::unordered_set<std::string> deleted_;
};

bool putInPlace(RunData& run) {
    run.progress.setStage(UpdateStage::Finishing);
    // Every staging file's content reaches the disk before the first one replaces a game
    // file: after the commit, later runs trust their size and time without reading them.
    flushStagingFiles();
    for (const ManifestFile* file : run.toUpdate) {
        if (!isOwnExecutable(file->path, run.ownName) && isInUse(file->path)) {
            run.result.fileInUse = true;
            failRun(run, "O jogo foi aberto durante a atualizacao. Feche o ORV Kelvane e tente de novo.");
            return false;
        }
    }
    WayClearer clearer(run);
    for (const ManifestFile* file : run.toUpdate) {
        const bool own = isOwnExecutable(file->path, run.ownName);
        std::string error;
        const std::string staging = stagingFor(run, file->path);
        const bool moved = clearer.clear(*file, error) &&
                           (own ? swapIntoPlace(staging, file->path, error) : moveReplace(staging, file->path, error));
        if (!moved) {
            failRun(run, "Nao foi possivel substituir " + file->path + ": " + error);
            return false;
        }
        if (own) run.result.relaunch = true;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (statFile(file->path, size, mtime)) run.newState.files[file->path] = FileStamp{size, mtime, file->digest};
    }
    for (const auto& path : run.toDelete) {
        if (clearer.done(path)) continue;
        if (deleteFile(path)) {
            ++run.result.filesDeleted;
        } else {
            run.result.notDeleted.push_back(path);
        }
    }
    // (The building deleted the others as their last use was built.)
    for (const auto& chunk : run.stagedLeft) deleteFile(stagedChunkPath(chunk));
    return true;
}

// A file that could not be deleted is remembered before the commit makes its manifest
// the past, so that later runs try again until it is gone.
bool recordUndeleted(RunData& run) {
    const std::string path = dataPath(undeletedRecordName);
    if (run.result.notDeleted.empty()) {
        deleteFile(path);
        return true;
    }
    return writeFileAtomic(path, formatUndeleted(run.result.notDeleted));
}

}  // namespace

bool recordApplying(const RunData& run) {
    ApplyingRecord record;
    for (const auto& digest : run.interrupted.manifestDigests) record.manifestDigests.push_back(digest);
    record.manifestDigests.push_back(run.manifest.digest);
    for (const auto& file : run.interrupted.files) {
        if (!file.digest.empty()) record.files.push_back(file);
    }
    for (const ManifestFile* file : run.toUpdate) record.files.push_back(PlacedFile{file->path, file->size, file->digest});
    return writeFileAtomic(dataPath(applyingRecordName), formatApplyingRecord(record));
}

std::string stagingFor(const RunData& run, const std::string& path) { return stagingPathFor(path, &run.blockedByFile); }

void clearAfterCommit() {
    std::vector<std::string> names;
    if (listFiles(dataPath("tmp"), names)) {
        for (const auto& name : names) deleteFile(dataPath("tmp/" + name));
    }
    deleteFile(dataPath(applyingRecordName));
}

void applyAndCommit(RunData& run) {
    if (!recordApplying(run)) {
        failRun(run, "Nao foi possivel gravar o estado do launcher.");
        return;
    }
    markBlockedFiles(run);
    if (!downloadAndBuild(run) || !putInPlace(run)) return;
    if (!recordUndeleted(run) || !commitLauncherState(run.newState, run.manifest, run.manifestText)) {
        failRun(run, "Arquivos atualizados, mas nao foi possivel gravar o estado do launcher.");
        return;
    }
    clearAfterCommit();
    run.progress.setStage(UpdateStage::Finished);
    run.result.filesUpdated = static_cast<std::uint32_t>(run.toUpdate.size());
    run.result.ok = true;
    run.result.downloadedBytes = run.progress.downloadedBytes.load();
}

}  // namespace orv
