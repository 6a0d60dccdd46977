// orv-publish push: a tree uploaded to its servers in the order that never shows a
// client a broken release.
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/tree_reader.h"
#include "publish/platform/progress.h"
#include "publish/platform/text.h"
#include "publish/tree/push.h"

namespace orv::publish {

namespace {

// The order of upload and the refusals described here are carried out by pushTree; the code below
// checks the arguments and reports the result.
const char* const pushUsage =
    "usage: orv-publish push --tree TREE [--grace HOURS] [--force] [--json] DEST...\n"
    "\n"
    "Uploads the release tree TREE to each DEST in the order that never shows a client a\n"
    "broken release: objects, deltas, packs and sizes, then manifests, then the pointers\n"
    "(next, then latest), and last the files prune removed from TREE more than HOURS ago\n"
    "(default 24). Only what a destination lacks is sent, so an interrupted push is run\n"
    "again.\n"
    "releases/, the tree lock and the half-written files of a killed run stay home.\n"
    "Each DEST's latest and next are read first: when one is newer than the tree's, signed\n"
    "with a key the tree never signed with, or a release the tree never held (a stale or\n"
    "foreign copy of the tree), nothing is pushed anywhere.\n"
    "\n"
    "  DEST                 a folder; rsync://HOST/MODULE/PATH or [USER@]HOST:PATH (run\n"
    "                       through rsync); rclone:REMOTE:PATH (run through rclone, for S3,\n"
    "                       GCS, Azure, B2, SFTP, WebDAV; objects get an immutable\n"
    "                       Cache-Control, pointers no-cache)\n"
    "  --grace HOURS        0 to 8760: how long a pruned file stays at the destinations\n"
    "  --force              replace what the destinations serve even then\n"
    "  --json               the summary as one JSON object on one line (see the README)\n";

// Fills options from the command line. On false the error has been reported and status holds the
// exit code for run to return.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, PushOptions& options, int& status) {
    if (!requireAll(parsed, {"--tree"}, "push", io.err, status)) return false;
    // requireAll looks at named options, so the plain arguments need a check of their own; without
    // a destination there is nothing to push to.
    if (parsed.positional.empty()) {
        status = usageError(io.err, "push", "give at least one destination");
        return false;
    }
    options.tree = parsed.get("--tree");
    // The destinations go over unread and in the order they were typed; telling a folder from an
    // rsync or rclone target is not done here.
    options.destinations = parsed.positional;
    options.now = io.clock();
    options.showProgress = io.showProgress;
    options.force = parsed.has("--force");
    // Without the option graceHours keeps the default of PushOptions. 0 is allowed, and the bound
    // of 8760, 365 days of 24 hours, fits easily in 32 bits.
    if (parsed.has("--grace")) {
        std::uint64_t hours = 0;
        if (!parseNumber(parsed.get("--grace"), 8760, hours)) {
            status = usageError(io.err, "push", "--grace takes a number of hours from 0 to 8760");
            return false;
        }
        options.graceHours = static_cast<std::uint32_t>(hours);
    }
    return true;
}

// Runs the push, then reports it as one JSON object or as text. The summary is printed only after
// pushTree succeeded; a failure shows its error instead.
int run(const ParsedOptions& parsed, CommandIo& io) {
    PushOptions options;
    int status = exitOk;
    if (!readOptions(parsed, io, options, status)) return status;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    std::string error;
    PushSummary summary;
    // The callback writes messages to err while the push is under way. With --json this keeps out
    // down to the one line a script expects to parse. It holds err by reference, which is fine for
    // a call that ends before run does.
    const bool ok = pushTree(options, summary, error,
                             [&](const std::string& line) { err << "orv-publish push: " << line << "\n"; });
    const bool json = parsed.has("--json");
    if (!ok) return json ? jsonFailure(out, "push", error) : failure(err, "push", error);
    if (json) {
        // Folders and programs are counted apart, and both are given even when 0, whereas the text
        // below drops the lines that do not apply.
        out << JsonObject("push", true)
                   .add("tree", treeRoot(options.tree))
                   .add("destinations", options.destinations)
                   .add("pointers", summary.pointers)
                   .add("treeFiles", summary.files)
                   .add("treeBytes", summary.bytes)
                   .add("folders", summary.folders)
                   .add("sentFiles", summary.sent)
                   .add("sentBytes", summary.sentBytes)
                   .add("programs", summary.programs)
                   .add("deletedPruned", summary.deleted)
                   .add("waitingPruned", summary.waiting)
                   .add("removedLeftovers", summary.leftovers)
                   .text()
            << "\n";
        return exitOk;
    }
    // Joined in the order of the summary: "next" and "latest" become "next, latest". The empty
    // test keeps a comma from leading the list.
    std::string pointers;
    for (const std::string& name : summary.pointers) pointers += (pointers.empty() ? "" : ", ") + name;
    // The figures in brackets are the size of the whole tree, not what was sent; on a repeated
    // push the two can be far apart.
    out << "pushed \"" << treeRoot(options.tree) << "\" to "
        << plural(options.destinations.size(), "destination", "destinations") << ", then " << pointers
        << " (the tree: " << summary.files << " files, " << humanBytes(summary.bytes) << ")\n";
    // Only what each destination lacked went; rsync and rclone print their own figures.
    if (summary.folders > 0) {
        // Shown only if a destination was a folder, since the sent counts stand for folders and
        // would read as a misleading 0 after a push made purely through rsync or rclone.
        out << "sent to " << plural(summary.folders, "folder", "folders") << ": " << summary.sent << " files ("
            << humanBytes(summary.sentBytes) << ")\n";
    }
    if (summary.programs > 0) {
        out << "sent through rsync or rclone: what each lacked (their own lines above say how much)\n";
    }
    if (summary.leftovers > 0) {
        out << "removed half-written files of a killed push: " << summary.leftovers << "\n";
    }
    // Printed even when 0, unlike the lines around it, so each push says whether pruned files were
    // deleted.
    out << "deleted pruned files: " << summary.deleted << "\n";
    // These files have been pruned from the tree but are still at the destinations. The line names
    // the grace in force, either the value of --grace or the default, so the reader can tell when
    // a later push may delete them.
    if (summary.waiting > 0) {
        out << "pruned files within their grace (" << options.graceHours << " h), kept for now: " << summary.waiting
            << "\n";
    }
    return exitOk;
}

}  // namespace

// Built on first use and shared by reference from then on. "--tree" and "--grace" take values,
// while "--force" and "--json" are flags.
const Verb& pushVerb() {
    static const Verb verb{
        "push", pushUsage, {{"--tree"}, {"--grace"}, {"--force", false}, {"--json", false}}, true, run};
    return verb;
}

}  // namespace orv::publish
