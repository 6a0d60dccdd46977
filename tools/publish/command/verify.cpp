// orv-publish verify: a published release checked as a launcher takes it, in a tree
// folder or on every mirror.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/text.h"
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/cache_headers.h"
#include "publish/tree/channels.h"
#include "publish/tree/pointer.h"
#include "publish/platform/progress.h"
#include "publish/platform/text.h"
#include "publish/platform/utf8_path.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "publish/tree/verify.h"
#include "update/format/latest.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace {

// The defaults and limits named here are set in readOptions, and the options themselves are listed
// in verifyVerb; the three have to be changed together.
const char* const verifyUsage =
    "usage: orv-publish verify (--tree TREE | --url URL [--url URL]...) --key-hex HEX [--key-hex HEX]\n"
    "                          [--jobs N] [--staged] [--channel NAME]... [--json]\n"
    "\n"
    "Checks a published release as a launcher would: the signature of latest against\n"
    "the given public keys, the manifest's length and digest, and every object\n"
    "(present, within the size limit, inflating to its chunk), every delta (its index,\n"
    "its object, and what it decodes to against base chunks the tree still holds), every\n"
    "pack (its index, its size and digest, every frame decoding to the manifest's chunks),\n"
    "and that latest has not expired. Names every problem and exits with status 1 if there is one.\n"
    "From a server it also warns (without failing) about the Cache-Control sent with the\n"
    "pointer and the manifest, against the rules of the README.\n"
    "\n"
    "  --tree TREE          a release tree folder\n"
    "  --url URL            an update server (http://host[:port][/path]); more than once:\n"
    "                       every mirror is checked, and all must pass\n"
    "  --staged             check the staged release (next) instead of latest, before\n"
    "                       \"orv-publish promote\"\n"
    "  --channel NAME       check the pointers of the update channel NAME (\"default\": the\n"
    "                       default one); more than once for several. Without it a tree\n"
    "                       has every channel it holds checked, a server the default one\n"
    "  --key-hex HEX        a trusted public key, 64 hex characters; up to two\n"
    "  --jobs N             objects checked at once (default: the number of cores, at most 16)\n"
    "  --warn-days N        also fail when latest expires within N days\n"
    "  --json               the results as one JSON object on one line (see the README)\n";

// fromTree decides which of tree and urls is in use; readOptions lets exactly one of them be
// given. A warnDays of 0 switches the early expiry alarm off.
struct VerifyOptions {
    bool fromTree = false;
    std::string tree;               // the tree folder, or
    std::vector<std::string> urls;  // the mirrors, each checked
    std::vector<Ed25519PublicKey> keys;
    unsigned jobs = 1;
    std::uint64_t warnDays = 0;
    bool staged = false;
    std::vector<std::string> channels;  // empty: every channel of a tree, the default one of a server
    bool json = false;
};

