#include "launcher/skin_scale.h"

#include <algorithm>

namespace orv {

double skinScale(const ScreenMetrics& screen) {
    double dpiFactor = screen.haveDpi ? std::min(screen.dpi * 0.75 / 96.0, 1.0) : 0.75;
    double heightFactor = (screen.workBottom - screen.workTop) * 0.94 / 1024.0;
    double widthFactor = (screen.workRight - screen.workLeft) * 0.96 / 1536.0;
    double value = std::min({dpiFactor, heightFactor, widthFactor});
    // Also catches a nonsensical (empty or inverted) work area.
    if (!(value >= 0.4)) value = 0.4;
    return value;
}

}  // namespace orv
