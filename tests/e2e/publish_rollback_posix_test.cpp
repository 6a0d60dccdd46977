// A bad release undone forward: orv-publish rollback publishes version 1's content as
// version 3 on the tree nginx serves, and orv-update takes a game folder that applied
// version 2 back to version 1's files, downloading exactly what orv-publish diff said.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "served_tree.h"
#include "testing/nginx.h"
#include "testing/process_posix.h"
#include "testing/temp_dir.h"

#ifndef ORV_PUBLISH_EXE
#error "the build defines ORV_PUBLISH_EXE as the path of orv-publish"
#endif
#ifndef ORV_UPDATE_EXE
#error "the build defines ORV_UPDATE_EXE as the path of orv-update"
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::gameFiles;
using testing::NginxServer;
using testing::ProgramRun;
using testing::randomBytes;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

ProgramRun publish(const std::vector<std::string>& args) { return testing::runProgram(ORV_PUBLISH_EXE, args); }

// Paths are relative to the folder with forward slashes, so two snapshots compare directly and the
// part before the first slash is the top folder. Only names are collected: a file rewritten in
// place looks the same in both. A missing folder makes the iterator throw.
std::set<std::string> filesUnder(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return names;
}

// The number after `label` in a line of output, or -1.
long long numberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    // Only the first occurrence of the label counts. stoll skips leading spaces and stops at the
    // first character that is no digit, so "downloads 12 objects" gives 12; a label with no number
    // behind it throws.
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + label.size()));
}

// One key, one game source folder, one tree and one player folder per test. The state builds up
// from call to call: each release reads the game folder as it stands, and each update starts from
// what the last one left in the player folder.
class PublishRollback : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.file("keys"));
        ProgramRun keygen = publish({"keygen", "--out", key});
        ASSERT_EQ(keygen.status, 0) << keygen.err;
        // keygen prints the public key first, as 64 hex characters; what follows them is cut off.
        // The tools get this text as --key and --key-hex, while the private key stays in the file.
        publicHex = keygen.out.substr(0, 64);
    }

    void put(const std::string& relative, const std::string& content) {
        fs::create_directories((fs::path(game) / relative).parent_path());
        writeFile(game + "/" + relative, content);
    }

    ProgramRun release(std::uint32_t version, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"release",
                                         "--key",
                                         key,
                                         "--game",
                                         game,
                                         "--version",
                                         std::to_string(version),
                                         "--out",
                                         tree,
                                         "--run",
                                         "dx=bin/client.exe",
                                         "--jobs",
                                         "4",
                                         "--pack-level",
                                         "3"};
        // Appended last, so a test can add flags such as --allow-drop without repeating the common
        // ones.
        args.insert(args.end(), extra.begin(), extra.end());
        return publish(args);
    }

    ProgramRun update(const std::string& url) {
        return testing::runProgram(ORV_UPDATE_EXE, {"--url", url, "--key", publicHex, player});
    }

    // Must stay the first member: the paths below are initialised through dir.file, and members
    // are initialised in the order they are declared.
    TempDir dir;
    const std::string key = dir.file("keys/release.pem");
    const std::string game = dir.file("game source");
    const std::string tree = dir.file("tree");
    const std::string player = dir.file("player/ORV Kelvane");
    std::string publicHex;
};

