// The orv-publish command line: keygen, release, resign, rollback, promote, verify,
// list, diff, prune and push. Exit status 0 on success, 1 when a run is refused or
// fails, 2 on a usage error.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orv::publish {

inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

// Unix seconds. Commands read the time only through this, so tests can set it.
using Clock = std::function<std::int64_t()>;
std::int64_t systemClock();

// args without the program name. Results go to out, messages and progress to err;
// progress is drawn only when showProgress is set (stderr is a terminal).
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress,
                   const Clock& clock = systemClock);

}  // namespace orv::publish
