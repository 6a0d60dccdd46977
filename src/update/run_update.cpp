// An update run: the three stages in turn.
#include <mutex>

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
    if (!prepareWorkspace(result)) return result;
    Transport transport;
    transport.mirrors.timings = timings;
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
