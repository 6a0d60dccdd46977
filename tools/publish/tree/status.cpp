/*
 * Asks one mirror for its pointers, then for the manifest of the highest version they name, then
 * for a sample of that manifest's objects, all over one connection. Each stage needs the one
 * before: with no pointer taken there is no manifest to ask for, and with the manifest refused no
 * objects. Trouble is not returned but added as text to the problems and warnings of the status,
 * which keeps what was learned up to that point.
 */
#include "publish/tree/status.h"

#include <optional>
#include <unordered_set>

#include "net/http_connection.h"
#include "publish/tree/cache_headers.h"
#include "publish/tree/channels.h"
#include "publish/tree/pointer.h"
#include "publish/tree/tree_writer.h"
#include "update/format/manifest.h"
#include "update/format/objects.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace {

// A status is asked for in seconds: a mirror that does not answer soon is reported as
// such, not waited for as a player would.
HttpTimings statusTimings() {
    HttpTimings timings;
    timings.connectTimeoutMs = 5000;
    timings.socketTimeoutMs = 10000;
    timings.firstByteTimeoutMs = 5000;
    return timings;
}

// One request and its answer; a kept-alive connection the server closed meanwhile is
// asked once more on a new one.
HttpAnswer ask(HttpConnection& connection, const std::string& path, std::uint64_t maxBytes,
               std::optional<ByteRange> range = std::nullopt) {
    HttpAnswer answer;
    // The second attempt runs only if the first ended without an answer; an error status from the
    // server is an answer and is not retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpRequest request;
        request.path = path;
        request.maxBytes = maxBytes;
        request.range = range;
        // Set for ranged requests alone, where the whole object is as good a sign as the part
        // asked for.
        request.acceptWhole = range.has_value();
        std::string error;
        // A request that cannot even be queued is not tried again; its error goes back to the
        // caller as the answer.
        if (!connection.queue(request, error)) {
            answer.answered = true;
            answer.error = error;
            return answer;
        }
        // One request is out at a time, so the first finished answer belongs to it. When next
        // returns false without one, this attempt is over.
        while (connection.next(answer)) {
            if (answer.answered) break;
        }
        if (answer.answered) return answer;
    }
    answer.answered = true;
    // The connection's own words are kept where there are any; this text fills in so that a report
    // does not end in empty brackets.
    if (answer.error.empty()) answer.error = "the connection ended before the answer";
    return answer;
}

std::string answerText(const HttpAnswer& answer) {
    if (answer.status != 0) return "answered " + std::to_string(answer.status);
    return "no answer (" + answer.error + ")";
}

// Works in stages that return at the first failure, and sets present only after the fields are
// read and the channel fits, so callers can use fields whenever present is true. The required flag
// separates latest, whose absence is a problem, from next, whose absence is normal.
void readPointer(HttpConnection& connection, const std::string& path, bool required,
                 const std::vector<Ed25519PublicKey>& keys, std::int64_t now, MirrorStatus& status,
                 ServedPointer& pointer) {
    pointer.path = path;
    const HttpAnswer answer = ask(connection, path, maxLatestSize);
    pointer.status = answer.status;
    pointer.cacheControl = answer.cacheControl;
    const std::string where = status.url + (status.url.back() == '/' ? "" : "/") + path;
    if (answer.status == 0) {
        // Recorded only while nothing has answered yet. After one answer the mirror counts as
        // reachable, and later silence is a problem of that path alone.
        if (!status.reachable) status.unreachable = answer.error;
        status.problems.push_back(where + ": " + answerText(answer));
        return;
    }
    status.reachable = true;
    if (!answer.ok) {
        // These two statuses say that no pointer is there. Any other failure, such as a 500, is a
        // problem even for a pointer that is not required.
        const bool absent = answer.status == 404 || answer.status == 410;
        if (!absent || required) {
            status.problems.push_back(where + ": " + answerText(answer) +
                                      (absent ? "; the mirror serves no release there" : ""));
        }
        // A cache in front keeps a 404 without the header by its own rules: a release staged
        // later is then not seen for as long.
        if (absent && answer.cacheControl.empty()) {
            status.warnings.push_back(where + ": its " + std::to_string(answer.status) +
                                      " comes without Cache-Control; a cache in front may keep it (nginx: add_header "
                                      "... always)");
        }
        return;
    }
    std::string error;
    Latest fields;
    if (!keys.empty()) {
        if (!parseLatest(answer.body, keys, fields, error)) {
            status.problems.push_back(where + ": refused: " + error);
            return;
        }
        pointer.verified = true;
    } else {
        LatestFault fault;
        if (!parseLatestFields(answer.body, fields, fault)) {
            status.problems.push_back(where + ": unreadable: " + latestFaultMessage(fault));
            return;
        }
    }
    // A well-formed pointer of another channel is not taken: present stays false, so it cannot
    // become the newest below.
    if (!checkPointerChannel(path, fields, error)) {
        status.problems.push_back(where + ": " + error);
        return;
    }
    pointer.present = true;
    pointer.fields = fields;
    // A now of 0 skips this check. An expired pointer stays present, so its manifest and objects
    // are still looked at and reported.
    if (now > 0 && !checkLatestExpiry(fields, now, error)) {
        pointer.expired = true;
        status.problems.push_back(where + ": expired on " + formatUtc(expirySeconds(fields)) +
                                  "; launchers refuse it (orv-publish resign renews it)");
    }
    const std::string header = cacheHeaderProblem(ServedKind::Pointer, answer.cacheControl);
    if (!header.empty()) status.warnings.push_back(where + ": " + header);
}

