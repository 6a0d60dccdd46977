/*
 * Runs resignPointer on trees made by real releases and reads latest back after each step. A
 * success may change the expiry and the signature and nothing else; a refusal must leave the file
 * byte for byte as it was. The clock is passed in, counted from the moment of publishing, so
 * expiries are compared to the second.
 */
#include "publish/tree/resign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "publish/tree/history.h"
#include "publish/platform/platform.h"
#include "publish/tree/pointer.h"
#include "publish/test_fixture.h"
#include "update/format/objects.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;
using orv::testing::writeFile;

constexpr std::int64_t published = 1798761600;  // 2027-01-01 00:00 UTC

// Supplies two files to release and wrappers that fix the publishing time and read or renew the
// pointer.
class Resign : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        put("a.bin", randomBytes(20000, 1));
        put("b.txt", "second file");
    }

    // Zero days publishes a pointer without any expiry.
    ReleaseSummary release(std::uint32_t version, std::uint32_t days) {
        ReleaseOptions o = options(version);
        o.now = published;
        o.expiresInDays = days;
        ReleaseSummary summary;
        std::string error;
        EXPECT_TRUE(publishRelease(o, key, summary, error)) << error;
        return summary;
    }

    // Reads the fields without a key, so it does not check the signature; tests that care about
    // the signer use parseLatest.
    Latest pointer() {
        Latest fields;
        LatestFault fault;
        EXPECT_TRUE(parseLatestFields(readFile(treeFile("latest")), fields, fault)) << latestFaultMessage(fault);
        return fields;
    }

    // Never sets newKey and drops the summary. A null with means the fixture's own key.
    bool resign(std::uint32_t days, std::int64_t now, std::string& error, const SigningKey* with = nullptr) {
        ResignSummary summary;
        return resignPointer(ResignOptions{tree, days, now, false, {}}, with ? *with : key, summary, error);
    }
};

TEST_F(Resign, ReleaseWritesTheExpiryAndResignRenewsItKeepingVersionAndManifest) {
    ReleaseSummary first = release(4, 14);
    EXPECT_EQ(first.expires, published + 14 * secondsPerDay);
    const Latest before = pointer();
    EXPECT_EQ(expirySeconds(before), published + 14 * secondsPerDay);
    const Manifest manifest = servedManifest();  // verifies with the launcher's parser
    const auto listing = treeListing();

    // Ten days into a 14-day expiry. The new one counts from this moment, not from the old end: 30
    // days give day 40, not day 44.
    const std::int64_t later = published + 10 * secondsPerDay;
    ResignSummary summary;
    std::string error;
    ASSERT_TRUE(resignPointer(ResignOptions{tree, 30, later, false, {}}, key, summary, error)) << error;
    EXPECT_EQ(summary.version, 4u);
    EXPECT_EQ(summary.previousExpires, expirySeconds(before));
    EXPECT_EQ(summary.expires, later + 30 * secondsPerDay);
    EXPECT_FALSE(summary.otherKey);

    const Latest after = pointer();
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.manifestDigest, before.manifestDigest);
    EXPECT_EQ(after.manifestSize, before.manifestSize);
    EXPECT_EQ(expirySeconds(after), later + 30 * secondsPerDay);
    EXPECT_EQ(servedManifest(), manifest);
    EXPECT_EQ(treeListing(), listing);  // only latest's content changed

    // A pointer without an expiry gets one; the record of the release stays as it was.
    const std::string record = readFile(treeFile("releases/4.txt"));
    // The changed file and the expiry of 0 make release 5 a pointer with no end date; renewing it
    // for one day adds the field.
    put("b.txt", "changed");
    release(5, 0);
    EXPECT_FALSE(pointer().hasExpiry);
    ASSERT_TRUE(resign(1, later, error)) << error;
    EXPECT_EQ(pointer().version, 5u);
    EXPECT_EQ(expirySeconds(pointer()), later + secondsPerDay);
    EXPECT_EQ(readFile(treeFile("releases/4.txt")), record);
}

