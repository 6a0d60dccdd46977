/*
 * Writes and parses the small text record kept for a release, loads a tree's whole record folder
 * in version order, and reads the pointer documents at the tree's top. parseReleaseRecord checks
 * the magic line, then readFields and readNumberLine each scan the remaining lines for their own
 * keywords, so the order of those lines is free and unknown keywords are passed over.
 * loadReleaseHistory builds on that parser and also holds the number in the file name against the
 * version inside. Failures return false with a text in error, while an absent folder or pointer is
 * a success with nothing found.
 */
#include "publish/tree/history.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/digest.h"
#include "base/text.h"
#include "publish/platform/utf8_path.h"
#include "update/format/latest.h"
#include "base/file_io.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view recordMagic = "ORVPUBLISH-RELEASE 1";

// The views point into text, so its buffer must outlive them. A final newline adds no empty line:
// "a\nb\n" gives "a" and "b", "a\n\nb" gives three lines with an empty one between, and empty text
// gives none.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end; start then becomes size + 1, which ends
        // the loop.
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// substr clamps to the line's length, so a line shorter than the keyword just compares unequal.
// Callers pass the keyword with its trailing space, which keeps "versions 3" from matching
// "version ".
bool startsWith(std::string_view line, std::string_view keyword) { return line.substr(0, keyword.size()) == keyword; }

// The "version " and "manifest " lines of a record, written like the pointer's.
bool readFields(const std::vector<std::string_view>& lines, std::uint32_t& version, std::string& digest,
                std::uint64_t& size, std::string& error) {
    bool sawVersion = false;
    bool sawManifest = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::uint64_t value = 0;
        if (startsWith(line, "version ")) {
            // 8 is the length of "version ". The limit is tested on the 64-bit value, before the
            // cast below narrows it.
            if (!parseDecimal(line.substr(8), value) || value > maxReleaseVersion) {
                error = "bad version line";
                return false;
            }
            version = static_cast<std::uint32_t>(value);
            sawVersion = true;
        } else if (startsWith(line, "manifest ")) {
            std::vector<std::string> fields;
            // The order of the tests matters: fields may be indexed only once splitFields has
            // succeeded. value then holds the manifest's size.
            if (!splitFields(line.substr(9), 2, fields) || !isDigestHex(fields[0]) || !parseDecimal(fields[1], value) ||
                value > maxManifestSize) {
                error = "bad manifest line";
                return false;
            }
            digest = fields[0];
            size = value;
            sawManifest = true;
        }
    }
    // Without this check a record could pass with the default version 0 or an empty digest.
    if (!sawVersion || !sawManifest) {
        error = "version or manifest line missing";
        return false;
    }
    return true;
}

// A "keyword <decimal>" line of our own writing; the last one wins, a malformed one is damage.
bool readNumberLine(const std::vector<std::string_view>& lines, std::string_view keyword, std::uint64_t max,
                    std::optional<std::uint64_t>& value, std::string& error) {
    // With no matching line value keeps what the caller gave it, so an empty optional still means
    // "not written", distinct from a written 0.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!startsWith(lines[i], keyword)) continue;
        std::uint64_t parsed = 0;
        if (!parseDecimal(lines[i].substr(keyword.size()), parsed) || parsed > max) {
            // Drops the keyword's trailing space: "published " becomes "bad published line".
            error = "bad " + std::string(keyword.substr(0, keyword.size() - 1)) + " line";
            return false;
        }
        value = parsed;
    }
    return true;
}

// The operator's words for what is wrong with the tree's own pointer.
std::string pointerFaultText(LatestFault fault) {
    switch (fault) {
        case LatestFault::BadVersion:
            return "bad version line";
        case LatestFault::BadManifestLine:
            return "bad manifest line";
        case LatestFault::BadExpiresLine:
            return "bad expires line";
        case LatestFault::BadChannelLine:
            return "bad channel line";
        case LatestFault::Incomplete:
            return "version or manifest line missing";
        default:
            // Faults without a case of their own, Unsigned among them, get this general text.
            return "not a release pointer";
    }
}

}  // namespace

// published stays 0 and rollbackOf empty, so comparing the result with a stored record by == can
// fail for the same release; compare version and digest instead.
ReleaseRecord servedRelease(const Latest& pointer) {
    ReleaseRecord record;
    record.version = pointer.version;
    record.manifestDigest = pointer.manifestDigest;
    record.manifestSize = pointer.manifestSize;
    return record;
}

// Relative to the tree's root. loadReleaseHistory recognises records by this naming, a decimal
// number and ".txt", so both must change together.
std::string releaseRecordPath(std::uint32_t version) { return "releases/" + std::to_string(version) + ".txt"; }

