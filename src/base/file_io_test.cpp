/*
 * Checks the whole-file reads and the atomic write against real files, with no substitute Disk
 * installed. Each test sets up a TempGameDir before it uses relative paths. The read tests pin the
 * edges of the limit and the kinds of failure; the write tests look at what remains of target and
 * twin.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::readFile;
using testing::TempGameDir;
using testing::writeFile;

TEST(ReadFileLimited, MissingEmptyExactAndTooLong) {
    TempGameDir game;
    std::string content = "untouched";
    EXPECT_FALSE(readFileLimited("missing.txt", content, 100));
    // The open fails before the buffer is cleared, so the caller's old content survives.
    EXPECT_EQ(content, "untouched");

    writeFile("empty.txt", "");
    EXPECT_TRUE(readFileLimited("empty.txt", content, 100));
    EXPECT_EQ(content, "");

    const std::string big = testing::randomBytes(200000, 1);
    writeFile("big.bin", big);
    // A limit equal to the length passes: 200000 < 200000 is false, so the sized read is skipped
    // and the loop takes three blocks of 65536 and one of 3392.
    EXPECT_TRUE(readFileLimited("big.bin", content, big.size()));
    EXPECT_EQ(content, big);
    EXPECT_FALSE(readFileLimited("big.bin", content, big.size() - 1));
}

// A file that is there but cannot be read is not a missing one: the update run must not
// take it for a first install.
TEST(ReadFileChecked, TellsMissingFromUnreadable) {
    TempGameDir game;
    std::string content;
    EXPECT_EQ(readFileChecked("missing.txt", content, 100), ReadOutcome::Missing);
    EXPECT_EQ(readFileChecked("no-folder/missing.txt", content, 100), ReadOutcome::Missing);
    writeFile("five.txt", "12345");
    EXPECT_EQ(readFileChecked("five.txt", content, 5), ReadOutcome::Read);
    EXPECT_EQ(content, "12345");
    EXPECT_EQ(readFileChecked("five.txt", content, 4), ReadOutcome::TooLarge);
    std::filesystem::create_directory("folder.txt");
    // On Linux a folder opens for reading and the first read fails, so the answer comes from
    // ferror, not from the open.
    EXPECT_EQ(readFileChecked("folder.txt", content, 100), ReadOutcome::Failed);
}

TEST(WriteFileAtomic, ReplacesThroughTwinAndLeavesNoTwin) {
    TempGameDir game;
    ASSERT_TRUE(writeFileAtomic("a.txt", "first"));
    // The length 9 is given because the text holds a null byte, where a plain literal would end.
    ASSERT_TRUE(writeFileAtomic("a.txt", std::string("se\0cond\r\n", 9)));
    EXPECT_EQ(readFile("a.txt"), std::string("se\0cond\r\n", 9));
    EXPECT_FALSE(fileExists("a.txt.part"));
}

TEST(WriteFileAtomic, ReadOnlyTargetIsReplacedAndBecomesWritable) {
    TempGameDir game;
    writeFile("ro.txt", "old");
    std::filesystem::permissions("ro.txt", std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    ASSERT_TRUE(writeFileAtomic("ro.txt", "new"));
    EXPECT_EQ(readFile("ro.txt"), "new");
    auto perms = std::filesystem::status("ro.txt").permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}

TEST(WriteFileAtomic, MissingFolderFailsAndTargetUnchanged) {
    TempGameDir game;
    EXPECT_FALSE(writeFileAtomic("no-such-folder/a.txt", "x"));
    EXPECT_FALSE(fileExists("no-such-folder/a.txt.part"));
}

TEST(WriteFileAtomic, FailedMoveKeepsTheOldTargetAndRemovesTheTwin) {
    TempGameDir game;
    // A folder in the target's place makes the move fail after the twin was written.
    ASSERT_TRUE(makeDir("target"));
    writeFile("target/inside.txt", "keep");
    // The move fails before and after clearReadOnly, and only then is the twin deleted.
    EXPECT_FALSE(writeFileAtomic("target", "x"));
    EXPECT_FALSE(fileExists("target.part"));
    EXPECT_EQ(readFile("target/inside.txt"), "keep");
}

}  // namespace
}  // namespace orv
