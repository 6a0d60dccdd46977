// The soak of flaky links: installs and updates, one after another, through two mirrors
// behind fault proxies (random resets, stalls, 429/503 with Retry-After, slow first bytes,
// truncated bodies), each ending with the exact release. Run by scripts/test.sh with
// ORV_NET_SOAK=N (N rounds of an install and an update); skipped without it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "flaky_links.h"
#include "publish_fixture.h"
#include "served_tree.h"
#include "testing/fault_proxy.h"
#include "testing/nginx.h"
#include "update/run/job.h"
#include "update/format/launcher_state.h"

namespace orv {
namespace {

using testing::FaultMix;
using testing::FaultProxy;
using testing::gameFiles;
using testing::NginxServer;
using testing::PublishFixture;
using testing::TempDir;
using testing::TempGameDir;

// Both releases are published once and shared by every round; the proxies, fault seeds, options
// and game folder are made anew each round.
TEST(NetSoak, InstallsAndUpdatesThroughFaultyMirrorsEndAsTheRelease) {
    const char* rounds = std::getenv("ORV_NET_SOAK");
    // atoi gives 0 for text that is not a number, so such a value skips the test just as 0 or a
    // negative one does.
    if (!rounds || std::atoi(rounds) < 1) GTEST_SKIP() << "ORV_NET_SOAK=N runs N rounds";
    PublishFixture release;
    TempDir trees[2];
    std::map<std::string, std::string> expected[2];
    // The index is one behind the release number: v = 0 is published as version 1 into trees[0].
    // The expected files are read inside the loop because the next pass puts its files into the
    // same fixture.
    for (unsigned v = 0; v < 2; ++v) {
        testing::putFlakyGame(release, v, {600000, 3000000, 2000000});
        ASSERT_EQ(release.publish(v + 1, "", trees[v].str()).exitCode, 0);
        expected[v] = gameFiles(release.source());
    }
    NginxServer servers[2] = {NginxServer(trees[0].str()), NginxServer(trees[1].str())};
    ASSERT_TRUE(servers[0].started() && servers[1].started());

    for (int round = 0; round < std::atoi(rounds); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FaultMix mix;
        mix.reset = 0.06;
        mix.stall = 0.03;
        mix.busy429 = 0.06;
        mix.busy503 = 0.04;
        mix.slowFirstByte = 0.04;
        mix.truncate = 0.06;
        mix.stallMs = 150;
        mix.slowMs = 150;
        // Odd seeds go to the first proxy and even ones to the second: round 0 uses 1 and 2, round
        // 1 uses 3 and 4, so no seed repeats between mirrors or rounds.
        mix.seed = static_cast<unsigned>(2 * round + 1);
        FaultProxy first(servers[0].port(), testing::randomFaults(mix));
        mix.seed = static_cast<unsigned>(2 * round + 2);
        FaultProxy second(servers[0].port(), testing::randomFaults(mix));
        ASSERT_TRUE(first.started() && second.started());
        Options options;
        options.publicKeys = {release.key()};
        options.updateUrl = first.baseUrl();
        options.mirrorUrls = {second.baseUrl()};
        // Goes through 1 to 6 workers: round 0 has 1, round 5 has 6, round 6 has 1 again. Fewer
        // than six rounds leave some counts untried.
        options.workerCount = 1 + round % 6;
        // Declared outside the loop below so that the second release is applied over the first
        // one's install.
        TempGameDir game;
        for (unsigned v = 0; v < 2; ++v) {
            // Both proxies switch upstream before the run starts, so the mirrors agree on the
            // release while their addresses in the options stay the same.
            first.setUpstream(servers[v].port());
            second.setUpstream(servers[v].port());
            const UpdateResult result = testing::runThroughFaults(options, 30000);
            ASSERT_TRUE(result.ok) << "release " << v + 1 << ": " << result.message;
            ASSERT_EQ(gameFiles(game.dir().str()), expected[v]) << "release " << v + 1;
            ASSERT_EQ(loadLauncherState().appliedVersion, static_cast<std::int32_t>(v + 1));
        }
    }
}

}  // namespace
}  // namespace orv
