// orv-publish release: a game folder published as a signed release of a tree.
#include <chrono>
#include <iomanip>

#include "base/text.h"
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/channels.h"
#include "publish/tree/pointer.h"
#include "publish/make/release.h"
#include "publish/platform/progress.h"
#include "publish/platform/text.h"
#include "update/format/latest.h"

namespace orv::publish {

namespace {

// Turns the command line of "release" into a publish: run has readOptions fill a ReleaseOptions,
// loads the signing key, hands both to publishRelease and reports the ReleaseSummary it fills.
// Problems travel in two ways: helpers that parse one option leave a text in error, while
// readOptions turns that into a printed usage error and an exit code in status. Progress and
// warnings go to io.err and the result to io.out, so the output stays parseable with --json. The
// options must be complete before checkReleaseOptions sees them, and the status line must be
// cleared before anything else is printed.
const char* const releaseUsage =
    "usage: orv-publish release --key KEY --game DIR --version N --out TREE [options]\n"
    "\n"
    "Publishes the files of DIR as release N into the tree TREE (created if needed):\n"
    "new chunks under objects/, their packs under packs/, the manifest under manifests/,\n"
    "then the signed latest.\n"
    "\n"
    "  --key KEY            the signing key (from orv-publish keygen)\n"
    "  --game DIR           the game folder to publish\n"
    "  --version N          the release version, 0 to 999999999; not below the tree's\n"
    "                       current one, equal only to republish the same files, and at\n"
    "                       most one above it (--allow-jump for more)\n"
    "  --out TREE           the release tree the update server serves\n"
    "  --run NAME=PATH      a program of the release: NAME is \"dx\" or \"gl\", the two the\n"
    "                       launcher starts; may be given twice. The published release's\n"
    "                       programs carry over unless given again\n"
    "  --drop-run NAME      publish without the published release's program NAME\n"
    "  --launcher PATH      the launcher's own executable in the release (carries over too)\n"
    "  --drop-launcher      publish without the published release's launcher\n"
    "  --cdc MIN,BITS,MAX   chunking parameters (default 65536,18,1048576)\n"
    "  --level 0-9          zlib level of the objects (default 9: compressed once,\n"
    "                       downloaded by every player)\n"
    "  --jobs N             compression threads (default: the number of cores)\n"
    "  --deltas K           binary deltas against each of the last K releases of the\n"
    "                       tree for the chunks a player on it lacks (default 3, 0: none,\n"
    "                       at most 16); older launchers ignore them\n"
    "  --expires-in DAYS    latest carries a signed expiry DAYS days from now (1 to 3650);\n"
    "                       launchers that know it refuse it afterwards, so run\n"
    "                       \"orv-publish resign\" before then (older launchers ignore it)\n" ORV_PUBLISH_PACK_USAGE
    "  --dry-run            read, cut and compress everything and say what would change;\n"
    "                       nothing is written (not even the lock file)\n"
    "  --allow-drop         publish even when more than 5 % of the published files, or of\n"
    "                       their bytes, or a whole folder would go\n"
    "  --allow-jump         publish a version more than one above the tree's newest\n"
    "  --new-key            sign with another key than the current latest's: a planned key\n"
    "                       change, its public key already built into the launchers\n"
    "  --wait               wait for another orv-publish working on the tree to finish\n"
    "  --stage              stage the release: objects and manifest, then a signed next\n"
    "                       instead of latest; launchers preload it, \"orv-publish promote\"\n"
    "                       makes it live\n"
    "  --restage            stage over a release already staged (refused without it:\n"
    "                       launchers may have preloaded that one)\n"
    "  --channel NAME       publish to the update channel NAME (its pointers under\n"
    "                       channels/NAME/; \"default\": the default one); players who\n"
    "                       chose it take it, the others keep the default channel's\n"
    "  --json               the summary as one JSON object on one line (see the README)\n";

// Entries marked false are flags, asked for with has; the plain ones carry a value, read with get.
// The second true on --run and --drop-run goes with all, which yields every occurrence. An option
// that readOptions or its helpers read needs its entry here as well as its paragraph in the usage
// text. The vector is built during this file's static initialisation, so releaseVerb has to be
// called after that, as it is from main onwards.
const std::vector<OptionSpec> releaseSpecs = {{"--key"},
                                              {"--game"},
                                              {"--version"},
                                              {"--out"},
                                              {"--run", true, true},
                                              {"--drop-run", true, true},
                                              {"--launcher"},
                                              {"--drop-launcher", false},
                                              {"--allow-jump", false},
                                              {"--cdc"},
                                              {"--level"},
                                              {"--jobs"},
                                              {"--expires-in"},
                                              {"--deltas"},
                                              {"--packs"},
                                              {"--no-packs", false},
                                              {"--pack-level"},
                                              {"--pack-frame-mib"},
                                              {"--new-key", false},
                                              {"--allow-drop", false},
                                              {"--dry-run", false},
                                              {"--wait", false},
                                              {"--stage", false},
                                              {"--restage", false},
                                              {"--channel"},
                                              {"--json", false}};

// Each "--run NAME=PATH", in order.
bool readPrograms(const ParsedOptions& parsed, ReleaseOptions& options, std::string& error) {
    // Entries are appended as they are read, so a bad one leaves the earlier ones in options.run.
    // That does not matter to run, which gives up on the options as soon as an error is set.
    for (const std::string& run : parsed.all("--run")) {
        std::size_t cut = run.find('=');
        // The cut is at the first "=", so a path may hold more of them: "dx=bin/a=b.exe" gives
        // "dx" and "bin/a=b.exe". An empty name (cut is 0) and an empty path (nothing after the
        // sign) are refused here. Whether the name is one the launcher starts is not looked at.
        if (cut == std::string::npos || cut == 0 || cut + 1 == run.size()) {
            error = "--run takes NAME=PATH, not \"" + run + "\"";
            return false;
        }
        options.run.emplace_back(run.substr(0, cut), run.substr(cut + 1));
    }
    return true;
}

// "--cdc MIN,BITS,MAX" when given; the range of each is checkReleaseOptions' to judge.
bool readChunking(const ParsedOptions& parsed, ReleaseOptions& options, std::string& error) {
    // Without the option, options.cdc keeps the values it was constructed with.
    if (!parsed.has("--cdc")) return true;
    const std::string text = parsed.get("--cdc");
    std::uint64_t parts[3] = {};
    std::size_t start = 0;
    bool ok = true;
    // Walks the text piece by piece: the first two end at a comma, the third takes all that is
    // left. "65536,18,1048576" is cut at 5 and 8, which gives the pieces 0 to 5, 6 to 8 and 9 to
    // 16. A fourth number is not split off, but stays in the last piece for parseNumber to judge.
    for (int i = 0; i < 3 && ok; ++i) {
        std::size_t end = i < 2 ? text.find(',', start) : text.size();
        // The test for a missing comma comes first, so that parseNumber does not see a piece with
        // no end. In that case start wraps round to 0 on the next line, but is not used again,
        // because ok ends the loop.
        ok = end != std::string::npos && parseNumber(text.substr(start, end - start), 0xFFFFFFFFu, parts[i]);
        start = end + 1;
    }
    if (!ok) {
        error = "--cdc takes MIN,BITS,MAX, not \"" + text + "\"";
        return false;
    }
    // The casts lose nothing, since parseNumber was given 0xFFFFFFFF as the largest value for each
    // part. All three are stored only after all three have parsed, so a bad text leaves the
    // chunking as it was.
    options.cdc.minSize = static_cast<std::uint32_t>(parts[0]);
    options.cdc.maskBits = static_cast<std::uint32_t>(parts[1]);
    options.cdc.maxSize = static_cast<std::uint32_t>(parts[2]);
    return true;
}

// "--level", "--jobs" and "--deltas", each when given.
bool readEffort(const ParsedOptions& parsed, ReleaseOptions& options, std::string& error) {
    std::uint64_t value = 0;
    if (parsed.has("--level")) {
        // The limit passed to parseNumber is inclusive, and 0 is a valid level, so no further test
        // is needed here.
        if (!parseNumber(parsed.get("--level"), 9, value)) {
            error = "--level must be 0 to 9";
            return false;
        }
        options.level = static_cast<int>(value);
    }
    if (parsed.has("--jobs")) {
        // parseNumber is given only an upper limit, so zero threads has to be refused separately.
        if (!parseNumber(parsed.get("--jobs"), 256, value) || value == 0) {
            error = "--jobs must be 1 to 256";
            return false;
        }
        options.jobs = static_cast<unsigned>(value);
    }
    if (parsed.has("--deltas")) {
        // Zero is allowed and means no deltas; reportDeltas then leaves out its line. The limit
        // and the message both use maxDeltaReleases, so they change together, but the usage text
        // spells the number out and has to be changed by hand.
        if (!parseNumber(parsed.get("--deltas"), maxDeltaReleases, value)) {
            error = "--deltas must be 0 to " + std::to_string(maxDeltaReleases);
            return false;
        }
        options.deltas = static_cast<unsigned>(value);
    }
    return true;
}

// Returns false once the problem has been printed to io.err and status holds the exit code for run
// to return. The required options are checked first, because the code below reads them without
// asking whether they were given. The first problem found ends the reading, so the user sees one
// error at a time.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, ReleaseOptions& options, int& status) {
    if (!requireAll(parsed, {"--key", "--game", "--version", "--out"}, "release", io.err, status)) return false;
    options.keyPath = parsed.get("--key");
    options.gameDir = parsed.get("--game");
    options.tree = parsed.get("--out");
    options.launcher = parsed.get("--launcher");
    options.dropRun = parsed.all("--drop-run");
    options.dropLauncher = parsed.has("--drop-launcher");
    options.allowJump = parsed.has("--allow-jump");
    options.stage = parsed.has("--stage");
    options.restage = parsed.has("--restage");
    // Set before readEffort runs, which overwrites it only when --jobs was given.
    options.jobs = defaultJobs();
    std::string error;
    // Left out, the option leaves options.channel untouched, and reportRelease names no channel
    // when it is empty.
    if (parsed.has("--channel") && !parseChannelName(parsed.get("--channel"), options.channel, error)) {
        status = usageError(io.err, "release", "--channel: " + error);
        return false;
    }
    // A chain that stops at its first failure: each reader runs only if those before it succeeded,
    // so error holds the text of a single problem. The result of readPackOptions is not used; the
    // test of error below covers it. A reader added here must therefore leave error empty on
    // success and fill it on failure.
    if (!parseReleaseVersion(parsed.get("--version"), options.version)) {
        error = "--version must be a number from 0 to " + std::to_string(maxReleaseVersion);
    } else if (readPrograms(parsed, options, error) && readChunking(parsed, options, error) &&
               readEffort(parsed, options, error)) {
        readPackOptions(parsed, options.packs, error);
    }
    if (!error.empty()) {
        status = usageError(io.err, "release", error);
        return false;
    }
    // Kept out of the chain above because it reports in the other way: it gets the error stream
    // and status itself, so there is no text left to print here.
    if (!parseExpiryDays(parsed, "release", io.err, options.expiresInDays, status)) return false;
    // The time is taken from the CommandIo, not from the system directly, so the caller that
    // builds io decides what "now" is.
    options.now = io.clock();
    options.newKey = parsed.has("--new-key");
    options.allowDrop = parsed.has("--allow-drop");
    options.dryRun = parsed.has("--dry-run");
    options.lockWait = commandLockWait(parsed, "release", io.err);
    // Comes last because it judges the options as a whole, including the chunking ranges that
    // readChunking leaves to it. A refusal counts as a usage error, like a badly written option.
    if (!checkReleaseOptions(options, error)) {
        status = usageError(io.err, "release", error);
        return false;
    }
    return true;
}

// The status line while the folder is read: files, bytes, speed and new objects.
ReleaseHooks progressHooks(TerminalProgress& bar) {
    const auto started = std::chrono::steady_clock::now();
    ReleaseHooks hooks;
    hooks.progress = [&bar, started](const ReleaseProgress& p) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The speed is the average since the hooks were made, not the current rate: 157286400
        // bytes after 2 seconds show as 78643200 per second. During the first half second it is
        // left out, which avoids a division by almost nothing and a figure that jumps about.
        std::string speed =
            seconds > 0.5 ? ", " + humanBytes(static_cast<std::uint64_t>(p.doneBytes / seconds)) + "/s" : "";
        bar.show("files " + std::to_string(p.filesDone) + "/" + std::to_string(p.files) + ", " +
                 humanBytes(p.doneBytes) + " of " + humanBytes(p.totalBytes) + speed + ", " +
                 std::to_string(p.newObjects) + " new objects");
    };
    return hooks;
}

