/*
 * Starts a helper program directly from its argument vector, waits for it to end and turns
 * anything but exit status 0 into a message.
 */
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "publish/platform/run_program.h"

extern char** environ;

namespace orv::publish {

bool runProgram(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "no program to run";
        return false;
    }
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn; the list must end with a null
    // pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int code = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (code != 0) {
        error = "cannot run " + argv[0] + ": " + std::strerror(code) +
                (code == ENOENT ? " (is it installed and on PATH?)" : "");
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal handled by this process can interrupt the wait; the child is still there, so
        // wait again.
        if (errno != EINTR) {
            error = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    error = argv[0] + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                         : " was ended by signal " + std::to_string(WTERMSIG(status)));
    return false;
}

}  // namespace orv::publish
