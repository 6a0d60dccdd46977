#include "publish/make/release.h"
#include "publish/platform/paths.h"
#include "publish/platform/text.h"
#include "publish/tree/staged.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.h"
#include "base/parallel.h"
#include "publish/make/deflate.h"
#include "publish/make/game_folder.h"
#include "publish/tree/go_live.h"
#include "publish/tree/history.h"
#include "publish/platform/platform.h"
#include "publish/tree/pointer.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "publish/platform/utf8_path.h"
#include "update/format/latest.h"
#include "update/cdc/chunker.h"
#include "update/format/objects.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

// Chunks waiting for a worker, in bytes. With the chunker's buffer and one chunk plus
// its compressed form per worker, this bounds the memory of a run whatever the folder.
constexpr std::uint64_t queueBudget = 64ull << 20;
// What the readers' chunking buffers may hold at once, the same bound a launcher keeps
// when it examines its files: with it, a folder publishes on a 32-bit build too.
constexpr std::size_t readerMemoryBudget = 64u << 20;

struct ObjectInfo {
    bool preexisting = false;
    std::uint64_t compressed = 0;
};

// Chunks go in from the reading threads and come out as digests by sequence number,
// with every new object written to the tree.
class ChunkPipeline {
public:
    ChunkPipeline(TreeWriter& tree, unsigned jobs, int level, std::uint64_t budget, bool dryRun)
        : tree_(tree), level_(level), budget_(budget), dryRun_(dryRun) {
        for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { work(); });
    }

    ~ChunkPipeline() {
        stop();
        for (std::thread& worker : workers_) worker.join();
    }

    // Blocks while the queue is full; seq is the chunk's place in digests(). False once
    // the pipeline has failed. Several readers may push at once.
    bool push(const unsigned char* bytes, std::uint32_t length, std::size_t& seq) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return failed_ || queuedBytes_ == 0 || queuedBytes_ + length <= budget_; });
        if (failed_) return false;
        Task task;
        task.seq = seq = digests_.size();
        task.bytes.assign(reinterpret_cast<const char*>(bytes), length);
        digests_.emplace_back();
        queuedBytes_ += length;
        queue_.push_back(std::move(task));
        lock.unlock();
        work_.notify_one();
        return true;
    }

    std::uint64_t newObjects() const { return newObjects_.load(std::memory_order_relaxed); }

    // Stops taking chunks; the workers finish what they hold and end.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closed_) {
            closed_ = true;
            failed_ = true;
            if (error_.empty()) error_ = "stopped";
        }
        work_.notify_all();
        room_.notify_all();
    }

    // Waits for every chunk pushed so far.
    bool finish(std::string& error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        work_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
        if (failed_) {
            error = error_;
            return false;
        }
        return true;
    }

    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

    // Valid after finish.
    const std::vector<std::string>& digests() const { return digests_; }
    const std::unordered_map<std::string, ObjectInfo>& objects() const { return objects_; }

private:
    struct Task {
        std::size_t seq = 0;
        std::string bytes;
    };

    void fail(const std::string& error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_) {
            failed_ = true;
            error_ = error;
        }
        work_.notify_all();
        room_.notify_all();
    }

    void work() {
        Deflater deflater(level_);
        std::string compressed;
        std::string error;
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return failed_ || closed_ || !queue_.empty(); });
                if (failed_ || queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
                queuedBytes_ -= task.bytes.size();
            }
            room_.notify_all();  // readers wait for different amounts of room

            const std::string digest = sha256Hex(task.bytes);
            const std::uint64_t size = task.bytes.size();
            bool mine = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                digests_[task.seq] = digest;
                mine = objects_.try_emplace(digest).second;
            }
            if (!mine) continue;  // another worker has this chunk

            ObjectInfo info;
            std::uint64_t existing = 0;
            if (tree_.objectPresent(digest, size, existing)) {
                info.preexisting = true;
                info.compressed = existing;
            } else {
                if (!deflater.compress(task.bytes, compressed, error)) {
                    fail("cannot compress a chunk: " + error);
                    return;
                }
                // zlib's worst case stays far inside the limit; a launcher would refuse more.
                if (compressed.size() > compressedSizeLimit(size)) {
                    fail("a chunk of " + std::to_string(size) +
                         " bytes compressed past the launcher's object size limit");
                    return;
                }
                if (!dryRun_ &&
                    !tree_.writeFile(objectRelativePath(digest, size), compressed, Durability::AtCommit, error)) {
                    fail(error);
                    return;
                }
                info.compressed = compressed.size();
                newObjects_.fetch_add(1, std::memory_order_relaxed);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            objects_[digest] = info;
        }
    }

    TreeWriter& tree_;
    const int level_;
    const std::uint64_t budget_;
    const bool dryRun_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<Task> queue_;
    std::uint64_t queuedBytes_ = 0;
    bool closed_ = false;
    bool failed_ = false;
    std::string error_;
    std::vector<std::string> digests_;
    std::unordered_map<std::string, ObjectInfo> objects_;
    std::atomic<std::uint64_t> newObjects_{0};
};

