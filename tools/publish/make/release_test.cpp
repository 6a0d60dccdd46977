/*
 * Publishes small made-up game folders into temporary trees and checks what ends up there. Each
 * test puts files into the folder, publishes through the fixture's helper or calls publishRelease
 * with changed options, then reads the tree back or looks for a phrase in the error. Refusals are
 * mostly paired with a look at "latest", which must be absent or unchanged afterwards. Other tests
 * cover reuse of objects, the order of writing, and equal results whatever the number of threads.
 */
#include "publish/make/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "publish/platform/text.h"
#include "publish/make/game_folder.h"
#include "publish/tree/history.h"
#include "publish/tree/tree_keys.h"
#include "publish/platform/platform.h"
#include "publish/test_fixture.h"
#include "base/file_io.h"
#include "update/format/objects.h"
#include "update/cdc/chunker.h"

namespace orv::publish::testing {
namespace {

using orv::testing::randomBytes;
using orv::testing::readFile;

using Release = PublishFixture;

// Follows the way a launcher would go: from the served manifest to each object, inflated and
// hashed again. The folder mixes names that sort differently under other orders, an empty file and
// nested folders.
TEST_F(Release, SmallFolderBecomesATreeALauncherAccepts) {
    put("a/x.bin", randomBytes(20000, 1));
    put("a b/x.txt", "spaces in a folder name");
    put("B.txt", "upper case sorts before lower case");
    put("empty", "");
    put("deep/er/still/one.dat", randomBytes(5000, 2));
    std::string error;
    ReleaseSummary summary;
    ASSERT_TRUE(publish(3, error, &summary)) << error;

    Manifest manifest = servedManifest();
    EXPECT_EQ(manifest.version, 3u);
    EXPECT_EQ(manifest.cdc, smallCdc);
    std::vector<std::string> paths;
    for (const ManifestFile& file : manifest.files) paths.push_back(file.path);
    // Byte order of the "/" paths: " " < "/" < upper case < lower case.
    EXPECT_EQ(paths, (std::vector<std::string>{"B.txt", "a b/x.txt", "a/x.bin", "deep/er/still/one.dat", "empty"}));

    for (const ManifestFile& file : manifest.files) {
        const std::string source = game + "/" + file.path;
        std::string digest;
        std::uint64_t size = 0;
        // Digest, size and chunk list are worked out again from the source file, so the manifest
        // is compared with the folder and not with the publisher's own summary.
        ASSERT_TRUE(hashFile(source, digest, size, {}));
        EXPECT_EQ(file.digest, digest) << file.path;
        EXPECT_EQ(file.size, size) << file.path;
        EXPECT_EQ(file.chunks, chunksOnDisk(source, manifest.cdc)) << file.path;
        for (const ChunkRef& chunk : file.chunks) {
            std::string body;
            std::string plain;
            // The read is capped by the limit that belongs to the chunk's plain size, so an object
            // larger than that limit fails the test.
            ASSERT_TRUE(readFileLimited(treeFile(chunkObjectPath(chunk)), body, compressedSizeLimit(chunk.size)));
            ASSERT_TRUE(inflateExact(body, chunk.size, plain));
            EXPECT_EQ(sha256Hex(plain), chunk.digest);
        }
    }
    EXPECT_EQ(summary.files, 5u);
    // The tree starts empty, so each distinct chunk needs a new object, and only repeated
    // references within the release can count as reused.
    EXPECT_EQ(summary.newObjects, summary.distinctChunks);
    EXPECT_EQ(summary.reusedChunks, summary.chunks - summary.distinctChunks);
    // Every plain byte is counted once as new or as reused: 20000, the two texts of 23 and 34, and
    // 5000. The empty file adds nothing.
    EXPECT_EQ(summary.newPlainBytes + summary.reusedPlainBytes, 20000u + 23 + 34 + 5000);

    std::string record = readFile(treeFile("releases/3.txt"));
    ReleaseRecord parsed;
    ASSERT_TRUE(parseReleaseRecord(record, parsed, error)) << error;
    // The history record must name the same manifest that "latest" leads to.
    EXPECT_EQ(parsed.manifestDigest, manifest.digest);
}

// The paths contain spaces on purpose: they must come back from the manifest unchanged, both in
// the run table and as the launcher.
TEST_F(Release, RunTableAndLauncherGoIntoTheManifest) {
    put("bin/game dx.exe", "dx");
    put("bin/game-gl.exe", "gl");
    put("ORV Kelvane.exe", "launcher");
    ReleaseOptions o = options(1);
    o.run = {{"dx", "bin/game dx.exe"}, {"gl", "bin/game-gl.exe"}};
    o.launcher = "ORV Kelvane.exe";
    std::string error;
    ReleaseSummary summary;
    ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    Manifest manifest = servedManifest();
    EXPECT_EQ(manifest.run, (std::map<std::string, std::string>{{"dx", "bin/game dx.exe"}, {"gl", "bin/game-gl.exe"}}));
    EXPECT_EQ(manifest.launcher, "ORV Kelvane.exe");
}

// One wrong path is enough to refuse the release, even beside a good one, as the third case shows.
// The phrase looked for is the one carryRunTables uses for paths given in the call, both for --run
// and for --launcher.
TEST_F(Release, ProgramsMustBeFilesOfTheRelease) {
    put("game.exe", "x");
    struct Case {
        std::vector<std::pair<std::string, std::string>> run;
        std::string launcher;
        std::string named;
    };
    const std::vector<Case> cases = {
        {{{"dx", "missing.exe"}}, "", "missing.exe"},
        {{}, "Game.exe", "Game.exe"},  // exact names: case counts
        {{{"gl", "game.exe"}, {"dx", "bin"}}, "", "bin"},
    };
    for (const Case& c : cases) {
        ReleaseOptions o = options(1);
        o.run = c.run;
        o.launcher = c.launcher;
        ReleaseSummary summary;
        std::string error;
        EXPECT_FALSE(publishRelease(o, key, summary, error));
        EXPECT_NE(error.find("\"" + c.named + "\" is not a file of the release"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(treeFile("latest")));
    }
}

// Each case spoils one field of otherwise good options, so the message can only come from that
// field. The tree folder itself must not exist afterwards, which shows that the refusal came
// before anything was created.
TEST_F(Release, BadOptionsAreRefusedBeforeAnyWork) {
    put("a", "a");
    struct Case {
        const char* what;
        void (*change)(ReleaseOptions&);
        const char* message;
    };
    const Case cases[] = {
        {"version", [](ReleaseOptions& o) { o.version = 1000000001; }, "version must be"},
        {"bits", [](ReleaseOptions& o) { o.cdc.maskBits = 7; }, "bad chunking"},
        {"max", [](ReleaseOptions& o) { o.cdc.maxSize = o.cdc.minSize; }, "bad chunking"},
        {"level", [](ReleaseOptions& o) { o.level = 10; }, "level"},
        {"run name",
         [](ReleaseOptions& o) {
             o.run = {{"d x", "a"}};
         },
         "bad --run name"},
        {"run name LF",
         [](ReleaseOptions& o) {
             o.run = {{"dx\nversion", "a"}};
         },
         "bad --run name"},
        {"run twice",
         [](ReleaseOptions& o) {
             // The run option is a list of pairs, so it can hold a name twice; the manifest's map
             // could not, and one path would silently win.
             o.run = {{"dx", "a"}, {"dx", "a"}};
         },
         "given twice"},
    };
    for (const Case& c : cases) {
        ReleaseOptions o = options(1);
        // The changes are lambdas without captures, which is what lets the table hold them as
        // plain function pointers.
        c.change(o);
        ReleaseSummary summary;
        std::string error;
        EXPECT_FALSE(publishRelease(o, key, summary, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(fs::exists(tree)) << c.what;
    }
}

// The folder is rebuilt for every name, with one good file beside the refused one, so neither an
// empty folder nor an earlier name can be the reason for the refusal.
TEST_F(Release, PathsTheLauncherRefusesAreNamed) {
    std::vector<std::string> refused = {"launcher-data/state.txt", "Launcher-Data/x"};
#ifndef _WIN32
    // Names Windows cannot even create.
    refused.insert(refused.end(), {"colon:name", "ends with dot.", "ends with space ", "back\\slash", "caf\xc3\xa9.txt",
                                   "star*", "dir./file", std::string(241, 'n')});
#endif
    for (const std::string& name : refused) {
        fs::remove_all(game);
        put("good.txt", "fine");
        put(name, "refused");
        std::string error;
        EXPECT_FALSE(publish(1, error)) << name;
        // The expected name goes through quotedPath, as some of these names hold bytes that may
        // not be printed as they stand.
        EXPECT_NE(error.find(quotedPath(name) + ": the launcher refuses this path"), std::string::npos)
            << name << ": " << error;
        EXPECT_FALSE(fs::exists(treeFile("latest"))) << name;
    }
}

// A suffix is refused only when the file it would belong to is in the release as well. The third
// case shows that both the suffix and the base name are matched without regard to case.
TEST_F(Release, NamesTheUpdaterUsesItselfAreRefused) {
    struct Case {
        std::vector<std::string> names;
        std::string problem;
    };
    const Case cases[] = {
        {{"launcher-data"}, "\"launcher-data\": the launcher keeps its private folder under this name"},
        {{"data/x.bin", "data/x.bin.orvnew"},
         "\"data/x.bin.orvnew\": the updater uses this name while it replaces \"data/x.bin\""},
        {{"Game.exe", "game.exe.ORVOLD"},
         "\"game.exe.ORVOLD\": the updater uses this name while it replaces \"Game.exe\""},
    };
    for (const auto& c : cases) {
        fs::remove_all(game);
        for (const auto& name : c.names) put(name, "content of " + name);
        std::string error;
        EXPECT_FALSE(publish(1, error)) << c.problem;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(treeFile("latest")));
    }
    // A staging-like name without its base file is an ordinary file.
    fs::remove_all(game);
    put("notes.orvnew", "fine");
    std::string error;
    EXPECT_TRUE(publish(1, error)) << error;
}

// Guards against stopping at the first bad path, which would cost the publisher one run for each
// of them.
TEST_F(Release, EveryRefusedPathIsListedAtOnce) {
    put("launcher-data/a", "1");
    put("launcher-data/b", "2");
    std::string error;
    EXPECT_FALSE(publish(1, error));
    EXPECT_NE(error.find("\"launcher-data/a\""), std::string::npos) << error;
    EXPECT_NE(error.find("\"launcher-data/b\""), std::string::npos) << error;
}

#ifndef _WIN32
// Needs a file system that tells the two spellings apart, hence not built on Windows, where they
// would normally be one file. A release holding both could not be laid out on such a disk.
TEST_F(Release, NamesEqualIgnoringCaseAreRefused) {
    put("Data/Map.bin", "one");
    put("data/map.bin", "two");
    std::string error;
    EXPECT_FALSE(publish(1, error));
    EXPECT_NE(error.find("\"data/map.bin\": same name as \"Data/Map.bin\""), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(treeFile("latest")));
}

// Links that stay inside are followed and published as ordinary files under the link's own path.
// Links that leave the folder or lead back into it from below are refused, with both problems in
// one message.
TEST_F(Release, SymbolicLinksStayInsideTheFolder) {
    put("real/file.txt", "inside");
    fs::create_symlink("real/file.txt", fs::path(game) / "link.txt");
    fs::create_directory_symlink("real", fs::path(game) / "linked");
    std::string error;
    ASSERT_TRUE(publish(1, error)) << error;
    std::vector<std::string> paths;
    for (const ManifestFile& file : servedManifest().files) paths.push_back(file.path);
    // The same content appears three times: through the file link, through the folder link and as
    // the real file.
    EXPECT_EQ(paths, (std::vector<std::string>{"link.txt", "linked/file.txt", "real/file.txt"}));

    orv::testing::writeFile(dir.file("outside.txt"), "secret");
    fs::create_symlink(dir.file("outside.txt"), fs::path(game) / "escape.txt");
    // Seen from "real", ".." is the game folder itself, so a walk that followed this link would
    // never end.
    fs::create_directory_symlink("..", fs::path(game) / "real" / "up");
    EXPECT_FALSE(publish(2, error));
    EXPECT_NE(error.find("\"escape.txt\": symbolic link out of the game folder"), std::string::npos) << error;
    EXPECT_NE(error.find("\"real/up\": symbolic link loop"), std::string::npos) << error;
    // The refused second release must leave the first one served.
    EXPECT_EQ(servedManifest().version, 1u);
}
#endif

// No key file is ever put into the folder: the path alone is enough for the refusal. The second
// half starts again from fresh options, so the key path cannot cause that refusal too.
TEST_F(Release, SecretsAndTheTreeStayOutOfTheGameFolder) {
    put("a", "a");
    ReleaseOptions o = options(1);
    o.keyPath = game + "/release.pem";
    ReleaseSummary summary;
    std::string error;
    EXPECT_FALSE(publishRelease(o, key, summary, error));
    EXPECT_NE(error.find("would be published"), std::string::npos) << error;

    o = options(1);
    o.tree = game + "/tree";
    EXPECT_FALSE(publishRelease(o, key, summary, error));
    EXPECT_NE(error.find("lies inside the game folder"), std::string::npos) << error;
    // The refusal has to come before the tree's folder is made, or the attempt itself would leave
    // files in the game folder.
    EXPECT_FALSE(fs::exists(game + "/tree"));
}

// Walks through the cases around a published version 5: lower is refused, the same with equal
// content is accepted, the same with other content is refused, and the next one up is accepted.
TEST_F(Release, VersionsOnlyGoUp) {
    put("a.bin", randomBytes(3000, 3));
    std::string error;
    ASSERT_TRUE(publish(5, error)) << error;
    const std::string pointer = readFile(treeFile("latest"));

    EXPECT_FALSE(publish(4, error));
    EXPECT_NE(error.find("version 4 is lower than version 5"), std::string::npos) << error;

    // The same files again under the same version: allowed, nothing new.
    ReleaseSummary summary;
    ASSERT_TRUE(publish(5, error, &summary)) << error;
    EXPECT_TRUE(summary.republished);
    EXPECT_EQ(summary.newObjects, 0u);
    // The pointer is compared byte for byte, so republishing the same content must not change what
    // clients fetch.
    EXPECT_EQ(readFile(treeFile("latest")), pointer);

    // Same name and size, other bytes: one version number must never stand for two different
    // contents.
    put("a.bin", randomBytes(3000, 4));
    EXPECT_FALSE(publish(5, error));
    EXPECT_NE(error.find("version 5 is already published"), std::string::npos) << error;
    EXPECT_EQ(readFile(treeFile("latest")), pointer);

    ASSERT_TRUE(publish(6, error)) << error;
    EXPECT_EQ(servedManifest().version, 6u);
}

// The highest version comes from the records under "releases" as well as from "latest", so losing
// the pointer does not open the way for a lower version.
TEST_F(Release, TheHistoryAlsoHoldsTheVersionUp) {
    put("a", "a");
    std::string error;
    ASSERT_TRUE(publish(7, error)) << error;
    // A tree whose latest went missing still remembers what it published.
    fs::remove(treeFile("latest"));
    EXPECT_FALSE(publish(6, error));
    EXPECT_NE(error.find("lower than version 7"), std::string::npos) << error;

    // A record that cannot be parsed stops the publish, even for a higher version, instead of
    // being skipped as if that release had never been.
    orv::testing::writeFile(treeFile("releases/8.txt"), "garbage");
    EXPECT_FALSE(publish(9, error));
    EXPECT_NE(error.find("releases/8.txt\" is damaged"), std::string::npos) << error;
}

TEST_F(Release, ASecondPublishReusesTheObjects) {
    packs = false;  // the tree as it was before packs; their reuse is PackReleases' to show
    put("big.bin", randomBytes(200000, 5));
    put("small.txt", "version one");
    std::string error;
    ReleaseSummary first;
    ASSERT_TRUE(publish(1, error, &first)) << error;
    // Makes sure the big file really splits into many chunks; with only a few, the reuse counts
    // below would show little.
    ASSERT_GT(first.newObjects, 10u);
    std::vector<std::string> before = treeListing();

    put("small.txt", "version two");
    ReleaseSummary second;
    ASSERT_TRUE(publish(2, error, &second)) << error;
    // The small text is a single chunk, so changing it costs one object of 11 bytes, the length of
    // "version two". All other references are served by what the first release stored.
    EXPECT_EQ(second.newObjects, 1u);
    EXPECT_EQ(second.newPlainBytes, 11u);
    EXPECT_EQ(second.reusedChunks, first.chunks - 1);
    EXPECT_EQ(second.reusedPlainBytes, 200000u);
    std::uint64_t bigObjects = 0;
    // Adds up the sizes of the stored objects of the big file, to compare the summary's compressed
    // count with what lies on disk.
    for (const ChunkRef& chunk : chunksOnDisk(game + "/big.bin", smallCdc)) {
        bigObjects += fs::file_size(treeFile(chunkObjectPath(chunk)));
    }
    EXPECT_EQ(second.reusedCompressedBytes, bigObjects);
    // Everything of the first release is still there, untouched; only the new object,
    // manifest, its sizes, pointer and record were added.
    std::vector<std::string> after = treeListing();
    std::vector<std::string> added;
    // Both set_difference here and includes below need sorted ranges, so they rely on treeListing
    // returning its names in order.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(added.size(), 4u);  // one object, one manifest, its sizes, one record ("latest" was already there)
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
}

TEST_F(Release, DuplicateChunksAreStoredOnce) {
    const std::string same = randomBytes(30000, 6);
    put("one.bin", same);
    put("two.bin", same);
    std::string error;
    ReleaseSummary summary;
    ASSERT_TRUE(publish(1, error, &summary)) << error;
    // Random content does not repeat within itself, so each chunk is referenced exactly twice,
    // once per file. The second file's 30000 bytes therefore all count as reused.
    EXPECT_EQ(summary.distinctChunks * 2, summary.chunks);
    EXPECT_EQ(summary.newObjects, summary.distinctChunks);
    EXPECT_EQ(summary.reusedPlainBytes, same.size());
}

// The hook records each file as it appears under its final name, and the end of that list is
// checked backwards: record, pointer, sizes, manifest, keys. A pointer written any earlier could
// lead a client to files that are not there yet.
TEST_F(Release, LatestIsWrittenLastAndTheRecordAfterIt) {
    put("a.bin", randomBytes(40000, 7));
    put("b.bin", randomBytes(40000, 8));
    std::vector<std::string> order;
    ReleaseHooks hooks;
    hooks.written = [&](const std::string& relative) { order.push_back(relative); };
    ReleaseSummary summary;
    std::string error;
    ASSERT_TRUE(publishRelease(options(1), key, summary, error, hooks)) << error;
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[order.size() - 2], "latest");
    EXPECT_EQ(order.back(), "releases/1.txt");
    EXPECT_EQ(order[order.size() - 3], "sizes/" + summary.manifestDigest);
    EXPECT_EQ(order[order.size() - 4], "manifests/" + summary.manifestDigest);
    EXPECT_EQ(order[order.size() - 5], treeKeysPath);  // before anything it signs
    // The objects, then the packs made from them with their index, then the manifest.
    const std::size_t packFiles = summary.packs.newPacks + 1;
    ASSERT_GT(summary.packs.newPacks, 0u);
    ASSERT_EQ(order.size() - 5, summary.newObjects + packFiles);
    // With 40 new objects and one pack the list has 47 entries: 0 to 39 are objects, 40 and 41 the
    // pack and its index, 42 to 46 the five checked above. Adding 5 to i, rather than subtracting
    // it from the size, keeps the unsigned arithmetic from wrapping.
    for (std::size_t i = 0; i + 5 < order.size(); ++i) {
        const char* folder = i < summary.newObjects ? "objects/" : "packs/";
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(order[i].rfind(folder, 0), 0u) << order[i];
    }
}

// Fails the second release halfway, while objects are being stored, and expects the pointer as
// before, no record of version 2 and no temporary files left behind.
TEST_F(Release, AFailedPublishLeavesThePreviousReleaseServed) {
    put("a.bin", randomBytes(20000, 9));
    std::string error;
    ASSERT_TRUE(publish(1, error)) << error;
    const std::string pointer = readFile(treeFile("latest"));

    // A folder where one new object must go makes its rename fail.
    const std::string fresh = randomBytes(20000, 10);
    put("b.bin", fresh);
    const std::vector<ChunkRef> chunks = chunksOnDisk(game + "/b.bin", smallCdc);
    ASSERT_GE(chunks.size(), 2u);
    // Creates the object's final path as a folder with something in it, which a file cannot be
    // renamed over. The error must name that path.
    fs::create_directories(treeFile(chunkObjectPath(chunks[1])) + "/blocker");

    EXPECT_FALSE(publish(2, error));
    EXPECT_NE(error.find(chunkObjectPath(chunks[1])), std::string::npos) << error;
    EXPECT_EQ(readFile(treeFile("latest")), pointer);
    EXPECT_FALSE(fs::exists(treeFile("releases/2.txt")));
    for (const std::string& name : treeListing()) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

// Publishes the same folder with 1 and with 32 jobs. At one reading thread per 8 jobs, and 4 at
// most, 32 is the smallest count that reaches all four readers.
TEST_F(Release, TheResultDoesNotDependOnTheNumberOfJobs) {
    // Files of many chunks each, so that several readers interleave their chunks in the
    // queue; content shared between files read at once; an empty file; nested folders.
    for (int i = 0; i < 10; ++i) {
        // Sizes climb from 60000 to 213000 bytes in steps of 17000, so files finish at different
        // times and the readers do not run in step.
        put("data/f" + std::to_string(i), randomBytes(60000 + 17000 * static_cast<std::size_t>(i), 20 + i));
    }
    put("dup/one", randomBytes(120000, 20));
    put("dup/two", randomBytes(60000, 21) + randomBytes(50000, 22));
    put("empty", "");
    put("z", "last");
    std::map<std::string, std::string> trees[2];
    for (unsigned jobs : {1u, 32u}) {  // one reading thread, then four
        ReleaseOptions o = options(1);
        o.jobs = jobs;
        // Each run gets its own empty tree; in a shared one the second run would find the objects
        // of the first and prove nothing.
        o.tree = dir.file("tree" + std::to_string(jobs));
        ReleaseSummary summary;
        std::string error;
        ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
        std::map<std::string, std::string>& files = trees[jobs == 1 ? 0 : 1];
        for (const auto& entry : fs::recursive_directory_iterator(o.tree)) {
            const std::string relative = fs::relative(entry.path(), o.tree).generic_string();
            // The lock file is left out, as it is not part of what is published.
            if (entry.is_regular_file() && relative != lockName) files[relative] = readFile(entry.path().string());
        }
    }
    // Pointer, manifest, record and every object, byte for byte.
    EXPECT_EQ(trees[0].size(), trees[1].size());
    for (const auto& [relative, content] : trees[0]) {
        auto other = trees[1].find(relative);
        ASSERT_NE(other, trees[1].end()) << relative;
        EXPECT_EQ(other->second, content) << relative;
    }
}

// The hook promises calls that never overlap, although several threads read. The test counts the
// callers inside the hook and checks that the figures never go backwards.
TEST_F(Release, ProgressIsReportedOneCallAtATimeAndAddsUp) {
    std::uint64_t total = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string content = randomBytes(40000 + 9000 * static_cast<std::size_t>(i), 40 + i);
        put("p" + std::to_string(i), content);
        total += content.size();
    }
    std::atomic<int> inside{0};
    bool overlapped = false;
    ReleaseProgress last;
    ReleaseHooks hooks;
    hooks.progress = [&](const ReleaseProgress& p) {
        // fetch_add returns the count before adding, so anything but 0 means that another thread
        // is still inside.
        if (inside.fetch_add(1) != 0) overlapped = true;
        EXPECT_GE(p.doneBytes, last.doneBytes);
        EXPECT_GE(p.filesDone, last.filesDone);
        // A plain variable is enough here because the calls come one at a time, which is the very
        // promise under test.
        last = p;
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // a window for a second caller
        inside.fetch_sub(1);
    };
    ReleaseOptions o = options(1);
    o.jobs = 32;  // several reading threads
    ReleaseSummary summary;
    std::string error;
    ASSERT_TRUE(publishRelease(o, key, summary, error, hooks)) << error;
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(last.files, 12u);
    EXPECT_EQ(last.filesDone, 12u);
    EXPECT_EQ(last.totalBytes, total);
    // The last call must already carry the full totals: 12 files and, by their sizes, 1074000
    // bytes.
    EXPECT_EQ(last.doneBytes, total);
    EXPECT_LE(last.newObjects, summary.newObjects);  // the workers may still be compressing
}

// The tree folder is made first so that the lock file has a place to be. Both holders live in one
// process here, so the lock has to conflict within a process and not only between two.
TEST_F(Release, OnePublisherAtATime) {
    put("a", "a");
    fs::create_directories(tree);
    FileLock other;
    std::string error;
    ASSERT_TRUE(other.acquire(treeFile(lockName), error)) << error;
    EXPECT_FALSE(publish(1, error));
    EXPECT_NE(error.find("another orv-publish is working on this tree"), std::string::npos) << error;
}

// Only files make a release, so nested empty folders count as nothing to publish.
TEST_F(Release, AnEmptyFolderIsNoRelease) {
    fs::create_directories(fs::path(game) / "only" / "folders");
    std::string error;
    EXPECT_FALSE(publish(1, error));
    EXPECT_NE(error.find("holds no files"), std::string::npos) << error;
}

}  // namespace
}  // namespace orv::publish::testing
