// What the classic painter shows of the job: the bar's fraction and whether it reads as
// a failure.
#pragma once

#include "update/run/job.h"

namespace orv {

struct WindowState;

// While a job runs its own fraction; afterwards full after a success, empty otherwise.
double classicFraction(const WindowState& state, const Progress& record);
// The last job ended with a message: the bar is drawn in the failure colour.
bool classicBarFailed(const WindowState& state);
// Width in pixels of the fill in a bar track of trackWidth pixels (truncated).
int classicFillWidth(double fraction, int trackWidth);

}  // namespace orv
