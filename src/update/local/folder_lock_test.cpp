/*
 * Sets FolderLock objects against each other within one process, covering the immediate refusal,
 * the wait with its two endings, and a private folder that is missing or cannot be made.
 */
#include "update/local/folder_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/temp_dir.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

using testing::TempGameDir;

TEST(FolderLock, FirstRunHoldsTheFolderASecondIsToldAtOnce) {
    TempGameDir game;
    const std::atomic<bool> cancel{false};
    FolderLock first;
    ASSERT_EQ(first.take(false, cancel), FolderLockOutcome::Held);
    EXPECT_TRUE(std::filesystem::is_regular_file(dataPath(folderLockName)));
    FolderLock second;
    // Two objects in the same process exclude each other too, so a second take does not succeed
    // just because the process already holds the lock.
    EXPECT_EQ(second.take(false, cancel), FolderLockOutcome::Busy);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(folderLockMessage(FolderLockOutcome::Busy), "Outra atualizacao esta em andamento nesta pasta.");
    first.release();
    EXPECT_EQ(second.take(false, cancel), FolderLockOutcome::Held);
}

TEST(FolderLock, AWaitingRunGoesOnOnceTheOtherEndsOrItIsCancelled) {
    TempGameDir game;
    std::atomic<bool> cancel{false};
    FolderLock holder;
    ASSERT_EQ(holder.take(false, cancel), FolderLockOutcome::Held);

    // At 5 ms between tries, the waiter gets many chances to take the lock wrongly during the 100
    // ms below.
    FolderLock waiter(std::chrono::milliseconds(5));
    std::atomic<bool> finished{false};
    FolderLockOutcome outcome = FolderLockOutcome::Failed;
    std::thread waiting([&] {
        // The plain outcome is read only after join, which orders it after this write; finished is
        // read while the thread runs, so it is atomic.
        outcome = waiter.take(true, cancel);
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished.load());
    holder.release();
    waiting.join();
    EXPECT_EQ(outcome, FolderLockOutcome::Held);

    // The roles are swapped: waiter has the lock, and holder polls at its default 200 ms. The
    // cancel set after about 50 ms is normally noticed when that sleep ends.
    std::thread cancelled([&] { outcome = holder.take(true, cancel); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
    cancelled.join();
    EXPECT_EQ(outcome, FolderLockOutcome::Cancelled);
    EXPECT_EQ(folderLockMessage(outcome), "Cancelado.");
    EXPECT_TRUE(waiter.held());
}

// The private folder is made when missing; where it cannot be, the lock fails (the run
// then gives its write-permission message).
TEST(FolderLock, PrivateFolderIsMadeOrTheLockFails) {
    TempGameDir game;
    const std::atomic<bool> cancel{false};
    {
        FolderLock lock;
        EXPECT_EQ(lock.take(false, cancel), FolderLockOutcome::Held);
        EXPECT_TRUE(std::filesystem::is_directory(privateFolder));
    }
    // The inner scope has already destroyed its lock; on Windows a lock file still open could stop
    // this removal.
    std::filesystem::remove_all(privateFolder);
    testing::writeFile(privateFolder, "a file where the folder goes");
    FolderLock lock;
    // Waiting is asked for to show that a failure returns at once and is not retried like Busy.
    EXPECT_EQ(lock.take(true, cancel), FolderLockOutcome::Failed);
    EXPECT_TRUE(folderLockMessage(FolderLockOutcome::Failed).empty());
}

}  // namespace
}  // namespace orv
