/*
 * Publishes a small release with the fixture and runs verifyRelease on the resulting folder, on
 * damaged copies of it, and with other keys or clock values. The tests read the report rather than
 * just the result: how many problems there are, in which order, and what they say. Message texts
 * are matched literally, so rewording one in the verifier means changing it here too.
 */
#include "publish/tree/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "publish/test_fixture.h"
#include "testing/zlib_util.h"
#include "update/format/objects.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;
using orv::testing::writeFile;

class Verify : public PublishFixture {
protected:
    void SetUp() override {
        PublishFixture::SetUp();
        // Random content from different seeds gives the two files different chunks, and 30000
        // bytes make more than one each: EveryDamageIsNamed takes the second chunk of the second
        // file.
        put("data/one.bin", randomBytes(30000, 1));
        put("data/two.bin", randomBytes(30000, 2));
        put("readme.txt", "hello");
        std::string error;
        ASSERT_TRUE(publish(4, error)) << error;
        manifest = servedManifest();
    }

    // No keys means the fixture's own key. No time is passed, so expiry is not judged here.
    bool verify(const std::string& folder, VerifyReport& report, std::vector<Ed25519PublicKey> keys = {}) {
        if (keys.empty()) keys = {key.publicKey()};
        std::unique_ptr<ReleaseSource> source = makeTreeSource(folder);
        return verifyRelease(*source, keys, 4, report);
    }

    Manifest manifest;
};

TEST_F(Verify, APublishedTreePasses) {
    VerifyReport report;
    EXPECT_TRUE(verify(tree, report)) << (report.problems.empty() ? "" : report.problems[0]);
    EXPECT_EQ(report.version, 4u);
    EXPECT_EQ(report.files, 3u);
    EXPECT_EQ(report.objectsOk, report.objects);
    // More than two objects for each of the three files on average, which shows that files really
    // were split into chunks.
    EXPECT_GT(report.objects, 6u);

    SigningKey other;
    std::string error;
    ASSERT_TRUE(other.generate(error));
    // The signing key is second in the list, so this fails if only the first key is tried.
    EXPECT_TRUE(verify(tree, report, {other.publicKey(), key.publicKey()}));  // the team's second key
}

TEST_F(Verify, AnExpiredPointerIsAProblem) {
    ReleaseOptions o = options(5);
    // A fixed clock keeps the expiry constant, so the date in the expected message can be written
    // out.
    o.now = 1798761600;
    o.expiresInDays = 2;
    ReleaseSummary summary;
    std::string error;
    ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    const std::int64_t expires = o.now + 2 * 86400;
    // Covers both sides of the limit: 0 turns the check off, expires - 1 is the last good second,
    // and at expires itself the pointer has already run out.
    for (std::int64_t now : {std::int64_t{0}, expires - 1, expires, expires + 86400}) {
        VerifyReport report;
        const bool ok = verifyRelease(*makeTreeSource(tree), {key.publicKey()}, 2, report, {}, now);
        EXPECT_EQ(report.expires, expires);
        EXPECT_EQ(report.objectsOk, report.objects);  // the rest is still checked
        if (now == 0 || now < expires) {
            EXPECT_TRUE(ok) << now;
        } else {
            EXPECT_FALSE(ok) << now;
            ASSERT_EQ(report.problems.size(), 1u);
            EXPECT_EQ(report.problems[0], tree + "/latest: expired on 2027-01-03 00:00 UTC; launchers that read the "
                                                 "expiry refuse it (orv-publish resign renews it)");
        }
    }
}

TEST_F(Verify, EveryDamageIsNamed) {
    const ChunkRef first = manifest.files[0].chunks[0];
    // Taken from another file than first, so the two damaged objects have a known order in the
    // report.
    const ChunkRef second = manifest.files[1].chunks[1];
    const std::string firstPath = chunkObjectPath(first);
    const std::string secondPath = chunkObjectPath(second);
    const std::string manifestPath = "manifests/" + manifest.digest;
    struct Case {
        const char* what;
        std::function<void(const std::string& root)> damage;
        // Compared by position and by count, so the entries must stand in manifest order and an
        // extra problem fails the case.
        std::vector<std::string> expected;  // one entry per problem, each a part of its text
    };
    const std::vector<Case> cases = {
        {"missing object", [&](const std::string& root) { fs::remove(root + "/" + firstPath); },
         {"/" + firstPath + ": missing (used by \"data/one.bin\" at offset 0)"}},
        {"two objects", [&](const std::string& root) {
             fs::remove(root + "/" + firstPath);
             // Inflates to the right length with the wrong content, so only the digest check can
             // catch it.
             writeFile(root + "/" + secondPath, orv::testing::zlibCompress(std::string(second.size, 'x')));
         },
         {firstPath + ": missing", secondPath + ": damaged: it holds other bytes"}},
        {"truncated object", [&](const std::string& root) {
             std::string body = readFile(root + "/" + firstPath);
             // Without its last byte the zlib stream is incomplete, so inflating fails before any
             // digest is compared.
             writeFile(root + "/" + firstPath, body.substr(0, body.size() - 1));
         },
         {firstPath + ": damaged: it does not inflate to exactly"}},
        {"plain bytes", [&](const std::string& root) {
             writeFile(root + "/" + firstPath, randomBytes(first.size, 99));
         },
         {firstPath + ": damaged"}},
        {"too large", [&](const std::string& root) {
             // One byte over the limit: refused by size alone, whatever the content is.
             writeFile(root + "/" + firstPath, std::string(compressedSizeLimit(first.size) + 1, 'z'));
         },
         {firstPath + ": too large"}},
        {"missing manifest", [&](const std::string& root) { fs::remove(root + "/" + manifestPath); },
         {manifestPath + ": missing"}},
        {"damaged manifest", [&](const std::string& root) {
             // A well-formed zlib stream, so the refusal comes from comparing the content with
             // what the pointer says, not from broken compression.
             writeFile(root + "/" + manifestPath, orv::testing::zlibCompress("ORVUPDATE 1\n"));
         },
         {manifestPath + ": damaged"}},
        {"edited pointer", [&](const std::string& root) {
             std::string pointer = readFile(root + "/latest");
             // Replaces nine characters by nine, so the pointer keeps its layout and only the
             // signature stops matching.
             pointer.replace(pointer.find("version 4"), 9, "version 9");
             writeFile(root + "/latest", pointer);
         },
         {"latest: refused: assinatura invalida"}},
        {"no pointer", [&](const std::string& root) { fs::remove(root + "/latest"); }, {"latest: missing"}},
    };
    for (const Case& c : cases) {
        // Every case damages a fresh copy, so no damage carries over to the next case and the
        // published tree stays whole.
        const std::string copy = dir.file(std::string("copy-") + c.what);
        fs::copy(tree, copy, fs::copy_options::recursive);
        c.damage(copy);
        VerifyReport report;
        EXPECT_FALSE(verify(copy, report)) << c.what;
        ASSERT_EQ(report.problems.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NE(report.problems[i].find(c.expected[i]), std::string::npos) << c.what << ": " << report.problems[i];
        }
    }
}

TEST_F(Verify, AnotherTeamsKeyIsRefused) {
    SigningKey other;
    std::string error;
    ASSERT_TRUE(other.generate(error));
    VerifyReport report;
    EXPECT_FALSE(verify(tree, report, {other.publicKey()}));
    // Exactly one problem, because an unaccepted pointer ends the run before the manifest is
    // looked for.
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("assinatura invalida"), std::string::npos) << report.problems[0];
    EXPECT_FALSE(report.pointerOk);
}

}  // namespace
}  // namespace orv::publish::testing
