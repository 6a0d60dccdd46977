#include "launcher/scroll_cue.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ScrollCue, ThumbFollowsTheFirstLineShown) {
    struct Case {
        BoxLines lines;
        bool shown;
        double top, bottom;
    };
    const Case cases[] = {
        {{0, 5, 8}, false, 0, 0},        // everything fits
        {{0, 8, 8}, false, 0, 0},        // exactly
        {{0, 3, 0}, false, 0, 0},        // a box of no height says nothing
        {{0, 16, 8}, true, 0, 0.5},      // the top half
        {{8, 16, 8}, true, 0.5, 1},      // scrolled to the end
        {{4, 16, 8}, true, 0.25, 0.75},  // in between
        {{40, 16, 8}, true, 0.5, 1},     // a first line past the end counts as the end
        {{0, 800, 8}, true, 0, 0.1},     // a long paste: never thinner than a tenth
        {{792, 800, 8}, true, 0.9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.first);
        SCOPED_TRACE(c.lines.count);
        const ScrollThumb thumb = scrollThumb(c.lines);
        EXPECT_EQ(thumb.shown, c.shown);
        EXPECT_DOUBLE_EQ(thumb.top, c.top);
        EXPECT_DOUBLE_EQ(thumb.bottom, c.bottom);
    }
}

}  // namespace
}  // namespace orv
