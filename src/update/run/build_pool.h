// The building of a run's changed files on a bounded pool of threads. Every file is
// built once; among the files that can be built, the first in list order goes first.
// While the download still runs, a file can be built as soon as every chunk it needs
// from the server is staged, so the building overlaps the download; but only while the
// disk keeps room for the rest of the download beside it, so that building early never
// makes a download fail for lack of space.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "update/run/assembly.h"
#include "update/source/chunk_source.h"
#include "update/format/manifest.h"
#include "update/source/memory_budget.h"
#include "update/source/rebuilt_chunks.h"

namespace orv {

// Build threads for a request: 0 or less asks for one per core, at most 8; otherwise the
// request, at most 16. At least 1.
int buildThreadCount(std::int32_t requested, unsigned cores);

struct BuildPoolSetup {
    const std::vector<const ManifestFile*>& files;
    const std::vector<ChunkRef>& missingChunks;  // the download list: chunkStaged names its positions
    AssemblyContext& context;
    // Released file by file in list order, as a build in order would: a stop never
    // leaves a file unbuilt whose staged chunks a later file used up.
    StagedChunkUses& chunkUses;
    // Each build thread's remote source, for chunks it must fetch itself.
    RemoteSourceMaker makeRemote;
    MemoryBudget& budget;
    const std::atomic<bool>& cancel;
    // Chunks deltas rebuilt in memory (may be null): read before the staging folder, and
    // told of every file built, in any order, so that they go as soon as they can.
    RebuiltChunks* rebuilt = nullptr;
};

class BuildPool {
public:
    // With one thread this is the serial engine: nothing is built before finish(), which
    // builds the files in order on the calling thread.
    BuildPool(const BuildPoolSetup& setup, int threads);
    ~BuildPool();
    BuildPool(const BuildPool&) = delete;
    BuildPool& operator=(const BuildPool&) = delete;

    // Starts the build threads; files that need nothing from the server can be built at once.
    void start();
    // A download worker has staged (or found staged) the chunk at this position of the list.
    void chunkStaged(std::size_t index);
    // The download has succeeded, every chunk is staged: builds the rest, deletes the
    // staged chunks whose deletion was held while the download ran, and waits for all
    // builds. False when some file was not built; the first such file in list order
    // decides the run's message: its build failure, or "Cancelado." when the cancel came
    // first. Staging files of files after it are deleted, so what stays is what a build
    // in list order would leave.
    //
    // A cancel ends the building before the next file, as in list order: the first file
    // not finished when the cancel is noticed finishes if it was being built, and is the
    // last one kept.
    // `detail` (when given) receives the failing system call's text of that build.
    bool finish(std::vector<std::string> heldDeletions, std::string& error, std::string* detail = nullptr);
    // The run stops before the Installing stage. After a download failure every staging
    // file built so far is deleted; after a cancel, what a cancel while building keeps
    // stays (see finish). The staged chunks all stay.
    void abandon(bool cancelled);

private:
    enum class FileState { Waiting, Taken, Built, Failed };

    void threadBody();
    // Whether the job is cancelled; the first time, fixes which files the stop keeps.
    // justBuilt: the file the calling thread has just built (it counts as being built).
    bool cancelNoticed(std::size_t justBuilt);
    bool decide(std::string& error, std::string* detail);
    void stopAndJoin();
    // The first file that can be built now; early: taken while the download runs.
    bool takeNext(std::size_t& index, bool& early);
    bool roomBeside(std::uint64_t fileSize) const;
    // After the download: room for one more build beside those running.
    bool roomForBuild(std::uint64_t fileSize) const;
    // onPoolThread: called on one of the pool's threads, where files are built out of
    // order; false on finish()'s serial path.
    void build(std::size_t index, bool onPoolThread, AssemblyWorker& worker, std::unique_lock<std::mutex>& guard);
    // Deletes the staging files of the built files from `first` on, and the folders
    // builds made that no file before `first` lies in: what is left is what building
    // the files before `first` in order would have left.
    void takeBackFrom(std::size_t first);
    void deleteHeldChunks();

    // The owner is the thread that calls start(), finish() and abandon(). Members
    // "guarded by lock_" are touched only with lock_ held while a pool thread may run;
    // decide() and takeBackFrom() read them on the owner once every thread is joined.
    const BuildPoolSetup setup_;  // fixed at construction, as is the next
    const int threadCount_;

    std::mutex lock_;
    std::condition_variable changed_;                  // with lock_: the state below changed, or a stop
    std::vector<FileState> state_;                     // guarded by lock_
    std::vector<std::string> errors_;                  // guarded by lock_
    std::vector<std::string> details_;                 // guarded by lock_
    std::vector<std::uint32_t> chunksToCome_;          // guarded by lock_: per file, its server chunks not yet staged
    std::vector<std::vector<std::uint32_t>> waiting_;  // read-only after construction: per listed chunk, its files
    std::vector<bool> staged_;                         // guarded by lock_
    std::set<std::size_t> ready_;                      // guarded by lock_
    std::vector<std::string> createdFolders_;          // guarded by lock_: by builds of the pool's threads, outer first
    std::size_t failedFirst_;          // guarded by lock_: no file after the first failed one is started
    std::size_t releasedUpTo_ = 0;     // guarded by lock_: files before this are built and their chunks released
    std::uint64_t toComeBytes_ = 0;    // guarded by lock_: plain size of the listed chunks not yet staged
    std::uint64_t buildingBytes_ = 0;  // guarded by lock_: size of the files being built
    std::uint32_t buildingCount_ = 0;  // guarded by lock_: how many files are being built
    bool roomShort_ = false;           // guarded by lock_: the last takeNext found a file but no room for it
    bool allStaged_ = false;           // guarded by lock_
    bool cancelSeen_ = false;          // guarded by lock_
    std::size_t keptBefore_ = 0;       // guarded by lock_: after a cancel, the files a stop keeps
    bool stopping_ = false;            // guarded by lock_
    // Set under lock_ together with allStaged_ and never changed after: a thread that has
    // seen allStaged_ reads it without the lock.
    std::vector<std::string> deletions_;
    std::atomic<std::size_t> nextDeletion_{0};  // the next of deletions_ to take, by any thread
    // The owner's alone: the pool's threads never read it, since start() is still adding
    // to it while the first of them build.
    std::vector<std::thread> threads_;
};

}  // namespace orv
