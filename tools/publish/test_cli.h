// Shared by the publisher's tests: one command line run in-process, its results kept.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "publish/command/cli.h"

namespace orv::publish::testing {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline Outcome run(const std::vector<std::string>& args, const Clock& clock = systemClock) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome result;
    result.status = runCommandLine(args, out, err, false, clock);
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace orv::publish::testing
