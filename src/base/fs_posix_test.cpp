#include "base/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace orv {
namespace {

TEST(PosixFiles, LockedFileIsInUse) {
    testing::TempGameDir game;
    testing::writeFile("client.exe", "x");
    int fd = ::open("client.exe", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(isInUse("client.exe"));
    EXPECT_EQ(probePath("client.exe"), PathState::FileInUse);
    ::close(fd);
    EXPECT_FALSE(isInUse("client.exe"));
    EXPECT_EQ(probePath("client.exe"), PathState::File);
}

TEST(PosixFiles, ALinkToAFolderIsNoFolder) {
    testing::TempGameDir game;
    ASSERT_EQ(::mkdir("real", 0755), 0);
    ASSERT_EQ(::symlink("real", "link"), 0);
    EXPECT_EQ(probePath("link"), PathState::Other);
    EXPECT_FALSE(folderExists("link"));
}

TEST(PosixFiles, RunningExecutableIsInUse) {
    // The test binary itself is being executed: ETXTBSY on open for writing.
    char path[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", path, sizeof path - 1), 0);
    EXPECT_TRUE(isInUse(path));
}

mode_t modeOf(const char* path) {
    struct stat info {};
    ::stat(path, &info);
    return info.st_mode & 07777;
}

// A replacing move keeps the permission bits of the file it replaces: a game's executable
// stays executable, a private config stays private.
TEST(PosixFiles, ReplacedFileKeepsThePermissionBitsOfTheOldOne) {
    struct Row {
        mode_t old;
        mode_t expected;
    };
    const Row rows[] = {
        {0755, 0755},
        {0700, 0700},
        {0600, 0600},
        {0640, 0640},
        // Never left read-only, as on Windows; set-id bits are not carried over.
        {0555, 0755},
        {04755, 0755},
        {02750, 0750},
    };
    testing::TempGameDir game;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.old);
        testing::writeFile("run.sh", "old");
        ASSERT_EQ(::chmod("run.sh", row.old), 0);
        testing::writeFile("run.sh.orvnew", "new");
        std::string error;
        ASSERT_TRUE(moveReplace("run.sh.orvnew", "run.sh", error)) << error;
        EXPECT_EQ(testing::readFile("run.sh"), "new");
        EXPECT_EQ(modeOf("run.sh"), row.expected);
    }
}

TEST(PosixFiles, NewFileKeepsTheDefaultMode) {
    testing::TempGameDir game;
    const mode_t mask = ::umask(022);
    testing::writeFile("fresh.bin.orvnew", "new");
    const mode_t created = modeOf("fresh.bin.orvnew");
    std::string error;
    ASSERT_TRUE(moveReplace("fresh.bin.orvnew", "fresh.bin", error)) << error;
    EXPECT_EQ(modeOf("fresh.bin"), created);
    EXPECT_EQ(created, 0644u);
    ::umask(mask);
}

}  // namespace
}  // namespace orv
