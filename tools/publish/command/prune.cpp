// orv-publish prune: what no kept release uses leaves the tree, logged for push.
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/prune.h"

namespace orv::publish {

namespace {

// The defaults and ranges named here are also written into the checks and messages of readOptions,
// so the two have to change together.
const char* const pruneUsage =
    "usage: orv-publish prune --tree TREE --keep N [--min-age DAYS] [--key KEY] [--wait]\n"
    "                         [--dry-run]\n"
    "\n"
    "Removes the objects, manifests, delta indexes, deltas, pack indexes and packs that\n"
    "none of the newest N published releases uses (the release latest names is always\n"
    "kept, and a staged next too), with the records of the older releases and anything a\n"
    "killed run left half-written. Releases that were live or staged within the last DAYS days (default\n"
    "7) stay too: clients, and caches in front of the server, still read the pointers\n"
    "that named them. What it removes is logged in releases/pruned.txt for orv-publish push.\n"
    "\n"
    "  --min-age DAYS       0 to 3650 (default 7); 0 keeps only the newest N\n"
    "  --key KEY            refuse unless KEY signed latest (or --new-key)\n"
    "  --wait               wait for another orv-publish working on the tree to finish\n"
    "  --dry-run            list what would be removed; remove and log nothing\n"
    "  --json               the summary as one JSON object on one line (see the README)\n";

// The key of "--key", when given, lives beside the options that point at it.
struct PruneCommand {
    // After readOptions, options.key may point at the key member below. A copy or move of the
    // struct would leave that pointer aimed at the old object, so run keeps one PruneCommand in
    // place until the prune is done.
    PruneOptions options;
    SigningKey key;
};

// Checks and converts the options into command.options. On false the error has been reported and
// status holds the exit code for run to return.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, PruneCommand& command, int& status) {
    if (!requireAll(parsed, {"--tree", "--keep"}, "prune", io.err, status)) return false;
    PruneOptions& options = command.options;
    std::uint64_t keep = 0;
    // Zero is refused separately, since parseNumber sets only the upper bound. That bound of
    // 1000000000 also keeps the cast to unsigned below from losing digits where unsigned has 32
    // bits.
    if (!parseNumber(parsed.get("--keep"), 1000000000, keep) || keep == 0) {
        status = usageError(io.err, "prune", "--keep must be a number of at least 1");
        return false;
    }
    options.tree = parsed.get("--tree");
    options.keep = static_cast<unsigned>(keep);
    // Taken once here, so that the whole prune measures ages from one moment.
    options.now = io.clock();
    // Without the option minAgeDays keeps the default of PruneOptions. Here 0 is a valid answer,
    // unlike for --keep.
    if (parsed.has("--min-age")) {
        std::uint64_t days = 0;
        if (!parseNumber(parsed.get("--min-age"), 3650, days)) {
            status = usageError(io.err, "prune", "--min-age takes a number of days from 0 to 3650");
            return false;
        }
        options.minAgeDays = static_cast<std::uint32_t>(days);
    }
    // options.key is set only after the key has loaded, so pruneTree gets no pointer to a key that
    // failed to load.
    if (parsed.has("--key")) {
        if (!loadCommandKey(parsed.get("--key"), "prune", io.err, command.key, status)) return false;
        options.key = &command.key;
    }
    options.newKey = parsed.has("--new-key");
    // Gets all the parsed options, not just one value, because the choice made with --wait is read
    // from them.
    options.lockWait = commandLockWait(parsed, "prune", io.err);
    options.dryRun = parsed.has("--dry-run");
    return true;
}

// Calls pruneTree once and spends the rest on reporting its summary. A dry run takes the same
// path: its counts then tell what would go, and the wording below changes to match.
int run(const ParsedOptions& parsed, CommandIo& io) {
    PruneCommand command;
    int status = exitOk;
    if (!readOptions(parsed, io, command, status)) return status;
    const PruneOptions& options = command.options;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    std::string error;
    PruneSummary summary;
    const bool json = parsed.has("--json");
    if (!pruneTree(options, summary, error))
        return json ? jsonFailure(out, "prune", error) : failure(err, "prune", error);
    if (json) {
        // Writes the numbers as a JSON array. For 3 and 5 the text grows from "[" to "[3", then
        // "[3,5" and "[3,5]"; the length test leaves out the comma before the first, and an empty
        // list gives "[]".
        auto versions = [](const std::vector<std::uint32_t>& list) {
            std::string text = "[";
            for (std::uint32_t v : list) {
                if (text.size() > 1) text += ',';
                text += std::to_string(v);
            }
            text += ']';
            return text;
        };
        // The version lists are finished JSON and go through addJson. dryRun has to be read along
        // with the counts, since the removed keys have the same names whether or not anything was
        // removed.
        out << JsonObject("prune", true)
                   .add("dryRun", options.dryRun)
                   .addJson("keptReleases", versions(summary.keptVersions))
                   .addJson("keptForAge", versions(summary.keptForAge))
                   .addJson("removedReleases", versions(summary.removedVersions))
                   .add("keptObjects", summary.keptObjects)
                   .add("removedManifests", summary.removedManifests)
                   .add("removedObjects", summary.removedObjects)
                   .add("removedDeltaIndexes", summary.removedDeltaIndexes)
                   .add("removedDeltas", summary.removedDeltas)
                   .add("removedPackIndexes", summary.removedPackIndexes)
                   .add("removedPacks", summary.removedPacks)
                   .add("removedTemporaries", summary.removedTemporaries)
                   .add("removedBytes", summary.removedBytes)
                   .add("removedPaths", summary.removedPaths)
                   .text()
            << "\n";
        return exitOk;
    }
    // The counterpart for people: numbers with blanks between them, or "none", so that a line
    // never ends after its colon.
    auto list = [](const std::vector<std::uint32_t>& versions) {
        std::string text;
        for (std::uint32_t v : versions) {
            if (!text.empty()) text += ' ';
            text += std::to_string(v);
        }
        return text.empty() ? std::string("none") : text;
    };
    // Opens each of the count lines below, so one block of output serves the dry run and the real
    // one.
    const char* removed = options.dryRun ? "would remove" : "removed";
    // The paths are listed one by one only in a dry run; a real prune prints the counts and, with
    // --json, carries the paths in the object.
    if (options.dryRun) {
        out << "dry run, nothing removed\n";
        for (const std::string& path : summary.removedPaths) out << "would remove: " << path << "\n";
    } else if (!summary.removedVersions.empty()) {
        // Sent to err so that it stays visible when out is redirected. It appears only when
        // releases really went, not for a prune that removed nothing but leftover files.
        err << "orv-publish prune: warning: releases " << list(summary.removedVersions)
            << " can no longer be rolled back to\n";
    }
    out << "kept releases: " << list(summary.keptVersions) << " (" << summary.keptObjects << " objects)\n";
    // These releases are here because of their age, so the line gives the number of days that held
    // them; it is dropped when there are none.
    if (!summary.keptForAge.empty()) {
        out << "kept for their age (live or staged within " << options.minAgeDays
            << " days): " << list(summary.keptForAge) << "\n";
    }
    out << removed << " releases: " << list(summary.removedVersions) << "\n"
        << removed << " manifests: " << summary.removedManifests << "\n"
        << removed << " objects: " << summary.removedObjects << "\n"
        << removed << " delta indexes: " << summary.removedDeltaIndexes << "\n"
        << removed << " deltas: " << summary.removedDeltas << " (" << summary.keptDeltas << " kept)\n"
        << removed << " pack indexes: " << summary.removedPackIndexes << "\n"
        << removed << " packs: " << summary.removedPacks << " (" << summary.keptPacks << " kept)\n"
        << removed << " temporary files: " << summary.removedTemporaries << "\n"
        << (options.dryRun ? "would free bytes: " : "freed bytes: ") << summary.removedBytes << "\n";
    return exitOk;
}

}  // namespace

// Built on first use and then shared by reference. An option that readOptions asks for must be
// listed here as well, or parseOptions refuses it as unknown; the entries with false are flags
// that take no value.
const Verb& pruneVerb() {
    static const Verb verb{"prune",
                           pruneUsage,
                           {{"--tree"},
                            {"--keep"},
                            {"--min-age"},
                            {"--key"},
                            {"--new-key", false},
                            {"--wait", false},
                            {"--dry-run", false},
                            {"--json", false}},
                           false,
                           run};
    return verb;
}

}  // namespace orv::publish
