#include "base/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::readFile;
using testing::TempGameDir;
using testing::writeFile;
namespace stdfs = std::filesystem;

void makeReadOnly(const std::string& path) {
    stdfs::permissions(path, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                       stdfs::perm_options::remove);
}

// A release's obsolete file goes whether or not it is read-only, as a read-only file to
// be replaced is replaced (moveReplace).
TEST(DeleteFile, MissingCountsAsDeletedReadOnlyIsDeletedToo) {
    TempGameDir game;
    EXPECT_TRUE(deleteFile("missing.txt"));
    EXPECT_TRUE(deleteFile("no-folder/missing.txt"));
    writeFile("a.txt", "a");
    EXPECT_TRUE(deleteFile("a.txt"));
    EXPECT_FALSE(fileExists("a.txt"));
    writeFile("ro.txt", "r");
    makeReadOnly("ro.txt");
    EXPECT_TRUE(deleteFile("ro.txt"));
    EXPECT_FALSE(fileExists("ro.txt"));
    ASSERT_TRUE(makeDir("folder"));
    EXPECT_FALSE(deleteFile("folder"));
    EXPECT_TRUE(stdfs::is_directory("folder"));
}

TEST(MakeDir, OneLevelAndExistingIsSuccess) {
    TempGameDir game;
    EXPECT_TRUE(makeDir("d"));
    EXPECT_TRUE(makeDir("d"));
    EXPECT_FALSE(makeDir("x/y"));
    EXPECT_TRUE(stdfs::is_directory("d"));
}

TEST(MakeParentDirs, CreatesEveryFolderButTheLastComponent) {
    TempGameDir game;
    EXPECT_TRUE(makeParentDirs("file-without-folder"));
    EXPECT_TRUE(makeParentDirs(""));
    EXPECT_TRUE(makeParentDirs("a/b c/file.bin"));
    EXPECT_TRUE(stdfs::is_directory("a/b c"));
    EXPECT_FALSE(stdfs::exists("a/b c/file.bin"));
    writeFile("blocker", "x");
    EXPECT_FALSE(makeParentDirs("blocker/sub/file"));
}

// A run that stops early takes back the folders it made, and only those.
TEST(MakeParentDirs, NamesTheFoldersItCreatedAndEmptyOnesCanGo) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("a"));
    std::vector<std::string> created;
    EXPECT_TRUE(makeParentDirs("a/b/c/file.bin", created));
    EXPECT_EQ(created, (std::vector<std::string>{"a/b", "a/b/c"}));
    created.clear();
    EXPECT_TRUE(makeParentDirs("a/b/c/other.bin", created));
    EXPECT_TRUE(created.empty());
    writeFile("a/b/c/file.bin", "x");
    EXPECT_FALSE(removeEmptyFolder("a/b/c"));
    ASSERT_TRUE(deleteFile("a/b/c/file.bin"));
    EXPECT_TRUE(removeEmptyFolder("a/b/c"));
    EXPECT_TRUE(removeEmptyFolder("a/b"));
    EXPECT_TRUE(stdfs::is_directory("a"));
    EXPECT_FALSE(removeEmptyFolder("a/b"));
}

TEST(StatFile, RegularFilesOnly) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("folder"));
    std::uint64_t size = 7;
    std::int64_t mtime = 9;
    EXPECT_FALSE(fileExists("folder"));
    EXPECT_FALSE(statFile("folder", size, mtime));
    EXPECT_FALSE(statFile("missing", size, mtime));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(mtime, 9);
    writeFile("f.bin", std::string(1234, 'x'));
    ASSERT_TRUE(statFile("f.bin", size, mtime));
    EXPECT_EQ(size, 1234u);
    EXPECT_GT(mtime, 1600000000);
}

stdfs::path runningExecutable() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return stdfs::path(std::wstring(buffer.data(), length));
#else
    return stdfs::read_symlink("/proc/self/exe");
#endif
}

// The running program is its file, under its name in any letter case where the file
// system ignores case; a copy under its name, or its name in a subfolder, is another file.
TEST(IsOwnExecutable, TheRunningFileItselfNotAFileOfItsName) {
    const std::string own = ownExecutableName();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.find_first_of("/\\"), std::string::npos);
    const stdfs::path image = runningExecutable();
    {
        testing::CurrentDir beside(image.parent_path());
        EXPECT_TRUE(isOwnExecutable(own, own));
#ifdef _WIN32
        std::string upper = own;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(isOwnExecutable(upper, own));
#endif
        EXPECT_FALSE(isOwnExecutable(own + ".bak", own));
    }
    {
        testing::CurrentDir above(image.parent_path().parent_path());
        EXPECT_FALSE(isOwnExecutable(image.parent_path().filename().generic_string() + "/" + own, own));
    }
    TempGameDir game;
    EXPECT_FALSE(isOwnExecutable(own, own));
    stdfs::copy_file(image, own);
    EXPECT_FALSE(isOwnExecutable(own, own));
}

