#include "base/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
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
    ::close(fd);
    EXPECT_FALSE(isInUse("client.exe"));
}

TEST(PosixFiles, RunningExecutableIsInUse) {
    // The test binary itself is being executed: ETXTBSY on open for writing.
    char path[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", path, sizeof path - 1), 0);
    EXPECT_TRUE(isInUse(path));
}

}  // namespace
}  // namespace orv
