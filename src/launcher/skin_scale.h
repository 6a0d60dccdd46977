// The skin's scale factor from the screen: small enough for the work area, at most 0.75
// of the design at 96 DPI (the full design from 128 DPI up), never below 0.4.
#pragma once

namespace orv {

struct ScreenMetrics {
    bool haveDpi = false;  // no screen device context: the DPI factor is 0.75
    int dpi = 96;          // horizontal logical DPI
    int workLeft = 0;      // work area; {0, 0, 1366, 728} when it cannot be asked
    int workTop = 0;
    int workRight = 1366;
    int workBottom = 728;
};

double skinScale(const ScreenMetrics& screen);

}  // namespace orv
