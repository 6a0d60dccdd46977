/*
 * Scales design units to window pixels and hit-tests there.
 */
#include "launcher/skin_layout.h"

#include <cmath>

namespace orv {

double scale = 1.0;

int px(double v) { return static_cast<int>(std::lround(v * scale)); }

bool containsPoint(const DesignRect& rect, int x, int y) {
    // Rounding edges, not sizes, leaves touching rectangles no gap or overlap.
    return px(rect.left) <= x && x < px(rect.right) && px(rect.top) <= y && y < px(rect.bottom);
}

}  // namespace orv
