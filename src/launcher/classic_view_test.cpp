/*
 * Sets the shared windowState and the fixture's own progress record, then checks the fraction,
 * failure flag and fill width computed from them.
 */
#include "launcher/classic_view.h"

#include <gtest/gtest.h>

#include "launcher/window_state.h"

namespace orv {
namespace {

class ClassicView : public ::testing::Test {
protected:
    // windowState outlives each test, so both fields changed here are put back; otherwise a
    // running flag or message would leak into the next test.
    void TearDown() override {
        windowState.updateRunning = false;
        windowState.lastResult = UpdateResult{};
    }
    Progress record;
};

TEST_F(ClassicView, RunningJobShowsItsFractionLimitedToFull) {
    windowState.updateRunning = true;
    windowState.lastResult.ok = true;  // a result of an earlier job does not count
    // The outer rows are the edge cases: 0 of 0 must give 0 without a division by zero, and 150 of
    // 100 must stop at 1.
    struct Case {
        std::uint64_t done, total;
        double expected;
    } cases[] = {{0, 0, 0.0}, {25, 100, 0.25}, {100, 100, 1.0}, {150, 100, 1.0}};
    for (const Case& c : cases) {
        record.doneBytes = c.done;
        record.totalBytes = c.total;
        EXPECT_DOUBLE_EQ(classicFraction(windowState, record), c.expected) << c.done << "/" << c.total;
    }
}

TEST_F(ClassicView, FinishedJobShowsFullOnlyAfterSuccess) {
    record.doneBytes = 10;
    record.totalBytes = 100;
    windowState.lastResult.ok = true;
    EXPECT_DOUBLE_EQ(classicFraction(windowState, record), 1.0);
    EXPECT_FALSE(classicBarFailed(windowState));
    windowState.lastResult.ok = false;
    // The message, not the cleared ok flag, is what turns the bar into a failure.
    windowState.lastResult.message = "Cancelado.";
    EXPECT_DOUBLE_EQ(classicFraction(windowState, record), 0.0);
    EXPECT_TRUE(classicBarFailed(windowState));
}

TEST_F(ClassicView, FillWidthIsTruncated) {
    EXPECT_EQ(classicFillWidth(0.0, 560), 0);
    EXPECT_EQ(classicFillWidth(0.5, 560), 280);
    // 559.944 pixels become 559, so the bar looks full only at 1.0.
    EXPECT_EQ(classicFillWidth(0.9999, 560), 559);
    EXPECT_EQ(classicFillWidth(1.0, 560), 560);
}

}  // namespace
}  // namespace orv
