/*
 * Starts programs by path, without a PATH search, in two ways. startProgram returns at once and
 * leaves the child to the caller, with its output in a file. runProgram blocks, collects both
 * output streams through pipes and reaps the child itself.
 */
#include "testing/process_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orv::testing {

int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputFile,
                 const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once words is complete, because a growing vector would move its
    // strings. words must also live until the spawn call.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in order, so standard error is duplicated from the file just opened as
    // standard output. Both share one file position and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    std::vector<std::string> variables = extraEnvironment;
    std::vector<char*> envp;
    // The extra variables go before the inherited ones, so a lookup that takes the first match, as
    // getenv usually does, finds the new value when a name appears twice.
    for (std::string& variable : variables) envp.push_back(variable.data());
    for (char** inherited = environ; *inherited; ++inherited) envp.push_back(*inherited);
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? static_cast<int>(pid) : -1;
}

// A failure to create the pipes or fork returns a run with status -1 and no output. A program that
// cannot be executed gives status 127 instead, from the child's _exit.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args) {
    ProgramRun run;
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0) return run;
    if (::pipe(errPipe) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return run;
    }
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // argv is built before the fork, so the child only makes system calls before it is replaced.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has closed its write ends by now. If it kept them, the reads below would never
    // see the end of a stream.
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }
    // Both streams at once, so a chatty child never blocks on a full pipe.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    char buffer[65536];
    // Runs until both streams have ended. A descendant that inherited a write end keeps its stream
    // open, and this loop waiting, even after the program itself has exited.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable because a closed pipe can report it without POLLIN; the
            // read then returns 0 and the stream is retired.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream no longer wakes it.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    // Waiting comes after draining: a child blocked on a full pipe would never exit. Death by a
    // signal leaves the status at -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace orv::testing
