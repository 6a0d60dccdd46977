#include "update/run/build_pool.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "base/fs.h"
#include "update/local/staging_layout.h"

namespace orv {

int buildThreadCount(std::int32_t requested, unsigned cores) {
    if (requested <= 0) return static_cast<int>(std::clamp(cores, 1u, 8u));
    return std::min<std::int32_t>(requested, 16);
}

namespace {

// One building thread's chunk sources, in the failover order.
struct ThreadSources {
    explicit ThreadSources(const BuildPoolSetup& setup)
        : local(setup.context.chunkIndex),
          staged(setup.rebuilt),
          remote(setup.makeRemote ? setup.makeRemote() : nullptr) {
        chain.set(SourceKind::Local, &local);
        chain.set(SourceKind::Staged, &staged);
        chain.set(SourceKind::Remote, remote.get());
    }
    LocalCopySource local;
    StagedCopySource staged;
    std::unique_ptr<ChunkSource> remote;
    SourceChain chain;
};

}  // namespace

BuildPool::BuildPool(const BuildPoolSetup& setup, int threads)
    : setup_(setup),
      threadCount_(threads < 1 ? 1 : threads),
      state_(setup.files.size(), FileState::Waiting),
      errors_(setup.files.size()),
      details_(setup.files.size()),
      chunksToCome_(setup.files.size(), 0),
      waiting_(setup.missingChunks.size()),
      staged_(setup.missingChunks.size(), false),
      failedFirst_(setup.files.size()) {
    std::unordered_map<std::string, std::uint32_t> position;
    for (std::size_t i = 0; i < setup.missingChunks.size(); ++i) {
        position.emplace(setup.missingChunks[i].digest, static_cast<std::uint32_t>(i));
        toComeBytes_ += setup.missingChunks[i].size;
    }
    for (std::size_t f = 0; f < setup.files.size(); ++f) {
        for (const auto& chunk : setup.files[f]->chunks) {
            auto it = position.find(chunk.digest);
            if (it == position.end()) continue;
            auto& files = waiting_[it->second];
            // A chunk that occurs twice in a file is waited for once.
            if (!files.empty() && files.back() == f) continue;
            files.push_back(static_cast<std::uint32_t>(f));
            ++chunksToCome_[f];
        }
        if (chunksToCome_[f] == 0) ready_.insert(f);
    }
}

BuildPool::~BuildPool() { stopAndJoin(); }

void BuildPool::start() {
    if (threadCount_ == 1) return;
    try {
        for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { threadBody(); });
    } catch (const std::system_error&) {
        // Out of threads: those that started share the files; if none did, finish()
        // builds them on the calling thread.
    }
}

void BuildPool::chunkStaged(std::size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= staged_.size() || staged_[index]) return;
    staged_[index] = true;
    toComeBytes_ -= setup_.missingChunks[index].size;
    bool any = false;
    for (std::uint32_t f : waiting_[index]) {
        if (--chunksToCome_[f] == 0) {
            ready_.insert(f);
            any = true;
        }
    }
    if (any) changed_.notify_all();
}

bool BuildPool::roomBeside(std::uint64_t fileSize) const {
    // The staged chunks of the rest of the download (at worst their plain size and
    // zlib's framing) and the files being built, with the free-space check's margin.
    const std::uint64_t needed = toComeBytes_ + toComeBytes_ / 256 + buildingBytes_ + fileSize + freeSpaceMargin;
    return freeDiskBytes() >= needed;
}

bool BuildPool::roomForBuild(std::uint64_t fileSize) const {
    // One build always goes: alone it needs no more room than the serial engine.
    if (buildingCount_ == 0) return true;
    return freeDiskBytes() >= buildingBytes_ + fileSize + freeSpaceMargin;
}

bool BuildPool::takeNext(std::size_t& index, bool& early) {
    roomShort_ = false;
    auto first = ready_.begin();
    if (first == ready_.end() || *first >= failedFirst_) return false;
    const std::uint64_t size = setup_.files[*first]->size;
    early = !allStaged_;
    // Builds beside the download leave room for the rest of it; the ones after it run in
    // parallel only while the disk has room for them all, fewer when room is short.
    if (early ? !roomBeside(size) : !roomForBuild(size)) {
        roomShort_ = !early;
        return false;
    }
    buildingBytes_ += size;
    ++buildingCount_;
    index = *first;
    ready_.erase(first);
    state_[index] = FileState::Taken;
    return true;
}

void BuildPool::build(std::size_t index, bool onPoolThread, AssemblyWorker& worker,
                      std::unique_lock<std::mutex>& guard) {
    guard.unlock();
    const ManifestFile& file = *setup_.files[index];
    // Files are built out of order only on the pool's threads; the folders they make are
    // noted so that a stop can take them back. (A failure here fails the build below.)
    std::vector<std::string> created;
    if (onPoolThread) makeParentDirs(setup_.context.stagingFor(file.path), created);
    std::string error;
    std::string detail;
    const bool built = assembleFile(file, setup_.context, worker, error, &detail);
    if (built && setup_.rebuilt) setup_.rebuilt->fileBuilt(file);
    guard.lock();
    createdFolders_.insert(createdFolders_.end(), created.begin(), created.end());
    buildingBytes_ -= setup_.files[index]->size;
    --buildingCount_;
    state_[index] = built ? FileState::Built : FileState::Failed;
    // A cancel is noticed in the same hold of the lock that ends the build: once the lock
    // is let go below, a stop could see this file done and another being built, and keep
    // files this thread's notice would not.
    if (onPoolThread) cancelNoticed(index);
    if (!built) {
        errors_[index] = std::move(error);
        details_[index] = std::move(detail);
        failedFirst_ = std::min(failedFirst_, index);
        return;
    }
    std::vector<const ManifestFile*> release;
    while (releasedUpTo_ < state_.size() && state_[releasedUpTo_] == FileState::Built) {
        release.push_back(setup_.files[releasedUpTo_++]);
    }
    if (release.empty()) return;
    guard.unlock();
    for (const ManifestFile* done : release) setup_.chunkUses.fileBuilt(*done);
    guard.lock();
}

