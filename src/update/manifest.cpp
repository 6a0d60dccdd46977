/*
 * Reads and writes the line-based text form of a manifest and decides which paths it may name.
 * parseManifest walks the text once, attaching each C line to the F line before it, and checks
 * sizes, ranges and paths as it goes; repeated paths are looked for once the file list is
 * complete. formatManifest writes the same form without checking it, and formatManifestChecked
 * parses that output again to prove that nothing changed. loadStoredManifest puts the private
 * folder's copy through the same parser.
 */
#include "update/manifest.h"

#include <set>

#include "update/digest.h"
#include "update/latest.h"
#include "update/private_files.h"
#include "update/text.h"

namespace orv {

namespace {

constexpr std::string_view manifestMagic = "ORVUPDATE 1";
// The slash belongs to the prefix, so a sibling such as "launcher-database/x" is not caught by it.
constexpr std::string_view privatePrefix = "launcher-data/";
constexpr std::size_t maxPathLength = 240;
constexpr std::uint64_t maxMaskBits = 30;
constexpr std::uint64_t minMaskBits = 8;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Takes an unsigned char because a plain char may be signed: a byte such as 0xE9 would then be
// negative instead of above 0x7e. Space is accepted here; isAcceptablePath refuses it only at the
// end of a component.
bool isRefusedPathByte(unsigned char c) {
    if (c < 0x20 || c > 0x7e) return true;
    switch (c) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders paths as their ASCII-lowered forms would be ordered, so the set holds one entry
// per lowered path without building lowered copies.
struct LoweredLess {
    // "Data/A" and "data/a" compare as neither less than the other, which a set treats as the same
    // entry. When one path is the beginning of the other, the shorter comes first.
    bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t common = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < common; ++i) {
            const auto x = static_cast<unsigned char>(foldAscii(a[i]));
            const auto y = static_cast<unsigned char>(foldAscii(b[i]));
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

// Returns false so that a caller can set the message and leave in one statement.
bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

std::string chunkSumMessage(const ManifestFile& file) { return "chunks nao somam o tamanho de " + file.path; }

}  // namespace

bool isAcceptablePath(std::string_view path) {
    if (path.empty() || path.size() > maxPathLength) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    for (char c : path) {
        if (isRefusedPathByte(static_cast<unsigned char>(c))) return false;
    }
    std::size_t start = 0;
    // Goes through the components between slashes. "a//b" yields an empty one in the middle and is
    // refused, as is "a/../b".
    for (;;) {
        std::size_t slash = path.find('/', start);
        const std::string_view component =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        // Windows drops trailing dots and spaces, so "a." and "a " would name the file "a".
        if (component.back() == '.' || component.back() == ' ') return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Compared without regard to case, since Windows would open "Launcher-Data/x" in the same
    // private folder.
    if (path.size() >= privatePrefix.size() && equalsIgnoreCase(path.substr(0, privatePrefix.size()), privatePrefix)) {
        return false;
    }
    return true;
}

// Returns false with a message at the first broken rule. `manifest` is reset at the start and
// filled along the way, so after a failure it may hold part of the text; callers that need their
// old record parse into another one.
bool parseManifest(std::string_view text, Manifest& manifest, std::string& error) {
    manifest = Manifest{};
    // Taken over the raw text, so two texts with the same content but different line order have
    // different digests.
    manifest.digest = sha256Hex(text);

    std::size_t lineEnd = text.find('\n');
    // The whole first line must match, so a carriage return before the line feed is enough to
    // refuse the text.
    if (text.empty() || text.substr(0, lineEnd) != manifestMagic) {
        return fail(error, "manifesto de formato desconhecido");
    }
    std::size_t position = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;

    std::uint64_t chunkTotal = 0;
    std::vector<std::string> fields;  // reused for every line
    fields.reserve(3);
    // Lines that begin with none of the known words, blank ones included, are skipped without an
    // error.
    while (position < text.size()) {
        lineEnd = text.find('\n', position);
        const std::size_t length = (lineEnd == std::string_view::npos ? text.size() : lineEnd) - position;
        const std::string_view line = text.substr(position, length);
        // Steps over the line feed. If the last line has none, the position ends one past the
        // text's size and the loop stops.
        position += length + 1;

        if (startsWith(line, "F ")) {
            // A new F line closes the file before it, whose chunks must add up exactly: size 100
            // with chunks of 60 and 40 passes, with 60 and 30 it fails. A file of size 0 passes
            // without C lines.
            if (!manifest.files.empty() && chunkTotal != manifest.files.back().size) {
                return fail(error, chunkSumMessage(manifest.files.back()));
            }
            std::uint64_t size = 0;
            if (!splitFields(line.substr(2), 3, fields) || !isDigestHex(fields[0]) || !parseDecimal(fields[1], size)) {
                return fail(error, "linha F invalida");
            }
            if (!isAcceptablePath(fields[2])) return fail(error, "caminho recusado no manifesto: " + fields[2]);
            ManifestFile& file = manifest.files.emplace_back();
            file.path = std::move(fields[2]);
            file.digest = std::move(fields[0]);
            file.size = size;
            chunkTotal = 0;
        } else if (startsWith(line, "C ")) {
            std::uint64_t size = 0;
            // A C line needs a file to belong to, so one before the first F line is refused.
            if (manifest.files.empty() || !splitFields(line.substr(2), 2, fields) || !isDigestHex(fields[0]) ||
                !parseDecimal(fields[1], size) || size == 0 || size > maxChunkSize) {
                return fail(error, "linha C invalida");
            }
            manifest.files.back().chunks.push_back(ChunkRef{std::move(fields[0]), size});
            chunkTotal += size;
        } else if (startsWith(line, "version ")) {
            std::uint64_t version = 0;
            // The upper limit also makes the narrowing to 32 bits below lossless.
            if (!parseDecimal(line.substr(8), version) || version > 1000000000) return fail(error, "versao invalida");
            manifest.version = static_cast<std::uint32_t>(version);
        } else if (startsWith(line, "cdc ")) {
            std::uint64_t minSize = 0, maskBits = 0, maxSize = 0;
            if (!splitFields(line.substr(4), 3, fields) || !parseDecimal(fields[0], minSize) ||
                !parseDecimal(fields[1], maskBits) || !parseDecimal(fields[2], maxSize) || minSize == 0 ||
                maskBits < minMaskBits || maskBits > maxMaskBits || maxSize <= minSize || maxSize > maxChunkSize) {
                return fail(error, "linha cdc invalida");
            }
            manifest.cdc.minSize = static_cast<std::uint32_t>(minSize);
            manifest.cdc.maskBits = static_cast<std::uint32_t>(maskBits);
            manifest.cdc.maxSize = static_cast<std::uint32_t>(maxSize);
        } else if (startsWith(line, "launcher ")) {
            manifest.launcher.assign(line.substr(9));
            if (!isAcceptablePath(manifest.launcher)) return fail(error, "launcher com caminho recusado");
        } else if (startsWith(line, "run ")) {
            if (!splitFields(line.substr(4), 2, fields) || !isAcceptablePath(fields[1])) {
                return fail(error, "linha run invalida");
            }
            // When a name is repeated, the later line replaces the earlier one.
            manifest.run[std::move(fields[0])] = std::move(fields[1]);
        }
    }

    if (manifest.files.empty()) return fail(error, "manifesto sem arquivos");
    // No F line follows the last file, so its sum is checked here.
    if (chunkTotal != manifest.files.back().size) return fail(error, chunkSumMessage(manifest.files.back()));

    // The file list is complete, so views of its paths stay valid. Publishers list files
    // in order, so the end is usually the right place and the hint makes that insert cheap.
    std::set<std::string_view, LoweredLess> seen;
    for (const ManifestFile& file : manifest.files) {
        const std::size_t before = seen.size();
        seen.emplace_hint(seen.end(), file.path);
        // An unchanged size means the path was already present, possibly in other letter case.
        if (seen.size() == before) return fail(error, "caminho repetido no manifesto: " + file.path);
    }
    return true;
}

bool loadStoredManifest(Manifest& manifest) {
    std::string text;
    if (!readFileLimited(dataPath("manifest.txt"), text, maxManifestSize)) return false;
    // Parsed into a scratch record: a damaged stored copy must not leave half a record behind.
    Manifest parsed;
    std::string error;
    if (!parseManifest(text, parsed, error)) return false;
    manifest = std::move(parsed);
    return true;
}

std::string formatManifest(const Manifest& manifest) {
    std::string text;
    std::size_t estimate = 64;
    // A C line takes at most 88 characters: 2 for the tag, 64 of digest, up to 20 digits and 2
    // separators. An F line needs up to 89 besides its path. The total is only a reservation; the
    // text can still grow.
    for (const ManifestFile& file : manifest.files) estimate += file.path.size() + 96 + file.chunks.size() * 88;
    text.reserve(estimate);

    text += manifestMagic;
    text += "\nversion ";
    text += std::to_string(manifest.version);
    text += "\ncdc ";
    text += std::to_string(manifest.cdc.minSize);
    text += ' ';
    text += std::to_string(manifest.cdc.maskBits);
    text += ' ';
    text += std::to_string(manifest.cdc.maxSize);
    text += '\n';
    // Left out when empty, because the parser refuses a launcher line without a path.
    if (!manifest.launcher.empty()) {
        text += "launcher ";
        text += manifest.launcher;
        text += '\n';
    }
    for (const auto& [name, path] : manifest.run) {
        text += "run ";
        text += name;
        text += ' ';
        text += path;
        text += '\n';
    }
    for (const ManifestFile& file : manifest.files) {
        text += "F ";
        text += file.digest;
        text += ' ';
        text += std::to_string(file.size);
        text += ' ';
        text += file.path;
        text += '\n';
        for (const ChunkRef& chunk : file.chunks) {
            text += "C ";
            text += chunk.digest;
            text += ' ';
            text += std::to_string(chunk.size);
            text += '\n';
        }
    }
    return text;
}

// `text` is written only on success. If the output does not parse, `error` carries the parser's
// own message.
bool formatManifestChecked(const Manifest& manifest, std::string& text, std::string& error) {
    std::string candidate = formatManifest(manifest);
    Manifest parsed;
    if (!parseManifest(candidate, parsed, error)) return false;
    // The parser hashed the new text, which can differ from the text the record came from, for
    // example in line order. Copying the digest over limits the comparison to the content.
    parsed.digest = manifest.digest;
    if (!(parsed == manifest)) {
        // For example a run name with a space, or a launcher or path with a line break.
        return fail(error, "manifesto nao pode ser escrito sem alteracao");
    }
    text = std::move(candidate);
    return true;
}

}  // namespace orv
