// orv-publish rollback: an earlier release's content published again as a new version.
#include "base/text.h"
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/pointer.h"
#include "publish/make/rollback.h"
#include "publish/platform/progress.h"
#include "publish/platform/text.h"

namespace orv::publish {

namespace {

// Publishes the content of an earlier release under a new, higher version number. readOptions
// fills the options and the key, checkNotCurrent reads the tree to refuse a rollback that would
// change nothing, and only then does rollbackRelease do the work. The RollbackSummary it fills
// drives the whole report, including what a dry run can only announce because deltas and packs are
// not made in one. Errors from the check and from the rollback share one string and one way out,
// while warnings go to the error stream before the summary is printed as text or JSON.
const char* const rollbackUsage =
    "usage: orv-publish rollback --tree TREE --key KEY --to N [--version M] [--expires-in DAYS]\n"
    "                            [--dry-run] [--json]\n"
    "\n"
    "Publishes the content of release N of TREE again as a new version, one above the\n"
    "highest published (launchers refuse lower versions, so a bad release is undone\n"
    "forward): N's manifest with the new version number, then latest. No chunk object is\n"
    "written; all of N's must still be in the tree. N's packs go out again when the tree\n"
    "holds them; a release without packs gets them now, made from its objects. N's deltas\n"
    "go out again, and deltas from the releases rolled back from are made, so that their\n"
    "players download little to come back.\n"
    "\n"
    "  --tree TREE          the release tree\n"
    "  --key KEY            the signing key (from orv-publish keygen)\n"
    "  --to N               the release whose content to publish again (see orv-publish list)\n"
    "  --version M          the new version instead, above every published one\n"
    "  --expires-in DAYS    latest carries a signed expiry DAYS days from now (1 to 3650)\n"
    "  --new-key            sign with another key than the current latest's: a planned key\n"
    "                       change, its public key already built into the launchers\n"
    "  --wait               wait for another orv-publish working on the tree to finish\n"
    "  --deltas K           binary deltas from the release latest serves and the K releases\n"
    "                       behind it, for the players on them (default 3; 0: none but\n"
    "                       those of release N, which always go out again)\n"
    "  --jobs N             threads for packs and deltas that have to be made (default: the\n"
    "                       cores)\n"
    "  --allow-current      roll back to the content latest serves already (refused\n"
    "                       without it: players would get nothing but a new version)\n"
    "  --dry-run            make every check and sign the pointer in memory, say what would\n"
    "                       go live; write nothing (no deltas or packs made)\n"
    "  --json               the summary as one JSON object on one line (see the README)\n" ORV_PUBLISH_PACK_USAGE;

// The options and the key are filled together by readOptions; run owns the object and works
// through references into it.
struct RollbackCommand {
    RollbackOptions options;
    SigningKey key;
};

// Returns false with the message already printed and the exit code in status. The required
// options, the expiry and the two versions each report and return at once. The thread, delta and
// pack options collect their problem in error instead and are reported together further down. The
// key file is read last, after everything on the command line has been accepted.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, RollbackCommand& command, int& status) {
    RollbackOptions& options = command.options;
    if (!requireAll(parsed, {"--tree", "--key", "--to"}, "rollback", io.err, status) ||
        !parseExpiryDays(parsed, "rollback", io.err, options.expiresInDays, status)) {
        return false;
    }
    if (!parseReleaseVersion(parsed.get("--to"), options.to)) {
        status = usageError(io.err, "rollback",
                            "--to must be a release version from 0 to " + std::to_string(maxReleaseVersion));
        return false;
    }
    // options.version is touched only when the option is given. Otherwise it keeps its initial
    // state, which leaves rollbackRelease to choose the version one above the highest published.
    if (parsed.has("--version")) {
        std::uint32_t version = 0;
        if (!parseReleaseVersion(parsed.get("--version"), version)) {
            status = usageError(io.err, "rollback",
                                "--version must be a number from 0 to " + std::to_string(maxReleaseVersion));
            return false;
        }
        options.version = version;
    }
    options.tree = parsed.get("--tree");
    options.now = io.clock();
    options.newKey = parsed.has("--new-key");
    options.dryRun = parsed.has("--dry-run");
    options.lockWait = commandLockWait(parsed, "rollback", io.err);
    options.packs.jobs = defaultJobs();
    std::string error;
    std::uint64_t jobs = 0;
    // jobs starts at 0 and so also tells whether a number was given: left out, it stays 0 and the
    // default from defaultJobs remains. "--jobs 8" reaches the second branch and sets 8, while
    // "--jobs 0" is caught by the first, since parseNumber only checks the upper limit.
    if (parsed.has("--jobs") && (!parseNumber(parsed.get("--jobs"), 256, jobs) || jobs == 0)) {
        error = "--jobs must be 1 to 256";
    } else if (jobs > 0) {
        options.packs.jobs = static_cast<unsigned>(jobs);
    }
    std::uint64_t deltas = 0;
    // The tests of error keep the first problem: after a bad --jobs, neither the deltas nor the
    // pack options are read, so its message is not overwritten.
    if (error.empty() && parsed.has("--deltas")) {
        if (!parseNumber(parsed.get("--deltas"), maxDeltaReleases, deltas))
            error = "--deltas must be 0 to " + std::to_string(maxDeltaReleases);
        else
            options.deltas = static_cast<unsigned>(deltas);
    }
    if (error.empty()) readPackOptions(parsed, options.packs, error);
    if (!error.empty()) {
        status = usageError(io.err, "rollback", error);
        return false;
    }
    return loadCommandKey(parsed.get("--key"), "rollback", io.err, command.key, status);
}

// A rollback to the content latest serves (its version, or the release it rolled back
// to) is most likely a wrong --to: refused unless allowed, and said when allowed.
bool checkNotCurrent(const RollbackOptions& options, bool allowed, std::ostream& err, std::string& error) {
    TreeReleases releases;
    // An unreadable tree fails the command here, with the reason in error, before rollbackRelease
    // is called.
    if (!loadTreeReleases(treeRoot(options.tree), releases, error)) return false;
    // Without a latest there is nothing being served to compare with, so this check has no
    // objection and leaves the rest to rollbackRelease.
    if (!releases.pointerPresent) return true;
    const std::uint32_t live = releases.pointer.version;
    const ReleaseRecord* record = releases.find(live);
    // Say latest serves version 7, which was a rollback to 5. Then --to 7 is the same by number
    // and --to 5 by content, and both are caught, while --to 6 goes through. The record can be
    // null when the tree has none for the live version; then only the numbers are compared.
    const bool same = options.to == live || (record && record->rollbackOf == options.to);
    if (!same) return true;
    // The part in brackets is added only when the numbers differ, to explain why 5 counts as
    // current although latest says 7: "release 5 is what latest serves already (version 7 holds
    // it)".
    const std::string what = "release " + std::to_string(options.to) + " is what latest serves already" +
                             (options.to == live ? std::string() : " (version " + std::to_string(live) + " holds it)");
    // The warning is printed before the rollback is tried, so it appears even if that fails
    // afterwards.
    if (allowed) {
        err << "orv-publish rollback: warning: " << what << "; publishing it again under a new version\n";
        return true;
    }
    error = what +
            ": a rollback to it changes nothing players have. Name the release to go back to (orv-publish "
            "list), or give --allow-current if a new version of the same content is meant";
    return false;
}

int run(const ParsedOptions& parsed, CommandIo& io) {
    RollbackCommand command;
    int status = exitOk;
    if (!readOptions(parsed, io, command, status)) return status;
    const RollbackOptions& options = command.options;
    const SigningKey& key = command.key;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    const bool json = parsed.has("--json");
    std::string error;
    RollbackSummary summary;
    // The order matters: || stops at the first failure, so rollbackRelease is not reached when the
    // check refuses. --allow-current is not stored in the options, so it has its effect here
    // alone. Either function leaves its reason in error, and with --json that goes to io.out as an
    // object.
    if (!checkNotCurrent(options, parsed.has("--allow-current"), err, error) ||
        !rollbackRelease(options, key, summary, error)) {
        return json ? jsonFailure(out, "rollback", error) : failure(err, "rollback", error);
    }
    // All warnings are written before the format is chosen, so --json users see them as well, and
    // they stay out of the JSON line.
    if (summary.otherKey) warnOtherKey(err, "rollback");
    warnExpiryChange(err, "rollback", summary.previousExpires, summary.expires);
    for (const std::string& warning : summary.deltaWarnings)
        err << "orv-publish rollback: warning: " << warning << "\n";
    if (json) {
        // The digest and size of the manifest are given only when they are final; otherwise the
        // keys are still there, with an empty string and 0. A script should therefore test for the
        // empty digest instead of a missing key.
        out << JsonObject("rollback", true)
                   .add("dryRun", summary.dryRun)
                   .add("version", summary.version)
                   .add("to", options.to)
                   .add("replaced", summary.replaced)
                   .add("manifest", summary.manifestExact ? summary.manifestDigest : std::string())
                   .add("manifestBytes", summary.manifestExact ? summary.manifestSize : std::uint64_t{0})
                   .add("files", summary.files)
                   .add("bytes", summary.bytes)
                   .add("objects", summary.objects)
                   .add("deltaIndexes", summary.deltaIndexes)
                   .add("newDeltaBases", summary.newDeltaBases)
                   .add("newDeltas", summary.newDeltas)
                   .add("newDeltaBytes", summary.newDeltaBytes)
                   .add("packsCarried", summary.packsCarried)
                   .add("packsPlanned", summary.packsPlanned)
                   .add("packs", summary.packs.ref ? summary.packs.packs : std::uint64_t{0})
                   .add("packBytes", summary.packs.packBytes)
                   .add("expires", summary.expires)
                   .add("previousExpires", summary.previousExpires)
                   .text()
            << "\n";
        return exitOk;
    }
    const bool dry = summary.dryRun;
    out << (dry ? "dry run, nothing written: would publish version " : "published version ") << summary.version
        << " with the content of release " << options.to << " to \"" << treeRoot(options.tree) << "\" (it "
        << (dry ? "would replace" : "replaces") << " version " << summary.replaced << ")\n";
    // The digest covers the whole manifest, so it cannot be known while deltas or packs that
    // belong to it are still to be made. Printing a provisional one would give a value that no
    // published file has.
    if (summary.manifestExact) {
        out << "manifest: " << summary.manifestDigest << " (" << summary.manifestSize << " bytes)\n";
    } else {
        // Names what is still open. With packs planned and 2 releases to make deltas against it
        // says "deltas and packs", with packs alone "packs". The last case takes for granted that
        // something is open, so it is right only because an exact manifest does not get here.
        const char* made = summary.packsPlanned && summary.newDeltaBases > 0 ? "deltas and packs"
                           : summary.packsPlanned                            ? "packs"
                                                                             : "deltas";
        out << "manifest: its digest is known once its " << made << " are made\n";
    }
    out << "files: " << summary.files << " (" << humanBytes(summary.bytes) << ")\n"
        << "objects: " << summary.objects << ", all already in the tree; none written\n";
    // These deltas already belong to the release gone back to and go out again; those made now,
    // from the releases rolled back from, are counted separately below.
    if (summary.deltaIndexes > 0) {
        out << "deltas: those of release " << options.to << " against "
            << plural(summary.deltaIndexes, "earlier release", "earlier releases") << "\n";
    }
    // A dry run knows how many releases it would make deltas against, but not their number or
    // size, so it prints only the first.
    if (summary.newDeltaBases > 0 && dry) {
        out << "deltas back: would be made against " << plural(summary.newDeltaBases, "release", "releases")
            << " rolled back from\n";
    } else if (summary.newDeltaBases > 0) {
        out << "deltas back: " << summary.newDeltas << " against "
            << plural(summary.newDeltaBases, "release", "releases") << " rolled back from (" << summary.newDeltaBytes
            << " bytes, for " << summary.newDeltaReplacedBytes << " bytes of objects)\n";
    }
    // Carried packs are reused from the earlier release; planned ones are only announced, and the
    // digest line above then names them as still to be made.
    if (summary.packsCarried) out << "packs: those of release " << options.to << "\n";
    if (summary.packsPlanned) out << "packs: would be made from its objects\n";
    // The last argument is 0 where the release command passes its object bytes: a rollback writes
    // no chunk objects.
    reportPacks(out, summary.packs, 0);
    if (summary.expires > 0) out << "expires: " << formatUtc(summary.expires) << "\n";
    return exitOk;
}

}  // namespace

// The static is built once, on the first call, and the reference stays valid until the program
// ends. The option list is written in place, and an option read in readOptions or run has to
// appear in it.
const Verb& rollbackVerb() {
    static const Verb verb{"rollback",
                           rollbackUsage,
                           {{"--tree"},
                            {"--key"},
                            {"--to"},
                            {"--version"},
                            {"--expires-in"},
                            {"--new-key", false},
                            {"--allow-current", false},
                            {"--wait", false},
                            {"--jobs"},
                            {"--deltas"},
                            {"--packs"},
                            {"--no-packs", false},
                            {"--pack-level"},
                            {"--pack-frame-mib"},
                            {"--dry-run", false},
                            {"--json", false}},
                           false,
                           run};
    return verb;
}

}  // namespace orv::publish
