/*
 * Runs the commands with --json on a small game folder and tree and checks the text they print.
 * Successes are checked for their opening members, one telling fragment and the single line;
 * failures for the status and the object that describes them. The first test takes one tree
 * through a whole series of commands, so its steps depend on each other, while the other two
 * publish their own releases first.
 */
#include "publish/command/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "publish/test_cli.h"
#include "publish/test_fixture.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;

constexpr std::int64_t day0 = 1798761600;  // 2027-01-01 00:00 UTC

class JsonSummaries : public PublishFixture {
protected:
    // The base class is set up first, since the key file and the game files are placed in what it
    // provides. keygen prints the public key first, so its 64 hex characters are cut from the
    // start of the output.
    void SetUp() override {
        PublishFixture::SetUp();
        keyFile = dir.file("release.pem");
        const Outcome made = cli({"keygen", "--out", keyFile});
        ASSERT_EQ(made.status, exitOk);
        keyHex = made.out.substr(0, 64);
        put("a.bin", randomBytes(5000, 1));
        put("b.bin", randomBytes(5000, 2));
    }

    Outcome cli(std::vector<std::string> args) {
        // The clock is fixed at day0, so results that involve an expiry do not depend on the day
        // the test runs.
        return run(args, [] { return day0; });
    }

    // The arguments of a release of the game folder as it is when the command runs, not when this
    // list is made. The result is a plain list, so a test can append further options.
    std::vector<std::string> release(std::uint32_t version) {
        return {"release", "--key", keyFile, "--game",       game,    "--version", std::to_string(version),
                "--out",   tree,    "--cdc", "1024,10,8192", "--json"};
    }

    // Every file of the tree and its content: a dry run must leave it as it was.
    std::map<std::string, std::string> treeFiles() const {
        std::map<std::string, std::string> found;
        // Iterating over a missing folder would throw, and the first snapshot can be taken before
        // any release has created the tree.
        if (!fs::exists(tree)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (entry.is_regular_file()) found[entry.path().string()] = readFile(entry.path().string());
        }
        return found;
    }

    std::string keyFile;
    std::string keyHex;
};

