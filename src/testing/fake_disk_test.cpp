// The fake disk's own rules: the tests of the engine's safety lean on them.
#include "testing/fake_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/fs.h"
#include "testing/temp_dir.h"

namespace orv::testing {
namespace {

// Opens through the engine's openFile, so the installed fake sees it. flush runs before fclose,
// while the stream is open; a null one leaves the bytes unflushed.
void write(const std::string& path, const std::string& content, const std::function<bool(std::FILE*)>& flush) {
    std::FILE* file = openFile(path, "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    if (flush) {
        EXPECT_TRUE(flush(file));
    }
    std::fclose(file);
}

// Each row runs its steps in a fresh folder, cuts the power and compares both files. An expected
// nullptr means no file, "" an empty one.
TEST(FakeDisk, PowerCutKeepsOnlyWhatWasFlushed) {
    struct Row {
        const char* name;
        std::function<void()> steps;  // over "a" (holding "old"), with the fake installed
        const char* a;                // what "a" holds after the cut (nullptr: nothing)
        const char* b;
    };
    const Row rows[] = {
        {"flushed_write", [] { write("a", "new", [](std::FILE* f) { return flushToDisk(f); }); }, "new", nullptr},
        {"unflushed_write", [] { write("a", "new", nullptr); }, "old", nullptr},
        {"unflushed_new_file", [] { write("b", "new", nullptr); }, "old", ""},
        {"staging_flush_alone", [] { write("a", "new", [](std::FILE* f) { return flushStagingFile(f); }); }, "old",
         nullptr},
        {"staging_flush_then_volume",
         [] {
             write("a", "new", [](std::FILE* f) { return flushStagingFile(f); });
             flushStagingFiles();
         },
         "new", nullptr},
        {"move_not_flushed",
         [] {
             write("b", "new", [](std::FILE* f) { return flushToDisk(f); });
             // Write-through alone does not make a move last: with no flushPendingMoves the cut
             // undoes it, so b has its flushed "new" back and a its "old".
             EXPECT_TRUE(moveFileReplacing("b", "a", true));
         },
         "old", "new"},
        {"move_flushed",
         [] {
             write("b", "new", [](std::FILE* f) { return flushToDisk(f); });
             EXPECT_TRUE(moveFileReplacing("b", "a", false));
             flushPendingMoves();
         },
         "new", nullptr},
        {"moved_but_content_not_flushed",
         [] {
             // The move is durable here but the content is not: b was new and had no flush, so the
             // move leaves a as an empty file.
             write("b", "new", nullptr);
             EXPECT_TRUE(moveFileReplacing("b", "a", true));
             flushPendingMoves();
         },
         "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // Written before the fake exists, so "old" is no pending write and counts as durable.
        writeFile(dir.file("a"), "old");
        FakeDisk disk(dir.str());
        {
            ScopedDisk scope(disk);
            row.steps();
        }
        disk.powerCut();
        auto holds = [&](const char* name, const char* expected) {
            const bool there = std::filesystem::exists(dir.file(name));
            EXPECT_EQ(there, expected != nullptr) << name;
            if (there && expected) {
                EXPECT_EQ(readFile(dir.file(name)), expected) << name;
            }
        };
        holds("a", row.a);
        holds("b", row.b);
    }
}

TEST(FakeDisk, FailsTheChosenCallWithItsTextAndRecordsEveryCall) {
    TempDir dir;
    FakeDisk disk(dir.str());
    // "data" lacks the pattern's slash and is not counted; data/one is match 1, data/two is match
    // 2 and fails, data/three is match 3 and passes because onward is false.
    disk.fail(DiskFault{DiskOp::MakeDir, "data/*", 2, false, "No space left on device (28)"});
    ScopedDisk scope(disk);
    EXPECT_TRUE(makeDir("data"));      // no match
    EXPECT_TRUE(makeDir("data/one"));  // the first match
    EXPECT_FALSE(makeDir("data/two"));
    EXPECT_EQ(lastErrorText(), "No space left on device (28)");
    EXPECT_TRUE(makeDir("data/three"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("data/three")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("data/two")));
    const auto calls = disk.calls();
    // Four makeDir calls: the std::filesystem checks bypass the fake, and lastErrorText leaves no
    // record.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].path, "data/two");
    EXPECT_TRUE(calls[2].failed);
    EXPECT_FALSE(calls[3].failed);

    // The count stands at 4, so the process dies at call 6: fileExists still goes through, makeDir
    // and deleteFile fail.
    disk.dieAt(disk.callCount() + 2);
    EXPECT_FALSE(fileExists("nothing"));
    EXPECT_FALSE(makeDir("later"));
    EXPECT_FALSE(deleteFile("nothing"));  // a missing file counts as deleted, but not now
}

// A '*' may match nothing and runs across slashes; the pattern has to cover the whole text, so
// init.lua does not match a longer name.
TEST(FakeDisk, GlobMatchesAnyRunOfCharacters) {
    EXPECT_TRUE(globMatch("*", ""));
    EXPECT_TRUE(globMatch("data/*.orvnew", "data/a/b.pak.orvnew"));
    EXPECT_TRUE(globMatch("a*b*c", "aXbYbc"));
    EXPECT_FALSE(globMatch("data/*.orvnew", "data/a.pak"));
    EXPECT_FALSE(globMatch("init.lua", "init.lua.orvnew"));
}

}  // namespace
}  // namespace orv::testing
