/*
 * Checks the staging folder's layout on a real temporary folder: where objects are written, how
 * flat chunks are moved in, what counts as debris and what clearing leaves. The tests put files
 * and folders in place directly or through writeStagedObject, run one layout function, then
 * compare the disk and listStagedNames with what should remain. The fixture makes the private
 * folder and its tmp folder first, because the layout functions expect them to be there.
 */
#include "update/local/staging_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/fs.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

using testing::readFile;
using testing::TempGameDir;
using testing::writeFile;

// A and B share the subfolder 3f while C goes to 07, so the tests cover both neighbours in one
// subfolder and separate ones.
const std::string digestA = "3f" + std::string(62, 'a');
const std::string digestB = "3f" + std::string(62, 'b');
const std::string digestC = "07" + std::string(62, 'c');

struct StagingLayout : ::testing::Test {
    TempGameDir game;
    void SetUp() override {
        ASSERT_TRUE(makeDir(privateFolder));
        ASSERT_TRUE(makeDir(dataPath("tmp")));
    }
    static std::vector<std::string> files(const std::string& folder) {
        std::vector<std::string> names;
        listFiles(folder, names);
        // Sorted so that comparisons do not depend on the order in which the file system lists
        // names.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StagingLayout, ObjectsGoIntoTheSubfolderOfTheirFirstTwoCharacters) {
    EXPECT_EQ(stagedObjectPath(digestA), "launcher-data/tmp/3f/" + digestA);
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestA), "first"));
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestB), "second"));
    // Written again (a damaged copy fetched anew): the new bytes replace the old.
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestA), "again"));
    EXPECT_EQ(readFile(stagedObjectPath(digestA)), "again");
    EXPECT_EQ(files(dataPath("tmp/3f")), (std::vector<std::string>{digestA, digestB}));
    // Only files are listed, so the subfolder 3f does not show up here; a flat copy would.
    EXPECT_TRUE(files(dataPath("tmp")).empty());
}

TEST_F(StagingLayout, AFailedWriteLeavesNothingAndTellsWhy) {
    // A file where the subfolder must go: neither the folder nor the object can be made.
    writeFile(dataPath("tmp/3f"), "in the way");
    std::string detail;
    EXPECT_FALSE(writeStagedObject(stagedObjectPath(digestA), "bytes", &detail));
    EXPECT_FALSE(detail.empty());
    EXPECT_FALSE(fileExists(stagedObjectPath(digestA)));
    EXPECT_EQ(readFile(dataPath("tmp/3f")), "in the way");
}

// What an older launcher staged flat moves into the subfolders; anything not named by a
// whole digest stays where it is.
TEST_F(StagingLayout, FlatChunksOfAnOlderLauncherAreAdopted) {
    writeFile(dataPath("tmp/" + digestA), "a");
    writeFile(dataPath("tmp/" + digestC), "c");
    // The same digest now stands both flat and in its subfolder, with different bytes. Adoption
    // moves the flat file over the other, so "c" is expected afterwards.
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestC), "c, staged again since"));
    const std::vector<std::string> foreign = {
        "3F" + std::string(62, 'D'),       // upper case: no digest of ours
        digestB.substr(0, 63),             // one character short
        digestB + ".part",                 // a twin cut short
        std::string(64, 'f') + ".orvnew",  // a file built in the private folder
    };
    for (const auto& name : foreign) writeFile(dataPath("tmp/" + name), "x");

    std::unordered_set<std::string> listed;
    listStagedNames(listed);
    // Three files give two names: the set merges both copies of digestC, and the foreign flat
    // names are left out.
    EXPECT_EQ(listed, (std::unordered_set<std::string>{digestA, digestC}));

    adoptFlatStaging();
    EXPECT_EQ(readFile(stagedObjectPath(digestA)), "a");
    EXPECT_EQ(readFile(stagedObjectPath(digestC)), "c");
    std::vector<std::string> left = foreign;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files(dataPath("tmp")), left);
    listed.clear();
    listStagedNames(listed);
    EXPECT_EQ(listed, (std::unordered_set<std::string>{digestA, digestC}));
}

TEST_F(StagingLayout, DebrisGoesAndTheLayoutStays) {
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestA), "a"));
    struct Debris {
        const char* what;
        std::string folder;
    };
    const Debris debris[] = {
        {"a folder that is no subfolder", dataPath("tmp/other")},
        {"a subfolder's name in upper case", dataPath("tmp/AB")},
        {"a folder under a chunk's name, flat", dataPath("tmp/" + digestB)},
        {"a folder under a chunk's name in its subfolder", stagedObjectPath(digestB)},
    };
    for (const Debris& d : debris) {
        // The parent may exist already, as 3f does here, and makeDir must still succeed.
        ASSERT_TRUE(makeDir(d.folder.substr(0, d.folder.rfind('/'))));
        ASSERT_TRUE(makeDir(d.folder));
        // The file two levels down shows that removal goes through the whole tree, since a folder
        // that still holds something could not be removed.
        ASSERT_TRUE(makeDir(d.folder + "/inner"));
        writeFile(d.folder + "/inner/file", "x");
    }
    writeFile(dataPath("tmp/07"), "a file under a subfolder's name");
    removeStagingDebris();
    for (const Debris& d : debris) EXPECT_FALSE(folderExists(d.folder)) << d.what;
    EXPECT_FALSE(fileExists(dataPath("tmp/07")));
    EXPECT_EQ(readFile(stagedObjectPath(digestA)), "a");
    // Both names were blocked before: a folder stood at digestB's own path, and a file stood where
    // digestC needs the subfolder 07.
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestB), "b"));
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestC), "c"));
}

TEST_F(StagingLayout, ClearingTakesTheSubfoldersAndLeavesFlatFiles) {
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestA), "a"));
    ASSERT_TRUE(writeStagedObject(stagedObjectPath(digestC), "c"));
    // An empty subfolder has to go as well, not only those that hold objects.
    ASSERT_TRUE(makeDir(dataPath("tmp/ff")));
    writeFile(dataPath("tmp/flat.orvnew"), "built");
    clearStagedObjects();
    std::vector<std::string> folders;
    listSubfolders(dataPath("tmp"), folders);
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(files(dataPath("tmp")), (std::vector<std::string>{"flat.orvnew"}));
    std::unordered_set<std::string> listed;
    listStagedNames(listed);
    // The flat file is still on disk, but its name is no whole digest, so it is not listed.
    EXPECT_TRUE(listed.empty());
}

}  // namespace
}  // namespace orv
