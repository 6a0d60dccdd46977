/*
 * Drives the command line inside the test process and checks exit status, stdout and stderr as a
 * calling script would see them. Option parsing is tested alone first, then whole commands go
 * through run(), which catches both streams in an Outcome. The last test is a chain on one
 * temporary tree, and its order matters: keygen makes the key, release signs with it, and verify
 * and prune read the tree that release wrote.
 */
#include "publish/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace orv::publish {
namespace {

namespace fs = std::filesystem;
using orv::testing::readFile;
using orv::testing::TempDir;
using orv::testing::writeFile;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The last argument turns progress drawing off, which keeps err down to real messages; the release
// test relies on that when it expects err to be empty.
Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome result;
    result.status = runCommandLine(args, out, err, false);
    result.out = out.str();
    result.err = err.str();
    return result;
}

TEST(ParseOptions, FormsAndMistakes) {
    // The two flags after a name say whether the option takes a value and whether it may be
    // repeated. With the name alone, as for --out, it takes one value and a second use is an
    // error.
    const std::vector<OptionSpec> specs = {{"--out"}, {"--run", true, true}, {"--flag", false, false}};
    ParsedOptions parsed;
    std::string error;
    // --run=x=y is cut at its first equals sign only, so the value is x=y. The joined and the
    // separate-word form of one option add up in the order given.
    ASSERT_TRUE(parseOptions({"--out", "a b", "--run=x=y", "--run", "z=w", "--flag"}, specs, parsed, error)) << error;
    EXPECT_EQ(parsed.get("--out"), "a b");
    EXPECT_EQ(parsed.all("--run"), (std::vector<std::string>{"x=y", "z=w"}));
    EXPECT_TRUE(parsed.has("--flag"));
    EXPECT_FALSE(parsed.help);
    // parsed still holds --out from the call above, yet this is not reported as given twice: a
    // parse has to start afresh on the same object.
    ASSERT_TRUE(parseOptions({"--out", "--help"}, specs, parsed, error));  // a value may look like an option
    EXPECT_EQ(parsed.get("--out"), "--help");
    ASSERT_TRUE(parseOptions({"--out", "x", "-h"}, specs, parsed, error));
    EXPECT_TRUE(parsed.help);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus", "1"}, "unknown option --bogus"},
        {{"--out"}, "--out needs a value"},
        {{"--out", "a", "--out", "b"}, "--out is given twice"},
        {{"--flag=1"}, "--flag takes no value"},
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
    // Past the first two rows, a row breaks one rule and is otherwise complete, so the status can
    // be put down to that rule: --version 1000000001 is too large, --run dx has no equals sign,
    // and 64 capital A digits are refused as a key.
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
    for (const char* command : {"keygen", "release", "verify", "prune"}) {
        Outcome r = run({command, "--help"});
        EXPECT_EQ(r.status, exitOk) << command;
        // rfind with position 0 can only match at the start, so this is a starts-with test. The
        // commands get no required options here, so help has to win over the complaint about
        // missing ones.
        EXPECT_EQ(r.out.rfind(std::string("usage: orv-publish ") + command, 0), 0u) << r.out;
    }
    Outcome r = run({"--help"});
    EXPECT_EQ(r.status, exitOk);
    EXPECT_NE(r.out.find("orv-publish prune"), std::string::npos);
}

TEST(CommandLine, KeygenReleaseVerifyPrune) {
    TempDir dir;
    const std::string key = dir.file("release.pem");
    Outcome keygen = run({"keygen", "--out", key});
    ASSERT_EQ(keygen.status, exitOk) << keygen.err;
    // 64 hex digits and one more character at the end, which substr drops to give the value for
    // --key-hex.
    ASSERT_EQ(keygen.out.size(), 65u);
    const std::string hex = keygen.out.substr(0, 64);
    // The path now exists, so a second keygen is refused; the verify below succeeds with the first
    // hex, which shows that the key file was left as it was.
    EXPECT_EQ(run({"keygen", "--out", key}).status, exitFailed);

    fs::create_directories(dir.file("game/bin"));
    writeFile(dir.file("game/bin/client.exe"), std::string(100000, 'c'));
    writeFile(dir.file("game/readme.txt"), "hi");
    const std::string tree = dir.file("tree");
    Outcome release = run({"release", "--key", key, "--game", dir.file("game"), "--version", "2", "--out", tree, "--run",
                       "dx=bin/client.exe", "--level", "6", "--jobs", "2"});
    ASSERT_EQ(release.status, exitOk) << release.err;
    EXPECT_TRUE(release.err.empty()) << release.err;  // no progress without a terminal
    EXPECT_NE(release.out.find("published version 2"), std::string::npos) << release.out;
    EXPECT_NE(release.out.find("files: 2\n"), std::string::npos) << release.out;
    EXPECT_NE(release.out.find("new objects: "), std::string::npos) << release.out;

    Outcome refused = run({"release", "--key", key, "--game", dir.file("game"), "--version", "1", "--out", tree});
    EXPECT_EQ(refused.status, exitFailed);
    EXPECT_NE(refused.err.find("version 1 is lower than version 2"), std::string::npos) << refused.err;

    Outcome verify = run({"verify", "--tree", tree, "--key-hex", hex});
    EXPECT_EQ(verify.status, exitOk) << verify.err;
    EXPECT_EQ(verify.out.rfind("ok: version 2", 0), 0u) << verify.out;

    // Well-formed but not the signing key, so it gets past option checking and fails in the
    // verification itself.
    Outcome wrongKey = run({"verify", "--tree", tree, "--key-hex", std::string(64, '1')});
    EXPECT_EQ(wrongKey.status, exitFailed);
    EXPECT_NE(wrongKey.err.find("problem: "), std::string::npos);

    Outcome prune = run({"prune", "--tree", tree, "--keep", "1"});
    EXPECT_EQ(prune.status, exitOk) << prune.err;
    EXPECT_NE(prune.out.find("kept releases: 2"), std::string::npos) << prune.out;

    // Version 3 would be acceptable after 2, which leaves the text file given as the key as the
    // cause; the message has to name it.
    Outcome badKey = run({"release", "--key", dir.file("game/readme.txt"), "--game", dir.file("game"), "--version", "3",
                      "--out", tree});
    EXPECT_EQ(badKey.status, exitFailed);
    EXPECT_NE(badKey.err.find("readme.txt"), std::string::npos) << badKey.err;
}

}  // namespace
}  // namespace orv::publish