// The refusal has to name both the option that allows the change and the public key at hand, and
// once allowed the change is reported in otherKey.
TEST_F(Resign, AnotherKeyIsRefusedUnlessTheChangeIsMeant) {
    release(1, 0);
    SigningKey second;
    std::string error;
    ASSERT_TRUE(second.generate(error));
    ResignSummary summary;
    const std::string before = readFile(treeFile("latest"));
    EXPECT_FALSE(resignPointer(ResignOptions{tree, 7, published, false, {}}, second, summary, error));
    EXPECT_NE(error.find("--new-key"), std::string::npos) << error;
    EXPECT_NE(error.find(second.publicHex()), std::string::npos) << error;
    EXPECT_EQ(readFile(treeFile("latest")), before);
    ASSERT_TRUE(resignPointer(ResignOptions{tree, 7, published, true, {}}, second, summary, error)) << error;
    EXPECT_TRUE(summary.otherKey);
    Latest latest;
    // Only the second key is accepted here, so parsing succeeds only if that key made the new
    // signature.
    EXPECT_TRUE(parseLatest(readFile(treeFile("latest")), {second.publicKey()}, latest, error)) << error;
}

// Goes through the refusals in turn, undoing each damage before the next, so that each has a
// single cause.
TEST_F(Resign, RefusalsLeaveLatestAsItWas) {
    std::string error;
    // At first the tree's folder does not exist, then it is empty; the two get different messages.
    EXPECT_FALSE(resign(7, published, error));
    EXPECT_NE(error.find("is not a release tree folder"), std::string::npos) << error;
    fs::create_directories(tree);
    EXPECT_FALSE(resign(7, published, error));
    EXPECT_NE(error.find("serves no release (there is no latest)"), std::string::npos) << error;

    release(2, 5);
    const std::string latest = readFile(treeFile("latest"));
    const Manifest manifest = servedManifest();
    const std::string object = treeFile(chunkObjectPath(manifest.files[0].chunks[0]));
    const std::string manifestFile = treeFile("manifests/" + manifest.digest);

    // One step outside each limit: zero days, one day above the maximum, and a clock at zero.
    EXPECT_FALSE(resign(0, published, error));
    EXPECT_FALSE(resign(maxExpiryDays + 1, published, error));
    EXPECT_FALSE(resign(7, 0, error));
    SigningKey none;
    EXPECT_FALSE(resign(7, published, error, &none));

    {
        // The inner block gives the lock back at its end; held any longer, it would turn away the
        // attempts below for the wrong reason.
        FileLock other;
        ASSERT_TRUE(other.acquire(treeFile(lockName), error)) << error;
        EXPECT_FALSE(resign(7, published, error));
        EXPECT_NE(error.find("another orv-publish is working on this tree"), std::string::npos) << error;
    }

    const std::string body = readFile(object);
    fs::remove(object);
    EXPECT_FALSE(resign(7, published, error));
    EXPECT_NE(error.find("needs 1 object the tree lacks"), std::string::npos) << error;
    writeFile(object, body);

    const std::string compressed = readFile(manifestFile);
    // Half a manifest is still a file that exists, so this tests its content and not its presence.
    writeFile(manifestFile, compressed.substr(0, compressed.size() / 2));
    EXPECT_FALSE(resign(7, published, error));
    EXPECT_NE(error.find("\" is damaged; latest was not signed again"), std::string::npos) << error;
    writeFile(manifestFile, compressed);

    EXPECT_EQ(readFile(treeFile("latest")), latest);
    // With everything put back the same call succeeds, so the refusals above came from the damage
    // and left nothing behind that blocks a renewal.
    ASSERT_TRUE(resign(7, published, error)) << error;
}

}  // namespace
}  // namespace orv::publish::testing