// Each refusal writes its message to err and puts the exit code in status before returning false.
// The URLs are only copied here; run finds out whether they parse when it makes the sources.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, VerifyOptions& options, int& status) {
    auto usage = [&](const std::string& message) {
        status = usageError(io.err, "verify", message);
        return false;
    };
    // Comparing the two flags refuses both wrong cases at once: neither given (false == false) and
    // both given (true == true).
    if (parsed.has("--tree") == parsed.has("--url")) return usage("give either --tree or --url");
    std::vector<std::string> keyTexts = parsed.all("--key-hex");
    // Keys are mandatory here, while status can do without them: checking the signature of the
    // pointer is part of what this verb promises.
    if (keyTexts.empty()) return usage("--key-hex is required");
    if (keyTexts.size() > 2) return usage("the launcher trusts at most two keys");
    for (const std::string& text : keyTexts) {
        Ed25519PublicKey key;
        if (!decodePublicKeyText(text, key)) {
            return usage("--key-hex takes 64 lower-case hex characters, not \"" + text + "\"");
        }
        options.keys.push_back(key);
    }
    // The cap of 16 applies to the default only. If defaultJobs() gives 32, 16 are used, and if it
    // gives 4, 4 are used; an explicit --jobs 40 replaces either with 40.
    options.jobs = std::min(defaultJobs(), 16u);
    if (parsed.has("--jobs")) {
        std::uint64_t value = 0;
        // The limit of 64 given to parseNumber bounds the value from above only, so zero needs its
        // own test; the cast to unsigned below then cannot lose anything.
        if (!parseNumber(parsed.get("--jobs"), 64, value) || value == 0) return usage("--jobs must be 1 to 64");
        options.jobs = static_cast<unsigned>(value);
    }
    // When the option is absent, warnDays keeps its 0. The upper limit also keeps the later
    // conversion from days to seconds far from overflow.
    if (parsed.has("--warn-days") && !parseNumber(parsed.get("--warn-days"), 3650, options.warnDays)) {
        return usage("--warn-days takes a number of days from 0 to 3650");
    }
    options.staged = parsed.has("--staged");
    options.json = parsed.has("--json");
    // An empty list is left empty on purpose: what it means depends on the kind of source, and run
    // settles that.
    for (const std::string& text : parsed.all("--channel")) {
        std::string channel;
        std::string error;
        if (!parseChannelName(text, channel, error)) return usage("--channel: " + error);
        options.channels.push_back(channel);
    }
    options.fromTree = parsed.has("--tree");
    options.tree = parsed.get("--tree");
    options.urls = parsed.all("--url");
    return true;
}

// One check as an element of the JSON object's "checks".
std::string checkJson(const std::string& where, const std::string& channel, bool staged, bool ok,
                      const VerifyReport& report, const std::vector<std::string>& warnings) {
    // ok is passed in apart from the report because verifyOne can turn it false after
    // verifyRelease has returned. The counts are written for a failed check too, so they tell how
    // far it came.
    return JsonObject::nested()
        .add("source", where)
        .add("channel", channelText(channel))
        .add("staged", staged)
        .add("ok", ok)
        .add("version", report.version)
        .add("manifest", report.manifestDigest)
        .add("files", report.files)
        .add("objects", report.objects)
        .add("objectsOk", report.objectsOk)
        .add("deltaIndexes", report.deltaIndexes)
        .add("deltas", report.deltas)
        .add("deltasOk", report.deltasOk)
        .add("deltasUnchecked", report.deltasUnchecked)
        .add("packIndexes", report.packIndexes)
        .add("packs", report.packs)
        .add("packFrames", report.packFrames)
        .add("packsOk", report.packsOk)
        .add("expires", report.expires)
        .add("problems", report.problems)
        .add("warnings", warnings)
        .text();
}

