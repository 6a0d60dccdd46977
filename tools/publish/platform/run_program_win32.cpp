#include "publish/platform/run_program.h"

namespace orv::publish {

// rsync and rclone are Linux tools here; the Windows build pushes to folders only.
bool runProgram(const std::vector<std::string>& argv, std::string& error) {
    error = "cannot run " + (argv.empty() ? std::string("a program") : argv[0]) +
            " from the Windows build; push to an rsync or rclone destination from Linux";
    return false;
}

}  // namespace orv::publish