TEST(FileIdentity, OneFileUnderEveryNameItHasAndWhereverItMoves) {
    TempGameDir game;
    writeFile("a.bin", "same");
    writeFile("b.bin", "same");
    ASSERT_TRUE(makeDir("sub"));
    FileIdentity a;
    FileIdentity other;
    ASSERT_TRUE(fileIdentity("a.bin", a));
    ASSERT_TRUE(fileIdentity("sub/../a.bin", other));
    EXPECT_EQ(other, a);
    ASSERT_TRUE(fileIdentity("b.bin", other));
    EXPECT_FALSE(other == a);
    stdfs::create_hard_link("a.bin", "sub/link.bin");
    ASSERT_TRUE(fileIdentity("sub/link.bin", other));
    EXPECT_EQ(other, a);
    ASSERT_TRUE(moveFileReplacing("a.bin", "moved.bin", false));
    ASSERT_TRUE(fileIdentity("moved.bin", other));
    EXPECT_EQ(other, a);
    EXPECT_FALSE(fileIdentity("a.bin", other));
    FileIdentity own;
    ASSERT_TRUE(ownExecutableIdentity(own));
    ASSERT_TRUE(fileIdentity(runningExecutable().string(), other));
    EXPECT_EQ(other, own);
}

// Two holders exclude each other, in one process as in two; letting go frees it at once.
TEST(FileLock, OneHolderAtATime) {
    TempGameDir game;
    FileLock first;
    FileLock second;
    EXPECT_EQ(first.tryTake("run.lock"), FileLock::Outcome::Taken);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(fileExists("run.lock"));
    EXPECT_EQ(second.tryTake("run.lock"), FileLock::Outcome::Busy);
    EXPECT_FALSE(second.held());
    // The lock keeps other runs out, not readers (a backup, a test's snapshot).
    EXPECT_EQ(readFile("run.lock"), "");
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.tryTake("run.lock"), FileLock::Outcome::Taken);
    {
        FileLock scoped;
        EXPECT_EQ(scoped.tryTake("run.lock"), FileLock::Outcome::Busy);
    }
    second.release();
    {
        FileLock scoped;
        EXPECT_EQ(scoped.tryTake("run.lock"), FileLock::Outcome::Taken);
        EXPECT_EQ(first.tryTake("run.lock"), FileLock::Outcome::Busy);
    }
    // A lock file someone made read-only still locks.
    makeReadOnly("run.lock");
    EXPECT_EQ(first.tryTake("run.lock"), FileLock::Outcome::Taken);
    EXPECT_EQ(second.tryTake("run.lock"), FileLock::Outcome::Busy);
    EXPECT_EQ(second.tryTake("no-folder/run.lock"), FileLock::Outcome::Failed);
}

TEST(IsInUse, MissingAndReadOnlyFilesAreNotInUse) {
    TempGameDir game;
    EXPECT_FALSE(isInUse("missing.exe"));
    writeFile("ro.exe", "x");
    makeReadOnly("ro.exe");
    EXPECT_FALSE(isInUse("ro.exe"));
    writeFile("free.exe", "x");
    EXPECT_FALSE(isInUse("free.exe"));
    EXPECT_EQ(readFile("free.exe"), "x");
}

// One question answers what isInUse and folderExists would: the Finishing stage asks it
// once per new file.
TEST(ProbePath, TellsWhatStandsAtAPath) {
    TempGameDir game;
    writeFile("free.exe", "x");
    writeFile("ro.exe", "x");
    makeReadOnly("ro.exe");
    ASSERT_TRUE(makeDir("data"));
    writeFile("data/inside.bin", "x");
    const struct {
        const char* path;
        PathState state;
    } cases[] = {
        {"missing.exe", PathState::Missing},
        {"missing/inside.bin", PathState::Missing},
        {"free.exe/inside.bin", PathState::Missing},
        {"free.exe", PathState::File},
        {"ro.exe", PathState::File},
        {"data", PathState::Folder},
        {"data/inside.bin", PathState::File},
    };
    for (const auto& c : cases) EXPECT_EQ(probePath(c.path), c.state) << c.path;
    EXPECT_EQ(readFile("free.exe"), "x");
}

TEST(MoveReplace, OntoReadOnlyTargetLeavesItWritable) {
    TempGameDir game;
    writeFile("new.bin", "new");
    writeFile("old.bin", "old");
    makeReadOnly("old.bin");
    std::string error;
    ASSERT_TRUE(moveReplace("new.bin", "old.bin", error)) << error;
    EXPECT_EQ(readFile("old.bin"), "new");
    EXPECT_FALSE(fileExists("new.bin"));
    EXPECT_NE(stdfs::status("old.bin").permissions() & stdfs::perms::owner_write, stdfs::perms::none);
}

