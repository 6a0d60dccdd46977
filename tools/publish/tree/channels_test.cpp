// Channels in a tree folder: a channel's release and staging leave the default channel's
// pointers byte for byte, promote across channels refuses what its launchers would
// refuse and leaves the tree as it was, and a pointer lying on another channel's path is
// caught by every command that reads it.
#include "publish/tree/channels.h"

#include <gtest/gtest.h>

#include "publish/test_cli.h"
#include "publish/test_fixture.h"
#include "publish/tree/tree_reader.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;
using orv::testing::writeFile;

// Gives each test a tree with a fresh key and version 1 live on the default channel. Tests act
// through direct calls, which take the loaded key, and through the command line, which takes the
// key file's path.
class ChannelTree : public PublishFixture {
protected:
    void SetUp() override {
        // The base fixture is set up first, as the lines below already write into the game folder
        // and publish to the tree.
        PublishFixture::SetUp();
        std::string error;
        std::string publicHex;
        ASSERT_TRUE(writeNewKeyFile(keyFile, publicHex, error)) << error;
        ASSERT_TRUE(key.load(keyFile, error)) << error;
        keyHex = publicHex;
        put("init.lua", "print(1)\n");
        put("data/map.bin", randomBytes(30000, 1));
        ASSERT_TRUE(publish(1, error)) << error;
    }
    // Publishes by a direct call, so a test can read the refusal from `error` without going
    // through an exit status. With `stage` set the release goes to the channel's next instead of
    // its latest.
    bool release(std::uint32_t version, const std::string& channel, std::string& error, bool stage = false) {
        ReleaseOptions o = options(version);
        o.channel = channel;
        o.stage = stage;
        o.now = systemClock();
        ReleaseSummary summary;
        return publishRelease(o, key, summary, error);
    }
    Latest pointer(const std::string& name) {
        Latest read;
        std::string error;
        // Only the fixture's own public key is accepted, so reading a pointer this way also proves
        // its signature. After a failure the test goes on with whatever `read` holds.
        EXPECT_TRUE(parseLatest(readFile(treeFile(name)), {key.publicKey()}, read, error)) << error;
        return read;
    }
    Outcome promote(const std::vector<std::string>& extra) {
        std::vector<std::string> args{"promote", "--tree", tree, "--key", keyFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    // Every file of the tree with its content, the lock aside.
    std::map<std::string, std::string> snapshot() const {
        // Keyed by name, so two snapshots compare equal only when the same files exist with the
        // same bytes.
        std::map<std::string, std::string> files;
        for (const std::string& name : treeListing()) files[name] = readFile(treeFile(name));
        return files;
    }

    // Initialised from `dir` of the base class, which is constructed before the members here.
    const std::string keyFile = dir.file("release.pem");
    std::string keyHex;
};

TEST_F(ChannelTree, AChannelsReleaseAndStagingLeaveTheDefaultPointersAsTheyWere) {
    // The raw bytes are kept, not the fields, so even a pointer signed again with the same content
    // could show as a change.
    const std::string live = readFile(treeFile("latest"));
    put("data/map.bin", randomBytes(30000, 2));
    std::string error;
    ASSERT_TRUE(release(2, "beta", error)) << error;
    put("data/more.bin", randomBytes(9000, 3));
    ASSERT_TRUE(release(3, "beta", error, true)) << error;
    EXPECT_EQ(readFile(treeFile("latest")), live);
    EXPECT_FALSE(fs::exists(treeFile("next")));
    EXPECT_EQ(pointer("channels/beta/latest").channel, "beta");
    EXPECT_EQ(pointer("channels/beta/latest").version, 2u);
    EXPECT_EQ(pointer("channels/beta/next").version, 3u);

    // A staged release is checked against its own channel's live one.
    EXPECT_FALSE(release(2, "beta", error, true));
    // The path in the message shows which pointer was compared: the default channel is still at
    // version 1, which a staged 2 would have passed.
    EXPECT_NE(error.find("channels/beta/latest already serves version 2"), std::string::npos) << error;

    Outcome staged = run({"verify", "--tree", tree, "--key-hex", keyHex, "--staged"});
    // The exit status covers the tree as a whole, so it is 1 although beta's staged release is
    // reported as ok in the same run.
    EXPECT_EQ(staged.status, 1) << "the default channel has nothing staged";
    EXPECT_NE(staged.out.find("channel beta: ok: staged version 3,"), std::string::npos) << staged.out;
    Outcome promoted = promote({"--channel", "beta"});
    ASSERT_EQ(promoted.status, 0) << promoted.err;
    // Promoting within one channel moves its staged 3 to latest and removes next, and the default
    // pointer keeps its bytes through this too.
    EXPECT_EQ(pointer("channels/beta/latest").version, 3u);
    EXPECT_EQ(pointer("channels/beta/latest").channel, "beta");
    EXPECT_FALSE(fs::exists(treeFile("channels/beta/next")));
    EXPECT_EQ(readFile(treeFile("latest")), live);

    Outcome listed = run({"list", "--tree", tree});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The line break in the expected text makes sure that nothing follows "no expiry".
    EXPECT_NE(listed.out.find("channel beta: latest version 3, no expiry\n"), std::string::npos) << listed.out;
}

TEST_F(ChannelTree, PromoteAcrossChannelsRefusesWhatItsLaunchersWouldRefuse) {
    std::string error;
    put("data/map.bin", randomBytes(30000, 4));
    ASSERT_TRUE(release(2, "beta", error)) << error;
    // New content before each release gives versions 2 and 3 different manifests, which the digest
    // comparison at the end relies on.
    put("data/map.bin", randomBytes(30000, 5));
    ASSERT_TRUE(publish(3, error)) << error;  // a hotfix on the default channel, above beta
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    // Status 2 marks arguments refused as a command line, status 1 a promotion refused by its own
    // checks. Naming the same channel twice belongs to the second group, as both names are valid.
    const std::vector<Case> cases = {
        {"older than the target",
         {"--from", "beta", "--to", "default"},
         1,
         "channels/beta/latest names version 2, but latest already serves version 3"},
        {"a channel without a release", {"--from", "alpha", "--to", "default"}, 1, "no release on the channel alpha"},
        {"the same channel", {"--from", "beta", "--to", "beta"}, 1, "name the same channel"},
        {"--from alone", {"--from", "beta"}, 2, "--from and --to go together"},
        {"with --channel", {"--channel", "beta", "--from", "beta", "--to", "default"}, 2, "--channel goes without"},
        {"a name no URL path may carry", {"--from", "../beta", "--to", "default"}, 2, "--from: a channel is"},
        {"upper case", {"--from", "beta", "--to", "Live"}, 2, "--to: a channel is"},
    };
    // Taken once before the loop, so a change left by one refused case would show in that case and
    // in those after it.
    const auto before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = promote(c.args);
        EXPECT_EQ(out.status, c.status) << out.err;
        EXPECT_NE(out.err.find(c.error), std::string::npos) << out.err;
        EXPECT_EQ(snapshot(), before);
    }
    // Down the other way it is a plain promotion: beta gets the hotfix, signed for beta.
    const Outcome down = promote({"--from", "default", "--to", "beta"});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(pointer("channels/beta/latest").version, 3u);
    EXPECT_EQ(pointer("channels/beta/latest").channel, "beta");
    // The same digest on both channels shows that the release was passed on and not built again;
    // only the pointer around it is new.
    EXPECT_EQ(pointer("channels/beta/latest").manifestDigest, pointer("latest").manifestDigest);
}

TEST_F(ChannelTree, APointerOnAnotherChannelsPathIsCaughtByEveryReader) {
    std::string error;
    ASSERT_TRUE(release(2, "beta", error)) << error;
    fs::create_directories(treeFile("channels/alpha"));
    // The bytes are copied unchanged, so the signature still holds and the path is the only thing
    // wrong.
    writeFile(treeFile("channels/alpha/latest"), readFile(treeFile("channels/beta/latest")));
    const std::string named = "names the channel beta, so the launchers of the channel alpha refuse it";

    const Outcome verified = run({"verify", "--tree", tree, "--key-hex", keyHex});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.err.find(named), std::string::npos) << verified.err;
    // One damaged channel fails the run but does not keep verify from reporting on the healthy
    // one.
    EXPECT_NE(verified.out.find("channel beta: ok: version 2,"), std::string::npos) << verified.out;
    const Outcome listed = run({"list", "--tree", tree});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find(named), std::string::npos) << listed.err;
    const Outcome pushed = run({"push", "--tree", tree, dir.file("cdn")});
    EXPECT_EQ(pushed.status, 1);
    EXPECT_NE(pushed.err.find(named), std::string::npos) << pushed.err;
    // The default channel's own pointer is sound, yet it must not reach the target either: the
    // push has to stop before it writes any latest there.
    EXPECT_FALSE(fs::exists(dir.file("cdn/latest")));

    // A folder there that no launcher could ask for is nothing of ours.
    fs::remove_all(treeFile("channels/alpha"));
    // The lower-case folder is removed first, since its misplaced pointer is an error too, and on
    // a file system that ignores case both names would mean one folder.
    fs::create_directories(treeFile("channels/Alpha"));
    const Outcome strange = run({"list", "--tree", tree});
    EXPECT_EQ(strange.status, 1);
    EXPECT_NE(strange.err.find("is not a channel of ours"), std::string::npos) << strange.err;

    const Outcome badRelease =
        run({"release", "--key", keyFile, "--game", game, "--version", "3", "--out", tree, "--channel", "beta/../x"});
    // Status 2 shows that a name with a path in it is turned down as an argument, before it can
    // become part of a file name.
    EXPECT_EQ(badRelease.status, 2);
    EXPECT_NE(badRelease.err.find("--channel: a channel is"), std::string::npos) << badRelease.err;
}

}  // namespace
}  // namespace orv::publish::testing
