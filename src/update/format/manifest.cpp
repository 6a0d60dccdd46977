#include "update/format/manifest.h"

#include <array>
#include <cstring>
#include <iterator>
#include <optional>

#include "base/digest.h"
#include "base/text.h"
#include "update/format/latest.h"
#include "base/file_io.h"
#include "update/format/objects.h"
#include "update/format/private_folder.h"
#include "update/format/document_lines.h"

namespace orv {

namespace {

constexpr std::string_view manifestMagic = "ORVUPDATE 1";
constexpr std::string_view privatePrefix = "launcher-data/";
constexpr std::size_t maxPathLength = 240;
constexpr std::uint64_t maxMaskBits = 30;
constexpr std::uint64_t minMaskBits = 8;

// Printable ASCII except the characters Windows refuses in names ("/" is our separator).
constexpr std::array<bool, 256> makeRefusedPathBytes() {
    std::array<bool, 256> refused{};
    for (int c = 0; c < 256; ++c) refused[c] = c < 0x20 || c > 0x7e;
    for (unsigned char c : std::string_view("\"*:<>?\\|")) refused[c] = true;
    return refused;
}
constexpr std::array<bool, 256> refusedPathBytes = makeRefusedPathBytes();

// Eight bytes at once with A-Z folded to a-z (bytes of 0x80 and above untouched).
std::uint64_t foldWord(std::uint64_t x) {
    constexpr std::uint64_t high = 0x8080808080808080ull;
    const std::uint64_t low7 = x & ~high;
    const std::uint64_t atLeastA = low7 + 0x3f3f3f3f3f3f3f3full;  // high bit set from 'A' (0x41) up
    const std::uint64_t aboveZ = low7 + 0x2525252525252525ull;    // high bit set from '[' (0x5b) up
    const std::uint64_t upper = (atLeastA ^ aboveZ) & ~x & high;
    return x | (upper >> 2);  // 0x80 >> 2 is the case bit 0x20
}

// A hash of the ASCII-lowered text: equal ignoring case gives equal hashes.
std::uint64_t foldedHash(std::string_view text) {
    constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15ull;
    std::uint64_t hash = text.size() * multiplier;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ foldWord(word)) * multiplier;
        hash ^= hash >> 29;
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        hash = (hash ^ foldWord(word)) * multiplier;
    }
    hash ^= hash >> 32;
    return hash * multiplier;
}

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

std::string chunkSumMessage(const ManifestFile& file) { return "chunks nao somam o tamanho de " + file.path; }

constexpr std::size_t noPath = static_cast<std::size_t>(-1);

// Paths by their folded hash: a flat open-addressing table of (hash high half << 32) |
// (index + 1), so a lookup ignoring case needs no lowered copies and reads no path but
// the candidates. `pathAt(i)` gives path i.
template <class PathAt>
class FoldedPathTable {
public:
    FoldedPathTable(std::size_t count, const PathAt& pathAt) : pathAt_(pathAt) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        mask_ = capacity - 1;
        slots_.assign(capacity, 0);
    }

    // Enters path i unless an earlier path equals it ignoring case; returns that one, or noPath.
    std::size_t insert(std::uint64_t hash, std::size_t i) {
        const std::uint64_t tag = hash >> 32;
        std::size_t at = static_cast<std::size_t>(hash) & mask_;
        for (; slots_[at] != 0; at = (at + 1) & mask_) {
            if ((slots_[at] >> 32) != tag) continue;
            const std::size_t earlier = static_cast<std::size_t>((slots_[at] & 0xffffffffu) - 1);
            if (equalsIgnoreCase(pathAt_(earlier), pathAt_(i))) return earlier;
        }
        slots_[at] = (tag << 32) | static_cast<std::uint64_t>(i + 1);
        return noPath;
    }

    // The entered path equal to the text ignoring case, or noPath.
    std::size_t find(std::string_view text) const {
        const std::uint64_t hash = foldedHash(text);
        const std::uint64_t tag = hash >> 32;
        for (std::size_t at = static_cast<std::size_t>(hash) & mask_; slots_[at] != 0; at = (at + 1) & mask_) {
            if ((slots_[at] >> 32) != tag) continue;
            const std::size_t index = static_cast<std::size_t>((slots_[at] & 0xffffffffu) - 1);
            if (equalsIgnoreCase(pathAt_(index), text)) return index;
        }
        return noPath;
    }

