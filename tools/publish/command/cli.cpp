#include "publish/command/cli.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <thread>

#include "base/text.h"
#include "publish/command/command.h"
#include "publish/tree/inspect.h"
#include "publish/tree/keys.h"
#include "publish/platform/platform.h"
#include "publish/tree/pointer.h"
#include "publish/platform/progress.h"
#include "publish/tree/prune.h"
#include "publish/tree/push.h"
#include "publish/make/release.h"
#include "publish/make/resign.h"
#include "publish/make/rollback.h"
#include "publish/tree/staged.h"
#include "publish/tree/verify.h"
#include "update/format/latest.h"
#include "update/format/preload_record.h"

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
    "\n"
    "Run \"orv-publish COMMAND --help\" for the options of a command.\n";

const char* const keygenUsage =
    "usage: orv-publish keygen --out KEY\n"
    "\n"
    "Writes a new Ed25519 signing key to the file KEY (PEM, PKCS#8, readable by its\n"
    "owner only; an existing file is never overwritten) and prints its public key: the\n"
    "64 hex characters that go into the launcher's ORV_PUBLIC_KEYS build setting.\n"
    "Keep KEY out of the game folder and out of any repository.\n";

const char* const releaseUsage =
    "usage: orv-publish release --key KEY --game DIR --version N --out TREE [options]\n"
    "\n"
    "Publishes the files of DIR as release N into the tree TREE (created if needed):\n"
    "new chunks under objects/, the manifest under manifests/, then the signed latest.\n"
    "\n"
    "  --key KEY            the signing key (from orv-publish keygen)\n"
    "  --game DIR           the game folder to publish\n"
    "  --version N          the release version, 0 to 1000000000; not below the\n"
    "                       tree's current one, and equal only to republish the same files\n"
    "  --out TREE           the release tree the update server serves\n"
    "  --run NAME=PATH      a program of the release (the launcher starts \"dx\" and \"gl\");\n"
    "                       may be given several times\n"
    "  --launcher PATH      the launcher's own executable in the release\n"
    "  --cdc MIN,BITS,MAX   chunking parameters (default 65536,18,1048576)\n"
    "  --level 0-9          zlib level of the objects (default 9: compressed once,\n"
    "                       downloaded by every player)\n"
    "  --jobs N             compression threads (default: the number of cores)\n"
    "  --deltas K           binary deltas against each of the last K releases of the\n"
    "                       tree for the chunks a player on it lacks (default 3, 0: none,\n"
    "                       at most 16); older launchers ignore them\n"
    "  --expires-in DAYS    latest carries a signed expiry DAYS days from now (1 to 3650);\n"
    "                       launchers that know it refuse it afterwards, so run\n"
    "                       \"orv-publish resign\" before then (older launchers ignore it)\n"
    "  --dry-run            read, cut and compress everything and say what would change;\n"
    "                       nothing is written (not even the lock file)\n"
    "  --allow-drop         publish even when more than half of the published files, or\n"
    "                       most of their bytes, would go\n"
    "  --new-key            sign with another key than the current latest's: a planned key\n"
    "                       change, its public key already built into the launchers\n"
    "  --wait               wait for another orv-publish working on the tree to finish\n"
    "  --stage              stage the release: objects and manifest, then a signed next\n"
    "                       instead of latest; launchers preload it, \"orv-publish promote\"\n"
    "                       makes it live\n";

const char* const verifyUsage =
    "usage: orv-publish verify (--tree TREE | --url URL [--url URL]...) --key-hex HEX [--key-hex HEX]\n"
    "                          [--jobs N] [--staged]\n"
    "\n"
    "Checks a published release as a launcher would: the signature of latest against\n"
    "the given public keys, the manifest's length and digest, and every object\n"
    "(present, within the size limit, inflating to its chunk), every delta (its index,\n"
    "its object, and what it decodes to against base chunks the tree still holds), and\n"
    "that latest has not expired. Names every problem and exits with status 1 if there is one.\n"
    "\n"
    "  --tree TREE          a release tree folder\n"
    "  --url URL            an update server (http://host[:port][/path]); more than once:\n"
    "                       every mirror is checked, and all must pass\n"
    "  --staged             check the staged release (next) instead of latest, before\n"
    "                       \"orv-publish promote\"\n"
    "  --key-hex HEX        a trusted public key, 64 hex characters; up to two\n"
    "  --jobs N             objects checked at once (default: the number of cores, at most 16)\n"
    "  --warn-days N        also fail when latest expires within N days\n";