// Called only after a successful publish and before either form of the summary, so the warnings
// appear with --json too, on the error stream where they cannot break the JSON line.
void warnAboutRelease(const ReleaseSummary& summary, std::ostream& err) {
    if (summary.otherKey) warnOtherKey(err, "release");
    if (summary.replacedStaged) {
        err << "orv-publish release: warning: staged version " << summary.replacedStagedVersion
            << " was replaced; launchers that preloaded it fetch this one instead\n";
    }
    warnExpiryChange(err, "release", summary.previousExpires, summary.expires);
    if (summary.drop.tooMuch()) {
        err << "orv-publish release: warning: " << summary.drop.droppedFiles << " of " << summary.drop.oldFiles
            << " files dropped (" << humanBytes(summary.drop.droppedBytes) << ", --allow-drop)\n";
    }
}

void reportRelease(const ReleaseOptions& options, const ReleaseSummary& summary, std::ostream& out) {
    if (summary.dryRun) out << "dry run, nothing written: ";
    // The dry run is tested before republished, so a rehearsal says "would publish" even when the
    // files are the same as those already out. Each conditional needs its parentheses, because <<
    // binds tighter than ?: does.
    out << (summary.dryRun        ? "would publish"
            : summary.republished ? "republished"
                                  : "published")
        << " version " << summary.version << (options.stage ? " staged (next; latest unchanged)" : "")
        << (options.channel.empty() ? "" : " on the channel " + options.channel) << " to \"" << options.tree << "\"\n"
        << "manifest: " << summary.manifestDigest << " (" << summary.manifestSize << " bytes)\n"
        << "files: " << summary.files << "\n"
        << "chunks: " << summary.chunks << " (" << summary.distinctChunks << " distinct)\n"
        << "new objects: " << summary.newObjects << " (" << summary.newPlainBytes << " bytes plain, "
        << summary.newCompressedBytes << " bytes compressed)\n"
        << "reused chunks: " << summary.reusedChunks << " (" << summary.reusedPlainBytes << " bytes plain, "
        << summary.reusedCompressedBytes << " bytes compressed)\n";
    // With no earlier files to compare with, such as on a first release, the line would read "0 of
    // 0", so it is left out.
    if (summary.drop.oldFiles > 0) {
        out << "dropped files: " << summary.drop.droppedFiles << " of " << summary.drop.oldFiles << " ("
            << humanBytes(summary.drop.droppedBytes) << ")\n";
    }
}

