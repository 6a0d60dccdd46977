// orv-publish diff: two releases compared, and what a player on the first downloads.
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/platform/progress.h"
#include "publish/platform/text.h"
#include "publish/tree/inspect.h"

namespace orv::publish {

namespace {

const char* const diffUsage =
    "usage: orv-publish diff --tree TREE A B [--json]\n"
    "\n"
    "Compares releases A and B of TREE: the files changed, added and removed, and what a\n"
    "player on A downloads to reach B (the objects of the rebuilt files that their old\n"
    "versions and the files B removes, moved or renamed ones among them, do not already\n"
    "hold, with their size as served), and what the player downloads instead where B has\n"
    "deltas against A.\n"
    "\n"
    "  --json               the same as one JSON object on one line (see the README)\n";

struct DiffOptions {
    std::string tree;
    std::uint32_t from = 0;  // A
    std::uint32_t to = 0;    // B
    bool json = false;
};

// Checks the command line only and does not open the tree. On false the usage error is already
// printed and status holds the value to exit with. The order of A and B is not checked, so equal
// or descending versions pass.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, DiffOptions& options, int& status) {
    if (!requireAll(parsed, {"--tree"}, "diff", io.err, status)) return false;
    // Must come before the loop below, which reads positional[0] and positional[1] without a
    // bounds check.
    if (parsed.positional.size() != 2) {
        status = usageError(io.err, "diff", "give two release versions, A and B");
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (!parseReleaseVersion(parsed.positional[i], i == 0 ? options.from : options.to)) {
            status = usageError(io.err, "diff", "\"" + parsed.positional[i] + "\" is not a release version");
            return false;
        }
    }
    options.tree = parsed.get("--tree");
    options.json = parsed.has("--json");
    return true;
}

// Files as [{"path":..,"fromSize":..,"toSize":..}], a size left out where the file is
// not in that release.
std::string filesJson(const std::vector<FileChange>& files, bool from, bool to) {
    // from and to tell which sizes exist for the whole list: both for changed files, only the new
    // one for added files, only the old one for removed files.
    std::string text = "[";
    for (const FileChange& file : files) {
        JsonObject row = JsonObject::nested();
        row.add("path", file.path);
        if (from) row.add("fromSize", file.fromSize);
        if (to) row.add("toSize", file.toSize);
        // The opening bracket alone has size 1, so the comma is written from the second row on. No
        // files give "[]".
        text += (text.size() > 1 ? "," : "") + row.text();
    }
    return text + "]";
}

// The file lists go through addJson because they are already JSON; add would quote them as
// strings. withDeltasBytes falls back to downloadBytes when there is no delta index, so a reader
// can take it as the bytes to download in either case and look at "deltas" to tell them apart.
std::string diffJson(std::uint32_t from, std::uint32_t to, const ReleaseDiff& diff) {
    return JsonObject("diff", true)
        .add("from", from)
        .add("to", to)
        .addJson("changed", filesJson(diff.changed, true, true))
        .addJson("added", filesJson(diff.added, false, true))
        .addJson("removed", filesJson(diff.removed, true, false))
        .add("unchanged", diff.unchanged)
        .add("rebuildBytes", diff.rebuildBytes)
        .add("downloadObjects", diff.downloadObjects)
        .add("downloadBytes", diff.downloadBytes)
        .add("downloadPlainBytes", diff.downloadPlainBytes)
        .add("deltas", diff.deltaIndex)
        .add("withDeltasBytes", diff.deltaIndex ? diff.withDeltasBytes : diff.downloadBytes)
        .add("deltasTaken", diff.deltasTaken)
        .add("deltaBytes", diff.deltaBytes)
        .add("deltaCoveredObjects", diff.deltaCoveredObjects)
        .add("sameChunking", diff.sameChunking)
        .add("missingObjects", diff.missingObjects)
        .text();
}

// Reads the options, has diffReleases do the comparison, then prints the result either as one JSON
// line or as text. Releases that differ are not a failure: the status is exitOk however much has
// changed.
int run(const ParsedOptions& parsed, CommandIo& io) {
    DiffOptions options;
    int status = exitOk;
    if (!readOptions(parsed, io, options, status)) return status;
    const std::uint32_t from = options.from;
    const std::uint32_t to = options.to;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    std::string error;
    ReleaseDiff diff;
    if (!diffReleases(options.tree, from, to, diff, error)) {
        // Both ways end with the same failure status; with --json the message goes to standard
        // output as an object instead of to stderr.
        return options.json ? jsonFailure(out, "diff", error) : failure(err, "diff", error);
    }
    // Missing objects do not stop the comparison. The warning goes to err even with --json, which
    // keeps standard output a single JSON line, and the count is in that object as well.
    if (diff.missingObjects > 0) {
        err << "orv-publish diff: warning: " << plural(diff.missingObjects, "object", "objects") << " of release " << to
            << " are missing from the tree (counted at their unpacked size)\n";
    }
    if (options.json) {
        out << diffJson(from, to, diff) << "\n";
        return exitOk;
    }

    out << "from version " << from << " to version " << to << "\n";
    // The sign of which selects the sizes shown: 0 prints old and new, a negative value the old
    // size, a positive one the new size. A removed file has only an old size to show, an added one
    // only a new size.
    auto section = [&](const char* title, const std::vector<FileChange>& files, int which) {
        out << title << ": " << plural(files.size(), "file", "files") << "\n";
        for (const FileChange& file : files) {
            out << "  " << file.path << "  ";
            if (which == 0)
                out << humanBytes(file.fromSize) << " -> " << humanBytes(file.toSize);
            else
                out << humanBytes(which < 0 ? file.fromSize : file.toSize);
            out << "\n";
        }
    };
    section("changed", diff.changed, 0);
    section("added", diff.added, 1);
    section("removed", diff.removed, -1);
    out << "unchanged: " << plural(diff.unchanged, "file", "files") << "\n";
    out << "a player on " << from << " rebuilds " << humanBytes(diff.rebuildBytes) << " and downloads "
        << plural(diff.downloadObjects, "object", "objects") << ", " << diff.downloadBytes << " bytes ("
        << humanBytes(diff.downloadBytes) << "; " << diff.downloadPlainBytes << " bytes unpacked)\n";
    // The delta figures are printed only when B has an index of deltas against A. The saving is a
    // plain difference: 1000 bytes without deltas and 300 with them print "saves 700 bytes", so it
    // counts on withDeltasBytes not being above downloadBytes.
    if (diff.deltaIndex) {
        out << "with the deltas of " << to << " against " << from << ": " << diff.withDeltasBytes << " bytes ("
            << humanBytes(diff.withDeltasBytes) << "): " << plural(diff.deltasTaken, "delta", "deltas") << ", "
            << diff.deltaBytes << " bytes, in place of " << plural(diff.deltaCoveredObjects, "object", "objects")
            << "; saves " << (diff.downloadBytes - diff.withDeltasBytes) << " bytes\n";
    } else {
        out << "no deltas of " << to << " against " << from << "\n";
    }
    // Explains a download that looks too large: with different chunking parameters, even content
    // that both releases share is counted as downloaded.
    if (!diff.sameChunking) {
        out << "note: the releases cut files with different chunking parameters, so nothing of the old files is "
               "counted as reused\n";
    }
    return exitOk;
}

}  // namespace

const Verb& diffVerb() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. run reads the values under these exact option names, so a renamed option has to
    // change in both places.
    static const Verb verb{"diff", diffUsage, {{"--tree"}, {"--json", false}}, true, run};
    return verb;
}

}  // namespace orv::publish