bool BuildPool::cancelNoticed(std::size_t justBuilt) {
    if (cancelSeen_) return true;
    if (!setup_.cancel.load()) return false;
    cancelSeen_ = true;
    // As a build in list order stops: the files before the first one not finished stay,
    // and so does the first if it was being built (or has just been) when the cancel was
    // noticed; it finishes. Nothing after it counts, even if built meanwhile.
    std::size_t building = justBuilt;
    for (std::size_t f = 0; f < state_.size() && f < building; ++f) {
        if (state_[f] == FileState::Taken) building = f;
    }
    std::size_t firstOpen = 0;
    while (firstOpen < state_.size() && state_[firstOpen] != FileState::Waiting) ++firstOpen;
    keptBefore_ = building < firstOpen ? building + 1 : firstOpen;
    return true;
}

void BuildPool::threadBody() {
    ThreadSources sources(setup_);
    ChunkBuffers buffers(setup_.budget, 1);
    AssemblyWorker worker{sources.chain, buffers};
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Cancel ends the building before the next file; the files being built finish.
        if (stopping_ || cancelNoticed(state_.size())) break;
        std::size_t index = 0;
        bool early = false;
        if (takeNext(index, early)) {
            build(index, true, worker, guard);
            changed_.notify_all();
            continue;
        }
        if (allStaged_) {
            // Every file is taken, or the disk has no room for another build now: help with
            // the staged chunks whose deletion waited for the end of the download (one at a
            // time they cost more than the building, and they free room).
            const bool waitForRoom = roomShort_;
            guard.unlock();
            deleteHeldChunks();
            guard.lock();
            if (!waitForRoom) break;
            // A build that ends frees its chunks: then try again.
            if (!stopping_ && buildingCount_ > 0) changed_.wait(guard);
            continue;
        }
        // Nothing to build until more chunks arrive: a thread that waits for the
        // download holds no memory the download may need.
        guard.unlock();
        buffers.drop();
        guard.lock();
        if (!stopping_ && !allStaged_) changed_.wait(guard);
    }
}

void BuildPool::stopAndJoin() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void BuildPool::takeBackFrom(std::size_t first) {
    for (std::size_t f = first; f < state_.size(); ++f) {
        if (state_[f] == FileState::Built) deleteFile(setup_.context.stagingFor(setup_.files[f]->path));
    }
    std::set<std::string> kept;
    for (std::size_t f = 0; f < first && f < state_.size(); ++f) {
        const std::string& path = setup_.files[f]->path;
        for (std::size_t i = 1; i < path.size(); ++i) {
            if (path[i] == '/') kept.insert(path.substr(0, i));
        }
    }
    // Inner folders first; one that still holds something stays.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) {
        if (!kept.count(*it)) removeEmptyFolder(*it);
    }
    createdFolders_.clear();
}

void BuildPool::deleteHeldChunks() {
    for (;;) {
        const std::size_t i = nextDeletion_.fetch_add(1);
        if (i >= deletions_.size()) return;
        deleteFile(deletions_[i]);
    }
}

bool BuildPool::finish(std::vector<std::string> heldDeletions, std::string& error, std::string* detail) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        deletions_ = std::move(heldDeletions);
        allStaged_ = true;
        for (std::size_t f = 0; f < state_.size(); ++f) {
            if (state_[f] == FileState::Waiting && chunksToCome_[f] != 0) {
                chunksToCome_[f] = 0;
                ready_.insert(f);
            }
        }
    }
    changed_.notify_all();
    if (threads_.empty()) {
        // The serial engine (or no thread could start): in order, on this thread.
        ThreadSources sources(setup_);
        ChunkBuffers buffers(setup_.budget, 1);
        AssemblyWorker worker{sources.chain, buffers};
        std::unique_lock<std::mutex> guard(lock_);
        std::size_t index = 0;
        bool early = false;
        while (!cancelNoticed(state_.size()) && takeNext(index, early)) build(index, false, worker, guard);
        guard.unlock();
        deleteHeldChunks();
    } else {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    return decide(error, detail);
}

bool BuildPool::decide(std::string& error, std::string* detail) {
    for (std::size_t f = 0; f < state_.size(); ++f) {
        if (cancelSeen_ && f >= keptBefore_) {
            error = "Cancelado.";
            takeBackFrom(f);
            return false;
        }
        if (state_[f] == FileState::Built) continue;
        // A failed build made its folders in order as well; a file not started made none.
        const bool failed = state_[f] == FileState::Failed;
        error = failed ? errors_[f] : std::string("Cancelado.");
        if (failed && detail) *detail = details_[f];
        takeBackFrom(failed ? f + 1 : f);
        return false;
    }
    return true;
}

void BuildPool::abandon(bool cancelled) {
    if (cancelled) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            cancelNoticed(state_.size());
        }
        stopAndJoin();
        std::string error;
        decide(error, nullptr);
        return;
    }
    stopAndJoin();
    takeBackFrom(0);
}

}  // namespace orv