// The deltas line, and the warnings of the delta maker.
void reportDeltas(const ReleaseOptions& options, const ReleaseSummary& summary, std::ostream& out, std::ostream& err) {
    if (options.deltas == 0) return;
    // A dry run writes no objects and the deltas are made from objects in place, so there are no
    // counts to show. The reason is printed instead of zeros, which would look like a result.
    if (summary.dryRun) {
        out << "deltas: not made in a dry run (they are made from the objects in place)\n";
        return;
    }
    out << "deltas: " << summary.deltas << " against " << plural(summary.deltaBases, "release", "releases") << " ("
        << summary.deltaBytes << " bytes, for " << summary.deltaReplacedBytes << " bytes of objects; " << std::fixed
        << std::setprecision(1) << summary.deltaSeconds << " s on "
        << plural(summary.deltaEncoders, "encoder", "encoders") << ")\n";
    // Ends the fixed notation set for the seconds above. The flag stays on a stream until it is
    // cleared, and the reports that follow write to the same one.
    out.unsetf(std::ios::floatfield);
    for (const std::string& warning : summary.deltaWarnings) err << "orv-publish release: warning: " << warning << "\n";
}

// Carries the same result as the text report, but with raw numbers: byte counts are not rounded,
// and expires is the plain value that run passes to formatUtc for the text, 0 when there is no
// expiry. Every key is added on each call, whatever the options, so a script can rely on finding
// it. The pack figures are zero unless summary.packs.ref is set.
std::string releaseJson(const ReleaseOptions& options, const ReleaseSummary& summary) {
    return JsonObject("release", true)
        .add("version", summary.version)
        .add("tree", options.tree)
        .add("staged", options.stage)
        .add("dryRun", summary.dryRun)
        .add("republished", summary.republished)
        .add("manifest", summary.manifestDigest)
        .add("manifestBytes", summary.manifestSize)
        .add("files", summary.files)
        .add("chunks", summary.chunks)
        .add("distinctChunks", summary.distinctChunks)
        .add("newObjects", summary.newObjects)
        .add("newPlainBytes", summary.newPlainBytes)
        .add("newCompressedBytes", summary.newCompressedBytes)
        .add("reusedChunks", summary.reusedChunks)
        .add("droppedFiles", summary.drop.droppedFiles)
        .add("droppedBytes", summary.drop.droppedBytes)
        .add("deltas", summary.deltas)
        .add("deltaBytes", summary.deltaBytes)
        .add("deltaBases", summary.deltaBases)
        .add("packs", summary.packs.ref ? summary.packs.packs : std::uint64_t{0})
        .add("packBytes", summary.packs.ref ? summary.packs.packBytes : std::uint64_t{0})
        .add("expires", summary.expires)
        .text();
}

