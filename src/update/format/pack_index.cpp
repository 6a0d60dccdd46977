/*
 * Reads, checks and writes the text that maps a manifest's distinct chunks onto byte ranges of
 * packs. On the reading side parsePackIndexRef finds the reference in the manifest text,
 * unpackPackIndex turns the fetched body into text matching that reference, and parsePackIndex
 * checks the text against the list from distinctChunks. That list must come from the same
 * manifest, since frames name chunks by position alone. On the writing side formatPackIndexChecked
 * passes its own output through the parser, so both sides keep one set of rules.
 */
#include "update/format/pack_index.h"

#include <unordered_set>

#include "base/digest.h"
#include "base/text.h"
#include "update/format/objects.h"
#include "update/format/pack_codec.h"
#include "update/format/document_lines.h"

namespace orv {

namespace {

constexpr std::string_view indexMagic = "ORVPACK 1";
constexpr std::string_view refKeyword = "packs ";

// The shift adds 1/128 for a frame that comes out longer than its chunk: 512 KiB for a chunk of 64
// MiB.
static_assert(maxPackTarget + (maxChunkSize + (maxChunkSize >> 7)) <= maxPackSize,
              "a pack the writer closes after its last frame must stay within the bound");

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// "<offset> <length> <first> <count>": four numbers, one space apart.
bool parseFrameFields(std::string_view rest, PackFrame& frame) {
    std::uint64_t* const values[] = {&frame.offset, &frame.length, &frame.first, &frame.count};
    for (std::size_t i = 0; i < 4; ++i) {
        // The fourth field takes whatever remains, so a fifth number would reach parseDecimal
        // inside the fourth's text.
        const std::size_t space = i == 3 ? rest.size() : rest.find(' ');
        if (space == std::string_view::npos || !parseDecimal(rest.substr(0, space), *values[i])) return false;
        rest.remove_prefix(i == 3 ? rest.size() : space + 1);
    }
    return true;
}

}  // namespace

std::vector<ChunkRef> distinctChunks(const Manifest& manifest) {
    std::vector<ChunkRef> chunks;
    std::unordered_set<std::string_view> seen;
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) {
            // The views point into the manifest, which outlives this call.
            if (seen.insert(chunk.digest).second) chunks.push_back(chunk);
        }
    }
    return chunks;
}

// An empty span gets the general bound. A lone 20 MiB chunk raises the limit to 20 MiB; two chunks
// of 10 MiB leave it at 16 MiB, and the parser refuses their frame.
std::uint64_t packFramePlainLimit(std::span<const ChunkRef> chunks) {
    if (chunks.size() == 1 && chunks[0].size > maxPackFramePlainSize) return chunks[0].size;
    return maxPackFramePlainSize;
}

// Goes through the lines once, tracking the open pack (the last in index.packs) and the next chunk
// position. A pack's end can be judged only when the next P line or the end of the text shows that
// it gets no more frames.
bool parsePackIndex(std::string_view text, std::span<const ChunkRef> distinct, PackIndex& index, std::string& error) {
    index = PackIndex{};
    // Taken before the first check, so a refused document has its digest too.
    index.digest = sha256Hex(text);
    if (text.size() > maxPackIndexSize) return fail(error, "indice de pacotes grande demais");
    const std::size_t magicEnd = text.find('\n');
    // Without an LF magicEnd is npos and substr yields the whole text, so a bare "ORVPACK 1"
    // passes.
    if (text.substr(0, magicEnd) != indexMagic) return fail(error, "indice de pacotes de formato desconhecido");

    FieldViews views;
    std::uint64_t position = 0;  // the next distinct chunk a frame must start at
    std::unordered_set<std::string> seen;
    auto closePack = [&]() {
        if (index.packs.empty()) return true;
        const PackFile& pack = index.packs.back();
        if (pack.frames.empty()) return fail(error, "pacote sem quadros: " + pack.digest);
        const PackFrame& last = pack.frames.back();
        // The frames are already known to start at 0 and touch, so this one comparison proves that
        // they cover the pack.
        if (last.offset + last.length != pack.size) return fail(error, "quadros nao cobrem o pacote: " + pack.digest);
        return true;
    };
    const bool parsed =
        forEachLine(text, magicEnd == std::string_view::npos ? text.size() : magicEnd + 1, [&](std::string_view line) {
            // A lone "P" or "F" is skipped here too, while "F " followed by bad fields is refused
            // below.
            if (line.size() < 2 || line[1] != ' ') return true;  // no kind of ours
            switch (line[0]) {
                case 'P': {
                    // Must run before emplace_back, since closePack looks at the last pack.
                    if (!closePack()) return false;
                    std::uint64_t size = 0;
                    if (!splitFieldViews(line.substr(2), 2, views) || !isDigestHex(views.field[0]) ||
                        !parseDecimal(views.field[1], size) || size == 0) {
                        return fail(error, "linha P invalida");
                    }
                    PackFile& pack = index.packs.emplace_back();
                    pack.digest.assign(views.field[0]);
                    pack.size = size;
                    if (size > maxPackSize) return fail(error, "pacote acima do limite: " + pack.digest);
                    if (!seen.insert(pack.digest).second)
                        return fail(error, "pacote repetido no indice: " + pack.digest);
                    return true;
                }
                case 'F': {
                    PackFrame frame;
                    if (index.packs.empty() || !parseFrameFields(line.substr(2), frame) || frame.length == 0 ||
                        frame.count == 0) {
                        return fail(error, "linha F invalida");
                    }
                    PackFile& pack = index.packs.back();
                    const std::uint64_t end =
                        pack.frames.empty() ? 0 : pack.frames.back().offset + pack.frames.back().length;
                    // Both below 2^30 after these two tests, so the sum cannot wrap.
                    if (frame.offset > pack.size || frame.length > pack.size - frame.offset)
                        return fail(error, "quadro fora do pacote: " + pack.digest);
                    if (frame.offset != end) return fail(error, "quadros do pacote nao contiguos: " + pack.digest);
                    // position is not reset at a P line: if the first pack holds three chunks, the
                    // second pack's first frame must start at 3.
                    if (frame.first != position) return fail(error, "posicoes dos quadros fora de sequencia");
                    // Guards the subspan below, whose behaviour is undefined past the end. With
                    // first within the size, the subtraction cannot wrap, and both casts keep
                    // their values.
                    if (frame.first > distinct.size() || frame.count > distinct.size() - frame.first)
                        return fail(error, "quadro alem dos chunks do manifesto");
                    const std::span<const ChunkRef> chunks =
                        distinct.subspan(static_cast<std::size_t>(frame.first), static_cast<std::size_t>(frame.count));
                    std::uint64_t plain = 0;
                    for (const ChunkRef& chunk : chunks) plain += chunk.size;  // each at most 64 MiB
                    if (plain > packFramePlainLimit(chunks)) return fail(error, "quadro acima do limite");
                    // The limit follows from the manifest's chunk sizes, so this also catches an
                    // index made for much larger chunks.
                    if (frame.length > packFrameLengthLimit(plain))
                        return fail(error, "quadro maior que o limite do seu conteudo");
                    position += frame.count;
                    pack.frames.push_back(frame);
                    return true;
                }
                default:
                    return true;
            }
        });
    // closePack is skipped after a failed line, as it could replace the message already set.
    // Otherwise it checks the last pack, which no P line follows.
    if (!parsed || !closePack()) return false;
    // position cannot exceed the size here, so a difference means chunks that no frame holds.
    if (position != distinct.size()) return fail(error, "indice de pacotes nao cobre todos os chunks");
    return true;
}

