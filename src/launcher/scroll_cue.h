// The support box's scroll cue: where its thumb stands on the track beside the box, from
// the lines the box holds and shows. The box has no system scroll bar (a white one sat on
// the dark form), so after a long paste nothing told that its first lines were hidden.
#pragma once

namespace orv {

// The lines of a multi-line box: the first one shown, how many it holds, how many fit.
struct BoxLines {
    int first = 0;
    int count = 0;
    int visible = 0;
    bool operator==(const BoxLines&) const = default;
};

// The thumb as fractions of the track, top to bottom; none while every line is shown.
struct ScrollThumb {
    bool shown = false;
    double top = 0;
    double bottom = 0;
    bool operator==(const ScrollThumb&) const = default;
};

ScrollThumb scrollThumb(const BoxLines& lines);

}  // namespace orv