int run(const ParsedOptions& parsed, CommandIo& io) {
    ReleaseOptions options;
    int status = exitOk;
    if (!readOptions(parsed, io, options, status)) return status;
    SigningKey key;
    // The key is loaded before the progress line exists and before any work on the tree, so a
    // wrong key path fails early with a plain message.
    if (!loadCommandKey(options.keyPath, "release", io.err, key, status)) return status;

    TerminalProgress bar(io.err, io.showProgress);
    ReleaseSummary summary;
    std::string error;
    const bool ok = publishRelease(options, key, summary, error, progressHooks(bar));
    // Runs on success and failure alike, before anything else is printed: the status line is on
    // io.err too, and a message would otherwise land in the middle of it.
    bar.clear();
    const bool json = parsed.has("--json");
    // With --json a failed publish is an object on io.out, so a script reads one stream for both
    // outcomes. Usage and key errors have returned earlier and are plain text on io.err even with
    // --json.
    if (!ok) return json ? jsonFailure(io.out, "release", error) : failure(io.err, "release", error);

    warnAboutRelease(summary, io.err);
    if (json) {
        io.out << releaseJson(options, summary) << "\n";
        return exitOk;
    }
    reportRelease(options, summary, io.out);
    reportDeltas(options, summary, io.out, io.err);
    if (options.packs.enabled && summary.dryRun) {
        io.out << "packs: not made in a dry run (they are made from the objects in place)\n";
    }
    reportPacks(io.out, summary.packs, summary.objectBytes);
    if (summary.expires > 0) io.out << "expires: " << formatUtc(summary.expires) << "\n";
    return exitOk;
}

}  // namespace

// The Verb is built on the first call and lives until the program ends, so the reference can be
// kept. The name run means this file's own function: the unnamed namespace keeps it apart from
// those of the other commands.
const Verb& releaseVerb() {
    static const Verb verb{"release", releaseUsage, releaseSpecs, false, run};
    return verb;
}

}  // namespace orv::publish
