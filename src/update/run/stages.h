// The update run in three stages that pass plain values one way:
//   Check (check.cpp): the release pointer (mirrors, expiry, keys), the manifest and the
//     local look (stamps, full check, chunk index). Writes nothing.
//   Plan (plan.cpp): the files to build, delete and keep, and for every chunk where it
//     will come from and what it costs.
//   Apply (apply.cpp): takes the check and the plan as they are; the only stage that
//     writes: its records, the download and the building, the moves, the deletions and
//     the commit. Its outcome is its own value.
// runUpdate (run_update.cpp) runs the three in turn; planUpdate the first two. A preload
// (preload.cpp) is the same Check of the staged pointer, the same Plan, and an Apply that
// only stages.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "net/http_connection.h"
#include "net/rate_limiter.h"
#include "update/source/chunk_source.h"
#include "update/format/delta_index.h"
#include "update/run/job.h"
#include "update/format/latest.h"
#include "update/format/launcher_state.h"
#include "update/format/manifest.h"
#include "update/remote/mirror_fetch.h"
#include "update/format/object_sizes.h"
#include "update/run/plan.h"
#include "update/format/run_records.h"
#include "update/local/chunk_index.h"

namespace orv {

// How the run reaches the release tree: the mirrors, the shared rate limit, and the
// connection the check kept alive to the mirror it took the pointer from.
struct Transport {
    Transport() = default;
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    MirrorSet mirrors;
    std::unique_ptr<RateLimiter> limiter;
    std::unique_ptr<MirrorFetcher> checked;  // handed to the first remote source made

    // Opens `count` more connections to the preferred mirror on threads of their own,
    // while the check goes on (the manifest, the local look), so that the first workers
    // find them open. Once per transport.
    void warmUp(std::size_t count);

    // One remote source per caller: the check's own first, then over the connections
    // warmed up, then new ones. Safe to call from several threads.
    RemoteSourceMaker remoteSources();

private:
    void joinWarmUp();

    std::mutex handOut_;
    std::mutex warmLock_;
    std::vector<std::thread> warming_;
    std::vector<std::unique_ptr<HttpConnection>> warm_;  // guarded by warmLock_
};

// What launcher-data/manifest.txt is to the release on offer.
enum class StoredCopy {
    None,     // missing, damaged, or not the manifest the folder was left with
    Older,    // the manifest of the release applied here before (storedManifest)
    Current,  // the very release on offer: it was taken as `manifest` instead of a
              // download
};

// What a check looks at.
enum class CheckFor {
    Update,        // the game folder as it is, against "latest"
    FirstInstall,  // no game folder yet: every file of "latest" is to build (a plan only)
    // The staged "next" against the release the folder has applied, as the update to it
    // will find the folder: no game file is read.
    Preload,
};

// What the check found: plain values, nothing written.
struct ReleaseCheck {
    Latest latest;
    LauncherState oldState;
    StoredCopy stored = StoredCopy::None;
    Manifest storedManifest;  // when stored is Older
    Manifest manifest;        // the release on offer; empty (no digest) until it is accepted
    std::string manifestText;
    // The record of runs interrupted before their commit (none when there was none) and the
    // files whose deletion failed in earlier runs.
    bool interrupted = false;
    ApplyingRecord interruptedRecord;
    std::vector<std::string> undeleted;
    // The local look: the stamps of the files that are already right (the state the run
    // commits, once the rebuilt files are added), the files that are not, and the files of
    // ours the release no longer names that are still there.
    LauncherState newState;
    std::vector<const ManifestFile*> changed;  // in manifest order; point into `manifest`
    std::vector<std::string> obsolete;
    // Chunks of the changed files already on disk, and the names in the staging folder.
    LocalChunkIndex chunkIndex;
    std::unordered_set<std::string> stagedNames;
    // The deltas against the stored manifest, when some chunk must be downloaded and the
    // release offers them; empty otherwise.
    DeltaIndex deltaIndex;
    // The pack index, under the same rule; empty otherwise. The costs a plan weighs its
    // frames with (tests change them).
    FoundPackIndex packs;
    PackCosts packCosts;
    std::string ownName;  // the running executable's file name, taken once per run
    // Set by the caller.
    CheckFor purpose = CheckFor::Update;
    // A preload's check that found no staged release to take (none published, refused, not
    // newer than the one applied): why. The check succeeds with no manifest accepted.
    std::string nothingStaged;
    // Bytes the check received for the pointer and the manifest (0: the stored copy served).
    std::uint64_t pointerBytes = 0;
    std::uint64_t manifestBytes = 0;
    std::uint64_t deltaIndexBytes = 0;  // the delta index, when one was fetched

    bool manifestAccepted() const { return !manifest.digest.empty(); }
    // The manifest the folder was left with, when it is known; nullptr otherwise.
    const Manifest* storedOrNull() const {
        return stored == StoredCopy::Older ? &storedManifest : stored == StoredCopy::Current ? &manifest : nullptr;
    }
};

// The Check stage. False with the outcome in `result` when the run cannot go on;
// `result.version` is set once the manifest is accepted.
bool checkRelease(const Options& options, Progress& progress, Transport& transport, ReleaseCheck& check,
                  UpdateResult& result);

// A preload's local look, from the manifests alone: the files of `next` whose content
// differs from `installed`'s at the same path, and the chunks the old content of those
// paths and the installed files `next` no longer names hold (what the update's chunk index
// will find there). Reads no file.
void lookAsInstalled(const Manifest& installed, const Manifest& next, std::vector<const ManifestFile*>& changed,
                     LocalChunkIndex& index);

// The Plan stage: a plain function of what the check found.
// With the objects' served sizes (may be null) the costs are what the wire carries.
UpdatePlan planFrom(const ReleaseCheck& check, const ObjectSizes* sizes = nullptr);

// The outcome when the private folder cannot be made, written or locked: the
// write-permission message, or the free-space one when the disk is (almost) full, which
// refuses the write as well.
std::string unwritableFolderMessage();

// The Apply stage, before the check: the private folder exists and can be written (the
// run's first word when the game folder is read-only). False with the outcome in result.
bool prepareWorkspace(UpdateResult& result);

// What the Apply stage did.
struct ApplyOutcome {
    UpdateResult result;
    // The state the run commits: the check's stamps of the files that were right, with
    // those of the files it put in place.
    LauncherState state;
    // The download failed on an object no mirror has: the release may have moved on under
    // the run (a prune, a CDN's older cached pointer).
    bool releaseMoved = false;
};

// The Apply stage: every write of the run. Chunks and the plan's pack runs come through
// the sources (a remote source that cannot fetch ranges leaves the runs' chunks to the
// objects).
ApplyOutcome applyPlan(const Options& options, Progress& progress, const ReleaseCheck& check, const UpdatePlan& plan,
                       const RemoteSourceMaker& remoteSources);

// The message for a private file that is there but cannot be read.
std::string unreadableMessage(const std::string& path);

// runUpdate with the transport's waits given (tests shrink them; the product uses the defaults).
UpdateResult runUpdateWithTimings(const Options& options, Progress& progress, HttpTimings timings,
                                  RetrySettings retry = RetrySettings());

}  // namespace orv
