// Runs a program as a user would from a shell, but without one: the arguments go to
// execv as separate words. For end-to-end tests and benchmarks of the real tools
// (POSIX builds only).
#pragma once

#include <string>
#include <vector>

namespace orv::testing {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it could not run or died of a signal
    std::string out;
    std::string err;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args);

// Starts a program in the background with no input and its output (both streams) in a
// file; the caller waits for or kills it. The process id, or -1 when it cannot start.
// `extraEnvironment` ("NAME=value" words) is added to this process's environment for the
// program alone.
int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputFile,
                 const std::vector<std::string>& extraEnvironment = {});

}  // namespace orv::testing
