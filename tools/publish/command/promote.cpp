// orv-publish promote: the staged release made live.
#include "base/text.h"
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/pointer.h"
#include "publish/tree/staged.h"

namespace orv::publish {

namespace {

const char* const promoteUsage =
    "usage: orv-publish promote --tree TREE --key KEY [--expires-in DAYS] [--dry-run] [--json]\n"
    "\n"
    "Makes the release staged with \"release --stage\" live: signs latest for the version\n"
    "and manifest that next names, then removes next. Refused unless next is signed with\n"
    "KEY, is newer than latest, and its manifest and every object are in the tree.\n"
    "Check the mirrors first with \"orv-publish verify --url URL ... --staged\".\n"
    "\n"
    "  --tree TREE          the release tree\n"
    "  --key KEY            the signing key (the one that signed next)\n"
    "  --expires-in DAYS    latest expires DAYS days from now (1 to 3650); required when\n"
    "                       latest or next carries an expiry, so none is dropped unseen\n"
    "  --dry-run            check everything and say what would go live; write nothing\n"
    "  --json               the summary as one JSON object on one line (see the README)\n";

// The key of "--key" comes with the options: promote cannot start without it.
struct PromoteCommand {
    PromoteOptions options;
    SigningKey key;
};

bool readOptions(const ParsedOptions& parsed, CommandIo& io, PromoteCommand& command, int& status) {
    if (!requireAll(parsed, {"--tree", "--key"}, "promote", io.err, status) ||
        !parseExpiryDays(parsed, "promote", io.err, command.options.expiresInDays, status)) {
        return false;
    }
    command.options.tree = parsed.get("--tree");
    command.options.now = io.clock();
    command.options.dryRun = parsed.has("--dry-run");
    return loadCommandKey(parsed.get("--key"), "promote", io.err, command.key, status);
}

int run(const ParsedOptions& parsed, CommandIo& io) {
    PromoteCommand command;
    int status = exitOk;
    if (!readOptions(parsed, io, command, status)) return status;
    const PromoteOptions& options = command.options;
    const SigningKey& key = command.key;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    std::string error;
    PromoteSummary summary;
    const bool json = parsed.has("--json");
    if (!promoteStaged(options, key, summary, error)) {
        return json ? jsonFailure(out, "promote", error) : failure(err, "promote", error);
    }
    if (json) {
        out << JsonObject("promote", true)
                   .add("dryRun", options.dryRun)
                   .add("version", summary.version)
                   .add("previousVersion", summary.previousVersion)
                   .add("manifest", summary.manifestDigest)
                   .add("expires", summary.expires)
                   .text()
            << "\n";
        return exitOk;
    }
    if (options.dryRun) out << "dry run, nothing written: ";
    out << (options.dryRun ? "would promote version " : "promoted version ") << summary.version << " in \""
        << treeRoot(options.tree) << "\" (latest was "
        << (summary.previousVersion ? "version " + std::to_string(summary.previousVersion) : std::string("empty"))
        << ")\n"
        << "manifest: " << summary.manifestDigest << "\n";
    if (summary.expires > 0) out << "expires: " << formatUtc(summary.expires) << "\n";
    return exitOk;
}

}  // namespace

const Verb& promoteVerb() {
    static const Verb verb{"promote",
                           promoteUsage,
                           {{"--tree"}, {"--key"}, {"--expires-in"}, {"--dry-run", false}, {"--json", false}},
                           false,
                           run};
    return verb;
}

}  // namespace orv::publish
