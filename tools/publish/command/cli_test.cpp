/*
 * Runs the publish commands in-process and checks exit status, stdout and stderr: option parsing
 * alone, then usage errors and help, then two chains of commands on a temporary tree. Within a
 * chain the steps depend on each other. keygen makes the key file, releases are signed with it,
 * and later commands read the tree built up so far, so reordering them changes the expected
 * versions and texts. The second chain also passes its own clock, which makes dates and expiries
 * the same on every run.
 */
#include "publish/command/cli.h"
#include "publish/command/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publish/test_cli.h"
#include "testing/temp_dir.h"

namespace orv::publish {
namespace {

namespace fs = std::filesystem;
using orv::testing::readFile;
using orv::testing::TempDir;
using orv::testing::writeFile;

using testing::Outcome;
using testing::run;

TEST(ParseOptions, FormsAndMistakes) {
    // After the name come two flags: takes a value, may be repeated. --out shows the defaults, one
    // value and no repeats; --flag is a bare switch with false for both.
    const std::vector<OptionSpec> specs = {{"--out"}, {"--run", true, true}, {"--flag", false, false}};
    ParsedOptions parsed;
    std::string error;
    // Covers both spellings of a value, --run=x=y and --run z=w. Only the first equals sign
    // separates, so the first value stays x=y, and all() keeps command-line order.
    ASSERT_TRUE(parseOptions({"--out", "a b", "--run=x=y", "--run", "z=w", "--flag"}, specs, parsed, error)) << error;
    EXPECT_EQ(parsed.get("--out"), "a b");
    EXPECT_EQ(parsed.all("--run"), (std::vector<std::string>{"x=y", "z=w"}));
    EXPECT_TRUE(parsed.has("--flag"));
    EXPECT_FALSE(parsed.help);
    ASSERT_TRUE(parseOptions({"--out", "--help"}, specs, parsed, error));  // a value may look like an option
    EXPECT_EQ(parsed.get("--out"), "--help");
    ASSERT_TRUE(parseOptions({"--out", "x", "-h"}, specs, parsed, error));
    EXPECT_TRUE(parsed.help);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus", "1"}, "unknown option --bogus"},           {{"--out"}, "--out needs a value"},
        {{"--out", "a", "--out", "b"}, "--out is given twice"}, {{"--flag=1"}, "--flag takes no value"},
        {{"stray"}, "unexpected argument \"stray\""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parseOptions(c.args, specs, parsed, error)) << c.message;
        EXPECT_EQ(error, c.message);
    }
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    TempDir dir;
    const std::string hex(64, 'a');
    // Past the first two rows, a row is a complete command but for one broken rule, which must end
    // as usage (2) and not as a failed run (1). --expires-in 0 and 3651 are refused, while 7 and
    // 30 pass in the chain below. Positional counts matter too: diff wants exactly two numbers,
    // push at least one destination, list none.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"keygen"},
        {"keygen", "--out"},
        {"release", "--key", "k", "--game", "g", "--out", "t"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "-1"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1000000001"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1", "--cdc", "1,2"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1", "--cdc", "100,7,1000"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1", "--level", "10"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1", "--jobs", "0"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1", "--run", "dx"},
        {"verify", "--tree", "t"},
        {"verify", "--key-hex", hex},
        {"verify", "--tree", "t", "--url", "http://127.0.0.1/", "--key-hex", hex},
        {"verify", "--tree", "t", "--key-hex", std::string(64, 'A')},
        {"verify", "--tree", "t", "--key-hex", hex, "--key-hex", hex, "--key-hex", hex},
        {"verify", "--url", "ftp://127.0.0.1/", "--key-hex", hex},
        {"prune", "--tree", "t", "--keep", "0"},
        {"prune", "--keep", "1"},
        {"prune", "--tree", "t", "--keep", "1", "--min-age", "x"},
        {"push", "--tree", "t"},
        {"push", "dest"},
        {"push", "--tree", "t", "--grace", "8761", "dest"},
        {"verify", "--tree", "t", "--key-hex", hex, "--warn-days", "x"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1", "--expires-in", "0"},
        {"release", "--key", "k", "--game", "g", "--out", "t", "--version", "1", "--expires-in", "3651"},
        {"resign", "--tree", "t", "--key", "k"},
        {"resign", "--tree", "t", "--expires-in", "7"},
        {"resign", "--tree", "t", "--key", "k", "--expires-in", "x"},
        {"rollback", "--tree", "t", "--key", "k"},
        {"rollback", "--tree", "t", "--key", "k", "--to", "1000000001"},
        {"rollback", "--tree", "t", "--key", "k", "--to", "1", "--version", "1000000001"},
        {"rollback", "--tree", "t", "--key", "k", "--to", "1", "--expires-in", "0"},
        {"rollback", "--tree", "t", "--key", "k", "--to", "1", "2"},
        {"list"},
        {"list", "--tree", "t", "extra"},
        {"diff", "--tree", "t", "1"},
        {"diff", "--tree", "t", "1", "2", "3"},
        {"diff", "--tree", "t", "1", "x"},
        {"diff", "1", "2"},
    };
    for (const auto& args : cases) {
        Outcome r = run(args);
        std::string joined;
        for (const std::string& a : args) joined += a + " ";
        EXPECT_EQ(r.status, exitUsage) << joined << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << joined;
        EXPECT_TRUE(r.out.empty()) << joined;
    }
}

TEST(CommandLine, EveryCommandHasHelp) {
    // None of these gets its required options, so --help must win over them. rfind at position 0
    // matches only at the very start, making it a prefix test.
    for (const char* command :
         {"keygen", "release", "resign", "rollback", "verify", "list", "diff", "prune", "push", "status"}) {
        Outcome r = run({command, "--help"});
        EXPECT_EQ(r.status, exitOk) << command;
        EXPECT_EQ(r.out.rfind(std::string("usage: orv-publish ") + command, 0), 0u) << r.out;
    }
    Outcome r = run({"--help"});
    EXPECT_EQ(r.status, exitOk);
    // These have --tree as their first option in the main usage text; status starts with --url and
    // is checked on its own.
    for (const char* command : {"resign", "rollback", "list", "diff", "prune", "push"}) {
        EXPECT_NE(r.out.find(std::string("orv-publish ") + command + " --tree"), std::string::npos) << command;
    }
    EXPECT_NE(r.out.find("orv-publish status --url"), std::string::npos);
}

TEST(CommandLine, KeygenReleaseVerifyPrune) {
    TempDir dir;
    const std::string key = dir.file("release.pem");
    Outcome keygen = run({"keygen", "--out", key});
    ASSERT_EQ(keygen.status, exitOk) << keygen.err;
    // 64 hex digits of the key plus one closing character, cut off by substr so that hex can go
    // straight to --key-hex.
    ASSERT_EQ(keygen.out.size(), 65u);
    const std::string hex = keygen.out.substr(0, 64);
    // An existing key file is not overwritten. The verify further down succeeds with the hex
    // printed the first time, which it could not if this call had replaced the key.
    EXPECT_EQ(run({"keygen", "--out", key}).status, exitFailed);

    fs::create_directories(dir.file("game/bin"));
    writeFile(dir.file("game/bin/client.exe"), std::string(100000, 'c'));
    writeFile(dir.file("game/readme.txt"), "hi");
    const std::string tree = dir.file("tree");
    Outcome release = run({"release", "--key", key, "--game", dir.file("game"), "--version", "2", "--out", tree,
                           "--run", "dx=bin/client.exe", "--level", "6", "--jobs", "2"});
    ASSERT_EQ(release.status, exitOk) << release.err;
    EXPECT_TRUE(release.err.empty()) << release.err;  // no progress without a terminal
    EXPECT_NE(release.out.find("published version 2"), std::string::npos) << release.out;
    EXPECT_NE(release.out.find("files: 2\n"), std::string::npos) << release.out;
    EXPECT_NE(release.out.find("new objects: "), std::string::npos) << release.out;

    // A lower version is refused with status 1, and the later verify still finds version 2.
    Outcome refused = run({"release", "--key", key, "--game", dir.file("game"), "--version", "1", "--out", tree});
    EXPECT_EQ(refused.status, exitFailed);
    EXPECT_NE(refused.err.find("version 1 is lower than version 2"), std::string::npos) << refused.err;

    Outcome verify = run({"verify", "--tree", tree, "--key-hex", hex});
    EXPECT_EQ(verify.status, exitOk) << verify.err;
    EXPECT_EQ(verify.out.rfind("ok: version 2", 0), 0u) << verify.out;

    Outcome wrongKey = run({"verify", "--tree", tree, "--key-hex", std::string(64, '1')});
    EXPECT_EQ(wrongKey.status, exitFailed);
    EXPECT_NE(wrongKey.err.find("problem: "), std::string::npos);

    Outcome prune = run({"prune", "--tree", tree, "--keep", "1"});
    EXPECT_EQ(prune.status, exitOk) << prune.err;
    // This 2 is a version number: only one release was published, so it cannot be a count.
    EXPECT_NE(prune.out.find("kept releases: 2"), std::string::npos) << prune.out;

    Outcome badKey = run(
        {"release", "--key", dir.file("game/readme.txt"), "--game", dir.file("game"), "--version", "3", "--out", tree});
    EXPECT_EQ(badKey.status, exitFailed);
    EXPECT_NE(badKey.err.find("readme.txt"), std::string::npos) << badKey.err;
}

// The operator's commands as a script would chain them, at a set time.
TEST(CommandLine, ExpiryRollbackListDiffResign) {
    TempDir dir;
    const std::string key = dir.file("release.pem");
    Outcome keygen = run({"keygen", "--out", key});
    ASSERT_EQ(keygen.status, exitOk);
    const std::string hex = keygen.out.substr(0, 64);
    const std::string game = dir.file("game");
    const std::string tree = dir.file("tree");
    fs::create_directories(game);
    writeFile(game + "/a.txt", "version one");
    writeFile(game + "/big.bin", std::string(100000, 'b'));
    std::int64_t now = 1798761600;  // 2027-01-01 00:00 UTC
    // now is captured by reference, so a later now += moves the clock for the commands that follow
    // it.
    auto at = [&](const std::vector<std::string>& args) { return run(args, [&] { return now; }); };

    Outcome first =
        at({"release", "--key", key, "--game", game, "--version", "1", "--out", tree, "--expires-in", "30"});
    ASSERT_EQ(first.status, exitOk) << first.err;
    EXPECT_NE(first.out.find("expires: 2027-01-31 00:00 UTC\n"), std::string::npos) << first.out;
    // 30 days are 2592000 seconds; 1798761600 + 2592000 = 1801353600, which is midnight on 31
    // January.
    EXPECT_NE(readFile(tree + "/latest").find("\nexpires 1801353600\n"), std::string::npos);

    now += 3600;
    writeFile(game + "/a.txt", "version two");
    writeFile(game + "/b.txt", "new in two");
    ASSERT_EQ(at({"release", "--key", key, "--game", game, "--version", "2", "--out", tree}).status, exitOk);
    // An expiry belongs to one publication: without --expires-in, version 2 has none, and the one
    // from version 1 is not carried over.
    EXPECT_EQ(readFile(tree + "/latest").find("expires"), std::string::npos);

    now += 3600;
    // Goes forward, not back: without --version the rollback takes the next number, 3, and
    // publishes the files of release 1 under it. Both files were stored by version 1, so no object
    // is written.
    Outcome rolled = at({"rollback", "--tree", tree, "--key", key, "--to", "1"});
    ASSERT_EQ(rolled.status, exitOk) << rolled.err;
    EXPECT_EQ(rolled.out.rfind(
                  "published version 3 with the content of release 1 to \"" + tree + "\" (it replaces version 2)\n", 0),
              0u)
        << rolled.out;
    EXPECT_NE(rolled.out.find("files: 2 ("), std::string::npos) << rolled.out;
    EXPECT_NE(rolled.out.find("all already in the tree; none written"), std::string::npos) << rolled.out;

    Outcome list = at({"list", "--tree", tree});
    ASSERT_EQ(list.status, exitOk) << list.err;
    const std::string header = "version  published             files";
    EXPECT_EQ(list.out.rfind(header, 0), 0u) << list.out;
    // The leading newline ties the row to the start of a line. Numbers are right-aligned under the
    // header, so version 1 is six spaces and a digit. Release 3 shows 02:00 because the clock
    // moved twice by an hour.
    EXPECT_NE(list.out.find("\n      1  2027-01-01 00:00 UTC      2"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n      3  2027-01-01 02:00 UTC      2"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("latest, content of 1\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("latest: version 3, no expiry\n"), std::string::npos) << list.out;

    Outcome diff = at({"diff", "--tree", tree, "2", "3"});
    ASSERT_EQ(diff.status, exitOk) << diff.err;
    // Version 3 holds release 1's files, so a.txt goes back to "version one" (also 11 bytes, hence
    // equal sizes but still changed), b.txt from version 2 disappears and big.bin stays. Only
    // a.txt is rebuilt, from one object.
    EXPECT_EQ(diff.out.rfind("from version 2 to version 3\nchanged: 1 file\n  a.txt  11 bytes -> 11 bytes\n"
                             "added: 0 files\nremoved: 1 file\n  b.txt  10 bytes\nunchanged: 1 file\n"
                             "a player on 2 rebuilds 11 bytes and downloads 1 object, ",
                             0),
              0u)
        << diff.out;
    // 9 is a valid number but was never published, so this fails as a run, unlike the x in the
    // usage cases.
    EXPECT_EQ(at({"diff", "--tree", tree, "2", "9"}).status, exitFailed);

    now += 86400;
    Outcome verified = at({"verify", "--tree", tree, "--key-hex", hex});
    EXPECT_EQ(verified.status, exitOk) << verified.err;
    EXPECT_EQ(verified.out.find("expires"), std::string::npos) << verified.out;
    Outcome resigned = at({"resign", "--tree", tree, "--key", key, "--expires-in", "7"});
    ASSERT_EQ(resigned.status, exitOk) << resigned.err;
    EXPECT_TRUE(resigned.err.empty()) << resigned.err;
    EXPECT_NE(resigned.out.find("re-signed version 3"), std::string::npos) << resigned.out;
    // The expiry counts from the time of signing: the clock stands at 2 January 02:00, and 7 days
    // on is 9 January. Counting from the publishing time would give 8 January. The version number
    // stays 3.
    EXPECT_NE(resigned.out.find("expires: 2027-01-09 02:00 UTC (was never)\n"), std::string::npos) << resigned.out;
    EXPECT_NE(at({"list", "--tree", tree}).out.find("latest: version 3, expires 2027-01-09 02:00 UTC\n"),
              std::string::npos);
    verified = at({"verify", "--tree", tree, "--key-hex", hex});
    EXPECT_EQ(verified.status, exitOk) << verified.err;
    EXPECT_NE(verified.out.find("; latest expires 2027-01-09 02:00 UTC\n"), std::string::npos) << verified.out;
    // Moves to 10 January 02:00, a day past the expiry; the same command that passed just now must
    // fail.
    now += 8 * 86400;
    verified = at({"verify", "--tree", tree, "--key-hex", hex});
    EXPECT_EQ(verified.status, exitFailed);
    EXPECT_NE(verified.err.find("/latest: expired on 2027-01-09 02:00 UTC"), std::string::npos) << verified.err;

    // A file that is no key is refused with status 1, and nothing changes.
    const std::string latest = readFile(tree + "/latest");
    // The last two rows have other causes: release 7 was never published, and the tree given to
    // list does not exist. The vectors are spelled out because nested braces alone would not give
    // the loop an element type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"resign", "--tree", tree, "--key", game + "/a.txt", "--expires-in", "7"},
          std::vector<std::string>{"rollback", "--tree", tree, "--key", game + "/a.txt", "--to", "2"},
          std::vector<std::string>{"rollback", "--tree", tree, "--key", key, "--to", "7"},
          std::vector<std::string>{"list", "--tree", dir.file("missing")}}) {
        Outcome refused = at(args);
        EXPECT_EQ(refused.status, exitFailed) << args[0] << " " << args.back();
        EXPECT_EQ(refused.err.rfind("orv-publish " + args[0] + ": ", 0), 0u) << refused.err;
    }
    // Compared once after all four, so a refused run that rewrote latest would be caught here.
    EXPECT_EQ(readFile(tree + "/latest"), latest);
}

}  // namespace
}  // namespace orv::publish