bool validRunName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7f) return false;  // a space ends the name; LF would start a new line
    }
    return true;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// The highest version the tree has published and the manifest it names.
struct Published {
    bool any = false;
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::uint64_t manifestSize = 0;
};

bool readPublished(const std::string& tree, Published& published, std::string& error) {
    bool present = false;
    Latest current;
    if (!readCurrentPointer(tree, present, current, error)) return false;
    std::vector<ReleaseRecord> history;
    if (!loadReleaseHistory(tree, history, error)) return false;
    if (present) {
        published.any = true;
        published.version = current.version;
        published.manifestDigest = current.manifestDigest;
        published.manifestSize = current.manifestSize;
    }
    if (!history.empty() && (!published.any || history.back().version > published.version)) {
        published.any = true;
        published.version = history.back().version;
        published.manifestDigest = history.back().manifestDigest;
        published.manifestSize = history.back().manifestSize;
    }
    return true;
}

// Files cut at once. The boundary search, the whole-file digest and the copy for the
// queue of one reader come to about as much work as each of a dozen compressing workers
// does, so one reader serves up to eight of them (a reader that got less of a loaded
// machine than they would hold them all back), and a few more serve more.
constexpr unsigned workersPerReader = 8;
constexpr unsigned maxReaders = 4;

// Cuts every file into chunks for the pipeline on a few reading threads. Each file's
// entry and chunk sequence numbers go to its own slot, so the manifest comes out in
// the listing's order whatever thread read what. On failure the error is the first in
// that order, as a single reader would have reported it.
bool cutFiles(const std::vector<GameFile>& files, const ReleaseOptions& options, ChunkPipeline& pipeline,
              std::vector<ManifestFile>& entries, std::vector<std::vector<std::size_t>>& chunkSeqs,
              ReleaseProgress& progress, const ReleaseHooks& hooks, std::string& error) {
    std::vector<std::string> problems(files.size());
    std::atomic<bool> stopped{false};
    std::mutex progressMutex;
    const unsigned wanted = std::min(maxReaders, (options.jobs + workersPerReader - 1) / workersPerReader);
    const unsigned readers = threadsWithinBudget(wanted, chunkFileMemory(options.cdc), readerMemoryBudget);
    forEachParallel(files.size(), readers, [&](std::size_t i) {
        if (stopped.load()) return;
        const GameFile& file = files[i];
        ManifestFile& entry = entries[i];
        entry.path = file.path;
        Sha256Hasher hasher;
        std::uint64_t seen = 0;
        bool read =
            chunkFile(file.source, options.cdc, [&](std::uint64_t, const unsigned char* bytes, std::uint32_t length) {
                if (stopped.load()) return false;
                hasher.update(bytes, length);
                std::size_t seq = 0;
                if (!pipeline.push(bytes, length, seq)) return false;
                chunkSeqs[i].push_back(seq);
                ChunkRef chunk;
                chunk.size = length;
                entry.chunks.push_back(chunk);
                seen += length;
                if (hooks.progress) {
                    std::lock_guard<std::mutex> lock(progressMutex);
                    progress.doneBytes += length;
                    progress.newObjects = pipeline.newObjects();
                    hooks.progress(progress);
                }
                return true;
            });
        // Another file's failure stops this one; that one is reported.
        if (stopped.load() || pipeline.failed()) {
            stopped = true;
            return;
        }
        if (!read) {
            problems[i] = "cannot read " + quotedPath(file.source);
        } else if (seen != file.size) {
            problems[i] = quotedPath(file.path) + " changed while it was being published (" +
                          std::to_string(file.size) + " bytes when listed, " + std::to_string(seen) +
                          " read); publish again when nothing writes to the game folder";
        } else {
            // Same size is not enough: a file rewritten in place while it was read would go
            // out torn, as neither version, signed and installed.
            std::uint64_t sizeAfter = 0;
            std::int64_t stampAfter = 0;
            if (!statGameFile(file.source, sizeAfter, stampAfter) || sizeAfter != file.size ||
                stampAfter != file.stamp) {
                problems[i] = quotedPath(file.path) +
                              " changed while it was being published (its size or time is not what it was when "
                              "listed); publish again when nothing writes to the game folder";
            }
        }
        if (!problems[i].empty()) {
            stopped = true;
            return;
        }
        entry.size = seen;
        entry.digest = hasher.finishHex();
        if (hooks.progress) {
            std::lock_guard<std::mutex> lock(progressMutex);
            ++progress.filesDone;
            hooks.progress(progress);
        }
    });
    // Without a problem of a file, only the pipeline stopped the readers; finishing it tells why.
    for (const std::string& problem : problems) {
        if (!problem.empty()) {
            error = problem;
            return false;
        }
    }
    return true;
}