std::string formatReleaseRecord(const ReleaseRecord& record) {
    std::string text = std::string(recordMagic) + "\nversion " + std::to_string(record.version) + "\nmanifest " +
                       record.manifestDigest + " " + std::to_string(record.manifestSize) + "\n";
    // The optional lines appear only when set: version 3 rolled back to 1 ends with "rollback-of
    // 1", while a plain record without a time has three lines. A time of 0 or below is not written
    // and reads back as 0.
    if (record.published > 0) text += "published " + std::to_string(record.published) + "\n";
    if (record.rollbackOf) text += "rollback-of " + std::to_string(*record.rollbackOf) + "\n";
    return text;
}

bool parseReleaseRecord(std::string_view text, ReleaseRecord& record, std::string& error) {
    std::vector<std::string_view> lines = splitLines(text);
    if (lines.empty() || lines[0] != recordMagic) {
        error = "not a release record";
        return false;
    }
    // Reset only after the magic matched. If a later line is refused, record is left partly
    // filled, so use it only when the result is true.
    record = ReleaseRecord();
    std::optional<std::uint64_t> published;
    std::optional<std::uint64_t> rollbackOf;
    if (!readFields(lines, record.version, record.manifestDigest, record.manifestSize, error) ||
        !readNumberLine(lines, "published ", INT64_MAX, published, error) ||
        !readNumberLine(lines, "rollback-of ", maxReleaseVersion, rollbackOf, error)) {
        return false;
    }
    // The limits given to readNumberLine make both casts lossless.
    if (published) record.published = static_cast<std::int64_t>(*published);
    if (rollbackOf) record.rollbackOf = static_cast<std::uint32_t>(*rollbackOf);
    return true;
}

bool loadReleaseHistory(const std::string& tree, std::vector<ReleaseRecord>& records, std::string& error) {
    records.clear();
    const fs::path folder = pathFromUtf8(tree) / "releases";
    std::error_code code;
    if (!fs::exists(folder, code)) return true;
    // The error_code forms report a failure through code instead of throwing. A failed step also
    // ends the loop, so code is checked again below, or a cut-off listing would pass for a full
    // one.
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = utf8Text(it->path().filename());
        // The length test keeps size() - 4 from wrapping around and rules out a bare ".txt".
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;  // temp twins, notes
        std::uint64_t named = 0;
        if (!parseDecimal(std::string_view(name).substr(0, name.size() - 4), named)) continue;
        const std::string path = tree + "/releases/" + name;
        std::string text;
        ReleaseRecord record;
        std::string why;
        if (!readFileLimited(path, text, 65536)) {
            error = "cannot read the release record \"" + path + "\"";
            return false;
        }
        // A record whose version differs from its file name is refused too, for instance 5.txt
        // holding "version 4". why is empty then, and the message ends after "is damaged".
        if (!parseReleaseRecord(text, record, why) || record.version != named) {
            error = "the release record \"" + path + "\" is damaged" + (why.empty() ? std::string() : ": " + why);
            return false;
        }
        records.push_back(record);
    }
    if (code) {
        error = "cannot list \"" + utf8Text(folder) + "\": " + code.message();
        return false;
    }
    // Directory order is unspecified, and sorting by number puts 2 before 10, which sorting by
    // name would not.
    std::sort(records.begin(), records.end(),
              [](const ReleaseRecord& a, const ReleaseRecord& b) { return a.version < b.version; });
    return true;
}

bool readCurrentPointer(const std::string& tree, bool& present, Latest& pointer, std::string& error,
                        std::string* text) {
    return readTreePointer(tree, "latest", present, pointer, error, text);
}

bool readTreePointer(const std::string& tree, const std::string& name, bool& present, Latest& pointer,
                     std::string& error, std::string* text) {
    const std::string path = tree + "/" + name;
    present = false;
    std::error_code code;
    if (!fs::exists(pathFromUtf8(path), code)) return true;
    // Set before reading, so a false result with present true means that the pointer exists but
    // could not be read or parsed.
    present = true;
    std::string document;
    if (!readFileLimited(path, document, maxLatestSize)) {
        error = "cannot read \"" + path + "\"";
        return false;
    }
    LatestFault fault = LatestFault::Unsigned;
    if (!parseLatestFields(document, pointer, fault)) {
        error = "\"" + path + "\" is damaged (" + pointerFaultText(fault) +
                "); restore it or remove it to start the tree afresh";
        return false;
    }
    // Handed over only after the fields parsed; for an absent or refused pointer the caller's text
    // is left as it was.
    if (text) *text = std::move(document);
    return true;
}

}  // namespace orv::publish
