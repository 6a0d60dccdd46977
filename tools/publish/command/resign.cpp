// orv-publish resign: the served pointer signed again with a fresh expiry.
#include "base/text.h"
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/pointer.h"
#include "publish/tree/resign.h"

namespace orv::publish {

namespace {

// Signs a tree's current pointer again with a later expiry, leaving the release itself as it is.
// readOptions checks the command line and loads the key into a ResignCommand, run passes its two
// halves to resignPointer and then prints the ResignSummary as text or JSON. A failed step ends
// the command with the exit code it produced.
const char* const resignUsage =
    "usage: orv-publish resign --tree TREE --key KEY --expires-in DAYS\n"
    "\n"
    "Signs the release pointer latest of TREE again, with the same version and manifest\n"
    "and an expiry DAYS days from now (1 to 3650), for a tree whose content did not\n"
    "change. The served manifest and its objects must be in the tree. A key other than the\n"
    "one that signed latest is refused unless --new-key says the change is meant.\n"
    "\n"
    "  --tree TREE          the release tree\n"
    "  --key KEY            the signing key (from orv-publish keygen)\n"
    "  --expires-in DAYS    days until launchers refuse the pointer\n"
    "  --new-key            sign with another key than the current latest's: a planned key\n"
    "                       change, its public key already built into the launchers\n"
    "  --wait               wait for another orv-publish working on the tree to finish\n"
    "  --json               the summary as one JSON object on one line (see the README)\n";

// Gives readOptions one object to fill. It lives in run for the whole command, and the references
// run takes point into it.
struct ResignCommand {
    ResignOptions options;
    SigningKey key;
};

// The expiry is required here, unlike in release and rollback, and is parsed only once requireAll
// has found it. The key comes last, so a mistyped command line is reported before the key file is
// touched.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, ResignCommand& command, int& status) {
    ResignOptions& options = command.options;
    if (!requireAll(parsed, {"--tree", "--key", "--expires-in"}, "resign", io.err, status) ||
        !parseExpiryDays(parsed, "resign", io.err, options.expiresInDays, status)) {
        return false;
    }
    options.tree = parsed.get("--tree");
    options.now = io.clock();
    options.newKey = parsed.has("--new-key");
    options.lockWait = commandLockWait(parsed, "resign", io.err);
    return loadCommandKey(parsed.get("--key"), "resign", io.err, command.key, status);
}

int run(const ParsedOptions& parsed, CommandIo& io) {
    ResignCommand command;
    int status = exitOk;
    if (!readOptions(parsed, io, command, status)) return status;
    const ResignOptions& options = command.options;
    const SigningKey& key = command.key;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    std::string error;
    ResignSummary summary;
    const bool json = parsed.has("--json");
    if (!resignPointer(options, key, summary, error)) {
        return json ? jsonFailure(out, "resign", error) : failure(err, "resign", error);
    }
    // The warnings come before the choice of format, so both text and --json users get them on the
    // error stream.
    if (summary.otherKey) warnOtherKey(err, "resign");
    warnExpiryChange(err, "resign", summary.previousExpires, summary.expires);
    if (json) {
        out << JsonObject("resign", true)
                   .add("version", summary.version)
                   .add("manifest", summary.manifestDigest)
                   .add("expires", summary.expires)
                   .add("previousExpires", summary.previousExpires)
                   .text()
            << "\n";
        return exitOk;
    }
    // A previous expiry of 0 means the old pointer had none and is shown as "never"; the JSON form
    // passes the 0 on as it is.
    out << "re-signed version " << summary.version << " in \"" << treeRoot(options.tree) << "\"\n"
        << "manifest: " << summary.manifestDigest << "\n"
        << "expires: " << formatUtc(summary.expires) << " (was "
        << (summary.previousExpires > 0 ? formatUtc(summary.previousExpires) : std::string("never")) << ")\n";
    return exitOk;
}

}  // namespace

// Built on the first call and kept until the program ends. An option read above also needs its
// entry in this list.
const Verb& resignVerb() {
    static const Verb verb{
        "resign",
        resignUsage,
        {{"--tree"}, {"--key"}, {"--expires-in"}, {"--new-key", false}, {"--wait", false}, {"--json", false}},
        false,
        run};
    return verb;
}

}  // namespace orv::publish