// The manifest of the release the tree published last.
bool loadPublishedManifest(const std::string& tree, const Published& published, Manifest& manifest,
                           std::string& error) {
    if (loadTreeManifest(tree, published.manifestDigest, published.manifestSize, manifest, error)) return true;
    error = "version " + std::to_string(published.version) + " cannot be compared with: " + error;
    return false;
}

std::string otherManifestMessage(std::uint32_t version, const std::string& tree, const std::string& digest) {
    return "version " + std::to_string(version) + " is already published in \"" + tree + "\" with another manifest (" +
           digest + "); launchers that applied it would never update to this one. Publish it as version " +
           std::to_string(version + 1) + " (objects written now are reused then, or removed by prune)";
}

// Whether the published manifest of this version lists the same files as `text`: the
// same release published again, whose delta lines are only known once they are made.
bool sameReleaseContent(const std::string& tree, const Published& published, const std::string& text) {
    bool present = false;
    Latest pointer;
    std::string error;
    std::vector<ReleaseRecord> history;
    std::uint64_t size = 0;
    if (readCurrentPointer(tree, present, pointer, error) && present &&
        pointer.manifestDigest == published.manifestDigest) {
        size = pointer.manifestSize;
    } else if (loadReleaseHistory(tree, history, error) && !history.empty() &&
               history.back().manifestDigest == published.manifestDigest) {
        size = history.back().manifestSize;
    }
    Manifest before, now;
    return size > 0 && loadTreeManifest(tree, published.manifestDigest, size, before, error) &&
           parseManifest(text, now, error) && before.files == now.files && before.run == now.run &&
           before.launcher == now.launcher && before.cdc == now.cdc;
}

// The last `count` releases below `version`, newest first, one per manifest.
bool loadDeltaBases(const std::string& tree, std::uint32_t version, unsigned count, std::vector<DeltaBase>& bases,
                    std::string& error) {
    TreeReleases releases;
    if (!loadTreeReleases(tree, releases, error)) return false;
    std::set<std::string> seen;
    for (auto it = releases.records.rbegin(); it != releases.records.rend() && bases.size() < count; ++it) {
        if (it->version >= version || !seen.insert(it->manifestDigest).second) continue;
        DeltaBase& base = bases.emplace_back();
        base.version = it->version;
        base.manifestDigest = it->manifestDigest;
        if (!loadReleaseManifest(tree, *it, base.manifest, error)) {
            error = "release " + std::to_string(it->version) + ", a base for deltas: " + error +
                    " (publish with --deltas 0 to make none)";
            return false;
        }
    }
    return true;
}

std::string rollbackMessage(std::uint32_t version, std::uint32_t published, const std::string& tree) {
    return "version " + std::to_string(version) + " is lower than version " + std::to_string(published) +
           " already published in \"" + tree + "\"; every launcher that applied " + std::to_string(published) +
           " would refuse it (publish a version above " + std::to_string(published) + ")";
}

