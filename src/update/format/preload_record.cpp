/*
 * Turns a preload record into text and back: a magic line, the version and manifest lines, then
 * one line per chunk and per delta. Parsing goes line by line into a local record and hands it
 * over only at the end, so the caller's record is unchanged when the text is refused. A known
 * keyword with a bad value refuses the whole text, while a line with an unknown keyword is passed
 * over.
 */
#include "update/format/preload_record.h"

#include "base/digest.h"
#include "base/text.h"
#include "update/format/latest.h"

namespace orv {

namespace {

constexpr std::string_view recordMagic = "ORVPRELOAD 1";

}  // namespace

std::string formatPreloadRecord(const PreloadRecord& record) {
    std::string text(recordMagic);
    text += "\nversion " + std::to_string(record.version) + "\nmanifest " + record.manifestDigest + "\n";
    for (const std::string& digest : record.chunks) text += "C " + digest + "\n";
    for (const std::string& digest : record.deltas) text += "D " + digest + "\n";
    return text;
}

bool parsePreloadRecord(std::string_view text, PreloadRecord& record) {
    PreloadRecord read;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without LF counts as a line too.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != recordMagic) return false;
            first = false;
            continue;
        }
        std::uint64_t value = 0;
        if (line.rfind("version ", 0) == 0) {
            if (!parseDecimal(line.substr(8), value) || value > maxReleaseVersion) return false;
            read.version = static_cast<std::uint32_t>(value);
        } else if (line.rfind("manifest ", 0) == 0) {
            if (!isDigestHex(line.substr(9))) return false;
            read.manifestDigest = std::string(line.substr(9));
        } else if (line.rfind("C ", 0) == 0) {
            if (!isDigestHex(line.substr(2))) return false;
            read.chunks.emplace_back(line.substr(2));
        } else if (line.rfind("D ", 0) == 0) {
            if (!isDigestHex(line.substr(2))) return false;
            read.deltas.emplace_back(line.substr(2));
        }
    }
    // `first` is still set only when the text was empty.
    if (first || read.manifestDigest.empty()) return false;
    record = std::move(read);
    return true;
}

}  // namespace orv
