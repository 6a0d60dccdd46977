// Preloading a staged release. The publisher may sign a second pointer, "next", for a
// release whose objects are on the server but which is not live yet. While the folder is
// up to date, what the update to it will download is fetched into the staging folder, one
// object at a time and within the download limit, without touching a game file: the delta
// objects the update will take (when the manifest names an index against the release this
// folder has) and the chunk objects for the rest. When "latest" moves to that release,
// the update finds them staged and fetches only the manifest and that small index. A
// record in the private folder names the preloaded release, its chunks and its deltas, so
// the ordinary runs keep them until that release is applied (or a newer one is), and a
// later start resumes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "update/format/manifest.h"
#include "update/format/preload_record.h"
#include "update/run/job.h"
#include "update/run/plan.h"

namespace orv {

struct ReleaseCheck;

// What the update from `installed` to `next` would download, planned as the update plans
// it: the chunks of the files whose content changes, less the ones the old content of the
// same paths holds (what the update's chunk index finds on disk), each once, in order of
// first use; a chunk whose object is in `staged` (names in the staging folder) is Staged;
// and of those it would fetch whole, the ones a delta of `index` rebuilds more cheaply
// from that old content. `plan.toUpdate` points into `next`.
UpdatePlan planPreload(const Manifest& installed, const Manifest& next, const DeltaIndex& index,
                       const std::unordered_set<std::string>& staged);

struct PreloadResult {
    bool ok = false;       // false: a failure (transport, disk, a busy folder) in `message`
    bool offered = false;  // a valid staged release newer than the installed one was found
    std::uint32_t version = 0;
    std::uint32_t chunks = 0;           // chunk objects the update to it needs from the server
    std::uint32_t deltas = 0;           // delta objects it takes in place of the others' chunks
    std::uint32_t fetched = 0;          // objects fetched by this run (the others were staged before)
    std::uint64_t bytes = 0;            // their size: chunks plain, delta objects as served
    std::uint64_t downloadedBytes = 0;  // bytes this run received
    std::string message;                // why nothing was preloaded, or the failure
};

// The Apply of a preload: only stages. After a free-space check that leaves room for the
// update itself, writes the record and fetches what the plan does not find staged, one
// object at a time through one source of `remoteSources`: the delta objects, then the
// chunk objects. No game file is touched, nothing is built, moved or committed.
PreloadResult stagePlan(Progress& progress, const ReleaseCheck& check, const UpdatePlan& plan,
                        const RemoteSourceMaker& remoteSources);

// The preload of the folder in the current directory: the update's Check of "next" (every
// mirror at once; signed by a trusted key, not expired, a release newer than the one the
// folder has applied that the update would take), its Plan, and stagePlan. The options'
// limit applies. Takes the folder's lock (never waits for it). progress counts the plain
// bytes of the preload (those already staged as done) in stage Downloading;
// progress.cancel stops it between chunks, and a later run goes on from there.
PreloadResult runPreload(const Options& options, Progress& progress);

// For the commit of a run that applied `committedVersion`: the names in the staging
// folder (chunk digests, stagedDeltaName of deltas) that a preload of a newer release
// still needs. The record goes once its release
// (or a newer one) is the one applied.
std::unordered_set<std::string> stagedForPreload(std::int64_t committedVersion);

}  // namespace orv
