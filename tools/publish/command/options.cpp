/*
 * Turns the command line into name and value pairs, checked against the option specs a verb hands
 * in. parseOptions walks the arguments once and stops at the first bad one with a message in
 * error. It uses has to catch repeats while it fills values; the verbs later read the same list
 * through has, get and all. Whether a required option is there, or a value makes sense, is left to
 * the verb.
 */
#include "publish/command/options.h"

#include <algorithm>

namespace orv::publish {

bool ParsedOptions::has(const std::string& name) const {
    return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
}

// An absent option and one given an empty value both yield an empty string; has tells them apart.
std::string ParsedOptions::get(const std::string& name) const {
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return std::string();
}

std::vector<std::string> ParsedOptions::all(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& v : values) {
        if (v.first == name) found.push_back(v.second);
    }
    return found;
}

bool parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedOptions& parsed,
                  std::string& error, bool allowPositional) {
    parsed = ParsedOptions();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Parsing goes on after help, so a bad argument further along still makes the call fail.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        if (allowPositional && (arg.empty() || arg[0] != '-')) {
            parsed.positional.push_back(arg);
            continue;
        }
        // A bare "--" is too short to name an option and is refused here, as is a single-dash
        // argument such as "-x".
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            error = "unexpected argument \"" + arg + "\"";
            return false;
        }
        // Split at the first "=", so a value may contain more of them: "--grace=12" has it at 7,
        // giving "--grace" and "12". Without one, equals is npos and substr takes the whole
        // argument.
        std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) {
            error = "unknown option " + name;
            return false;
        }
        if (!spec->repeatable && parsed.has(name)) {
            error = name + " is given twice";
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!spec->takesValue) {
                error = name + " takes no value";
                return false;
            }
            value = arg.substr(equals + 1);
        } else if (spec->takesValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            // Taken as it stands, even if it begins with dashes; the increment keeps the loop from
            // reading it again as an option.
            value = args[++i];
        }
        parsed.values.emplace_back(name, value);
    }
    return true;
}

}  // namespace orv::publish