// The places the options name, before anything is read: the tree and the key file must
// not lie inside the game folder (they would be published).
bool checkPlaces(const ReleaseOptions& options, const SigningKey& key, std::string& error) {
    if (!checkReleaseOptions(options, error)) return false;
    if (!key.valid()) {
        error = "no signing key";
        return false;
    }
    if (isInsideFolder(options.tree, options.gameDir)) {
        error = "the release tree " + quotedPath(options.tree) + " lies inside the game folder " +
                quotedPath(options.gameDir) + "; put it elsewhere";
        return false;
    }
    if (!options.keyPath.empty() && isInsideFolder(options.keyPath, options.gameDir)) {
        error = "the key file " + quotedPath(options.keyPath) + " lies inside the game folder " +
                quotedPath(options.gameDir) + " and would be published; move it out";
        return false;
    }
    return true;
}

// Creates the tree when needed (not in a dry run) and takes its lock. treeExists tells
// whether there was a tree to read before.
bool openTree(const ReleaseOptions& options, FileLock& lock, TreeWriter& tree, bool& treeExists, std::string& error) {
    std::error_code code;
    treeExists = fs::is_directory(pathFromUtf8(options.tree), code);
    if (!options.dryRun) {
        const bool created = fs::create_directories(pathFromUtf8(options.tree), code);
        if (code) {
            error = "cannot create the release tree " + quotedPath(options.tree) + ": " + code.message();
            return false;
        }
        if (created && !makeServable(options.tree, true, error)) return false;
    }
    // A dry run reads without the lock: it must not even create the lock file.
    return options.dryRun || acquireTreeLock(lock, tree.full(lockName), options.lockWait, error);
}

// What the tree already published, and whether this release may follow it: not a lower
// version, the key that signed latest (or --new-key), and above latest when staged.
bool checkAgainstTree(const ReleaseOptions& options, const SigningKey& key, const std::string& root, bool treeExists,
                      Published& published, ReleaseSummary& summary, std::string& error) {
    CurrentPointer current;
    if (treeExists || !options.dryRun) {
        if (!readPublished(root, published, error)) return false;
        if (!readCurrentPointerFacts(root, key, current, error)) return false;
    }
    if (published.any && options.version < published.version) {
        error = rollbackMessage(options.version, published.version, root);
        return false;
    }
    // A staged release counts as published for the step: the next one follows it.
    bool staged = false;
    Latest next;
    if ((treeExists || !options.dryRun) && !readStagedPointer(root, staged, next, error)) return false;
    std::uint32_t newest = staged ? std::max(next.version, published.version) : published.version;
    // Restaging is about the channel's own next; the step counts every channel's.
    if (!options.channel.empty()) {
        bool stagedHere = false;
        Latest nextHere;
        if ((treeExists || !options.dryRun) &&
            !readStagedPointer(root, stagedHere, nextHere, error, nullptr, options.channel))
            return false;
        if (stagedHere) newest = std::max(newest, nextHere.version);
        staged = stagedHere;
        next = nextHere;
    }
    if (!checkVersionStep(options.version, published.any || newest > 0, newest, options.allowJump, error)) return false;
    if (!checkSigningKey(current, key, options.newKey, root, error)) return false;
    summary.otherKey = !current.signedByKey;
    summary.previousExpires = current.expires;
    if (!options.stage) return true;
    if (!checkStageable(root, options.version, error, options.channel)) return false;
    if (!staged || next.version == options.version) return true;  // the same version: a republish, or refused as one
    if (!options.restage) {
        error = "version " + std::to_string(next.version) +
                " is staged already (next): launchers may have preloaded "
                "it, and staging " +
                std::to_string(options.version) +
                " replaces it and their preload. Promote it "
                "first (orv-publish promote), or give --restage if replacing it is meant";
        return false;
    }
    summary.replacedStaged = true;
    summary.replacedStagedVersion = next.version;
    return true;
}

// The game folder's files; with them, the run and launcher tables the release carries
// (the published release's, changed as the options say), every path among the files.
bool listGameFiles(const ReleaseOptions& options, const Manifest* previous, std::vector<GameFile>& files,
                   RunTables& tables, std::string& error) {
    std::vector<std::string> problems;
    if (!scanGameFolder(options.gameDir, files, problems)) {
        error = joinLines(problems);
        return false;
    }
    std::set<std::string> paths;
    for (const GameFile& file : files) paths.insert(file.path);
    return carryRunTables(previous, options.run, options.launcher, options.dropRun, options.dropLauncher, paths, tables,
                          error);
}