const char* const pruneUsage =
    "usage: orv-publish prune --tree TREE --keep N [--min-age DAYS] [--key KEY] [--wait]\n"
    "\n"
    "Removes the objects, manifests, delta indexes and deltas that none of the newest N\n"
    "published releases uses (the release latest names is always kept, and a staged next\n"
    "too), with the records of the older releases and anything a killed run left\n"
    "half-written. Releases that were live or staged within the last DAYS days (default\n"
    "7) stay too: clients, and caches in front of the server, still read the pointers\n"
    "that named them. What it removes is logged in releases/pruned.txt for orv-publish push.\n"
    "\n"
    "  --min-age DAYS       0 to 3650 (default 7); 0 keeps only the newest N\n"
    "  --key KEY            refuse unless KEY signed latest (or --new-key)\n"
    "  --wait               wait for another orv-publish working on the tree to finish\n";

unsigned defaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

int runKeygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ParsedOptions parsed;
    std::string error;
    if (!parseOptions(args, {{"--out"}}, parsed, error)) return usageError(err, "keygen", error);
    if (parsed.help) {
        out << keygenUsage;
        return exitOk;
    }
    int status = exitOk;
    if (!requireAll(parsed, {"--out"}, "keygen", err, status)) return status;
    std::string publicHex;
    if (!writeNewKeyFile(parsed.get("--out"), publicHex, error)) return failure(err, "keygen", error);
    out << publicHex << "\n";
    err << "orv-publish keygen: wrote the private key to \"" << parsed.get("--out")
        << "\"; the line above is its public key\n";
    return exitOk;
}

