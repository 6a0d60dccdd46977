/*
 * Reads and writes the text form of delta indexes and of the manifest lines that point to them,
 * and builds the paths and the content check for the objects they name. Parsing is one pass over
 * the lines: a D line opens a description, the T and B lines after it add to the last one, and the
 * next D line or the end of the text closes it with the checks that need the whole description. A
 * refused line stops the pass with its message in `error`. The checked writer sends its output
 * back through the parser, so both directions answer to the same rules.
 */
#include "update/format/delta_index.h"

#include <set>
#include <unordered_set>

#include "base/digest.h"
#include "base/text.h"
#include "update/format/delta_codec.h"
#include "update/format/document_lines.h"

namespace orv {

namespace {

constexpr std::string_view indexMagic = "ORVDELTA 1";
constexpr std::string_view refKeyword = "deltas ";

// 16 MiB of base plus 8 MiB of target is 24 MiB, against the decoder's 128 MiB; raising either
// limit past that sum stops the build here.
static_assert(deltaFits(maxDeltaBaseSize, maxDeltaTargetSize), "every described delta must fit the decoder's window");

// Returns false so that a refusal is a single return statement, also inside the line callbacks,
// where false ends the pass.
bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// "<digest> <size>" with a chunk's size rules.
bool parseChunkFields(std::string_view rest, FieldViews& views, ChunkRef& chunk) {
    std::uint64_t size = 0;
    // `chunk` is filled only after each check has passed, so a refused line leaves it as it was.
    if (!splitFieldViews(rest, 2, views) || !isDigestHex(views.field[0]) || !parseDecimal(views.field[1], size) ||
        size == 0 || size > maxChunkSize) {
        return false;
    }
    chunk.digest.assign(views.field[0]);
    chunk.size = size;
    return true;
}

std::uint64_t sizeOf(const std::vector<ChunkRef>& chunks) {
    std::uint64_t total = 0;
    for (const ChunkRef& chunk : chunks) total += chunk.size;
    return total;
}

}  // namespace

std::uint64_t DeltaDescription::targetSize() const { return sizeOf(targets); }
std::uint64_t DeltaDescription::baseSize() const { return sizeOf(bases); }

bool parseDeltaIndex(std::string_view text, DeltaIndex& index, std::string& error) {
    // A reused record starts empty, and the digest is taken before the first check so that a
    // refused text has it too.
    index = DeltaIndex{};
    index.digest = sha256Hex(text);
    if (text.size() > maxDeltaIndexSize) return fail(error, "indice de deltas grande demais");
    // Without an LF the whole text is the first line, so a bare "ORVDELTA 1" is an index with no
    // deltas. A CR before the LF counts as part of the line and is refused.
    const std::size_t magicEnd = text.find('\n');
    if (text.substr(0, magicEnd) != indexMagic) return fail(error, "indice de deltas de formato desconhecido");

    FieldViews views;
    // The open description's running totals; each line adds at most 64 MiB and is
    // checked at once, so the sums never overflow.
    std::uint64_t targetTotal = 0, baseTotal = 0;
    std::unordered_set<std::string> seen;
    // A description has no end mark, so this runs at the next D line and once more after the last
    // line. It needs the running totals of the delta being closed: an object of 100 bytes for 100
    // bytes of target is refused, one of 99 passes.
    auto closeDelta = [&]() {
        if (index.deltas.empty()) return true;
        const DeltaDescription& delta = index.deltas.back();
        if (delta.targets.empty() || delta.bases.empty()) return fail(error, "delta incompleto: " + delta.digest);
        if (delta.size >= targetTotal) return fail(error, "delta maior que o seu alvo: " + delta.digest);
        return true;
    };
    const bool parsed =
        forEachLine(text, magicEnd == std::string_view::npos ? text.size() : magicEnd + 1, [&](std::string_view line) {
            if (line.size() < 2 || line[1] != ' ') return true;  // no kind of ours
            ChunkRef chunk;
            switch (line[0]) {
                case 'D': {
                    // Must come before the new entry is added and the totals are reset, since it
                    // looks at the last entry and at its target sum.
                    if (!closeDelta()) return false;
                    std::uint64_t size = 0;
                    if (!splitFieldViews(line.substr(2), 2, views) || !isDigestHex(views.field[0]) ||
                        !parseDecimal(views.field[1], size) || size == 0) {
                        return fail(error, "linha D invalida");
                    }
                    DeltaDescription& delta = index.deltas.emplace_back();
                    delta.digest.assign(views.field[0]);
                    delta.size = size;
                    if (!seen.insert(delta.digest).second)
                        return fail(error, "delta repetido no indice: " + delta.digest);
                    targetTotal = baseTotal = 0;
                    return true;
                }
                case 'T': {
                    // Targets come first: a T after the base lines would be a second
                    // run.
                    if (index.deltas.empty() || !index.deltas.back().bases.empty() ||
                        !parseChunkFields(line.substr(2), views, chunk)) {
                        return fail(error, "linha T invalida");
                    }
                    DeltaDescription& delta = index.deltas.back();
                    targetTotal += chunk.size;
                    delta.targets.push_back(std::move(chunk));
                    // Checked after adding, and a sum equal to the limit passes: eight chunks of 1
                    // MiB are accepted, one more byte is not.
                    if (targetTotal > maxDeltaTargetSize)
                        return fail(error, "alvo de delta acima do limite: " + delta.digest);
                    return true;
                }
                case 'B': {
                    // The emptiness test comes first because back() on an empty vector is
                    // undefined. Requiring a target here, and no base at a T line, fixes the order
                    // D, T, B.
                    if (index.deltas.empty() || index.deltas.back().targets.empty() ||
                        !parseChunkFields(line.substr(2), views, chunk)) {
                        return fail(error, "linha B invalida");
                    }
                    DeltaDescription& delta = index.deltas.back();
                    baseTotal += chunk.size;
                    delta.bases.push_back(std::move(chunk));
                    if (baseTotal > maxDeltaBaseSize)
                        return fail(error, "base de delta acima do limite: " + delta.digest);
                    return true;
                }
                default:
                    return true;
            }
        });
    // The last description is closed only if the pass succeeded, so an earlier message is not
    // overwritten.
    return parsed && closeDelta();
}

std::string formatDeltaIndex(const DeltaIndex& index) {
    std::string text;
    std::size_t lines = 1;
    for (const DeltaDescription& delta : index.deltas) lines += 1 + delta.targets.size() + delta.bases.size();
    // With a 64-character digest a line takes at most 88 bytes: 2 for the kind and its space, 64,
    // a space, up to 20 digits and the LF. `lines` starts at 1 for the format line.
    text.reserve(lines * 88);
    text.append(indexMagic).push_back('\n');
    auto line = [&](char kind, const std::string& digest, std::uint64_t size) {
        text.push_back(kind);
        text.push_back(' ');
        text.append(digest).push_back(' ');
        text.append(std::to_string(size)).push_back('\n');
    };
    for (const DeltaDescription& delta : index.deltas) {
        line('D', delta.digest, delta.size);
        for (const ChunkRef& chunk : delta.targets) line('T', chunk.digest, chunk.size);
        for (const ChunkRef& chunk : delta.bases) line('B', chunk.digest, chunk.size);
    }
    return text;
}

bool formatDeltaIndexChecked(const DeltaIndex& index, std::string& text, std::string& error) {
    std::string written = formatDeltaIndex(index);
    DeltaIndex reread;
    if (!parseDeltaIndex(written, reread, error)) return false;
    // Only the deltas are compared: the digest in `index` need not be that of the text just
    // written.
    if (reread.deltas != index.deltas) return fail(error, "the delta index does not read back as written");
    // `text` is replaced only on success; after a refusal the caller still has its old value.
    text = std::move(written);
    return true;
}

bool parseDeltaIndexRefs(std::string_view manifestText, std::vector<DeltaIndexRef>& refs, std::string& error) {
    refs.clear();
    FieldViews views;
    // Bases seen so far, as views instead of copies; they are needed only during this call.
    std::set<std::string_view> bases;
    return forEachLine(manifestText, 0, [&](std::string_view line) {
        // The keyword ends in a space, so "deltas" alone or "deltasx y" is some other line and is
        // skipped.
        if (!startsWith(line, refKeyword)) return true;
        DeltaIndexRef ref;
        if (!splitFieldViews(line.substr(refKeyword.size()), 3, views) || !isDigestHex(views.field[0]) ||
            !parseDecimal(views.field[1], ref.size) || ref.size == 0 || ref.size > maxDeltaIndexSize ||
            !isDigestHex(views.field[2])) {
            return fail(error, "linha deltas invalida");
        }
        // Uniqueness is by base manifest, not by index digest. References read before a refused
        // line stay in `refs`.
        if (!bases.insert(views.field[2]).second)
            return fail(error, "base de deltas repetida: " + std::string(views.field[2]));
        ref.digest.assign(views.field[0]);
        ref.baseManifest.assign(views.field[2]);
        refs.push_back(std::move(ref));
        return true;
    });
}

std::string formatDeltaIndexRef(const DeltaIndexRef& ref) {
    return std::string(refKeyword) + ref.digest + " " + std::to_string(ref.size) + " " + ref.baseManifest + "\n";
}

std::string deltaIndexPath(const DeltaIndexRef& ref) { return "deltas/" + ref.digest; }

// A digest starting with "ab" gives "deltas/ab/ab...", while index documents lie directly under
// "deltas/".
std::string deltaObjectPath(const DeltaDescription& delta) {
    return "deltas/" + delta.digest.substr(0, 2) + "/" + delta.digest;
}

bool isDeltaObject(const DeltaDescription& delta, std::string_view body) {
    // The size is compared first, so a body of the wrong length is refused without hashing it.
    return body.size() == delta.size && sha256Hex(body) == delta.digest;
}

}  // namespace orv
