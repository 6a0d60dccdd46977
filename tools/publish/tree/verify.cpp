/*
 * Checks a release from its signed pointer to the manifest and on to the chunk objects, reading
 * through a source that is either a tree folder or an HTTP server. The order follows trust: the
 * pointer must be accepted with the given keys before its digest and size are used to judge the
 * manifest, and the manifest must be accepted before its objects are listed. A pointer or manifest
 * that cannot be accepted ends the run, while later problems are collected in the report. Objects
 * are checked on several threads, each with its own clone of the source and one result slot per
 * object, so problems come out in manifest order.
 */
#include "publish/tree/verify.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "publish/platform/text.h"
#include "base/digest.h"
#include "base/fs.h"
#include "net/base_url.h"
#include "net/http_connection.h"
#include "publish/tree/pointer.h"
#include "publish/tree/tree_writer.h"
#include "publish/tree/verify_workers.h"
#include "base/file_io.h"
#include "update/format/objects.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace {

// Holds nothing but the folder path, so clones share no state and can be used from different
// threads at once.
class TreeSource : public ReleaseSource {
public:
    // Trailing slashes go, so that describe can add exactly one: "out/tree//" becomes "out/tree"
    // and "latest" is read from "out/tree/latest". A lone "/" stays, as an empty path would no
    // longer name the root.
    explicit TreeSource(std::string tree) : tree_(std::move(tree)) {
        while (tree_.size() > 1 && tree_.back() == '/') tree_.pop_back();
    }

    // Also the path that is opened, so a problem names the very file that was read.
    std::string describe(const std::string& relative) const override { return tree_ + "/" + relative; }

    bool fetchDocument(const std::string& relative, std::uint64_t limit, std::string& body,
                       std::string& error) override {
        return readLimited(describe(relative), limit, body, error);
    }

    // Does the full work of readChunk, inflating and hashing included, and drops the bytes.
    bool checkChunk(const ChunkRef& chunk, std::string& error) override {
        std::string plain;
        return readChunk(chunk, plain, error);
    }

    bool readChunk(const ChunkRef& chunk, std::string& plain, std::string& error) override {
        std::string body;
        // The limit follows from the plain size the manifest gives, so an oversized object is
        // refused before it is read into memory.
        if (!readLimited(describe(chunkObjectPath(chunk)), compressedSizeLimit(chunk.size), body, error)) return false;
        // Length comes before digest, so a cut or padded object gets its own message. The digest
        // is that of the plain bytes: the same chunk compressed in another way still passes.
        if (!inflateExact(body, chunk.size, plain)) {
            error = "damaged: it does not inflate to exactly " + std::to_string(chunk.size) + " bytes";
            return false;
        }
        std::string digest = sha256Hex(plain);
        if (digest != chunk.digest) {
            error = "damaged: it holds other bytes (digest " + digest + ")";
            return false;
        }
        return true;
    }

    std::unique_ptr<ReleaseSource> clone() const override { return std::make_unique<TreeSource>(tree_); }

private:
    // Shared by documents and chunks. The stat comes first to tell "missing" from "unreadable" and
    // to put the real size in the message; the read is given the limit again because the file may
    // change in between.
    static bool readLimited(const std::string& path, std::uint64_t limit, std::string& body, std::string& error) {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (!statFile(path, size, mtime)) {
            // verifyRelease looks for this word at the start of the error to add its hint about a
            // staged release, so the two must change together.
            error = "missing";
            return false;
        }
        if (size > limit) {
            error =
                "too large: " + std::to_string(size) + " bytes, the launcher accepts at most " + std::to_string(limit);
            return false;
        }
        if (!readFileLimited(path, body, limit)) {
            error = "unreadable";
            return false;
        }
        return true;
    }

    std::string tree_;
};

// Owns one connection, and the status and Cache-Control it reports belong to the last request made
// on it. That is why a thread needs a clone of its own.
class UrlSource : public ReleaseSource {
public:
    // The URL text serves the messages and the parsed base the connection; both are kept because
    // clone needs them again.
    UrlSource(std::string url, const BaseUrl& base) : url_(std::move(url)), base_(base), connection_(base) {}

    std::string describe(const std::string& relative) const override {
        return url_ + (url_.empty() || url_.back() == '/' ? "" : "/") + relative;
    }

    // The engine's messages are the player's Portuguese; the one an operator meets most,
    // a document that is not there, is said in the publisher's words.
    bool fetchDocument(const std::string& relative, std::uint64_t limit, std::string& body,
                       std::string& error) override {
        // The status is read straight after the failed fetch, before another request can replace
        // it. Failures other than 404 and 410 keep the engine's text.
        if (connection_.fetch(relative, body, limit, error)) return true;
        const std::int32_t status = connection_.lastStatus();
        if (status == 404 || status == 410) error = "missing (the server answered " + std::to_string(status) + ")";
        return false;
    }

