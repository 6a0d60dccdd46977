/*
 * Checks hitTest and the pixel rounding beneath it, first at design scale and then at 0.75. Each
 * table row gives a point, the state that matters to it and the region expected there. Rectangles
 * are half-open: the left and top edges belong to a region, the right and bottom edges do not. The
 * global scale decides how design coordinates become pixels, so the fixture resets it around each
 * test.
 */
#include <gtest/gtest.h>

#include "launcher/skin_layout.h"
#include "launcher/window_state.h"
#include "testing/launcher_globals.h"

namespace orv {
namespace {

class HitTestTest : public ::testing::Test {
protected:
    // The tests write to the global scale, so it is reset before and after; RegionsAtDesignScale
    // sets no scale and depends on this.
    void SetUp() override { testing::resetLauncherGlobals(); }
    void TearDown() override { testing::resetLauncherGlobals(); }
};

TEST_F(HitTestTest, PxRoundsHalvesAwayFromZero) {
    scale = 0.75;
    EXPECT_EQ(px(262), 197);   // 196.5
    EXPECT_EQ(px(1045), 784);  // 783.75
    EXPECT_EQ(px(1), 1);       // 0.75
    // Rounding is symmetric around zero: -196.5 goes to -197, where adding a half and taking the
    // floor would give -196.
    EXPECT_EQ(px(-262), -197);
    scale = 0.5;
    // 522.5 must become 523; rounding halves to the even neighbour would give 522 and move the
    // edge by one pixel.
    EXPECT_EQ(px(1045), 523);  // 522.5
    EXPECT_EQ(px(1536), 768);
}

// x and y are window pixels, already scaled, while the rectangles they are tested against are in
// design units. There is no field for pause, because both loops pass false for it.
struct Point {
    const char* name;
    int x, y;
    bool playAllowed;
    Tab tab;
    HitRegion expected;
};

// The same point is repeated under different tabs to show that the tab's table decides: (500, 700)
// is the download limit on Settings, the Instagram banner on Community and nothing on Home or
// Support.
TEST_F(HitTestTest, RegionsAtDesignScale) {
    const Point points[] = {
        {"close", 1500, 20, false, Tab::Home, HitRegion::Close},
        {"close, left top corner is inside", 1477, 1, false, Tab::Home, HitRegion::Close},
        {"close, right edge is outside", 1533, 20, false, Tab::Home, HitRegion::None},
        {"close, bottom edge is outside", 1500, 53, false, Tab::Home, HitRegion::None},
        {"gap between minimise and close", 1472, 20, false, Tab::Home, HitRegion::None},
        {"minimise", 1413, 52, false, Tab::Settings, HitRegion::Minimize},
        {"gear", 1404, 1, false, Tab::Support, HitRegion::Gear},
        {"sidebar home", 16, 316, false, Tab::Settings, HitRegion::TabHome},
        {"sidebar events", 100, 400, false, Tab::Home, HitRegion::TabEvents},
        {"sidebar community", 220, 494, false, Tab::Home, HitRegion::TabCommunity},
        {"sidebar support", 100, 500, false, Tab::Home, HitRegion::TabSupport},
        {"sidebar settings", 100, 614, false, Tab::Community, HitRegion::TabSettings},
        {"below the sidebar", 100, 615, false, Tab::Home, HitRegion::None},
        {"discord icon on any tab", 30, 960, false, Tab::Events, HitRegion::LinkDiscord},
        {"instagram icon", 72, 997, false, Tab::Settings, HitRegion::LinkInstagram},
        {"youtube icon", 165, 952, false, Tab::Support, HitRegion::LinkYouTube},
        {"play when allowed", 1200, 850, true, Tab::Home, HitRegion::Play},
        {"play area drags while play is not allowed", 1200, 850, false, Tab::Home, HitRegion::None},
        {"settings row directx", 300, 400, false, Tab::Settings, HitRegion::RendererDirectX},
        {"settings row opengl", 769, 495, false, Tab::Settings, HitRegion::RendererOpenGL},
        {"gap between rows", 300, 440, false, Tab::Settings, HitRegion::None},
        {"settings row autostart", 262, 504, false, Tab::Settings, HitRegion::AutoStart},
        {"settings row check files", 500, 600, false, Tab::Settings, HitRegion::CheckFiles},
        {"settings row open folder", 500, 675, false, Tab::Settings, HitRegion::OpenFolder},
        {"settings row download limit", 500, 700, false, Tab::Settings, HitRegion::DownloadLimit},
        {"settings row update channel", 500, 750, false, Tab::Settings, HitRegion::UpdateChannel},
        {"update channel position on home drags", 500, 750, false, Tab::Home, HitRegion::None},
        {"download limit position on home drags", 500, 700, false, Tab::Home, HitRegion::None},
        {"settings row position on home drags", 500, 600, false, Tab::Home, HitRegion::None},
        {"settings row position on events drags", 300, 400, false, Tab::Events, HitRegion::None},
        {"youtube banner where the directx row is", 300, 400, false, Tab::Community, HitRegion::LinkYouTube},
        {"discord banner", 500, 600, false, Tab::Community, HitRegion::LinkDiscord},
        {"instagram banner", 500, 700, false, Tab::Community, HitRegion::LinkInstagram},
        {"banner position on support", 500, 700, false, Tab::Support, HitRegion::None},
        {"send button", 700, 680, false, Tab::Support, HitRegion::SendSupport},
        {"send button position on settings", 700, 680, false, Tab::Settings, HitRegion::None},
        {"panel background", 700, 340, true, Tab::Settings, HitRegion::None},
        {"outside the design", 2000, 2000, true, Tab::Home, HitRegion::None},
        {"negative point", -5, -5, true, Tab::Home, HitRegion::None},
    };
    for (const Point& p : points) {
        // Adds the row's name to a failure message; EXPECT_EQ lets the remaining rows run after a
        // failure.
        SCOPED_TRACE(p.name);
        EXPECT_EQ(hitTest(p.x, p.y, p.playAllowed, p.tab, false), p.expected);
    }
}

TEST_F(HitTestTest, ScaledEdgesUseRoundedPixels) {
    // Edges are rounded one by one, and the rounded right and bottom edges stay outside. Play's
    // bottom edge is 914 x 0.75 = 685.5, which becomes 686, so pixel 685 is the last one inside.
    // Close's right edge is 1533 x 0.75 = 1149.75, which becomes 1150.
    scale = 0.75;
    const Point points[] = {
        // play {1045, 785, 1496, 914} -> {784, 589, 1122, 686}
        {"left of play", 783, 600, true, Tab::Home, HitRegion::None},
        {"play left edge", 784, 600, true, Tab::Home, HitRegion::Play},
        {"play top edge", 900, 589, true, Tab::Home, HitRegion::Play},
        {"play right edge is outside", 1122, 600, true, Tab::Home, HitRegion::None},
        {"play last pixel", 1121, 685, true, Tab::Home, HitRegion::Play},
        // row left 262 x 0.75 = 196.5 rounds to 197
        {"row left of the half-way edge", 196, 300, false, Tab::Settings, HitRegion::None},
        {"row on the half-way edge", 197, 300, false, Tab::Settings, HitRegion::RendererDirectX},
        // close {1477, 1, 1533, 53} -> {1108, 1, 1150, 40}
        {"close left edge", 1108, 1, false, Tab::Home, HitRegion::Close},
        {"close below", 1120, 40, false, Tab::Home, HitRegion::None},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(hitTest(p.x, p.y, p.playAllowed, p.tab, false), p.expected);
    }
}

}  // namespace
}  // namespace orv