int runRelease(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress,
               const Clock& clock) {
    ParsedOptions parsed;
    std::string error;
    const std::vector<OptionSpec> specs = {{"--key"},
                                           {"--game"},
                                           {"--version"},
                                           {"--out"},
                                           {"--run", true, true},
                                           {"--launcher"},
                                           {"--cdc"},
                                           {"--level"},
                                           {"--jobs"},
                                           {"--expires-in"},
                                           {"--deltas"},
                                           {"--new-key", false},
                                           {"--allow-drop", false},
                                           {"--dry-run", false},
                                           {"--wait", false},
                                           {"--stage", false}};
    if (!parseOptions(args, specs, parsed, error)) return usageError(err, "release", error);
    if (parsed.help) {
        out << releaseUsage;
        return exitOk;
    }
    int status = exitOk;
    if (!requireAll(parsed, {"--key", "--game", "--version", "--out"}, "release", err, status)) return status;

    ReleaseOptions options;
    options.keyPath = parsed.get("--key");
    options.gameDir = parsed.get("--game");
    options.tree = parsed.get("--out");
    options.launcher = parsed.get("--launcher");
    options.stage = parsed.has("--stage");
    options.jobs = defaultJobs();
    if (!parseReleaseVersion(parsed.get("--version"), options.version)) {
        return usageError(err, "release", "--version must be a number from 0 to " + std::to_string(maxReleaseVersion));
    }
    std::uint64_t value = 0;
    for (const std::string& run : parsed.all("--run")) {
        std::size_t cut = run.find('=');
        if (cut == std::string::npos || cut == 0 || cut + 1 == run.size()) {
            return usageError(err, "release", "--run takes NAME=PATH, not \"" + run + "\"");
        }
        options.run.emplace_back(run.substr(0, cut), run.substr(cut + 1));
    }
    if (parsed.has("--cdc")) {
        const std::string text = parsed.get("--cdc");
        std::uint64_t parts[3] = {};
        std::size_t start = 0;
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            std::size_t end = i < 2 ? text.find(',', start) : text.size();
            ok = end != std::string::npos && parseNumber(text.substr(start, end - start), 0xFFFFFFFFu, parts[i]);
            start = end + 1;
        }
        if (!ok) return usageError(err, "release", "--cdc takes MIN,BITS,MAX, not \"" + text + "\"");
        options.cdc.minSize = static_cast<std::uint32_t>(parts[0]);
        options.cdc.maskBits = static_cast<std::uint32_t>(parts[1]);
        options.cdc.maxSize = static_cast<std::uint32_t>(parts[2]);
    }
    if (parsed.has("--level")) {
        if (!parseNumber(parsed.get("--level"), 9, value)) return usageError(err, "release", "--level must be 0 to 9");
        options.level = static_cast<int>(value);
    }
    if (parsed.has("--jobs")) {
        if (!parseNumber(parsed.get("--jobs"), 256, value) || value == 0) {
            return usageError(err, "release", "--jobs must be 1 to 256");
        }
        options.jobs = static_cast<unsigned>(value);
    }
    if (parsed.has("--deltas")) {
        if (!parseNumber(parsed.get("--deltas"), maxDeltaReleases, value)) {
            return usageError(err, "release", "--deltas must be 0 to " + std::to_string(maxDeltaReleases));
        }
        options.deltas = static_cast<unsigned>(value);
    }
    if (!parseExpiryDays(parsed, "release", err, options.expiresInDays, status)) return status;
    options.now = clock();
    options.newKey = parsed.has("--new-key");
    options.allowDrop = parsed.has("--allow-drop");
    options.dryRun = parsed.has("--dry-run");
    options.lockWait = commandLockWait(parsed, "release", err);
    if (!checkReleaseOptions(options, error)) return usageError(err, "release", error);

    SigningKey key;
    if (!loadCommandKey(options.keyPath, "release", err, key, status)) return status;

    TerminalProgress bar(err, showProgress);
    const auto started = std::chrono::steady_clock::now();
    ReleaseHooks hooks;
    hooks.progress = [&](const ReleaseProgress& p) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string speed = seconds > 0.5 ? ", " + humanBytes(static_cast<std::uint64_t>(p.doneBytes / seconds)) + "/s" : "";
        bar.show("files " + std::to_string(p.filesDone) + "/" + std::to_string(p.files) + ", " +
                 humanBytes(p.doneBytes) + " of " + humanBytes(p.totalBytes) + speed + ", " +
                 std::to_string(p.newObjects) + " new objects");
    };
    ReleaseSummary summary;
    bool ok = publishRelease(options, key, summary, error, hooks);
    bar.clear();
    if (!ok) return failure(err, "release", error);

    if (summary.otherKey) warnOtherKey(err, "release");
    warnExpiryChange(err, "release", summary.previousExpires, summary.expires);
    if (summary.drop.tooMuch()) {
        err << "orv-publish release: warning: " << summary.drop.droppedFiles << " of " << summary.drop.oldFiles
            << " files dropped (--allow-drop)\n";
    }
    if (summary.dryRun) out << "dry run, nothing written: ";
    out << (summary.dryRun        ? "would publish"
            : summary.republished ? "republished"
                                  : "published")
        << " version " << summary.version
        << (options.stage ? " staged (next; latest unchanged)" : "") << " to \"" << options.tree << "\"\n"
        << "manifest: " << summary.manifestDigest << " (" << summary.manifestSize << " bytes)\n"
        << "files: " << summary.files << "\n"
        << "chunks: " << summary.chunks << " (" << summary.distinctChunks << " distinct)\n"
        << "new objects: " << summary.newObjects << " (" << summary.newPlainBytes << " bytes plain, "
        << summary.newCompressedBytes << " bytes compressed)\n"
        << "reused chunks: " << summary.reusedChunks << " (" << summary.reusedPlainBytes << " bytes plain, "
        << summary.reusedCompressedBytes << " bytes compressed)\n";
    if (summary.drop.oldFiles > 0) {
        out << "dropped files: " << summary.drop.droppedFiles << " of " << summary.drop.oldFiles << "\n";
    }
    if (options.deltas > 0 && summary.dryRun) {
        out << "deltas: not made in a dry run (they are made from the objects in place)\n";
    } else if (options.deltas > 0) {
        out << "deltas: " << summary.deltas << " against " << plural(summary.deltaBases, "release", "releases") << " ("
            << summary.deltaBytes << " bytes, for " << summary.deltaReplacedBytes << " bytes of objects; " << std::fixed
            << std::setprecision(1) << summary.deltaSeconds << " s on "
            << plural(summary.deltaEncoders, "encoder", "encoders") << ")\n";
        out.unsetf(std::ios::floatfield);
        for (const std::string& warning : summary.deltaWarnings)
            err << "orv-publish release: warning: " << warning << "\n";
    }
    if (summary.expires > 0) out << "expires: " << formatUtc(summary.expires) << "\n";
    return exitOk;
}

int verifyOne(ReleaseSource& source, const std::vector<Ed25519PublicKey>& keys, unsigned jobs, const std::string& label,
              bool staged, std::uint64_t warnDays, std::ostream& out, std::ostream& err, bool showProgress, const Clock& clock);

