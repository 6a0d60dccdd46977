// The orv-publish command line: keygen, release, resign, rollback, verify, list, diff,
// prune. Exit status 0 on success, 1 when a run is refused or fails, 2 on a usage error.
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

// Generic option parsing, exposed for tests.
struct OptionSpec {
    std::string name;  // with the leading "--"
    bool takesValue = true;
    bool repeatable = false;
};

struct ParsedOptions {
    bool help = false;
    // Values in command-line order; flags without a value get one empty entry per use.
    std::vector<std::pair<std::string, std::string>> values;
    // Arguments that are not options, in order (only where the command takes them).
    std::vector<std::string> positional;
    bool has(const std::string& name) const;
    std::string get(const std::string& name) const;  // last value, or empty
    std::vector<std::string> all(const std::string& name) const;
};

// "--name value" and "--name=value"; "--help" or "-h" anywhere sets help. Other
// arguments are refused unless allowPositional is set.
bool parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedOptions& parsed,
                  std::string& error, bool allowPositional = false);

}  // namespace orv::publish
