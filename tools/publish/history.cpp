/*
 * Formats and reads two small line-based documents: the numbered records under releases/ and the
 * signed pointer latest. Both open with a magic line and share their version and manifest lines,
 * so splitLines and readFields serve both. loadReleaseHistory turns the record folder into a
 * sorted list, and readCurrentPointer reads the pointer; a missing folder or pointer counts as a
 * tree without releases, a damaged document as an error.
 */
#include "publish/history.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/digest.h"
#include "base/text.h"
#include "update/private_files.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view recordMagic = "ORVPUBLISH-RELEASE 1";
constexpr std::string_view latestMagic = "ORVUPDATE-LATEST 1";

// Returns views into text, which has to outlive them. A final LF adds no empty line, but a blank
// line in the middle is kept: "a", LF, LF, "b", LF gives "a", an empty line and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The "version " and "manifest " lines shared by both documents.
bool readFields(const std::vector<std::string_view>& lines, std::uint32_t& version, std::string& digest,
                std::uint64_t& size, std::string& error) {
    bool sawVersion = false;
    bool sawManifest = false;
    // Starts at 1 because the caller checks the magic line. Lines of other kinds are skipped, and
    // a repeated line replaces the earlier value.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::uint64_t value = 0;
        if (line.substr(0, 8) == "version ") {
            if (!parseDecimal(line.substr(8), value) || value > maxReleaseVersion) {
                error = "bad version line";
                return false;
            }
            version = static_cast<std::uint32_t>(value);
            sawVersion = true;
        } else if (line.substr(0, 9) == "manifest ") {
            std::vector<std::string> fields;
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
    if (!sawVersion || !sawManifest) {
        error = "version or manifest line missing";
        return false;
    }
    return true;
}

}  // namespace

// The number is not padded: version 12 is releases/12.txt, and loadReleaseHistory parses it back
// out of the name.
std::string releaseRecordPath(std::uint32_t version) { return "releases/" + std::to_string(version) + ".txt"; }

std::string formatReleaseRecord(const ReleaseRecord& record) {
    return std::string(recordMagic) + "\nversion " + std::to_string(record.version) + "\nmanifest " +
           record.manifestDigest + " " + std::to_string(record.manifestSize) + "\n";
}

bool parseReleaseRecord(std::string_view text, ReleaseRecord& record, std::string& error) {
    std::vector<std::string_view> lines = splitLines(text);
    if (lines.empty() || lines[0] != recordMagic) {
        error = "not a release record";
        return false;
    }
    return readFields(lines, record.version, record.manifestDigest, record.manifestSize, error);
}

// Stops at the first record it cannot read or parse, so a gap in the history does not go
// unnoticed. After a failure, records may hold part of the list.
bool loadReleaseHistory(const std::string& tree, std::vector<ReleaseRecord>& records, std::string& error) {
    records.clear();
    const fs::path folder = fs::path(tree) / "releases";
    std::error_code code;
    if (!fs::exists(folder, code)) return true;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        // The length test comes first: it keeps the subtraction from wrapping on short names and
        // drops a bare ".txt".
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
        // The name and the content must agree, so a copy of 12.txt saved as 13.txt is refused. In
        // that case why is empty, and the message gives no reason after "damaged".
        if (!parseReleaseRecord(text, record, why) || record.version != named) {
            error = "the release record \"" + path + "\" is damaged" + (why.empty() ? std::string() : ": " + why);
            return false;
        }
        records.push_back(record);
    }
    // An error in opening the folder or in stepping to the next entry ends the loop through its
    // !code test and is reported here.
    if (code) {
        error = "cannot list \"" + folder.string() + "\": " + code.message();
        return false;
    }
    // A directory is listed in no particular order; callers get the oldest version first.
    std::sort(records.begin(), records.end(),
              [](const ReleaseRecord& a, const ReleaseRecord& b) { return a.version < b.version; });
    return true;
}

// These exact bytes are what the signature covers. The closing LF belongs to them, and
// latestDocument relies on it to start the "sig " line on a line of its own.
std::string latestSignedRegion(std::uint32_t version, std::string_view manifestDigest, std::uint64_t manifestSize) {
    return std::string(latestMagic) + "\nversion " + std::to_string(version) + "\nmanifest " +
           std::string(manifestDigest) + " " + std::to_string(manifestSize) + "\n";
}

std::string latestDocument(std::string_view signedRegion, std::string_view signature) {
    return std::string(signedRegion) + "sig " +
           hexEncode(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) + "\n";
}

// present is set before the file is read, so false with present true means a pointer that exists
// but cannot be used. With no pointer it returns true and leaves latest alone. The signature is
// cut off here, not verified.
bool readCurrentPointer(const std::string& tree, bool& present, Latest& latest, std::string& error) {
    const std::string path = tree + "/" + "latest";
    present = false;
    std::error_code code;
    if (!fs::exists(fs::path(path), code)) return true;
    present = true;
    std::string text;
    if (!readFileLimited(path, text, 65536)) {
        error = "cannot read \"" + path + "\"";
        return false;
    }
    // The signed region ends with the LF before the last "sig " line, as the launcher cuts it.
    std::size_t sig = text.rfind("\nsig ");
    // Adding 1 keeps the LF: in "A", LF, "sig 00" the match is at 1, and the first 2 characters
    // remain. Without a "sig " line the region is empty, which ends as "not a release pointer".
    std::vector<std::string_view> lines = splitLines(std::string_view(text).substr(0, sig == std::string::npos ? 0 : sig + 1));
    std::string why;
    if (lines.empty() || lines[0] != latestMagic) {
        why = "not a release pointer";
    } else if (readFields(lines, latest.version, latest.manifestDigest, latest.manifestSize, why)) {
        return true;
    }
    error = "\"" + path + "\" is damaged (" + why + "); restore it or remove it to start the tree afresh";
    return false;
}

}  // namespace orv::publish
