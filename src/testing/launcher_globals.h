// Puts the launcher's globals (window state, settings, progress, speed meter, job
// runner and key table) back to their start-up values between tests.
#pragma once

namespace orv::testing {

// Joins a leftover update thread first. Call on the test's main thread.
void resetLauncherGlobals();

}  // namespace orv::testing