TEST(MoveReplace, FailureGivesTheSystemTextAndCode) {
    TempGameDir game;
    std::string error;
    EXPECT_FALSE(moveReplace("missing.bin", "target.bin", error));
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(error.back(), ')');
    EXPECT_NE(error.find(" ("), std::string::npos);
}

TEST(ListFiles, RegularFilesDirectlyInside) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("f"));
    ASSERT_TRUE(makeDir("f/sub"));
    writeFile("f/a.bin", "a");
    writeFile("f/b c.part", "b");
    std::vector<std::string> names;
    ASSERT_TRUE(listFiles("f", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b c.part"}));
    EXPECT_FALSE(listFiles("missing", names));
}

// A release that turns a folder into a file may take away the folders it emptied, never
// a file someone else left in them.
TEST(RemoveEmptyFolders, OnlyATreeOfFoldersGoes) {
    TempGameDir game;
    stdfs::create_directories("data/a/b");
    stdfs::create_directories("data/c");
    EXPECT_TRUE(folderExists("data"));
    EXPECT_TRUE(removeEmptyFolders("data"));
    EXPECT_FALSE(folderExists("data"));

    stdfs::create_directories("data/a/b");
    stdfs::create_directories("data/c");
    writeFile("data/a/mine.txt", "the player's");
    EXPECT_FALSE(removeEmptyFolders("data"));
    EXPECT_TRUE(folderExists("data/a/b"));  // nothing goes unless everything can
    EXPECT_TRUE(folderExists("data/c"));
    EXPECT_NE(lastErrorText().find(" ("), std::string::npos);
    EXPECT_EQ(readFile("data/a/mine.txt"), "the player's");
    EXPECT_FALSE(folderExists("data/a/mine.txt"));
    EXPECT_FALSE(removeEmptyFolders("data/a/mine.txt"));
    EXPECT_FALSE(removeEmptyFolders("missing"));
    EXPECT_FALSE(folderExists("missing"));
}

TEST(FreeDiskBytes, ReportsSomething) { EXPECT_GT(freeDiskBytes(), 0u); }

TEST(SeekTo, PositionsFromTheStart) {
    TempGameDir game;
    writeFile("s.bin", "0123456789");
    std::FILE* f = std::fopen("s.bin", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(seekTo(f, 7));
    EXPECT_EQ(std::fgetc(f), '7');
    std::fclose(f);
}

// A player's folders may be named in any script: "Łódź" has letters that code page 1252
// (Brazil) cannot spell. The folder is made the way the system names it (a wide path on
// Windows); our paths are its UTF-8 text, absolute here, as a folder given on the command
// line arrives. What we create must carry the real name too, not a code-page rendering.
TEST(Utf8Paths, EveryOperationWorksInAFolderNamedOutsideTheAnsiCodePage) {
    testing::TempDir root;
    const stdfs::path systemFolder = root.path() / stdfs::path(u8"\u0141\u00F3d\u017A") / "ORV";
    ASSERT_TRUE(stdfs::create_directories(systemFolder));
    const std::string folder = root.str() + "/\xC5\x81\xC3\xB3" "d\xC5\xBA/ORV";  // .../Łódź/ORV as UTF-8
    const std::string fileName = "a\xC3\xA7\xC3\xA3o.bin";                        // ação.bin
    const std::string file = folder + "/data/" + fileName;
    ASSERT_TRUE(makeParentDirs(file));
    EXPECT_TRUE(stdfs::is_directory(systemFolder / "data"));

    std::FILE* out = openFile(file, "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite("conteudo", 1, 8, out), 8u);
    EXPECT_TRUE(flushToDisk(out));
    std::fclose(out);
    EXPECT_EQ(stdfs::file_size(systemFolder / "data" / stdfs::path(u8"a\u00E7\u00E3o.bin")), 8u);
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    EXPECT_TRUE(statFile(file, size, mtime));
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(isInUse(file));

    std::vector<std::string> names;
    ASSERT_TRUE(listFiles(folder + "/data", names));
    EXPECT_EQ(names, std::vector<std::string>{fileName});

    std::string error;
    const std::string moved = folder + "/movido.bin";
    ASSERT_TRUE(moveReplace(file, moved, error)) << error;
    EXPECT_FALSE(fileExists(file));
    EXPECT_TRUE(stdfs::is_regular_file(systemFolder / "movido.bin"));
    std::FILE* in = openFile(moved, "rb");
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 8u);
    std::fclose(in);
    EXPECT_EQ(std::string(buffer), "conteudo");

    // The game folder as the current directory: the engine's relative paths work there.
    testing::CurrentDir back(root.path());
    ASSERT_TRUE(enterFolder(folder));
    EXPECT_TRUE(fileExists("movido.bin"));
    EXPECT_TRUE(deleteFile("movido.bin"));
    EXPECT_FALSE(stdfs::exists(systemFolder / "movido.bin"));
    EXPECT_FALSE(enterFolder(root.str() + "/\xC5\x81\xC3\xB3" "d\xC5\xBA/missing"));
}

}  // namespace
}  // namespace orv