std::string formatPackIndex(const PackIndex& index) {
    std::string text;
    std::size_t lines = 1;
    for (const PackFile& pack : index.packs) lines += 1 + pack.frames.size();
    // An estimate: 48 bytes a line and 48 more for each pack's digest. Two packs with three frames
    // in all make 6 lines, so 384 bytes.
    text.reserve(lines * 48 + index.packs.size() * 48);
    text.append(indexMagic).push_back('\n');
    for (const PackFile& pack : index.packs) {
        text.append("P ").append(pack.digest).push_back(' ');
        text.append(std::to_string(pack.size)).push_back('\n');
        for (const PackFrame& frame : pack.frames) {
            text.append("F ").append(std::to_string(frame.offset)).push_back(' ');
            text.append(std::to_string(frame.length)).push_back(' ');
            text.append(std::to_string(frame.first)).push_back(' ');
            text.append(std::to_string(frame.count)).push_back('\n');
        }
    }
    return text;
}

bool formatPackIndexChecked(const PackIndex& index, std::span<const ChunkRef> distinct, std::string& text,
                            std::string& error) {
    std::string written = formatPackIndex(index);
    PackIndex reread;
    if (!parsePackIndex(written, distinct, reread, error)) return false;
    // Parsing alone is not enough, because the parser skips lines it does not know. The digest
    // stays out of the comparison: the reread one is computed from the text, the caller's need not
    // be set.
    if (reread.packs != index.packs) return fail(error, "the pack index does not read back as written");
    text = std::move(written);
    return true;
}

// True with an empty ref means that the manifest has no such line, so callers must look at both.
bool parsePackIndexRef(std::string_view manifestText, std::optional<PackIndexRef>& ref, std::string& error) {
    ref.reset();
    FieldViews views;
    return forEachLine(manifestText, 0, [&](std::string_view line) {
        if (!startsWith(line, refKeyword)) return true;
        // A second line is refused even when it equals the first, and the reference already read
        // is dropped.
        if (ref) {
            ref.reset();
            return fail(error, "linha packs repetida");
        }
        PackIndexRef read;
        if (!splitFieldViews(line.substr(refKeyword.size()), 2, views) || !isDigestHex(views.field[0]) ||
            !parseDecimal(views.field[1], read.size) || read.size == 0 || read.size > maxPackIndexSize) {
            return fail(error, "linha packs invalida");
        }
        read.digest.assign(views.field[0]);
        ref = std::move(read);
        return true;
    });
}

std::string formatPackIndexRef(const PackIndexRef& ref) {
    return std::string(refKeyword) + ref.digest + " " + std::to_string(ref.size) + "\n";
}

std::string packIndexPath(const PackIndexRef& ref) { return "packs/" + ref.digest; }

std::string packPath(const PackFile& pack) { return "packs/" + pack.digest.substr(0, 2) + "/" + pack.digest; }

// The two sizes are bounded before anything is inflated, and the digest is compared last, over the
// inflated text. A refusal at any step leaves text empty.
bool unpackPackIndex(const PackIndexRef& ref, std::string_view body, std::string& text, std::string& error) {
    text.clear();
    if (ref.size > maxPackIndexSize) return fail(error, "indice de pacotes grande demais");
    if (body.size() > compressedSizeLimit(ref.size)) return fail(error, "indice de pacotes maior que o limite");
    if (!inflateExact(body, ref.size, text)) {
        text.clear();
        return fail(error, "indice de pacotes danificado");
    }
    if (sha256Hex(text) != ref.digest) {
        text.clear();
        return fail(error, "indice de pacotes com resumo diferente");
    }
    return true;
}

}  // namespace orv
