// orv-publish status against nginx: what a mirror serves, told from a few small requests,
// with the cache headers of the README's rules or without them, and mirrors that are
// broken or gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "publish_fixture.h"
#include "testing/nginx.h"
#include "testing/ports.h"
#include "testing/process_posix.h"
#include "testing/temp_dir.h"
#include "update/format/latest.h"

#ifndef ORV_PUBLISH_EXE
#error "the build defines ORV_PUBLISH_EXE as the path of orv-publish"
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::NginxOptions;
using testing::NginxServer;
using testing::ProgramRun;
using testing::PublishFixture;
using testing::TempDir;

// Runs the orv-publish binary the build names as a separate process, so the tests below judge it
// by exit status, stdout and stderr alone. The fixture publishes three releases, each test serves
// a copy of that tree through nginx, and status or verify is pointed at the server's URL. A
// healthy mirror gives 0 even with warnings, a broken or unreachable one gives 1, a bad command
// line gives 2.
ProgramRun runPublish(const std::vector<std::string>& args) { return testing::runProgram(ORV_PUBLISH_EXE, args); }

// The README's nginx rules, and the channels' pointers treated like latest.
NginxOptions readmeHeaders() {
    NginxOptions options;
    // nginx adds a header to a 404 only when the rule says "always". The pointers need it, because
    // a channel with nothing staged answers 404 and that answer must not be cached either. Objects
    // and manifests go without it, so a 404 for a missing one never carries the one-year lifetime
    // (31536000 s is 365 days).
    options.serverRules =
        "    location /objects/   { add_header Cache-Control \"public, max-age=31536000, immutable\"; }\n"
        "    location /manifests/ { add_header Cache-Control \"public, max-age=31536000, immutable\"; }\n"
        "    location = /latest   { add_header Cache-Control \"no-cache\" always; }\n"
        "    location = /next     { add_header Cache-Control \"no-cache\" always; }\n"
        "    location /channels/  { add_header Cache-Control \"no-cache\" always; }\n";
    return options;
}

// googletest builds a new fixture for each test, so every test publishes its own releases and
// damage cannot leak from one test into another.
class PublishStatus : public ::testing::Test {
protected:
    // Leaves three pointers with different versions: latest is 1, channels/beta/latest is 2 and
    // next is 3, while beta has nothing staged. The order matters, as the tests expect these
    // numbers. A failed assertion here keeps the test body from running.
    void SetUp() override {
        // Each file gets its own size and letter, from 3000 times 'a' for file0 to 3011 times 'l'
        // for file11, so no two have the same content.
        for (int i = 0; i < 12; ++i)
            publisher.put("data/file" + std::to_string(i) + ".bin", std::string(3000 + i, 'a' + i));
        publisher.put("game.exe", "MZ game");
        ASSERT_EQ(publisher.publish(1).exitCode, 0);
        publisher.put("data/beta.bin", "beta only");
        ASSERT_EQ(publisher.publish(2, "--channel beta").exitCode, 0);
        publisher.put("data/next.bin", "staged");
        ASSERT_EQ(publisher.publish(3, "--stage").exitCode, 0);
    }

    // A copy of the tree to serve (and damage).
    std::string served() {
        // The counter is raised first, so the folders are m1, m2 and so on, and each call copies
        // into a folder that does not exist yet.
        const std::string copy = mirrors.file("m" + std::to_string(++copies));
        fs::copy(publisher.tree(), copy, fs::copy_options::recursive);
        return copy;
    }

    PublishFixture publisher;
    // Holds the served copies. As a fixture member it outlives the servers, which are locals of
    // the test bodies.
    TempDir mirrors;
    int copies = 0;
};

