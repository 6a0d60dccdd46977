// Running a helper program (rsync, rclone) by its argument vector: no shell ever reads
// the arguments, so a path with spaces or quotes is only ever a path.
#pragma once

#include <string>
#include <vector>

namespace orv::publish {

// Runs argv[0] (searched on PATH) with the arguments, its output going to ours, and
// waits. False with a message naming the program when it cannot start or does not
// exit with status 0.
bool runProgram(const std::vector<std::string>& argv, std::string& error);

}  // namespace orv::publish