// Refuses a release that drops more than the guard lets through, unless --allow-drop.
bool checkDrop(const ReleaseOptions& options, const Published& published, const Manifest* previous,
               const std::vector<GameFile>& files, DropCheck& drop, std::string& error) {
    if (!previous) return true;
    std::vector<std::pair<std::string, std::uint64_t>> sizes;
    sizes.reserve(files.size());
    for (const GameFile& file : files) sizes.emplace_back(file.path, file.size);
    drop = measureDrop(*previous, sizes);
    if (drop.tooMuch() && !options.allowDrop) {
        error = dropMessage(drop, published.version);
        return false;
    }
    return true;
}

// Every file cut into chunks and every new chunk compressed into the tree (pending until
// a commit; nothing in a dry run). The manifest comes back with its files' chunks in
// place, and objects with what each chunk's object is.
bool cutAndCompress(const ReleaseOptions& options, const std::vector<GameFile>& files, const RunTables& tables,
                    TreeWriter& tree, const ReleaseHooks& hooks, Manifest& manifest,
                    std::unordered_map<std::string, ObjectInfo>& objects, std::string& error) {
    ReleaseProgress progress;
    progress.files = files.size();
    for (const GameFile& file : files) progress.totalBytes += file.size;

    manifest.version = options.version;
    manifest.cdc = options.cdc;
    manifest.launcher = tables.launcher;
    manifest.run = tables.run;
    manifest.files.resize(files.size());
    std::vector<std::vector<std::size_t>> chunkSeqs(files.size());

    ChunkPipeline pipeline(tree, options.jobs, options.level,
                           std::min<std::uint64_t>(queueBudget, 2ull * options.jobs * options.cdc.maxSize),
                           options.dryRun);
    if (!cutFiles(files, options, pipeline, manifest.files, chunkSeqs, progress, hooks, error)) {
        pipeline.stop();
        std::string ignored;
        pipeline.finish(ignored);
        return false;
    }
    if (!pipeline.finish(error)) return false;
    const std::vector<std::string>& digests = pipeline.digests();
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        std::vector<ChunkRef>& chunks = manifest.files[i].chunks;
        for (std::size_t j = 0; j < chunks.size(); ++j) chunks[j].digest = digests[chunkSeqs[i][j]];
    }
    objects = pipeline.objects();
    return true;
}

// What was new and what was reused, counting each distinct object once.
void countObjects(const Manifest& manifest, const std::unordered_map<std::string, ObjectInfo>& objects,
                  ReleaseSummary& summary) {
    std::unordered_set<std::string> counted;
    for (const ManifestFile& entry : manifest.files) {
        for (const ChunkRef& chunk : entry.chunks) {
            const ObjectInfo& info = objects.at(chunk.digest);
            ++summary.chunks;
            if (counted.insert(chunk.digest).second && !info.preexisting) {
                ++summary.newObjects;
                summary.newPlainBytes += chunk.size;
                summary.newCompressedBytes += info.compressed;
            } else {
                ++summary.reusedChunks;
                summary.reusedPlainBytes += chunk.size;
                summary.reusedCompressedBytes += info.compressed;
            }
        }
    }
    summary.files = manifest.files.size();
    summary.distinctChunks = counted.size();
}

// The manifest's text, read back as a launcher would, so a release it would refuse never
// goes out; the same version again only with the same files.
bool formatReleaseManifest(const ReleaseOptions& options, const Manifest& manifest, const std::string& root,
                           const Published& published, std::string& text, std::string& error) {
    std::string parseError;
    if (!formatManifestChecked(manifest, text, parseError)) {
        error = "the manifest would be refused by the launcher: " + parseError;
        return false;
    }
    if (text.size() > maxManifestSize) {
        error = "the manifest would be " + std::to_string(text.size()) + " bytes, more than the launcher accepts (" +
                std::to_string(maxManifestSize) + "); publish fewer files or larger chunks";
        return false;
    }
    const bool sameVersion = published.any && options.version == published.version;
    if (sameVersion && sha256Hex(text) != published.manifestDigest && !sameReleaseContent(root, published, text)) {
        error = otherManifestMessage(options.version, root, published.manifestDigest);
        return false;
    }
    return true;
}

