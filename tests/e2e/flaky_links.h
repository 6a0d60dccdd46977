// What the tests of flaky links (update_net_faults, update_net_soak) share: the game they
// publish and the update run they make through the fault proxies.
#pragma once

#include <cstddef>
#include <string>

#include "publish_fixture.h"
#include "testing/quick_retry.h"
#include "testing/temp_dir.h"
#include "update/run/job.h"
#include "update/run/stages.h"

namespace orv::testing {

struct FlakyGameSizes {
    std::size_t exe = 0, things = 0, map = 0;
};

// Puts release `n` of the game in the fixture's source: every file differs from that of
// any other n, so that no object is shared between releases.
inline void putFlakyGame(PublishFixture& release, unsigned n, const FlakyGameSizes& sizes) {
    release.put("init.lua", "print('orv " + std::to_string(n) + "')\n");
    release.put("otclient_dx.exe", randomBytes(sizes.exe, 10 * n + 1));
    release.put("data/things.dat", randomBytes(sizes.things, 10 * n + 2));
    release.put("data/maps/world.otbm", randomBytes(sizes.map, 10 * n + 3));
}

// An update run with timings short enough for injected stalls (2 s to connect, 3 s of
// silence, 1 ms retry unit) and a retry budget of `budgetMs`.
inline UpdateResult runThroughFaults(const Options& options, int budgetMs) {
    Progress progress;
    return runUpdateWithTimings(options, progress, HttpTimings{2000, 3000, 1}, quickRetry(budgetMs));
}

}  // namespace orv::testing
