// orv-publish status: what each mirror serves right now, in a few small requests.
#include <memory>

#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/channels.h"
#include "publish/tree/pointer.h"
#include "publish/tree/status.h"
#include "publish/tree/tree_keys.h"
#include "publish/tree/tree_reader.h"
#include "net/base_url.h"
#include "net/socket.h"
#include "update/format/latest.h"

namespace orv::publish {

namespace {

// The rules told here are enforced elsewhere: readOptions checks that --tree and --key-hex exclude
// each other and that there are at most two keys, and the table in statusVerb says which options
// may repeat. A change to one needs the others changed with it.
const char* const statusUsage =
    "usage: orv-publish status --url URL [--url URL]... [--channel NAME]... [--tree TREE | --key-hex HEX...]\n"
    "                          [--json]\n"
    "\n"
    "Asks each mirror, in a few small requests, what it serves: the release latest names,\n"
    "the staged one (next), their expiry, the Cache-Control sent with latest and with an\n"
    "object, and whether the newest manifest and a sample of its objects answer. One line\n"
    "per mirror; problems and warnings below it. Exits with status 1 when a mirror does not\n"
    "answer or serves a release its players cannot take. For the whole release checked,\n"
    "use orv-publish verify --url.\n"
    "\n"
    "  --url URL            an update server (http://host[:port][/path]); more than once\n"
    "  --channel NAME       the update channel NAME (\"default\": the default one); more than\n"
    "                       once for several (default: the default channel)\n"
    "  --tree TREE          check the pointers' signatures against the keys TREE has signed\n"
    "                       with (without it or --key-hex, pointers are read by their fields)\n"
    "  --key-hex HEX        a trusted public key, 64 hex characters; up to two\n"
    "  --json               one JSON object on one line (see the README)\n";

// urls and bases run in parallel: bases[i] is the parsed form of urls[i]. Once readOptions has
// succeeded, channels holds at least one name, with the empty string standing for the default
// channel, and empty keys mean that signatures are reported as not checked.
struct StatusOptions {
    std::vector<std::string> urls;
    std::vector<BaseUrl> bases;
    std::vector<std::string> channels;
    std::vector<Ed25519PublicKey> keys;
    bool json = false;
};

// On false the message is already written and status holds the exit code, so the caller only has
// to return it. On true status is left as it was.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, StatusOptions& options, int& status) {
    auto usage = [&](const std::string& message) {
        status = usageError(io.err, "status", message);
        return false;
    };
    // Read before anything else because the fail lambda of the --tree step looks at it to choose
    // between JSON and plain text.
    options.json = parsed.has("--json");
    options.urls = parsed.all("--url");
    if (options.urls.empty()) return usage("--url is required");
    for (const std::string& url : options.urls) {
        BaseUrl base;
        if (!parseBaseUrl(url, base))
            return usage("not an update server URL (http://host[:port][/path]): \"" + url + "\"");
        // Pushed in the same loop that walks urls, which keeps the two vectors in step for the
        // indexing in run.
        options.bases.push_back(base);
    }
    for (const std::string& text : parsed.all("--channel")) {
        std::string channel;
        std::string error;
        if (!parseChannelName(text, channel, error)) return usage("--channel: " + error);
        options.channels.push_back(channel);
    }
    // Without --channel the list becomes one empty name, so that the default channel is asked for
    // and not no channel at all.
    if (options.channels.empty()) options.channels = {std::string()};
    if (parsed.has("--tree") && parsed.has("--key-hex")) return usage("give --tree or --key-hex, not both");
    std::vector<std::string> keyTexts = parsed.all("--key-hex");
    if (keyTexts.size() > 2) return usage("the launcher trusts at most two keys");
    for (const std::string& text : keyTexts) {
        Ed25519PublicKey key;
        if (!decodePublicKeyText(text, key)) {
            return usage("--key-hex takes 64 lower-case hex characters, not \"" + text + "\"");
        }
        options.keys.push_back(key);
    }
    if (parsed.has("--tree")) {
        bool known = false;
        std::string error;
        // Unlike a usage error, which goes to err as text in either mode, a tree whose keys cannot
        // be used is reported in JSON when --json is given.
        auto fail = [&](const std::string& message) {
            status = options.json ? jsonFailure(io.out, "status", message) : failure(io.err, "status", message);
            return false;
        };
        if (!loadTreeKeys(treeRoot(parsed.get("--tree")), known, options.keys, error)) return fail(error);
        // Going on with no keys would report the signatures as not checked although --tree asked
        // for the check, so this ends the run.
        if (!known || options.keys.empty()) {
            return fail("the tree lists no keys (" + std::string(treeKeysPath) +
                        "): give the launchers' keys with --key-hex instead");
        }
    }
    return true;
}

// Gives one of three forms: "latest 12" with its expiry in brackets if it has one, "latest none"
// when the server says there is no such file, or "latest unreadable" for any other failure.
std::string pointerLine(const ServedPointer& pointer, const std::string& name) {
    if (!pointer.present) {
        // 404 and 410 are HTTP's answers for a file that is not there, which is ordinary for a
        // channel with nothing staged; another status without a pointer says nothing about whether
        // one exists.
        if (pointer.status == 404 || pointer.status == 410) return name + " none";
        return name + " unreadable";
    }
    const std::int64_t expires = expirySeconds(pointer.fields);
    return name + " " + std::to_string(pointer.fields.version) +
           (pointer.fields.hasExpiry ? (pointer.expired ? " (EXPIRED " : " (expires ") + formatUtc(expires) + ")"
                                     : std::string());
}

// The quotes keep a header whose value is the word none apart from a header that is absent.
std::string headerText(const std::string& header) { return header.empty() ? "none" : "\"" + header + "\""; }

// The summary line goes to out, problems and warnings to err, so the output can be piped as one
// line per mirror. An unreachable mirror returns early, and its lists are not printed.
void printText(std::ostream& out, std::ostream& err, const MirrorStatus& mirror, bool signatures) {
    out << mirror.url << ": ";
    if (!mirror.reachable) {
        // The whole story fits the line.
        out << "UNREACHABLE (" << mirror.unreachable << ")\n";
        return;
    } else {
        out << (mirror.problems.empty() ? "ok" : "BROKEN");
        for (const ServedChannel& channel : mirror.channels) {
            // The channel name is left out only when the default channel is the sole one asked
            // for; with several channels the default one is named as well, or its entry could not
            // be told from the rest.
            const std::string prefix =
                mirror.channels.size() > 1 || !channel.channel.empty() ? channelText(channel.channel) + " " : "";
            out << "; " << pointerLine(channel.latest, prefix + "latest") << ", "
                << pointerLine(channel.next, prefix + "next");
        }
        // Only the first channel's header fits the line; pointerJson gives the header of every
        // pointer.
        if (!mirror.channels.empty())
            out << "; latest Cache-Control " << headerText(mirror.channels[0].latest.cacheControl);
        if (mirror.objectAnswered) out << ", object " << headerText(mirror.objectCacheControl);
        // Version 0 stands for no manifest to speak of, so the whole part is dropped; the object
        // counts follow only when the manifest itself answered.
        if (mirror.manifestVersion != 0) {
            out << "; manifest of " << mirror.manifestVersion << (mirror.manifestOk ? " ok" : " missing");
            if (mirror.manifestOk) out << ", " << mirror.sampledOk << " of " << mirror.sampled << " objects answer";
        }
        out << (signatures ? "; signatures checked" : "; signatures not checked (give --tree or --key-hex)") << "\n";
    }
    for (const std::string& problem : mirror.problems) err << "problem: " << problem << "\n";
    for (const std::string& warning : mirror.warnings) err << "warning: " << warning << "\n";
}

std::string pointerJson(const ServedPointer& pointer) {
    JsonObject object = JsonObject::nested();
    object.add("path", pointer.path).add("status", std::int64_t{pointer.status}).add("present", pointer.present);
    // The fields are meaningful only for a pointer that was read. For the others the keys are left
    // out, and status tells why.
    if (pointer.present) {
        object.add("version", pointer.fields.version)
            .add("manifest", pointer.fields.manifestDigest)
            .add("expires", expirySeconds(pointer.fields))
            .add("expired", pointer.expired)
            .add("verified", pointer.verified);
    }
    return object.add("cacheControl", pointer.cacheControl).text();
}

// The array is built as text: "[" alone has size 1, so the first element gets no comma, and after
// it the size is above 1 and each further element gets one. The closing bracket is added when the
// object is put together.
std::string mirrorJson(const MirrorStatus& mirror) {
    std::string channels = "[";
    for (const ServedChannel& channel : mirror.channels) {
        channels += (channels.size() > 1 ? "," : "") + JsonObject::nested()
                                                           .add("channel", channelText(channel.channel))
                                                           .addJson("latest", pointerJson(channel.latest))
                                                           .addJson("next", pointerJson(channel.next))
                                                           .text();
    }
    return JsonObject::nested()
        .add("url", mirror.url)
        .add("reachable", mirror.reachable)
        .add("ok", mirror.reachable && mirror.problems.empty())
        .addJson("channels", channels + "]")
        .add("manifestVersion", mirror.manifestVersion)
        .add("manifest", mirror.manifestDigest)
        .add("manifestOk", mirror.manifestOk)
        .add("objectsSampled", mirror.sampled)
        .add("objectsOk", mirror.sampledOk)
        .add("objectCacheControl", mirror.objectCacheControl)
        .add("problems", mirror.problems)
        .add("warnings", mirror.warnings)
        .text();
}

// Options are checked in full before the sockets are started, so a usage error costs no network
// work. Then the mirrors are read one after the other, and a failing one does not stop the rest.
int run(const ParsedOptions& parsed, CommandIo& io) {
    StatusOptions options;
    int status = exitOk;
    if (!readOptions(parsed, io, options, status)) return status;
    startSockets();
    std::string mirrors = "[";
    bool allOk = true;
    for (std::size_t i = 0; i < options.urls.size(); ++i) {
        MirrorStatus mirror;
        readMirrorStatus(options.urls[i], options.bases[i], options.channels, options.keys, io.clock(), mirror);
        // Warnings do not count here, so a mirror with nothing but warnings still passes.
        // mirrorJson applies the same rule for its "ok", and the two have to agree.
        const bool ok = mirror.reachable && mirror.problems.empty();
        allOk = allOk && ok;
        if (options.json) {
            // Collected and written once after the loop, so that out carries a single JSON object
            // however many mirrors there are.
            mirrors += (mirrors.size() > 1 ? "," : "") + mirrorJson(mirror);
        } else {
            printText(io.out, io.err, mirror, !options.keys.empty());
        }
    }
    if (options.json) {
        io.out << JsonObject("status", allOk)
                      .add("signaturesChecked", !options.keys.empty())
                      .addJson("mirrors", mirrors + "]")
                      .text()
               << "\n";
    }
    return allOk ? exitOk : exitFailed;
}

}  // namespace

// The static is built on the first call and lives until the program ends, so the returned
// reference stays valid. Options that readOptions reads with all() are marked true, true in the
// table, and --json, which is only tested with has(), is marked false.
const Verb& statusVerb() {
    static const Verb verb{
        "status",
        statusUsage,
        {{"--url", true, true}, {"--channel", true, true}, {"--tree"}, {"--key-hex", true, true}, {"--json", false}},
        false,
        run};
    return verb;
}

}  // namespace orv::publish
