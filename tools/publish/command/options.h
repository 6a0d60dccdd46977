// The option syntax every orv-publish verb shares: "--name value", "--name=value", flags,
// repeatable options and, where a verb takes them, plain arguments.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orv::publish {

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

// "--help" or "-h" anywhere sets help. Other arguments are refused unless
// allowPositional is set.
bool parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedOptions& parsed,
                  std::string& error, bool allowPositional = false);

}  // namespace orv::publish
