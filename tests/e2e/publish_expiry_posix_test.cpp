// The freeze defence as an operator runs it: orv-publish signs an expiry into latest,
// nginx serves the tree, and once the expiry has passed an update run refuses the
// pointer until "orv-publish resign" signs a fresh one for the same release.
#include <gtest/gtest.h>

#include <string>

#include "publish_fixture.h"
#include "base/fs.h"
#include "testing/nginx.h"
#include "testing/temp_dir.h"
#include "update/run/job.h"
#include "update/format/latest.h"
#include "update/run/stages.h"
#include "testing/quick_retry.h"

namespace orv {
namespace {

using testing::NginxServer;
using testing::PublishFixture;
using testing::randomBytes;
using testing::readFile;
using testing::TempGameDir;

// The update run's clock, set by the test: orv-publish reads the real one.
std::int64_t runNow = 0;
std::int64_t runClock() { return runNow; }

Latest servedPointer(const std::string& tree, const Ed25519PublicKey& key) {
    Latest latest;
    std::string error;
    EXPECT_TRUE(parseLatest(readFile(tree + "/latest"), {key}, latest, error)) << error;
    return latest;
}

TEST(PublishExpiry, AnExpiredPointerIsRefusedUntilResignRenewsIt) {
    PublishFixture release;
    release.put("init.lua", "print('orv')\n");
    release.put("data/world.pak", randomBytes(500000, 1));
    const std::int64_t before = systemUnixSeconds();
    testing::CommandResult published = release.publish(1, "--expires-in 2");
    ASSERT_EQ(published.exitCode, 0) << published.output;
    const std::int64_t after = systemUnixSeconds();
    const Latest first = servedPointer(release.tree(), release.key());
    ASSERT_TRUE(first.hasExpiry);
    EXPECT_GE(static_cast<std::int64_t>(first.expires), before + 2 * 86400);
    EXPECT_LE(static_cast<std::int64_t>(first.expires), after + 2 * 86400);

    NginxServer nginx(release.tree());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    Options options;
    options.updateUrl = nginx.baseUrl();
    options.publicKeys = {release.key()};
    options.wallClock = &runClock;
    auto run = [&] {
        Progress progress;
        return runUpdateWithTimings(options, progress, HttpTimings{2000, 5000, 1}, testing::quickRetry());
    };

    TempGameDir game;
    runNow = static_cast<std::int64_t>(first.expires) - 1;
    UpdateResult installed = run();
    ASSERT_TRUE(installed.ok) << installed.message;
    EXPECT_EQ(installed.version, 1);

    // Three days on, the pointer has expired: refused with its date, nothing changes.
    runNow = static_cast<std::int64_t>(first.expires);
    std::string expected;
    ASSERT_FALSE(checkLatestExpiry(first, runNow, expected));
    UpdateResult refused = run();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, expected);
    EXPECT_EQ(refused.message.rfind("latest expirado em ", 0), 0u) << refused.message;

    // The operator renews it: same version and manifest, a later expiry.
    testing::CommandResult resigned = testing::runCommand(testing::shellQuote(ORV_PUBLISH_EXE) + " resign --tree " +
                                                          testing::shellQuote(release.tree()) + " --key " +
                                                          testing::shellQuote(release.keyFile()) + " --expires-in 30");
    ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
    const Latest renewed = servedPointer(release.tree(), release.key());
    EXPECT_EQ(renewed.version, first.version);
    EXPECT_EQ(renewed.manifestDigest, first.manifestDigest);
    EXPECT_GE(renewed.expires, first.expires + 28 * 86400);

    UpdateResult again = run();
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_TRUE(again.upToDate);
    EXPECT_EQ(again.version, 1);
}

}  // namespace
}  // namespace orv