// Deltas against the last releases, made from the release's objects in place (so those
// are committed first); their index lines are appended to the manifest's text.
bool addDeltas(const ReleaseOptions& options, const Manifest& manifest,
               const std::unordered_map<std::string, ObjectInfo>& objects, TreeWriter& tree, std::string& text,
               ReleaseSummary& summary, std::string& error) {
    if (!tree.commit(error)) return false;
    std::unordered_map<std::string, std::uint64_t> objectSizes;
    for (const auto& [digest, info] : objects) objectSizes.emplace(digest, info.compressed);
    DeltaJob job;
    job.release = &manifest;
    job.objectSizes = &objectSizes;
    job.jobs = options.jobs;
    job.memoryBudget = options.deltaMemory;
    if (!loadDeltaBases(tree.root(), options.version, options.deltas, job.bases, error)) return false;
    const auto started = std::chrono::steady_clock::now();
    DeltaRun run;
    if (!makeDeltas(tree, job, run, error)) return false;
    summary.deltaSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    summary.deltaBases = run.bases;
    summary.deltas = run.deltas;
    summary.deltaBytes = run.deltaBytes;
    summary.deltaReplacedBytes = run.replacedBytes;
    summary.deltaEncoders = run.encoders;
    summary.deltaPieces = run.pieces;
    summary.deltaEncoded = run.encoded;
    summary.deltaWarnings = std::move(run.warnings);
    // Older launchers skip these lines; the manifest must still read back exactly.
    for (const DeltaIndexRef& ref : run.refs) text += formatDeltaIndexRef(ref);
    Manifest reread;
    std::vector<DeltaIndexRef> refs;
    std::string parseError;
    if (!acceptManifest(text, reread, parseError) || reread.files != manifest.files ||
        !parseDeltaIndexRefs(text, refs, parseError) || refs != run.refs) {
        error = "the manifest with its delta lines would not read back: " + parseError;
        return false;
    }
    if (text.size() > maxManifestSize) {
        error = "the manifest with its delta lines would be " + std::to_string(text.size()) +
                " bytes, more than the launcher accepts; publish with fewer --deltas";
        return false;
    }
    return true;
}

// Packs of the release's chunks, read from its objects in place (so those are committed
// first); the index's line goes at the end of the manifest's text.
bool addPacks(const ReleaseOptions& options, const Manifest& manifest,
              const std::unordered_map<std::string, ObjectInfo>& objects, TreeWriter& tree, std::string& text,
              ReleaseSummary& summary, std::string& error) {
    if (!tree.commit(error)) return false;
    for (const auto& [digest, info] : objects) summary.objectBytes += info.compressed;
    PackOptions packs = options.packs;
    packs.jobs = options.jobs;
    if (!makeReleasePacks(tree, manifest, packs, summary.packs, error)) return false;
    if (!summary.packs.ref) return true;
    // Older launchers skip this line too; the manifest must still read back exactly.
    text += formatPackIndexRef(*summary.packs.ref);
    Manifest reread;
    std::optional<PackIndexRef> ref;
    std::string parseError;
    if (!acceptManifest(text, reread, parseError) || reread.files != manifest.files ||
        !parsePackIndexRef(text, ref, parseError) || ref != summary.packs.ref) {
        error = "the manifest with its packs line would not read back: " + parseError;
        return false;
    }
    if (text.size() > maxManifestSize) {
        error = "the manifest with its packs line would be " + std::to_string(text.size()) +
                " bytes, more than the launcher accepts";
        return false;
    }
    return true;
}

// The same version published again must come out as the same manifest, delta lines and all.
bool checkRepublish(const ReleaseOptions& options, const std::string& root, const Published& published,
                    const std::string& digest, ReleaseSummary& summary, std::string& error) {
    if (!published.any || options.version != published.version) return true;
    if (published.manifestDigest != digest && !options.dryRun) {
        error = otherManifestMessage(options.version, root, published.manifestDigest);
        // The files matched above; only the delta lines can differ.
        error +=
            "; its files are the same, only the deltas or packs differ: publish it again with the --deltas and pack "
            "options it had";
        return false;
    }
    summary.republished = true;
    return true;
}

// Every object and the manifest durable, then the pointer that names them.
bool goLiveWith(const ReleaseOptions& options, const SigningKey& key, TreeWriter& tree, const std::string& text,
                const std::string& digest, ReleaseSummary& summary, std::string& error) {
    if (!tree.commit(error)) return false;
    LiveRelease live;
    live.version = options.version;
    live.manifestText = text;
    live.manifestDigest = digest;
    live.now = options.now;
    live.expiresInDays = options.expiresInDays;
    live.staged = options.stage;
    live.channel = options.channel;
    if (!deflateZlib(text, options.level, live.manifestCompressed, error)) return false;
    return goLive(tree, live, key, summary.expires, error);
}

}  // namespace