private:
    const PathAt& pathAt_;
    std::size_t mask_ = 0;
    std::vector<std::uint64_t> slots_;
};

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// Whether the path collides with an entered one: it is that path's staging or side name,
// or a folder on its way is that path.
template <class Table>
bool findConflict(std::string_view path, const Table& table, std::size_t& other, PathProblemKind& kind) {
    for (std::string_view suffix : {std::string_view(".orvnew"), std::string_view(".orvold")}) {
        if (!endsWithIgnoringCase(path, suffix)) continue;
        other = table.find(path.substr(0, path.size() - suffix.size()));
        if (other != noPath) {
            kind = PathProblemKind::StagingName;
            return true;
        }
    }
    for (std::size_t cut = path.find('/'); cut != std::string_view::npos; cut = path.find('/', cut + 1)) {
        other = table.find(path.substr(0, cut));
        if (other != noPath) {
            kind = PathProblemKind::InsideFile;
            return true;
        }
    }
    return false;
}

}  // namespace

bool isAcceptablePath(std::string_view path) {
    if (path.empty() || path.size() > maxPathLength) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    bool refused = false;
    for (char c : path) refused |= refusedPathBytes[static_cast<unsigned char>(c)];
    if (refused) return false;
    // Components: non-empty (no "//"), and not ending in a dot, which also covers "."
    // and "..", or a space. Windows drops trailing dots and spaces, so "a." and "a "
    // would name the file "a".
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end == start) return false;
        const char last = path[end - 1];
        if (last == '.' || last == ' ') return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (path.size() >= privatePrefix.size() && equalsIgnoreCase(path.substr(0, privatePrefix.size()), privatePrefix)) {
        return false;
    }
    return true;
}

