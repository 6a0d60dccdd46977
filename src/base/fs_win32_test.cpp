#include "base/fs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::TempGameDir;
using testing::writeFile;

// A handle that shares nothing but reading (or nothing at all), as a running game holds its files.
struct ExclusiveWriter {
    explicit ExclusiveWriter(const char* path, DWORD share = FILE_SHARE_READ)
        : handle(CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ExclusiveWriter() { if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle); }
    HANDLE handle;
};

TEST(Win32Files, FileOpenWithoutWriteSharingIsInUse) {
    TempGameDir game;
    writeFile("client.exe", "x");
    ExclusiveWriter holder("client.exe");
    ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(isInUse("client.exe"));
    EXPECT_EQ(probePath("client.exe"), PathState::FileInUse);
}

TEST(Win32Files, SharingViolationTextEndsInCode32) {
    TempGameDir game;
    writeFile("target.bin", "old");
    writeFile("source.bin", "new");
    // The staged file held open by another program: the move cannot open it for deletion.
    ExclusiveWriter holder("source.bin", 0);
    std::string error;
    EXPECT_FALSE(moveReplace("source.bin", "target.bin", error));
    ASSERT_GE(error.size(), 5u);
    EXPECT_EQ(error.substr(error.size() - 5), " (32)") << error;
    EXPECT_FALSE(deleteFile("source.bin"));
    EXPECT_EQ(testing::readFile("target.bin"), "old");
}

// A read-only file that is also held open without delete sharing stays, read-only as it was.
TEST(Win32Files, ReadOnlyFileHeldOpenIsNotDeletedAndKeepsItsAttribute) {
    TempGameDir game;
    writeFile("old.bin", "x");
    ASSERT_TRUE(SetFileAttributesA("old.bin", FILE_ATTRIBUTE_READONLY));
    {
        ExclusiveWriter holder("old.bin");
        ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(deleteFile("old.bin"));
        EXPECT_TRUE(fileExists("old.bin"));
        EXPECT_NE(GetFileAttributesA("old.bin") & FILE_ATTRIBUTE_READONLY, 0u);
    }
    EXPECT_TRUE(deleteFile("old.bin"));
    EXPECT_FALSE(fileExists("old.bin"));
}

}  // namespace
}  // namespace orv