// One source checked and reported; label names the mirror when there are several. With
// json set, the result is appended to it instead of printed.
int verifyOne(ReleaseSource& source, const VerifyOptions& options, const std::string& channel, const std::string& label,
              const std::string& where, CommandIo& io, std::string* json) {
    const bool staged = options.staged;
    const std::uint64_t warnDays = options.warnDays;
    // The full path with the channel in it, for messages. verifyRelease is given the bare pointer
    // name and the channel separately.
    const std::string pointerName = channelPointerPath(channel, staged ? nextPointerName : latestName);
    // Progress is drawn on err, which leaves out to the result line or the JSON object.
    TerminalProgress bar(io.err, io.showProgress);
    VerifyReport report;
    // Read once, so that the expiry check inside verifyRelease and the --warn-days check below
    // judge by the same moment.
    const std::int64_t now = io.clock();
    bool ok = verifyRelease(
        source, options.keys, options.jobs, report,
        [&](std::uint64_t done, std::uint64_t total) {
            bar.show("objects " + std::to_string(done) + "/" + std::to_string(total), done == total);
        },
        now, staged ? nextPointerName : latestName, channel);
    // Has to come before the problem lines, which go to the same stream as the bar.
    bar.clear();
    std::ostream& out = io.out;
    // An alarm in time to re-sign, not the day launchers start refusing.
    if (ok && warnDays > 0 && report.expires > 0 &&
        report.expires - now < static_cast<std::int64_t>(warnDays) * secondsPerDay) {
        // With --warn-days 7, a release that expires in 5 days ends up here and one with exactly 7
        // days left does not, since the comparison is strict. A release that failed already, or
        // one without an expiry, is not tested.
        report.problems.push_back(pointerName + " expires " + formatUtc(report.expires) + ", within " +
                                  std::to_string(warnDays) + " days; run orv-publish resign");
        // The release itself verified, but the check now counts as failed, so the exit code can
        // drive a scheduled alarm.
        ok = false;
    }
    for (const std::string& problem : report.problems) io.err << "problem: " << problem << "\n";
    // Wrong headers do not break a player at once, but a cache in front makes them do so
    // later (a pointer kept for hours) or costs the origin every download again.
    std::vector<std::string> warnings;
    // Runs only when the source delivered headers to judge. Pointer and manifest follow different
    // rules: the pointer is replaced with each release, while a manifest's path is built from its
    // digest, so its content can be cached as immutable.
    if (report.headersSeen) {
        const std::string pointerHeader = cacheHeaderProblem(ServedKind::Pointer, report.pointerCacheControl);
        if (!pointerHeader.empty()) warnings.push_back(source.describe(pointerName) + ": " + pointerHeader);
        const std::string manifestHeader = cacheHeaderProblem(ServedKind::Immutable, report.manifestCacheControl);
        // A manifest that did not pass gets no header warning, since its path is made from the
        // digest in the report.
        if (report.manifestOk && !manifestHeader.empty()) {
            warnings.push_back(source.describe(manifestRelativePath(report.manifestDigest)) + ": " + manifestHeader);
        }
    }
    // Warnings are printed but leave ok alone, so they do not change the exit code.
    for (const std::string& warning : warnings) io.err << "warning: " << warning << "\n";
    // The caller starts the string with "[", hence the size test for the comma. Returning here
    // keeps the text summary below out of the JSON output; problems and warnings have gone to err
    // in both modes.
    if (json) {
        *json += (json->size() > 1 ? "," : "") + checkJson(where, channel, staged, ok, report, warnings);
        return ok ? exitOk : exitFailed;
    }
    if (!ok) {
        out << label << plural(report.problems.size(), "problem", "problems") << " found";
        // The counts are shown only once the manifest passed, because the objects to count are the
        // ones it lists.
        if (report.manifestOk) {
            out << " (" << (staged ? "staged " : "") << "version " << report.version << ", " << report.objectsOk
                << " of " << report.objects << " objects good)";
        }
        out << "\n";
        return exitFailed;
    }
    // The parts about deltas, packs and expiry appear only when there is something to say, so a
    // plain release gets a short line. Unchecked deltas are named but are no failure: the objects
    // are intact, and only the base to decode them against is gone.
    out << label << "ok: " << (staged ? "staged " : "") << "version " << report.version << ", manifest "
        << report.manifestDigest << ", " << report.files << " files, " << report.objects << " objects verified"
        << (report.deltaIndexes > 0 ? ", " + plural(report.deltasOk, "delta", "deltas") + " decoded against " +
                                          plural(report.deltaIndexes, "earlier release", "earlier releases")
                                    : std::string())
        << (report.deltasUnchecked > 0
                ? " (" + std::to_string(report.deltasUnchecked) + " intact but not decoded: their base is pruned)"
                : std::string())
        << (report.packIndexes > 0 ? ", " + plural(report.packsOk, "pack", "packs") + " (" +
                                         plural(report.packFrames, "frame", "frames") + ") decoded to their chunks"
                                   : std::string())
        << (report.expires > 0 ? "; " + pointerName + " expires " + formatUtc(report.expires) : std::string()) << "\n";
    return exitOk;
}

