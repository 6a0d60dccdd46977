// The allocator told, at start-up, to give large freed buffers back to the system instead
// of keeping them for the thread that freed them: a run's memory is bounded by what it
// holds, not by what each of its threads once held.
#pragma once

namespace orv {

// Call once at the start of main, before any thread starts.
void keepAllocatorFromHoarding();

}  // namespace orv