// Up to `count` distinct chunks spread over the manifest: the first, the last and some
// between, so a push cut off part way shows.
std::vector<ChunkRef> sampleChunks(const Manifest& manifest, std::size_t count) {
    std::vector<ChunkRef> all;
    std::unordered_set<std::string> seen;
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) {
            if (seen.insert(chunk.digest).second) all.push_back(chunk);
        }
    }
    // Covers short lists and the empty one, for which size() - 1 below would wrap around.
    if (all.size() <= count) return all;
    std::vector<ChunkRef> picked;
    // Spaces the picks evenly with both ends included: 10 chunks and a count of 4 give i * 9 / 3,
    // so indexes 0, 3, 6 and 9. The list is longer than count here, so no index repeats. The
    // division needs a count of at least 2, which statusObjectSample meets.
    for (std::size_t i = 0; i < count; ++i) picked.push_back(all[i * (all.size() - 1) / (count - 1)]);
    return picked;
}

}  // namespace

void readMirrorStatus(const std::string& url, const BaseUrl& base, const std::vector<std::string>& channels,
                      const std::vector<Ed25519PublicKey>& keys, std::int64_t now, MirrorStatus& status) {
    status = MirrorStatus();
    status.url = url;
    HttpConnection connection(base, statusTimings());
    const std::string where = url + (url.empty() || url.back() == '/' ? "" : "/");

    const Latest* newest = nullptr;
    for (const std::string& channel : channels) {
        ServedChannel served;
        served.channel = channel;
        readPointer(connection, channelPointerPath(channel, latestName), true, keys, now, status, served.latest);
        // Nothing more to ask a mirror that does not answer at all.
        if (!status.reachable) return;
        readPointer(connection, channelPointerPath(channel, nextPointerName), false, keys, now, status, served.next);
        // A mirror that stays silent returns before this line, so its list of channels is left
        // empty.
        status.channels.push_back(served);
    }
    // Done in a second pass because newest points into status.channels, and adding to that vector
    // can move its elements.
    for (const ServedChannel& served : status.channels) {
        for (const ServedPointer* pointer : {&served.latest, &served.next}) {
            // On equal versions the first one met stays, so latest wins over next within a
            // channel.
            if (pointer->present && (!newest || pointer->fields.version > newest->version)) newest = &pointer->fields;
        }
    }
    if (!newest) return;

    status.manifestVersion = newest->version;
    status.manifestDigest = newest->manifestDigest;
    const std::string manifestPath = manifestRelativePath(newest->manifestDigest);
    // The size limit is taken from the pointer's fields, so a mirror cannot send a body far beyond
    // what the pointer announces.
    const HttpAnswer answer = ask(connection, manifestPath, manifestBodyLimit(*newest));
    if (!answer.ok) {
        status.problems.push_back(where + manifestPath + ": " + answerText(answer) + " (the manifest of version " +
                                  std::to_string(newest->version) + ")");
        return;
    }
    std::string text;
    std::string error;
    Manifest manifest;
    const ManifestRefusal refusal = acceptManifestBody(*newest, answer.body, text, manifest, error);
    if (refusal != ManifestRefusal::None && refusal != ManifestRefusal::OtherVersion) {
        status.problems.push_back(where + manifestPath + ": refused as launchers refuse it" +
                                  (error.empty() ? std::string() : ": " + error));
        return;
    }
    status.manifestOk = true;

    for (const ChunkRef& chunk : sampleChunks(manifest, statusObjectSample)) {
        const std::string path = chunkObjectPath(chunk);
        // One byte is enough to know it is there; a server that ignores ranges sends the
        // object, which is small.
        const HttpAnswer object = ask(connection, path, compressedSizeLimit(chunk.size), ByteRange{0, 0});
        // Counted before the answer is judged, so sampled minus sampledOk is the number of objects
        // that failed.
        ++status.sampled;
        // The first object that answers well supplies the Cache-Control, and later ones are not
        // checked for it. A wrong server setting then gives one warning, not one for each sample.
        if (object.status != 0 && !status.objectAnswered && object.ok) {
            status.objectAnswered = true;
            status.objectCacheControl = object.cacheControl;
            const std::string header = cacheHeaderProblem(ServedKind::Immutable, object.cacheControl);
            if (!header.empty()) status.warnings.push_back(where + path + ": " + header);
        }
        if (object.ok) {
            ++status.sampledOk;
        } else {
            status.problems.push_back(where + path + ": " + answerText(object));
        }
    }
}

}  // namespace orv::publish
