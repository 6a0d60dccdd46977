// One verb of orv-publish, written the same way for every verb: its usage text, the
// options it takes, and its run function, which reads the parsed options into the
// verb's own options struct, does the work through the layers below and reports.
#pragma once

#include <ostream>
#include <vector>

#include "publish/command/cli.h"
#include "publish/command/options.h"

namespace orv::publish {

// Where a verb writes: results to out, messages and progress to err (progress drawn
// only when showProgress is set); the time only through clock.
struct CommandIo {
    std::ostream& out;
    std::ostream& err;
    bool showProgress = false;
    const Clock& clock;
};

struct Verb {
    const char* name = "";
    const char* usage = "";  // printed for --help
    std::vector<OptionSpec> options;
    bool positional = false;  // takes plain arguments besides its options
    // Called once the options parsed and --help was not asked for.
    int (*run)(const ParsedOptions& parsed, CommandIo& io) = nullptr;
};

// The verbs, one file each under command/.
const Verb& keygenVerb();
const Verb& releaseVerb();
const Verb& resignVerb();
const Verb& rollbackVerb();
const Verb& promoteVerb();
const Verb& verifyVerb();
const Verb& listVerb();
const Verb& diffVerb();
const Verb& pruneVerb();
const Verb& pushVerb();
const Verb& statusVerb();

}  // namespace orv::publish