bool checkReleaseOptions(const ReleaseOptions& options, std::string& error) {
    std::vector<std::string> problems;
    if (options.version > maxReleaseVersion) {
        problems.push_back("the version must be 0 to " + std::to_string(maxReleaseVersion));
    }
    if (!validCdcParams(options.cdc)) {
        problems.push_back("bad chunking parameters: MIN must be at least 1, BITS 8 to 30, MAX above MIN and at most " +
                           std::to_string(maxChunkSize));
    }
    if (options.level < 0 || options.level > 9) problems.push_back("the compression level must be 0 to 9");
    if (!options.channel.empty() && !validChannelName(options.channel)) problems.push_back("bad channel name");
    if (options.jobs < 1) problems.push_back("at least one job is needed");
    const std::string packProblems = options.packs.enabled ? packOptionProblems(options.packs) : std::string();
    if (!packProblems.empty()) problems.push_back(packProblems);
    if (options.deltas > maxDeltaReleases) {
        problems.push_back("--deltas must be 0 to " + std::to_string(maxDeltaReleases));
    }
    if (options.expiresInDays > maxExpiryDays) {
        problems.push_back("the expiry must be 1 to " + std::to_string(maxExpiryDays) + " days");
    } else if (options.expiresInDays > 0 && options.now <= 0) {
        problems.push_back("an expiry needs the current time");
    }
    std::set<std::string> names;
    for (const auto& [name, path] : options.run) {
        if (!validRunName(name))
            problems.push_back("bad --run name " + quotedPath(name) + ": printable ASCII, no spaces");
        if (!names.insert(name).second) problems.push_back("--run " + quotedPath(name) + " is given twice");
        const std::string unknown = validRunName(name) ? runNameProblem(name) : std::string();
        if (!unknown.empty()) problems.push_back(unknown);
    }
    if (problems.empty()) return true;
    error = joinLines(problems);
    return false;
}

bool publishRelease(const ReleaseOptions& options, const SigningKey& key, ReleaseSummary& summary, std::string& error,
                    const ReleaseHooks& hooks) {
    summary = ReleaseSummary();
    summary.version = options.version;
    summary.dryRun = options.dryRun;
    if (!checkPlaces(options, key, error)) return false;

    TreeWriter tree(options.tree);
    tree.onWritten = hooks.written;
    FileLock lock;
    bool treeExists = false;
    if (!openTree(options, lock, tree, treeExists, error)) return false;
    Published published;
    if (!checkAgainstTree(options, key, tree.root(), treeExists, published, summary, error)) return false;

    Manifest previous;
    if (published.any && !loadPublishedManifest(tree.root(), published, previous, error)) return false;
    const Manifest* before = published.any ? &previous : nullptr;
    std::vector<GameFile> files;
    RunTables tables;
    if (!listGameFiles(options, before, files, tables, error)) return false;
    if (!checkDrop(options, published, before, files, summary.drop, error)) return false;

    Manifest manifest;
    std::unordered_map<std::string, ObjectInfo> objects;
    if (!cutAndCompress(options, files, tables, tree, hooks, manifest, objects, error)) return false;
    countObjects(manifest, objects, summary);

    std::string text;
    if (!formatReleaseManifest(options, manifest, tree.root(), published, text, error)) return false;
    // A dry run writes no objects, so it makes no deltas (its manifest then lacks their lines).
    if (options.deltas > 0 && !options.dryRun && !addDeltas(options, manifest, objects, tree, text, summary, error)) {
        return false;
    }
    if (options.packs.enabled && !options.dryRun && !addPacks(options, manifest, objects, tree, text, summary, error)) {
        return false;
    }
    const std::string digest = sha256Hex(text);
    summary.manifestDigest = digest;
    summary.manifestSize = text.size();
    if (!checkRepublish(options, tree.root(), published, digest, summary, error)) return false;

    if (options.dryRun) {
        summary.expires = options.expiresInDays > 0 ? expiryAfterDays(options.now, options.expiresInDays) : 0;
        return true;
    }
    return goLiveWith(options, key, tree, text, digest, summary, error);
}

}  // namespace orv::publish
