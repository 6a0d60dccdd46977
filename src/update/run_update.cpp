// An update run: the three stages in turn.
#include <mutex>

#include "base/fs.h"
#include "update/folder_lock.h"
#include "update/plan.h"
#include "update/stages.h"

namespace orv {

RemoteSourceMaker Transport::remoteSources() {
    return [this]() -> std::unique_ptr<ChunkSource> {
        std::lock_guard<std::mutex> guard(handOut_);
        // The check's fetcher keeps the connection it took the pointer over alive: the
        // first source made reuses it.
        if (checked) return std::move(checked);
        return std::make_unique<MirrorFetcher>(mirrors);
    };
}

UpdateResult runUpdateWithTimings(const Options& options, Progress& progress, HttpTimings timings) {
    UpdateResult result;
    // One run at a time on a game folder, held until this run returns (folder_lock.h).
    // Taken first: even the workspace's clean-up of leftover twins must not meet another run.
    FolderLock lock;
    const FolderLockOutcome locked = lock.take(options.waitForOtherRun, progress.cancel);
    if (locked == FolderLockOutcome::Failed) {
        result.detail = lastErrorText();
        result.message = unwritableFolderMessage();
        return result;
    }
    if (locked != FolderLockOutcome::Held) {
        result.message = folderLockMessage(locked);
        return result;
    }
    if (!prepareWorkspace(result)) return result;
    Transport transport;
    transport.mirrors.timings = timings;
    // With one mirror a silent answer has nowhere else to go: the receive time-out applies.
    if (options.mirrorUrls.empty()) transport.mirrors.timings.firstByteTimeoutMs = 0;
    ReleaseCheck check;
    if (checkRelease(options, progress, transport, check, result)) {
        const UpdatePlan plan = planFrom(check);
        applyPlan(options, progress, check, plan, transport.remoteSources(), result);
    }
    if (check.manifestAccepted()) result.manifest = std::move(check.manifest);
    return result;
}

UpdateResult runUpdate(const Options& options, Progress& progress) {
    return runUpdateWithTimings(options, progress, HttpTimings());
}

}  // namespace orv