    bool checkChunk(const ChunkRef& chunk, std::string& error) override {
        std::string plain;
        return readChunk(chunk, plain, error);
    }

    bool readChunk(const ChunkRef& chunk, std::string& plain, std::string& error) override {
        std::string compressed;
        // A failed chunk fetch keeps the connection's message, even for a 404; only fetchDocument
        // rewords it.
        if (!connection_.fetch(chunkObjectPath(chunk), compressed, compressedSizeLimit(chunk.size), error))
            return false;
        // The words a launcher logs for the same object, so that the two read alike.
        if (!inflateExact(compressed, chunk.size, plain) || sha256Hex(plain) != chunk.digest) {
            error = "chunk corrompido recebido do servidor: " + chunk.digest.substr(0, 12);
            return false;
        }
        return true;
    }

    // True even when the header is empty: that means the server sent none, which differs from a
    // folder that has no headers at all. Ask before the next fetch, which replaces the value.
    bool lastCacheControl(std::string& header) const override {
        header = connection_.lastCacheControl();
        return true;
    }

    std::unique_ptr<ReleaseSource> clone() const override { return std::make_unique<UrlSource>(url_, base_); }

private:
    std::string url_;
    BaseUrl base_;
    HttpConnection connection_;
};

// One distinct chunk with the first place that uses it; the offset counts plain bytes from the
// start of that file and serves only the problem text.
struct ObjectUse {
    ChunkRef chunk;
    std::string firstFile;
    std::uint64_t offset = 0;
};

}  // namespace

std::unique_ptr<ReleaseSource> makeTreeSource(const std::string& tree) { return std::make_unique<TreeSource>(tree); }

// On a URL that does not parse, source is left as it was and only error is set.
bool makeUrlSource(const std::string& url, std::unique_ptr<ReleaseSource>& source, std::string& error) {
    BaseUrl base;
    if (!parseBaseUrl(url, base)) {
        error = "not an update server URL (http://host[:port][/path]): " + quotedPath(url);
        return false;
    }
    startSockets();
    source = std::make_unique<UrlSource>(url, base);
    return true;
}