int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress,
              const Clock& clock) {
    ParsedOptions parsed;
    std::string error;
    if (!parseOptions(args,
                      {{"--tree"}, {"--url", true, true}, {"--key-hex", true, true}, {"--jobs"}, {"--warn-days"}, {"--staged", false}},
                      parsed, error)) {
        return usageError(err, "verify", error);
    }
    if (parsed.help) {
        out << verifyUsage;
        return exitOk;
    }
    if (parsed.has("--tree") == parsed.has("--url")) return usageError(err, "verify", "give either --tree or --url");
    std::vector<std::string> keyTexts = parsed.all("--key-hex");
    if (keyTexts.empty()) return usageError(err, "verify", "--key-hex is required");
    if (keyTexts.size() > 2) return usageError(err, "verify", "the launcher trusts at most two keys");
    std::vector<Ed25519PublicKey> keys;
    for (const std::string& text : keyTexts) {
        Ed25519PublicKey key;
        if (!decodePublicKeyText(text, key)) {
            return usageError(err, "verify", "--key-hex takes 64 lower-case hex characters, not \"" + text + "\"");
        }
        keys.push_back(key);
    }
    unsigned jobs = std::min(defaultJobs(), 16u);
    if (parsed.has("--jobs")) {
        std::uint64_t value = 0;
        if (!parseNumber(parsed.get("--jobs"), 64, value) || value == 0) {
            return usageError(err, "verify", "--jobs must be 1 to 64");
        }
        jobs = static_cast<unsigned>(value);
    }

    std::uint64_t warnDays = 0;
    if (parsed.has("--warn-days") && !parseNumber(parsed.get("--warn-days"), 3650, warnDays)) {
        return usageError(err, "verify", "--warn-days takes a number of days from 0 to 3650");
    }

    // Every mirror is checked in turn: a staged release is promoted only once all of them
    // have it whole.
    const bool staged = parsed.has("--staged");
    std::vector<std::string> urls = parsed.all("--url");
    std::vector<std::unique_ptr<ReleaseSource>> sources;
    if (parsed.has("--tree")) {
        sources.push_back(makeTreeSource(parsed.get("--tree")));
        urls = {std::string()};
    } else {
        for (const std::string& url : urls) {
            std::unique_ptr<ReleaseSource> source;
            if (!makeUrlSource(url, source, error)) return usageError(err, "verify", error);
            sources.push_back(std::move(source));
        }
    }
    int status = exitOk;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string label = sources.size() > 1 ? urls[i] + ": " : std::string();
        if (verifyOne(*sources[i], keys, jobs, label, staged, warnDays, out, err, showProgress, clock) != exitOk) {
            status = exitFailed;
        }
    }
    return status;
}

int verifyOne(ReleaseSource& source, const std::vector<Ed25519PublicKey>& keys, unsigned jobs, const std::string& label,
              bool staged, std::uint64_t warnDays, std::ostream& out, std::ostream& err, bool showProgress, const Clock& clock) {
    const std::string pointerName = staged ? nextPointerName : latestName;
    TerminalProgress bar(err, showProgress);
    VerifyReport report;
    const std::int64_t now = clock();
    bool ok = verifyRelease(
        source, keys, jobs, report,
        [&](std::uint64_t done, std::uint64_t total) {
            bar.show("objects " + std::to_string(done) + "/" + std::to_string(total), done == total);
        },
        now, pointerName);
    bar.clear();
    // An alarm in time to re-sign, not the day launchers start refusing.
    if (ok && warnDays > 0 && report.expires > 0 &&
        report.expires - now < static_cast<std::int64_t>(warnDays) * secondsPerDay) {
        report.problems.push_back(pointerName + " expires " + formatUtc(report.expires) + ", within " +
                                  std::to_string(warnDays) + " days; run orv-publish resign");
        ok = false;
    }
    for (const std::string& problem : report.problems) err << "problem: " << problem << "\n";
    if (!ok) {
        out << label << plural(report.problems.size(), "problem", "problems") << " found";
        if (report.manifestOk) {
            out << " (" << (staged ? "staged " : "") << "version " << report.version << ", " << report.objectsOk
                << " of " << report.objects << " objects good)";
        }
        out << "\n";
        return exitFailed;
    }
    out << label << "ok: " << (staged ? "staged " : "") << "version " << report.version << ", manifest "
        << report.manifestDigest << ", " << report.files << " files, " << report.objects << " objects verified"
        << (report.deltaIndexes > 0 ? ", " + plural(report.deltasOk, "delta", "deltas") + " decoded against " +
                                          plural(report.deltaIndexes, "earlier release", "earlier releases")
                                    : std::string())
        << (report.deltasUnchecked > 0
                ? " (" + std::to_string(report.deltasUnchecked) + " intact but not decoded: their base is pruned)"
                : std::string())
        << (report.expires > 0 ? "; " + pointerName + " expires " + formatUtc(report.expires) : std::string()) << "\n";
    return exitOk;
}

