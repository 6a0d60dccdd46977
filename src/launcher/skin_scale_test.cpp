#include "launcher/skin_scale.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

ScreenMetrics screen(int dpi, int width, int height) {
    ScreenMetrics metrics;
    metrics.haveDpi = dpi > 0;
    metrics.dpi = dpi;
    metrics.workRight = width;
    metrics.workBottom = height;
    return metrics;
}

TEST(SkinScale, FollowsTheTightestOfDpiAndWorkArea) {
    struct Case {
        int dpi, width, height;
        double expected;
    } cases[] = {
        {96, 1920, 1040, 0.75},                // DPI-bound: a 1152 x 768 window
        {96, 1366, 728, 728 * 0.94 / 1024},    // height-bound, about 0.6683
        {96, 1024, 600, 600 * 0.94 / 1024},    // about 0.5508
        {96, 1200, 1600, 1200 * 0.96 / 1536},  // a portrait screen is width-bound
        {120, 3840, 2160, 120 * 0.75 / 96},    // 125 %: 0.9375
        {144, 3840, 2160, 1.0},                // capped at the full design
        {480, 10000, 10000, 1.0},
        {96, 800, 400, 0.4},                   // floor
        {96, 0, 0, 0.4},
        {96, -50, 728, 0.4},                   // inverted work area
        {0, 1920, 1040, 0.75},                 // no screen DC: 0.75
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " dpi, " << c.width << " x " << c.height);
        EXPECT_DOUBLE_EQ(skinScale(screen(c.dpi, c.width, c.height)), c.expected);
    }
}

TEST(SkinScale, UsesTheWorkAreaSizeNotItsPosition) {
    ScreenMetrics metrics = screen(96, 0, 0);
    metrics.workLeft = 1920;  // a work area on a second screen, right of the first
    metrics.workTop = 40;
    metrics.workRight = 1920 + 1366;
    metrics.workBottom = 40 + 728;
    EXPECT_DOUBLE_EQ(skinScale(metrics), 728 * 0.94 / 1024);
}

TEST(SkinScale, DefaultsAreTheFallbackWorkArea) {
    EXPECT_NEAR(skinScale(ScreenMetrics{}), 0.6683, 1e-4);
}

}  // namespace
}  // namespace orv