// An early false leaves the later counts at zero; pointerOk and manifestOk tell how far the check
// got. From the object pass on, nothing stops the run, so one report lists all the problems found.
bool verifyRelease(ReleaseSource& source, const std::vector<Ed25519PublicKey>& keys, unsigned jobs,
                   VerifyReport& report, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                   std::int64_t now, const std::string& pointerName, const std::string& channel) {
    // Clears what an earlier run left, since the code below adds to the problems and counts.
    report = VerifyReport();
    std::string error;

    std::string pointerText;
    Latest latest;
    const std::string latestPath = channelPointerPath(channel, pointerName);
    if (!source.fetchDocument(latestPath, maxLatestSize, pointerText, error)) {
        // The 7 is the length of "missing". Both sources begin with that word, so "missing (the
        // server answered 404)" gets the hint too.
        const bool noStaged = pointerName == nextPointerName && error.compare(0, 7, "missing") == 0;
        report.problems.push_back(source.describe(latestPath) + ": " + error +
                                  (noStaged ? "; no release is staged there (push the staged tree first)" : ""));
        return false;
    }
    // Has to come before the manifest is fetched, as the source remembers only the last document's
    // header.
    report.headersSeen = source.lastCacheControl(report.pointerCacheControl);
    if (!parseLatest(pointerText, keys, latest, error)) {
        report.problems.push_back(source.describe(latestPath) + ": refused: " + error);
        return false;
    }
    // A pointer with a good signature can still lie under another channel's path, so the name
    // inside it must match the channel asked for. Empty stands for the default channel on both
    // sides.
    if (latest.channel != channel) {
        report.problems.push_back(source.describe(latestPath) + ": names the channel " +
                                  (latest.channel.empty() ? std::string("default") : latest.channel) +
                                  ", so the launchers of the channel " +
                                  (channel.empty() ? std::string("default") : channel) + " refuse it");
        return false;
    }
    report.pointerOk = true;
    report.version = latest.version;
    report.manifestDigest = latest.manifestDigest;
    // Recorded whether or not now was given, so a caller can show the expiry without having it
    // judged.
    report.expires = expirySeconds(latest);
    // A now of 0 skips this check. An expired pointer makes the result false but does not return,
    // so the objects are still checked.
    if (now > 0 && !checkLatestExpiry(latest, now, error)) {
        report.problems.push_back(source.describe(latestPath) + ": expired on " + formatUtc(report.expires) +
                                  "; launchers that read the expiry refuse it (orv-publish resign renews it)");
    }

    // The manifest goes through the launcher's own chain; each refusal is named here.
    const std::string manifestPath = manifestRelativePath(latest.manifestDigest);
    const std::string manifestName = source.describe(manifestPath);
    std::string body;
    std::string text;
    Manifest manifest;
    if (!source.fetchDocument(manifestPath, manifestBodyLimit(latest), body, error)) {
        report.problems.push_back(manifestName + ": " + error);
        return false;
    }
    // The return value is not needed: headersSeen was settled by the pointer's fetch from the same
    // source.
    source.lastCacheControl(report.manifestCacheControl);
    // None and OtherVersion go on to the object checks. The other refusals return, as they leave
    // no accepted manifest to take objects from.
    switch (acceptManifestBody(latest, body, text, manifest, error)) {
        case ManifestRefusal::None:
            break;
        case ManifestRefusal::TooLarge:
            report.problems.push_back(manifestName + ": too large: " + std::to_string(body.size()) +
                                      " bytes, the launcher accepts at most " +
                                      std::to_string(manifestBodyLimit(latest)));
            return false;
        case ManifestRefusal::WrongLength:
            report.problems.push_back(manifestName + ": damaged: it does not inflate to exactly " +
                                      std::to_string(latest.manifestSize) + " bytes as \"latest\" says");
            return false;
        case ManifestRefusal::WrongDigest:
            report.problems.push_back(manifestName + ": damaged: its digest is not the one \"latest\" names");
            return false;
        case ManifestRefusal::Invalid:
            report.problems.push_back(manifestName + ": refused by the launcher: " + error);
            return false;
        case ManifestRefusal::OtherVersion:
            // Launchers refuse it too, but its objects are still worth checking.
            report.problems.push_back(manifestName + ": it is version " + std::to_string(manifest.version) +
                                      " but \"latest\" announces " + std::to_string(latest.version));
            break;
    }
    // Also reached after OtherVersion; the problem recorded there still makes the final result
    // false.
    report.manifestOk = true;
    report.files = manifest.files.size();

    std::unordered_set<std::string> paths;
    for (const ManifestFile& file : manifest.files) paths.insert(file.path);
    if (!manifest.launcher.empty() && !paths.count(manifest.launcher)) {
        report.problems.push_back(manifestName + ": the launcher " + quotedPath(manifest.launcher) +
                                  " is not a file of the release");
    }
    for (const auto& [name, path] : manifest.run) {
        if (!paths.count(path)) {
            report.problems.push_back(manifestName + ": the program " + quotedPath(path) + " of \"" + name +
                                      "\" is not a file of the release");
        }
    }

    std::vector<ObjectUse> uses;
    std::unordered_set<std::string> seen;
    for (const ManifestFile& file : manifest.files) {
        std::uint64_t offset = 0;
        for (const ChunkRef& chunk : file.chunks) {
            // A chunk used in several places is checked once, under its first use. If file A holds
            // X (1000 bytes) and Y, and file B holds X again, the list is X at offset 0 and Y at
            // offset 1000, both in A.
            if (seen.insert(chunk.digest).second) uses.push_back(ObjectUse{chunk, file.path, offset});
            // Advances for repeated chunks too, or the offsets of the chunks after them would be
            // wrong.
            offset += chunk.size;
        }
    }
    report.objects = uses.size();

    // Sized before the threads start and never resized, so each thread can write its own slot
    // without a lock. An empty slot means the object passed.
    std::vector<std::string> objectProblems(uses.size());
    std::atomic<std::uint64_t> done{0};
    std::mutex progressMutex;
    checkOnWorkers(source, uses.size(), jobs, [&] {
        // Reads through mine, not source, as the connection behind source belongs to the calling
        // thread. The captured references hold because checkOnWorkers joins its threads before it
        // returns.
        return [&](ReleaseSource& mine, std::size_t i) {
            std::string why;
            if (!mine.checkChunk(uses[i].chunk, why)) {
                objectProblems[i] = mine.describe(chunkObjectPath(uses[i].chunk)) + ": " + why + " (used by " +
                                    quotedPath(uses[i].firstFile) + " at offset " + std::to_string(uses[i].offset) +
                                    ")";
            }
            // The count is taken before the lock, so calls to progress never overlap but may
            // arrive out of order, for example 8 before 7.
            std::uint64_t count = done.fetch_add(1) + 1;
            if (progress) {
                std::lock_guard<std::mutex> lock(progressMutex);
                progress(count, uses.size());
            }
        };
    });

    // Runs after all threads have ended, so the order of problems does not depend on which thread
    // finished first.
    for (const std::string& problem : objectProblems) {
        if (problem.empty()) {
            ++report.objectsOk;
        } else {
            report.problems.push_back(problem);
        }
    }
    verifyDeltas(source, manifest, text, jobs, report);
    verifyPacks(source, manifest, text, jobs, report);
    // Problems that did not stop the run, such as the expiry or the version, count here as well.
    return report.problems.empty();
}

}  // namespace orv::publish