int runPrune(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Clock& clock) {
    ParsedOptions parsed;
    std::string error;
    if (!parseOptions(args, {{"--tree"}, {"--keep"}, {"--min-age"}, {"--key"}, {"--new-key", false}, {"--wait", false}},
                      parsed, error)) {
        return usageError(err, "prune", error);
    }
    if (parsed.help) {
        out << pruneUsage;
        return exitOk;
    }
    int status = exitOk;
    if (!requireAll(parsed, {"--tree", "--keep"}, "prune", err, status)) return status;
    std::uint64_t keep = 0;
    if (!parseNumber(parsed.get("--keep"), 1000000000, keep) || keep == 0) {
        return usageError(err, "prune", "--keep must be a number of at least 1");
    }
    PruneOptions options;
    options.tree = parsed.get("--tree");
    options.keep = static_cast<unsigned>(keep);
    options.now = clock();
    if (parsed.has("--min-age")) {
        std::uint64_t days = 0;
        if (!parseNumber(parsed.get("--min-age"), 3650, days)) {
            return usageError(err, "prune", "--min-age takes a number of days from 0 to 3650");
        }
        options.minAgeDays = static_cast<std::uint32_t>(days);
    }
    SigningKey key;
    if (parsed.has("--key")) {
        if (!loadCommandKey(parsed.get("--key"), "prune", err, key, status)) return status;
        options.key = &key;
    }
    options.newKey = parsed.has("--new-key");
    options.lockWait = commandLockWait(parsed, "prune", err);
    PruneSummary summary;
    if (!pruneTree(options, summary, error)) return failure(err, "prune", error);
    auto list = [](const std::vector<std::uint32_t>& versions) {
        std::string text;
        for (std::uint32_t v : versions) {
            if (!text.empty()) text += ' ';
            text += std::to_string(v);
        }
        return text.empty() ? std::string("none") : text;
    };
    if (!summary.removedVersions.empty()) {
        err << "orv-publish prune: warning: releases " << list(summary.removedVersions)
            << " can no longer be rolled back to\n";
    }
    out << "kept releases: " << list(summary.keptVersions) << " (" << summary.keptObjects << " objects)\n";
    if (!summary.keptForAge.empty()) {
        out << "kept for their age (live or staged within " << options.minAgeDays
            << " days): " << list(summary.keptForAge) << "\n";
    }
    out << "removed releases: " << list(summary.removedVersions) << "\n"
        << "removed manifests: " << summary.removedManifests << "\n"
        << "removed objects: " << summary.removedObjects << "\n"
        << "removed delta indexes: " << summary.removedDeltaIndexes << "\n"
        << "removed deltas: " << summary.removedDeltas << " (" << summary.keptDeltas << " kept)\n"
        << "removed temporary files: " << summary.removedTemporaries << "\n"
        << "freed bytes: " << summary.removedBytes << "\n";
    return exitOk;
}

}  // namespace

bool ParsedOptions::has(const std::string& name) const {
    return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
}

std::string ParsedOptions::get(const std::string& name) const {
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return std::string();
}

std::vector<std::string> ParsedOptions::all(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& v : values) {
        if (v.first == name) found.push_back(v.second);
    }
    return found;
}

std::int64_t systemClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedOptions& parsed,
                  std::string& error, bool allowPositional) {
    parsed = ParsedOptions();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        if (allowPositional && (arg.empty() || arg[0] != '-')) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            error = "unexpected argument \"" + arg + "\"";
            return false;
        }
        std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) {
            error = "unknown option " + name;
            return false;
        }
        if (!spec->repeatable && parsed.has(name)) {
            error = name + " is given twice";
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!spec->takesValue) {
                error = name + " takes no value";
                return false;
            }
            value = arg.substr(equals + 1);
        } else if (spec->takesValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        parsed.values.emplace_back(name, value);
    }
    return true;
}

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress,
                   const Clock& clock) {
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
    if (command == "keygen") return runKeygen(rest, out, err);
    if (command == "release") return runRelease(rest, out, err, showProgress, clock);
    if (command == "resign") return runResignCommand(rest, out, err, clock);
    if (command == "rollback") return runRollbackCommand(rest, out, err, clock);
    if (command == "verify") return runVerify(rest, out, err, showProgress, clock);
    if (command == "list") return runListCommand(rest, out, err, clock);
    if (command == "diff") return runDiffCommand(rest, out, err);
    if (command == "prune") return runPrune(rest, out, err, clock);
    if (command == "push") return runPushCommand(rest, out, err, showProgress, clock);
    if (command == "promote") return runPromoteCommand(rest, out, err, clock);
    return usageError(err, "", "unknown command \"" + command + "\"");
}

}  // namespace orv::publish
