// The running test program under another path, for the tests of a run that replaces its
// own executable: the run knows that file by its identity, not by its name.
#pragma once

#include <string>

namespace orv::testing {

// Makes the path a symbolic link to the running program's file; false when the system
// refuses. POSIX only: Windows cannot delete a link to a running program, so the test
// folder holding one could not be removed.
bool linkRunningProgram(const std::string& path);

}  // namespace orv::testing