bool parseManifest(std::string_view text, Manifest& manifest, std::string& error) {
    manifest = Manifest{};
    manifest.digest = sha256Hex(text);

    std::size_t lineEnd = text.find('\n');
    if (text.empty() || text.substr(0, lineEnd) != manifestMagic) {
        return fail(error, "manifesto de formato desconhecido");
    }
    std::size_t position = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;

    std::uint64_t chunkTotal = 0;
    FieldViews views;                 // file and chunk lines: no copies until stored
    std::vector<std::string> fields;  // the rare other lines
    // The chunks of the most recent file gather here and move into it, sized exactly,
    // when the next file line or the end of the text closes it.
    std::vector<ChunkRef> chunks;
    // Folded hashes of the file paths, taken while each path is still in cache; the
    // duplicate check after the loop then only reads this array.
    std::vector<std::uint64_t> pathHashes;
    auto closeFile = [&] {
        if (manifest.files.empty()) return;
        manifest.files.back().chunks.assign(std::make_move_iterator(chunks.begin()),
                                            std::make_move_iterator(chunks.end()));
        chunks.clear();
    };
    while (position < text.size()) {
        lineEnd = text.find('\n', position);
        const std::size_t length = (lineEnd == std::string_view::npos ? text.size() : lineEnd) - position;
        const std::string_view line = text.substr(position, length);
        position += length + 1;
        if (line.size() < 2) continue;  // empty, "F", "C": nothing else is that short

        if (line[0] == 'F' && line[1] == ' ') {
            if (!manifest.files.empty() && chunkTotal != manifest.files.back().size) {
                closeFile();
                return fail(error, chunkSumMessage(manifest.files.back()));
            }
            closeFile();
            std::uint64_t size = 0;
            if (!splitFieldViews(line.substr(2), 3, views) || !isDigestHex(views.field[0]) ||
                !parseDecimal(views.field[1], size)) {
                return fail(error, "linha F invalida");
            }
            const std::string_view path = views.field[2];
            if (!isAcceptablePath(path)) return fail(error, "caminho recusado no manifesto: " + std::string(path));
            pathHashes.push_back(foldedHash(path));
            ManifestFile& file = manifest.files.emplace_back();
            file.path.assign(path);
            file.digest.assign(views.field[0]);
            file.size = size;
            chunkTotal = 0;
        } else if (line[0] == 'C' && line[1] == ' ') {
            std::uint64_t size = 0;
            if (manifest.files.empty() || !splitFieldViews(line.substr(2), 2, views) || !isDigestHex(views.field[0]) ||
                !parseDecimal(views.field[1], size) || size == 0 || size > maxChunkSize) {
                closeFile();
                return fail(error, "linha C invalida");
            }
            chunks.push_back(ChunkRef{std::string(views.field[0]), size});
            chunkTotal += size;
        } else if (startsWith(line, "version ")) {
            std::uint64_t version = 0;
            if (!parseDecimal(line.substr(8), version) || version > 1000000000) {
                closeFile();
                return fail(error, "versao invalida");
            }
            manifest.version = static_cast<std::uint32_t>(version);
        } else if (startsWith(line, "cdc ")) {
            std::uint64_t minSize = 0, maskBits = 0, maxSize = 0;
            if (!splitFields(line.substr(4), 3, fields) || !parseDecimal(fields[0], minSize) ||
                !parseDecimal(fields[1], maskBits) || !parseDecimal(fields[2], maxSize) || minSize == 0 ||
                maskBits < minMaskBits || maskBits > maxMaskBits || maxSize <= minSize || maxSize > maxChunkSize) {
                closeFile();
                return fail(error, "linha cdc invalida");
            }
            manifest.cdc.minSize = static_cast<std::uint32_t>(minSize);
            manifest.cdc.maskBits = static_cast<std::uint32_t>(maskBits);
            manifest.cdc.maxSize = static_cast<std::uint32_t>(maxSize);
        } else if (startsWith(line, "launcher ")) {
            manifest.launcher.assign(line.substr(9));
            if (!isAcceptablePath(manifest.launcher)) {
                closeFile();
                return fail(error, "launcher com caminho recusado");
            }
        } else if (startsWith(line, "run ")) {
            if (!splitFields(line.substr(4), 2, fields) || !isAcceptablePath(fields[1])) {
                closeFile();
                return fail(error, "linha run invalida");
            }
            manifest.run[std::move(fields[0])] = std::move(fields[1]);
        }
    }
    closeFile();

    if (manifest.files.empty()) return fail(error, "manifesto sem arquivos");
    if (chunkTotal != manifest.files.back().size) return fail(error, chunkSumMessage(manifest.files.back()));

    // Duplicate check in document order: the first file whose lowered path an earlier
    // file already had is reported. The table of folded hashes does it without lowered
    // copies and without touching the paths again; an ordered set of 100,000 lowered
    // paths spends most of the parse in cache misses.
    const auto pathAt = [&](std::size_t i) -> std::string_view { return manifest.files[i].path; };
    FoldedPathTable table(manifest.files.size(), pathAt);
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (table.insert(pathHashes[i], i) != noPath) {
            return fail(error, "caminho repetido no manifesto: " + manifest.files[i].path);
        }
    }
    return true;
}

bool loadStoredManifest(Manifest& manifest, std::string& text) {
    bool present = false;
    return readStoredManifest(manifest, text, present) && present;
}

bool readStoredManifest(Manifest& manifest, std::string& text, bool& present) {
    present = false;
    std::string read;
    const ReadOutcome outcome = readFileChecked(dataPath("manifest.txt"), read, maxManifestSize);
    if (outcome != ReadOutcome::Read) return outcome != ReadOutcome::Failed;
    // Parsed into a scratch record: a damaged stored copy must not leave half a record behind.
    Manifest parsed;
    std::string error;
    if (!parseManifest(read, parsed, error)) return true;
    manifest = std::move(parsed);
    text = std::move(read);
    present = true;
    return true;
}