TEST_F(PublishStatus, AHealthyMirrorIsOneLineAndItsJsonNamesEveryPointer) {
    NginxServer nginx(served(), readmeHeaders());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    // With --tree the report says "signatures checked"; the JSON run below gives neither a tree
    // nor a key and must report signaturesChecked as false.
    ProgramRun text = runPublish(
        {"status", "--url", nginx.baseUrl(), "--channel", "default", "--channel", "beta", "--tree", publisher.tree()});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_EQ(text.err, "");
    // "beta next none" stands beside "ok": a channel without a staged release is not a fault.
    EXPECT_NE(text.out.find(nginx.baseUrl() + ": ok; default latest 1, default next 3; beta latest 2, beta next none"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("latest Cache-Control \"no-cache\", object \"public, max-age=31536000, immutable\""),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("manifest of 3 ok, 4 of 4 objects answer; signatures checked"), std::string::npos)
        << text.out;

    ProgramRun json = runPublish({"status", "--url", nginx.baseUrl(), "--json"});
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    // rfind from position 0 matches only at the start, so this pins the first fields and their
    // order.
    EXPECT_EQ(json.out.rfind("{\"schema\":1,\"command\":\"status\",\"ok\":true,\"signaturesChecked\":false,", 0), 0u)
        << json.out;
    for (const char* part : {"\"reachable\":true", "\"path\":\"latest\",\"status\":200,\"present\":true,\"version\":1",
                             "\"path\":\"next\",\"status\":200,\"present\":true,\"version\":3", "\"manifestVersion\":3",
                             "\"objectsSampled\":4,\"objectsOk\":4", "\"problems\":[]"}) {
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    }
}

TEST_F(PublishStatus, MissingCacheHeadersAreWarnedAndTheStatusStaysZero) {
    // No server rules, so nginx sends no Cache-Control at all. The report still goes to stdout,
    // the warnings to stderr.
    NginxServer nginx(served());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    ProgramRun run = runPublish({"status", "--url", nginx.baseUrl(), "--channel", "beta"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("latest Cache-Control none, object none"), std::string::npos) << run.out;
    for (const char* warning :
         {"channels/beta/latest: no Cache-Control", "channels/beta/next: its 404 comes without Cache-Control",
          ": no Cache-Control: caches ask the origin again"}) {
        EXPECT_NE(run.err.find(warning), std::string::npos) << warning << "\n" << run.err;
    }
}

// verify --url reads the same headers while it checks the release: a warning, the status
// stays the release's.
TEST_F(PublishStatus, VerifyUrlWarnsAboutCacheHeadersWithoutChangingItsStatus) {
    const std::string& hex = publisher.keyHex();
    // Nothing damages this copy, so three servers can share it and their results differ only by
    // the headers.
    const std::string root = served();
    NginxServer plain(root);
    ASSERT_TRUE(plain.started()) << plain.failure();
    NginxServer ruled(root, readmeHeaders());
    ASSERT_TRUE(ruled.started()) << ruled.failure();
    NginxOptions cachedOptions = readmeHeaders();
    // Replaces the whole rule text, so this server sets a header for /next and nothing else.
    cachedOptions.serverRules = "    location = /next { add_header Cache-Control \"max-age=3600\"; }\n";
    NginxServer cached(root, cachedOptions);
    ASSERT_TRUE(cached.started()) << cached.failure();

    ProgramRun bare = runPublish({"verify", "--url", plain.baseUrl(), "--key-hex", hex});
    EXPECT_EQ(bare.status, 0) << bare.out << bare.err;
    EXPECT_NE(bare.err.find("warning: " + plain.baseUrl() + "latest: no Cache-Control"), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("warning: " + plain.baseUrl() + "manifests/"), std::string::npos) << bare.err;

    // --staged makes verify follow next instead of latest, which is why the 3600 s warning further
    // down names next.
    ProgramRun good = runPublish({"verify", "--url", ruled.baseUrl(), "--key-hex", hex, "--staged"});
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_EQ(good.err, "");

    ProgramRun stale = runPublish({"verify", "--url", cached.baseUrl(), "--key-hex", hex, "--staged"});
    EXPECT_EQ(stale.status, 0) << stale.out << stale.err;
    EXPECT_NE(stale.err.find("next: cached for 3600 s"), std::string::npos) << stale.err;
}

// Each way a mirror fails its players, told in one line and named below it.
TEST_F(PublishStatus, BrokenAndUnreachableMirrorsExitOne) {
    TempDir otherKeys;
    ProgramRun other = runPublish({"keygen", "--out", otherKeys.file("other.pem")});
    ASSERT_EQ(other.status, 0) << other.err;
    // The first 64 characters keygen prints are used as the public key in hex.
    const std::string otherHex = other.out.substr(0, 64);

    // Directory order is unspecified, so which file goes is not known; the expected text for the
    // missing manifest therefore stops before the version number.
    auto removeFirst = [](const std::string& root, const std::string& folder) {
        for (const auto& entry : fs::recursive_directory_iterator(root + "/" + folder)) {
            if (entry.is_regular_file()) return fs::remove(entry.path());
        }
        return false;
    };
    // The damage is done to a fresh copy before nginx starts, and extra is appended to the status
    // arguments. line is looked for in stdout, problem in stderr.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        std::vector<std::string> extra;
        const char* line;
        const char* problem;
    };
    // The last case leaves the tree intact: only the key differs, so the refusal comes from the
    // signature check.
    const std::vector<Case> cases{
        {"no latest",
         [](const std::string& root) { fs::remove(root + "/latest"); },
         {},
         "BROKEN; latest none",
         "/latest: answered 404; the mirror serves no release there"},
        {"a manifest missing",
         [&](const std::string& root) { removeFirst(root, "manifests"); },
         {},
         "BROKEN",
         "answered 404 (the manifest of version"},
        {"objects missing",
         [](const std::string& root) { fs::remove_all(root + "/objects"); },
         {},
         "0 of 4 objects answer",
         "answered 404"},
        {"another key", [](const std::string&) {}, {"--key-hex", otherHex}, "BROKEN", "/latest: refused: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = served();
        c.damage(root);
        NginxServer nginx(root, readmeHeaders());
        ASSERT_TRUE(nginx.started()) << nginx.failure();
        std::vector<std::string> args{"status", "--url", nginx.baseUrl()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProgramRun run = runPublish(args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
    }

    // One good mirror and one nobody listens on: both reported, status 1.
    NginxServer good(served(), readmeHeaders());
    ASSERT_TRUE(good.started()) << good.failure();
    const std::string gone = "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/";
    // One mirror out of two failing is enough for status 1, yet the good one keeps its own
    // "ok":true.
    ProgramRun run = runPublish({"status", "--url", good.baseUrl(), "--url", gone, "--json"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\"url\":\"" + good.baseUrl() + "\",\"reachable\":true,\"ok\":true"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"url\":\"" + gone + "\",\"reachable\":false,\"ok\":false"), std::string::npos) << run.out;
    ProgramRun text = runPublish({"status", "--url", gone});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out.rfind(gone + ": UNREACHABLE (", 0), 0u) << text.out;
    // One newline means the unreachable mirror gets a single line on stdout, with no details after
    // it.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1) << text.out;
}

TEST_F(PublishStatus, BadCommandLinesAreUsageErrors) {
    // In turn: no URL, a scheme other than http, a channel name with a capital and "!", and a key
    // that is not hex. No server is started, and status 2 keeps these apart from a broken mirror's
    // 1.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status"},
                                               {"status", "--url", "ftp://host/"},
                                               {"status", "--url", "http://h/", "--channel", "Beta!"},
                                               {"status", "--url", "http://h/", "--key-hex", "zz"}}) {
        ProgramRun run = runPublish(args);
        EXPECT_EQ(run.status, 2) << args.back() << run.err;
    }
}

}  // namespace
}  // namespace orv