// Every channel the tree holds; with --staged, the other channels only where they have
// a staged release (the default channel is checked in any case, as before channels).
bool treeChannels(const VerifyOptions& options, std::vector<std::string>& channels, std::string& error) {
    std::vector<std::string> all;
    const std::string root = treeRoot(options.tree);
    if (!listTreeChannels(root, all, error)) return false;
    for (const std::string& channel : all) {
        std::error_code code;
        // The default channel passes on the first test, and without --staged so does every other
        // one. The file is looked up only for a named channel with --staged, and the error_code
        // overload keeps a failing lookup from throwing.
        if (channel.empty() || !options.staged ||
            std::filesystem::exists(pathFromUtf8(root + "/" + channelPointerPath(channel, nextPointerName)), code))
            channels.push_back(channel);
    }
    return true;
}

// Builds the list of sources, settles the list of channels, then checks each source for each
// channel. Later failures do not hide earlier ones: all checks are run before the exit code is
// returned.
int run(const ParsedOptions& parsed, CommandIo& io) {
    VerifyOptions options;
    // Starts as success and is only ever moved to a failure code, so one failed check decides the
    // result whatever follows it.
    int status = exitOk;
    if (!readOptions(parsed, io, options, status)) return status;
    // Every mirror is checked in turn: a staged release is promoted only once all of them
    // have it whole.
    std::vector<std::string> labels = options.urls;
    // labels, sources and where are indexed together in the loop below, so each must have one
    // entry per source, in the same order.
    std::vector<std::unique_ptr<ReleaseSource>> sources;
    if (options.fromTree) {
        sources.push_back(makeTreeSource(options.tree));
        // A tree is a single source; the one empty label keeps the lengths equal.
        labels = {std::string()};
    } else {
        for (const std::string& url : options.urls) {
            std::unique_ptr<ReleaseSource> source;
            std::string error;
            // All sources are made before the first check, so a bad URL in last place stops the
            // run before any mirror is read.
            if (!makeUrlSource(url, source, error)) return usageError(io.err, "verify", error);
            sources.push_back(std::move(source));
        }
    }
    // Names the source in the JSON checks; labels serve the text output and are shown only when
    // there are several mirrors.
    const std::vector<std::string> where =
        options.fromTree ? std::vector<std::string>{treeRoot(options.tree)} : options.urls;
    std::string checks = "[";
    std::vector<std::string> channels = options.channels;
    std::string error;
    // The order of the tests matters: treeChannels is called only for a tree with no --channel
    // given, so named channels are taken as they are.
    if (channels.empty() && options.fromTree && !treeChannels(options, channels, error)) {
        return options.json ? jsonFailure(io.out, "verify", error) : failure(io.err, "verify", error);
    }
    // Reached with an empty list for a server without --channel, or for a tree that yielded no
    // channel. The default channel is then checked, so a run cannot pass without having checked
    // anything.
    if (channels.empty()) channels = {std::string()};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Two mirrors and three channels make six checks, and with --json six elements in
        // "checks", grouped by mirror.
        for (const std::string& channel : channels) {
            // The default channel alone reads as it always did.
            const std::string label = (sources.size() > 1 ? labels[i] + ": " : std::string()) +
                                      (channels.size() > 1 ? "channel " + channelText(channel) + ": " : std::string());
            if (verifyOne(*sources[i], options, channel, label, where[i], io, options.json ? &checks : nullptr) !=
                exitOk)
                status = exitFailed;
        }
    }
    // Written after the last check, because its "ok" covers all of them.
    if (options.json) {
        io.out << JsonObject("verify", status == exitOk).addJson("checks", checks + "]").text() << "\n";
    }
    return status;
}

}  // namespace

// Built once on the first call and kept for the whole run. Options read with all() are marked
// true, true, the ones only tested with has() false, and the ones read with get() take the
// defaults of OptionSpec.
const Verb& verifyVerb() {
    static const Verb verb{"verify",
                           verifyUsage,
                           {{"--tree"},
                            {"--url", true, true},
                            {"--key-hex", true, true},
                            {"--jobs"},
                            {"--warn-days"},
                            {"--staged", false},
                            {"--channel", true, true},
                            {"--json", false}},
                           false,
                           run};
    return verb;
}

}  // namespace orv::publish
