/*
 * Formats and parses the two line-based records of an update run, each opened by its own magic
 * line. Both parsers share one line walker, which reports whether the magic matched. For the
 * applying record a mismatch means the older form and a second pass over the text; for the
 * undeleted list it means an empty result.
 */
#include "update/format/run_records.h"

#include <unordered_set>

#include "base/digest.h"
#include "base/text.h"

namespace orv {

namespace {

constexpr std::string_view applyingMagic = "ORVAPPLYING 1";
constexpr std::string_view undeletedMagic = "ORVUNDELETED 1";

// Calls `line` for every LF-terminated line after the first; false when the first line
// is not the magic.
template <typename LineFn>
bool forEachLineAfter(std::string_view text, std::string_view magic, LineFn line) {
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line is handed on even without its LF.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view current = text.substr(start, end - start);
        if (first) {
            // Checked before any call of `line`, so a text with another first line leaves the
            // caller's result empty.
            if (current != magic) return false;
            first = false;
        } else {
            line(current);
        }
        start = end + 1;
    }
    // Empty text has no first line and so counts as a mismatch.
    return !first;
}

}  // namespace

std::string formatApplyingRecord(const ApplyingRecord& record) {
    std::string text(applyingMagic);
    text += '\n';
    std::unordered_set<std::string> written;
    auto add = [&](std::string line) {
        line += '\n';
        // The whole line is the key, so one path with two different contents keeps both lines.
        if (written.insert(line).second) text += line;
    };
    for (const auto& digest : record.manifestDigests) add("manifest " + digest);
    for (const auto& file : record.files) add("f " + std::to_string(file.size) + " " + file.digest + " " + file.path);
    return text;
}

ApplyingRecord parseApplyingRecord(std::string_view text) {
    ApplyingRecord record;
    const bool current = forEachLineAfter(text, applyingMagic, [&record](std::string_view line) {
        if (line.rfind("manifest ", 0) == 0) {
            const std::string digest(line.substr(9));
            if (isDigestHex(digest)) record.manifestDigests.push_back(digest);
            return;
        }
        if (line.rfind("f ", 0) != 0) return;
        FieldViews fields;
        std::uint64_t size = 0;
        // The path comes last because it may hold spaces: "f 10 <digest> data/a b.dat" splits into
        // three fields, the third being "data/a b.dat".
        if (!splitFieldViews(line.substr(2), 3, fields) || fields.size != 3 || !parseDecimal(fields.field[0], size))
            return;
        const std::string digest(fields.field[1]);
        if (!isDigestHex(digest)) return;
        record.files.push_back(PlacedFile{std::string(fields.field[2]), size, digest});
    });
    if (current) return record;
    // The older form: the paths whose staging files a run may have left.
    record = ApplyingRecord();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // Empty lines name no path. Size 0 and an empty digest mark the content as unknown.
        if (end > start) record.files.push_back(PlacedFile{std::string(text.substr(start, end - start)), 0, ""});
        start = end + 1;
    }
    return record;
}

std::string formatUndeleted(const std::vector<std::string>& paths) {
    std::string text(undeletedMagic);
    text += '\n';
    for (const auto& path : paths) text += path + "\n";
    return text;
}

std::vector<std::string> parseUndeleted(std::string_view text) {
    std::vector<std::string> paths;
    // The views point into `text`, which outlives the set.
    std::unordered_set<std::string_view> seen;
    forEachLineAfter(text, undeletedMagic, [&](std::string_view line) {
        if (!line.empty() && seen.insert(line).second) paths.emplace_back(line);
    });
    return paths;
}

}  // namespace orv
