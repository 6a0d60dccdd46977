/*
 * Picks the subcommand named by the first argument, parses the remaining words against that verb's
 * own option table and hands over to its run function, whose return value becomes the exit status.
 * Help that was asked for goes to out with status 0; mistakes go to err.
 */
#include "publish/command/cli.h"

#include <chrono>

#include "publish/command/command.h"
#include "publish/command/verb.h"

namespace orv::publish {

namespace {

const char* const mainUsage =
    "orv-publish: turns a game folder into a signed release on a static file tree\n"
    "\n"
    "usage:\n"
    "  orv-publish keygen --out KEY\n"
    "  orv-publish release --key KEY --game DIR --version N --out TREE [options]\n"
    "  orv-publish resign --tree TREE --key KEY --expires-in DAYS\n"
    "  orv-publish rollback --tree TREE --key KEY --to N [--version M] [--expires-in DAYS]\n"
    "  orv-publish promote --tree TREE --key KEY [--expires-in DAYS]\n"
    "  orv-publish verify (--tree TREE | --url URL...) --key-hex HEX [--key-hex HEX] [--staged]\n"
    "  orv-publish list --tree TREE\n"
    "  orv-publish diff --tree TREE A B\n"
    "  orv-publish prune --tree TREE --keep N [--min-age DAYS]\n"
    "  orv-publish push --tree TREE DEST...\n"
    "  orv-publish status --url URL... [--channel NAME]... [--tree TREE | --key-hex HEX]\n"
    "\n"
    "Run \"orv-publish COMMAND --help\" for the options of a command.\n";

}  // namespace

std::int64_t systemClock() {
    // The cast drops the fraction, so 1.9 seconds after the epoch counts as 1.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress,
                   const Clock& clock) {
    // Must come first: args[0] and begin() + 1 below need at least one element.
    if (args.empty()) {
        err << mainUsage;
        return exitUsage;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        out << mainUsage;
        return exitOk;
    }
    // A new command needs its verb here as well as its line in mainUsage; a verb left out of this
    // list is reported as unknown.
    for (const Verb* verb : {&keygenVerb(), &releaseVerb(), &resignVerb(), &rollbackVerb(), &verifyVerb(), &listVerb(),
                             &diffVerb(), &pruneVerb(), &pushVerb(), &promoteVerb(), &statusVerb()}) {
        if (command != verb->name) continue;
        ParsedOptions parsed;
        std::string error;
        if (!parseOptions(rest, verb->options, parsed, error, verb->positional)) {
            return usageError(err, verb->name, error);
        }
        // Tested after parsing but before run, so COMMAND --help works without the options the
        // command requires.
        if (parsed.help) {
            out << verb->usage;
            return exitOk;
        }
        CommandIo io{out, err, showProgress, clock};
        return verb->run(parsed, io);
    }
    // No verb matched, so the name passed is empty.
    return usageError(err, "", "unknown command \"" + command + "\"");
}

}  // namespace orv::publish