bool loadStoredManifest(Manifest& manifest) {
    std::string text;
    return loadStoredManifest(manifest, text);
}

std::string formatManifest(const Manifest& manifest) {
    std::string text;
    std::size_t estimate = 64;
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

bool formatManifestChecked(const Manifest& manifest, std::string& text, std::string& error) {
    std::string candidate = formatManifest(manifest);
    Manifest parsed;
    if (!acceptManifest(candidate, parsed, error)) return false;
    parsed.digest = manifest.digest;
    if (!(parsed == manifest)) {
        // For example a run name with a space, or a launcher or path with a line break.
        return fail(error, "manifesto nao pode ser escrito sem alteracao");
    }
    text = std::move(candidate);
    return true;
}

std::vector<PathProblem> releasePathProblems(const std::vector<std::string_view>& paths) {
    const auto pathAt = [&](std::size_t i) { return paths[i]; };
    FoldedPathTable table(paths.size(), pathAt);
    // A refused path is no file the others can meet, and a later twin stands for the
    // earliest one; the collisions need every path entered first.
    std::vector<std::optional<PathProblem>> alone(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!isAcceptablePath(paths[i])) {
            alone[i] = PathProblem{i, i, PathProblemKind::Refused};
        } else if (const std::size_t twin = table.insert(foldedHash(paths[i]), i); twin != noPath) {
            alone[i] = PathProblem{i, twin, PathProblemKind::SameIgnoringCase};
        }
    }
    std::vector<PathProblem> problems;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        PathProblem problem{i, i, PathProblemKind::Refused};
        if (alone[i]) {
            problems.push_back(*alone[i]);
        } else if (findConflict(paths[i], table, problem.other, problem.kind)) {
            problems.push_back(problem);
        }
    }
    return problems;
}

std::string sideNameClash(const Manifest& manifest) {
    const auto pathAt = [&](std::size_t i) -> std::string_view { return manifest.files[i].path; };
    FoldedPathTable table(manifest.files.size(), pathAt);
    for (std::size_t i = 0; i < manifest.files.size(); ++i) table.insert(foldedHash(manifest.files[i].path), i);
    std::size_t other = noPath;
    PathProblemKind kind = PathProblemKind::Refused;
    for (const ManifestFile& file : manifest.files) {
        if (findConflict(file.path, table, other, kind)) return file.path;
    }
    return std::string();
}

bool acceptManifest(std::string_view text, Manifest& manifest, std::string& error) {
    if (!parseManifest(text, manifest, error)) return false;
    const std::string clash = sideNameClash(manifest);
    if (!clash.empty()) return fail(error, "caminho recusado no manifesto: " + clash);
    return true;
}

bool acceptManifestText(std::string_view text, Manifest& manifest, std::string& error) {
    if (acceptManifest(text, manifest, error)) return true;
    error = "Lista de arquivos invalida: " + error;
    return false;
}

std::uint64_t manifestBodyLimit(const Latest& latest) { return latest.manifestSize + 65536; }

ManifestRefusal unpackManifest(const Latest& latest, std::string_view body, std::string& text) {
    if (body.size() > manifestBodyLimit(latest)) return ManifestRefusal::TooLarge;
    if (!inflateExact(body, latest.manifestSize, text)) return ManifestRefusal::WrongLength;
    if (sha256Hex(text) != latest.manifestDigest) return ManifestRefusal::WrongDigest;
    return ManifestRefusal::None;
}

ManifestRefusal acceptManifestBody(const Latest& latest, std::string_view body, std::string& text, Manifest& manifest,
                                   std::string& error) {
    const ManifestRefusal unpacked = unpackManifest(latest, body, text);
    if (unpacked != ManifestRefusal::None) return unpacked;
    if (!acceptManifest(text, manifest, error)) return ManifestRefusal::Invalid;
    return manifest.version == latest.version ? ManifestRefusal::None : ManifestRefusal::OtherVersion;
}

}  // namespace orv
