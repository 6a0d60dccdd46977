#include "launcher/scroll_cue.h"

namespace orv {

ScrollThumb scrollThumb(const BoxLines& lines) {
    if (lines.visible <= 0 || lines.count <= lines.visible) return ScrollThumb{};
    int first = lines.first < 0 ? 0 : lines.first;
    if (first > lines.count - lines.visible) first = lines.count - lines.visible;
    const double count = lines.count;
    // A thumb of at least a tenth of the track stays visible and grabs the eye.
    double length = lines.visible / count;
    if (length < 0.1) length = 0.1;
    const double top = (1 - length) * first / (count - lines.visible);
    return ScrollThumb{true, top, top + length};
}

}  // namespace orv
