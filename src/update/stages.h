// The working data of one update run, shared by its two halves: check and plan
// (run_update.cpp) and apply and commit (run_apply.cpp). Lives on the update thread.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/base_url.h"
#include "net/http_connection.h"
#include "net/rate_limiter.h"
#include "update/inventory.h"
#include "update/job.h"
#include "update/latest.h"
#include "update/launcher_state.h"
#include "update/manifest.h"
#include "update/run_records.h"

namespace orv {

struct RunData {
    RunData(const Options& runOptions, Progress& runProgress, HttpTimings transportTimings)
        : options(runOptions), progress(runProgress), timings(transportTimings) {}

    const Options& options;
    Progress& progress;
    HttpTimings timings;

    // Check and plan only: nothing is written (no private folder, no clean-up, no commit).
    bool planOnly = false;

    UpdateResult result;
    std::vector<BaseUrl> mirrors;  // updateUrl, then mirrorUrls
    std::size_t mirrorIndex = 0;   // the one whose pointer was accepted
    BaseUrl baseUrl;               // mirrors[mirrorIndex]
    std::unique_ptr<RateLimiter> limiter;  // when the options ask for a limit
    std::unique_ptr<HttpConnection> connection;
    Latest latest;
    LauncherState oldState;
    Manifest storedManifest;
    bool storedValid = false;
    // The stored copy is the release being applied: it was moved into `manifest`, which
    // then stands for both (read it through stored()).
    bool storedIsManifest = false;
    Manifest manifest;
    std::string manifestText;
    LauncherState newState;
    std::vector<const ManifestFile*> toUpdate;
    std::vector<std::string> toDelete;
    LocalChunkIndex chunkIndex;
    ChunkPlan plan;
    std::string ownName;  // the running executable's file name, taken once per run
    // Downloaded chunks whose staged copies the building did not delete.
    std::vector<ChunkRef> stagedLeft;
    // What earlier runs left in the private folder: the record of runs interrupted before
    // their commit (empty when there was none) and the files whose deletion failed.
    bool interruptedRun = false;
    ApplyingRecord interrupted;
    std::vector<std::string> undeleted;
    // Files of `toUpdate` built in the private folder: a file of an older release stands
    // where their folder must go (see privateStagingPath).
    std::unordered_set<std::string> blockedByFile;
    // The manifest was accepted; it goes into the result when the run ends, whatever the
    // outcome, rather than being copied there at once.
    bool manifestAccepted = false;

    const Manifest& stored() const { return storedIsManifest ? manifest : storedManifest; }
};

enum class PlanOutcome { Failed, UpToDate, Apply };

// Sets ok false and the message; the other flags keep their values.
inline void failRun(RunData& run, std::string message) {
    run.result.ok = false;
    run.result.message = std::move(message);
}

// The message for a private file that is there but cannot be read.
std::string unreadableMessage(const std::string& path);

// Before the first game file changes, and before a commit that replaces the stored
// manifest, the applying record names the manifest being applied and every file this run
// may put in place, with the content it puts there, on top of what interrupted runs
// before it recorded: until a commit, a later run must know them all.
bool recordApplying(const RunData& run);

// Where the run builds a file of `toUpdate`.
std::string stagingFor(const RunData& run, const std::string& path);

// After a commit nothing is pending: staged chunks left by earlier interrupted runs and
// the applying record go.
void clearAfterCommit();


PlanOutcome checkAndPlan(RunData& run);
void applyAndCommit(RunData& run);

// runUpdate with the transport's waits given (tests shrink them; the product uses the defaults).
UpdateResult runUpdateWithTimings(const Options& options, Progress& progress, HttpTimings timings);

}  // namespace orv