TEST_F(PublishRollback, ARolledBackReleaseTakesAGameFolderBackToItsContent) {
    const std::string world = randomBytes(3 * 1048576 + 77, 1);
    put("bin/client.exe", randomBytes(400000, 2));
    put("data/world.pak", world);
    put("data/only in one.dat", randomBytes(200000, 3));
    put("init.lua", "print('version one')\n");
    ASSERT_EQ(release(1).status, 0);
    // Taken now because version 2 is made by editing this same folder in place; afterwards version
    // 1's files exist only in this map and in the tree.
    const std::map<std::string, std::string> versionOne = gameFiles(game);

    // Version 2 is the bad one: the world changed in its middle, a file gone, one new.
    std::string changed = world;
    // The same number of bytes goes out and in, so the file keeps its length of 3145805 bytes and
    // only the 5000 bytes from offset 1572902 differ. Such a small edit in a large file is what
    // makes deltas worthwhile later.
    changed.replace(world.size() / 2, 5000, randomBytes(5000, 4));
    put("data/world.pak", changed);
    fs::remove(game + "/data/only in one.dat");
    put("data/new in two.dat", randomBytes(300000, 5));
    put("init.lua", "print('version two')\n");
    // The folder has lost data/only in one.dat since version 1, and this flag allows the drop.
    ASSERT_EQ(release(2, {"--allow-drop"}).status, 0);
    const std::map<std::string, std::string> versionTwo = gameFiles(game);

    NginxServer nginx(tree);
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    fs::create_directories(player);
    ProgramRun toTwo = update(nginx.baseUrl());
    ASSERT_EQ(toTwo.status, 0) << toTwo.err;
    // The player has to be exactly on version 2 here: the diff and the download counts below are
    // for the step from 2 to 3.
    ASSERT_EQ(gameFiles(player), versionTwo);

    // A rollback to an unknown release changes nothing.
    const std::string latestTwo = readFile(tree + "/latest");
    ProgramRun unknown = publish({"rollback", "--tree", tree, "--key", key, "--to", "7"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("release 7 is not in"), std::string::npos) << unknown.err;
    EXPECT_EQ(readFile(tree + "/latest"), latestTwo);

    // Taken after the refused rollback and just before the real one, so the difference below is
    // the work of that one command.
    const std::set<std::string> before = filesUnder(tree);
    ProgramRun rolled = publish({"rollback", "--tree", tree, "--key", key, "--to", "1", "--expires-in", "30"});
    ASSERT_EQ(rolled.status, 0) << rolled.err;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(rolled.out.rfind("published version 3 with the content of release 1", 0), 0u) << rolled.out;
    // No chunk object written: only the new manifest, its sizes document, our record and
    // the deltas back from 2 (the objects and their index) are new files.
    std::map<std::string, int> added;  // by top folder
    for (const std::string& name : filesUnder(tree)) {
        // "releases/3.txt" counts under "releases". A name without a slash would count under
        // itself, as substr then takes the whole name; latest is rewritten but existed before, so
        // it is not counted.
        if (!before.count(name)) ++added[name.substr(0, name.find('/'))];
    }
    EXPECT_EQ(added["manifests"], 1);
    EXPECT_EQ(added["releases"], 1);
    EXPECT_EQ(added["sizes"], 1);
    EXPECT_GE(added["deltas"], 2);
    // The lookups above create their keys even for a count of 0, so a size of 4 means that no
    // other top folder, such as objects/, gained a file.
    EXPECT_EQ(added.size(), 4u);
    EXPECT_EQ(filesUnder(tree).count("releases/3.txt"), 1u);
    // The line comes from --expires-in above.
    EXPECT_NE(readFile(tree + "/latest").find("\nexpires "), std::string::npos);

    // Compared from 2 to 3, so the file that version 2 brought in is listed as removed and the one
    // it dropped as added.
    ProgramRun diff = publish({"diff", "--tree", tree, "2", "3"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    // The player on 2 comes back with the deltas the rollback made from 2.
    const long long objects = numberAfter(diff.out, " and downloads ");
    // The total in bytes when deltas are used, covering the deltas and the objects still fetched
    // whole; the byte count from nginx is held against it below.
    const long long withDeltas = numberAfter(diff.out, "with the deltas of 3 against 2: ");
    const long long replaced = numberAfter(diff.out, " in place of ");
    ASSERT_GT(withDeltas, 0) << diff.out;
    ASSERT_GT(replaced, 0) << diff.out;
    // Deltas must save more than half of the bytes. If the label were missing, numberAfter would
    // give -1 and the check would fail, since withDeltas is above 0.
    EXPECT_LT(withDeltas * 2, numberAfter(diff.out, " objects, ")) << diff.out;
    EXPECT_NE(diff.out.find("removed: 1 file\n  data/new in two.dat"), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("added: 1 file\n  data/only in one.dat"), std::string::npos) << diff.out;
    ASSERT_GT(objects, 1) << diff.out;

    // Entries before this mark belong to the update to version 2 and must not enter the counts.
    const std::size_t mark = nginx.accessLog().size();
    ProgramRun back = update(nginx.baseUrl());
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out.rfind("updated to version 3", 0), 0u) << back.out;
    EXPECT_EQ(gameFiles(player), versionOne);

    // What diff predicted is what nginx served: the objects no delta replaces, and the
    // deltas (each under deltas/ and a two-letter folder; the index lies beside those).
    long long servedObjects = 0;
    long long servedBytes = 0;
    const auto log = nginx.accessLog(mark + 2 + static_cast<std::size_t>(objects));
    for (std::size_t i = mark; i < log.size(); ++i) {
        const std::string& uri = log[i].uri;
        const bool object = uri.rfind("/objects/", 0) == 0;
        // "/deltas/" is 8 characters long, so the search starts behind it: "/deltas/ab/name" has a
        // further slash and is a delta, "/deltas/name" has none and is the index.
        const bool delta = uri.rfind("/deltas/", 0) == 0 && uri.find('/', 8) != std::string::npos;
        if (!object && !delta) continue;
        EXPECT_EQ(log[i].status, 200) << uri;
        // A bool adds 1 or 0: a delta raises only the byte total, an object both.
        servedObjects += object;
        servedBytes += static_cast<long long>(log[i].bodyBytes);
    }
    // With 6 objects predicted and 4 of them replaced by deltas, nginx must have logged 2 object
    // requests. An object fetched twice would break this count and the byte total.
    EXPECT_EQ(servedObjects, objects - replaced) << diff.out;
    EXPECT_EQ(servedBytes, withDeltas) << diff.out;

    ProgramRun verified = publish({"verify", "--url", nginx.baseUrl(), "--key-hex", publicHex});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    ProgramRun again = update(nginx.baseUrl());
    EXPECT_EQ(again.status, 0) << again.err;
    // The whole output is compared, so the second run must recognise version 3 as installed and
    // report nothing else.
    EXPECT_EQ(again.out, "up to date: version 3\n");
}

}  // namespace
}  // namespace orv