// One line, one object, its schema and command first: what a script reads.
TEST_F(JsonSummaries, ListAndTheWriteCommandsPrintOneObjectWithTheirSchema) {
    std::vector<std::string> stage = release(2);
    stage.push_back("--stage");
    // holds is a fragment the output must contain; before, when set, changes the game folder just
    // ahead of the command.
    struct Case {
        const char* command;
        std::vector<std::string> args;
        const char* holds;
        std::function<void()> before = {};
    };
    // The order matters, as each command works on the tree the earlier ones left. Version 1 is
    // released and version 2 staged, with b.bin grown from 5000 to 6000 bytes and c.bin new, which
    // leaves a.bin as the one unchanged file in the diff. The dry run of promote precedes the real
    // one. The rollback to 1 has to come before prune removes release 1, and being a dry run it
    // leaves version 3 free for the last rollback. That one goes to 2, the current release, hence
    // --allow-current.
    const std::vector<Case> cases = {
        {"release", release(1), "\"version\":1,"},
        {"release", stage, "\"staged\":true,",
         [&] {
             put("b.bin", randomBytes(6000, 3));
             put("c.bin", randomBytes(100, 4));
         }},
        {"list", {"list", "--tree", tree, "--json"}, "\"next\":{\"version\":2,"},
        {"verify",
         {"verify", "--tree", tree, "--key-hex", keyHex, "--staged", "--json"},
         "\"channel\":\"default\",\"staged\":true,\"ok\":true,\"version\":2,"},
        {"promote",
         {"promote", "--tree", tree, "--key", keyFile, "--dry-run", "--json"},
         "\"dryRun\":true,\"version\":2,"},
        {"promote", {"promote", "--tree", tree, "--key", keyFile, "--json"}, "\"previousVersion\":1,"},
        {"push", {"push", "--tree", tree, "--json", dir.file("cdn")}, "\"pointers\":[\"latest\"],"},
        {"resign",
         {"resign", "--tree", tree, "--key", keyFile, "--expires-in", "5", "--json"},
         "\"previousExpires\":0}"},
        {"diff",
         {"diff", "--tree", tree, "1", "2", "--json"},
         "\"from\":1,\"to\":2,\"changed\":[{\"path\":\"b.bin\",\"fromSize\":5000,\"toSize\":6000}],"
         "\"added\":[{\"path\":\"c.bin\",\"toSize\":100}],\"removed\":[],\"unchanged\":1,"},
        {"rollback",
         {"rollback", "--tree", tree, "--key", keyFile, "--to", "1", "--dry-run", "--json", "--no-packs"},
         "\"dryRun\":true,\"version\":3,\"to\":1,\"replaced\":2,\"manifest\":\""},
        {"prune", {"prune", "--tree", tree, "--keep", "1", "--min-age", "0", "--json"}, "\"removedReleases\":[1],"},
        {"list", {"list", "--tree", tree, "--json"}, "\"latest\":true}],\"latest\":{\"version\":2,"},
        {"rollback",
         {"rollback", "--tree", tree, "--key", keyFile, "--to", "2", "--allow-current", "--json"},
         "\"dryRun\":false,\"version\":3,\"to\":2,\"replaced\":2,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        if (c.before) c.before();
        // Taken anew for each command, so a dry run is compared with the tree just before it and
        // not with the state at the start of the test.
        const std::map<std::string, std::string> before = treeFiles();
        const Outcome outcome = cli(c.args);
        ASSERT_EQ(outcome.status, exitOk) << outcome.err;
        const std::string head =
            "{\"schema\":" + std::to_string(publishJsonSchema) + ",\"command\":\"" + c.command + "\",\"ok\":true,";
        EXPECT_EQ(outcome.out.rfind(head, 0), 0u) << outcome.out;
        // The first line break is also the last character, so the output is exactly one line.
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
        EXPECT_TRUE(outcome.out.ends_with("}\n")) << outcome.out;
        EXPECT_NE(outcome.out.find(c.holds), std::string::npos) << outcome.out;
        // A dry run writes nothing.
        if (outcome.out.find("\"dryRun\":true") != std::string::npos) {
            // Compares paths and contents, so a file added, removed or rewritten by a dry run
            // would show up here.
            EXPECT_EQ(treeFiles(), before);
        }
    }
}

// A failed check is one object too, its problems in it, with status 1.
TEST_F(JsonSummaries, AVerifyThatFindsProblemsIsOneObjectWithThem) {
    ASSERT_EQ(cli(release(1)).status, exitOk);
    // One object file is enough to make the check fail. The loop stops right after the removal
    // instead of iterating on through a folder it has just changed.
    for (const auto& entry : fs::recursive_directory_iterator(tree + "/objects")) {
        if (entry.is_regular_file()) {
            fs::remove(entry.path());
            break;
        }
    }
    const Outcome outcome = cli({"verify", "--tree", tree, "--key-hex", keyHex, "--json"});
    EXPECT_EQ(outcome.status, exitFailed);
    EXPECT_EQ(outcome.out.rfind("{\"schema\":1,\"command\":\"verify\",\"ok\":false,\"checks\":[{", 0), 0u)
        << outcome.out;
    // Which object was removed depends on the folder order, so only the path up to the objects
    // folder is matched. The tree path is compared as it stands, so it must hold nothing that JSON
    // escapes.
    EXPECT_NE(outcome.out.find("\"problems\":[\"" + tree + "/objects/"), std::string::npos) << outcome.out;
}

// A refusal is an object too, on standard output, its text escaped.
TEST_F(JsonSummaries, ARefusalIsAnObjectWithTheMessage) {
    // Version 2 is published first, so that releasing version 1 afterwards goes backwards and is
    // refused.
    ASSERT_EQ(cli(release(2)).status, exitOk);
    const Outcome refused = cli(release(1));
    EXPECT_EQ(refused.status, exitFailed);
    EXPECT_EQ(refused.out.rfind("{\"schema\":1,\"command\":\"release\",\"ok\":false,\"error\":\"version 1 is lower", 0),
              0u)
        << refused.out;
    // The message quotes the tree path, so its quotes must arrive with a backslash in front;
    // unescaped ones would end the JSON string early.
    EXPECT_NE(refused.out.find("published in \\\"" + tree + "\\\""), std::string::npos) << refused.out;
    EXPECT_TRUE(refused.err.empty()) << refused.err;
}

}  // namespace
}  // namespace orv::publish::testing
