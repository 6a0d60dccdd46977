// An update run: the three stages in turn.
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "update/local/folder_lock.h"
#include "update/run/plan.h"
#include "update/run/stages.h"

namespace orv {

Transport::~Transport() { joinWarmUp(); }

void Transport::joinWarmUp() {
    for (std::thread& thread : warming_) thread.join();
    warming_.clear();
}

void Transport::warmUp(std::size_t count) {
    std::lock_guard<std::mutex> guard(handOut_);
    if (!warming_.empty() || mirrors.urls.empty()) return;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            warming_.emplace_back([this] {
                auto connection = std::make_unique<HttpConnection>(mirrors.urls[mirrors.preferred], mirrors.timings);
                connection->setRateLimiter(mirrors.limiter);
                std::string error;
                // One that does not open is simply not there: a worker opens its own.
                if (!connection->open(error)) return;
                std::lock_guard<std::mutex> warmGuard(warmLock_);
                warm_.push_back(std::move(connection));
            });
        } catch (const std::system_error&) {
            break;
        }
    }
}

RemoteSourceMaker Transport::remoteSources() {
    return [this]() -> std::unique_ptr<ChunkSource> {
        std::lock_guard<std::mutex> guard(handOut_);
        // The check's fetcher keeps the connection it took the pointer over alive: the
        // first source made reuses it; the next ones take the connections warmed up.
        if (checked) return std::move(checked);
        joinWarmUp();
        std::lock_guard<std::mutex> warmGuard(warmLock_);
        if (!warm_.empty()) {
            std::unique_ptr<HttpConnection> connection = std::move(warm_.back());
            warm_.pop_back();
            return std::make_unique<MirrorFetcher>(mirrors, std::move(connection));
        }
        return std::make_unique<MirrorFetcher>(mirrors);
    };
}

namespace {

// How often one run follows a release that moved on under it before it gives up.
constexpr int releaseMovesFollowed = 3;

// What every pass of one run shares.
struct RunSetup {
    const Options& options;
    Progress& progress;
    HttpTimings timings;
    RetrySettings retry;
};

// What a pass leaves for the next one: the release it was after, and whether that release
// may have moved on under it.
struct PassEnd {
    Latest latest;
    bool releaseMoved = false;
};

// A check, a plan and an apply against the release the mirrors offer now. `previous`: the
// release a failed apply of this run was after (null on the first pass); a check that finds
// no newer one leaves `result` alone and answers false.
bool checkPlanApply(const RunSetup& setup, const Latest* previous, PassEnd& end, UpdateResult& result) {
    Transport transport;
    transport.mirrors.timings = setup.timings;
    // With one mirror a silent answer has nowhere else to go: the receive time-out applies.
    if (setup.options.mirrorUrls.empty()) transport.mirrors.timings.firstByteTimeoutMs = 0;
    transport.mirrors.retry = setup.retry;
    ReleaseCheck check;
    UpdateResult attempt;
    end = PassEnd();
    if (checkRelease(setup.options, setup.progress, transport, check, attempt)) {
        end.latest = check.latest;
        // Nothing of the failed pass was applied (it stopped in its download): the newer
        // release is planned from what is on disk and staged, so the folder is never mixed.
        if (previous && check.latest.version <= previous->version) return false;
        const UpdatePlan plan = planFrom(check);
        ApplyOutcome applied = applyPlan(setup.options, setup.progress, check, plan, transport.remoteSources());
        attempt = std::move(applied.result);
        end.releaseMoved = applied.releaseMoved;
    } else if (previous) {
        return false;
    }
    if (check.manifestAccepted()) attempt.manifest = std::move(check.manifest);
    result = std::move(attempt);
    return true;
}

}  // namespace

UpdateResult runUpdateWithTimings(const Options& options, Progress& progress, HttpTimings timings,
                                  RetrySettings retry) {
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
    const RunSetup setup{options, progress, timings, retry};
    PassEnd end;
    checkPlanApply(setup, nullptr, end, result);
    // An object of the release being applied is on no mirror: the release may have moved
    // on (a prune, a CDN's cached pointer). A newer acceptable pointer is followed in the
    // same run; otherwise the download's failure stands.
    for (int move = 0; move < releaseMovesFollowed && !result.ok && end.releaseMoved && !progress.cancel.load();
         ++move) {
        const Latest previous = end.latest;
        if (!checkPlanApply(setup, &previous, end, result)) break;
    }
    return result;
}

UpdateResult runUpdate(const Options& options, Progress& progress) {
    return runUpdateWithTimings(options, progress, HttpTimings());
}

}  // namespace orv
