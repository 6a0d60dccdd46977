// The pack index parser against a fixed release, and the manifest's "packs" line read from
// the same bytes: whatever they accept must keep a pack's cost bounded (sizes, frames
// within their pack, every chunk in exactly one frame) and must survive our writers
// unchanged. Byte 0 picks the release (pack_fuzz_chunks.h); the document starts at byte 1.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/digest.h"
#include "fuzz_common.h"
#include "pack_fuzz_chunks.h"
#include "update/format/pack_codec.h"
#include "update/format/pack_index.h"

namespace {

using orv::fuzzing::quoted;

// Messages that end in a varying part are matched by their opening, the others whole. A new parser
// message must be added to one of the two lists, or the target reports it as unknown.
bool isKnownMessage(const std::string& error) {
    static const std::set<std::string> exact = {
        "indice de pacotes grande demais",
        "indice de pacotes de formato desconhecido",
        "linha P invalida",
        "linha F invalida",
        "posicoes dos quadros fora de sequencia",
        "quadro alem dos chunks do manifesto",
        "quadro acima do limite",
        "quadro maior que o limite do seu conteudo",
        "indice de pacotes nao cobre todos os chunks",
    };
    static const char* const prefixes[] = {
        "pacote acima do limite: ",      "pacote repetido no indice: ", "pacote sem quadros: ",
        "quadros nao cobrem o pacote: ", "quadro fora do pacote: ",     "quadros do pacote nao contiguos: ",
    };
    if (exact.count(error)) return true;
    for (const char* prefix : prefixes) {
        if (error.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Two running counters carry the proof: end restarts at 0 for each pack and follows its bytes,
// while position runs on across all packs and follows the chunks of the release.
void checkIndex(std::string_view text, std::span<const orv::ChunkRef> distinct) {
    orv::PackIndex index;
    std::string error;
    const bool ok = orv::parsePackIndex(text, distinct, index, error);
    // Checked before ok, as the digest must be set for a refused text as well.
    ORV_FUZZ_CHECK(index.digest == orv::sha256Hex(text), "digest not set to the text's");
    if (!ok) {
        ORV_FUZZ_CHECK(isKnownMessage(error), "unknown message " + quoted(error));
        return;
    }
    ORV_FUZZ_CHECK(error.empty(), "success changed the error text");
    std::set<std::string> digests;
    std::uint64_t position = 0;
    for (const orv::PackFile& pack : index.packs) {
        ORV_FUZZ_CHECK(orv::isDigestHex(pack.digest), "pack digest " + quoted(pack.digest));
        ORV_FUZZ_CHECK(digests.insert(pack.digest).second, "pack listed twice");
        ORV_FUZZ_CHECK(pack.size >= 1 && pack.size <= orv::maxPackSize, "pack size out of range");
        ORV_FUZZ_CHECK(!pack.frames.empty(), "pack without frames");
        std::uint64_t end = 0;
        for (const orv::PackFrame& frame : pack.frames) {
            // Each frame has to start where the one before ended: in a pack of 1500 bytes, a frame
            // of 1000 at offset 0 is followed by one at offset 1000. Gaps and overlaps both fail
            // here.
            ORV_FUZZ_CHECK(frame.offset == end && frame.length >= 1, "frames not back to back");
            end += frame.length;
            ORV_FUZZ_CHECK(end <= pack.size, "frame past its pack");
            ORV_FUZZ_CHECK(frame.first == position && frame.count >= 1, "positions not consecutive");
            // frame.first equals position, which has not passed distinct.size(), so the
            // subtraction cannot wrap. This must come before subspan, whose behaviour is undefined
            // for a range outside the span.
            ORV_FUZZ_CHECK(frame.count <= distinct.size() - frame.first, "frame beyond the release's chunks");
            position += frame.count;
            const auto chunks = distinct.subspan(frame.first, frame.count);
            // Both bounds rest on the chunk sizes: the sum is held against a limit derived from
            // the chunks, then the frame's stored length against a limit derived from that sum.
            std::uint64_t plain = 0;
            for (const orv::ChunkRef& chunk : chunks) plain += chunk.size;
            ORV_FUZZ_CHECK(plain <= orv::packFramePlainLimit(chunks), "frame above the plain bound");
            ORV_FUZZ_CHECK(frame.length <= orv::packFrameLengthLimit(plain), "frame above its length bound");
        }
        ORV_FUZZ_CHECK(end == pack.size, "frames do not fill their pack");
    }
    // Positions were consecutive throughout, so ending exactly at the chunk count means that each
    // chunk lies in one frame and none in two.
    ORV_FUZZ_CHECK(position == distinct.size(), "a chunk in no frame");
    std::string written;
    // An index the parser accepts must also pass the checked writer, which then has to produce the
    // same text as the unchecked one.
    ORV_FUZZ_CHECK(orv::formatPackIndexChecked(index, distinct, written, error), "checked writer refused: " + error);
    ORV_FUZZ_CHECK(written == orv::formatPackIndex(index), "checked writer wrote other text");
}

// There are three outcomes: a refusal with one of two messages, success without a reference, and
// success with one. Only the last goes on to the range and round trip checks.
void checkRef(std::string_view text) {
    std::optional<orv::PackIndexRef> ref;
    std::string error;
    if (!orv::parsePackIndexRef(text, ref, error)) {
        ORV_FUZZ_CHECK(error == "linha packs invalida" || error == "linha packs repetida",
                       "unknown message " + quoted(error));
        ORV_FUZZ_CHECK(!ref, "a refused line left a reference");
        return;
    }
    if (!ref) return;
    ORV_FUZZ_CHECK(orv::isDigestHex(ref->digest), "reference digest");
    ORV_FUZZ_CHECK(ref->size >= 1 && ref->size <= orv::maxPackIndexSize, "reference size out of range");
    std::optional<orv::PackIndexRef> reread;
    // reread starts empty so that the second reading owes nothing to the first. Comparing the
    // optionals also demands that a reference was found again.
    ORV_FUZZ_CHECK(orv::parsePackIndexRef(orv::formatPackIndexRef(*ref), reread, error) && reread == ref,
                   "written reference reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Byte 0 must exist before it is read, and size - 1 would wrap to a huge length for an empty
    // input.
    if (size < 1) return 0;
    const std::string_view text = orv::fuzzing::asText(data + 1, size - 1);
    checkIndex(text, orv::fuzzing::packFuzzRelease(data[0]).distinct);
    // The same bytes go to both readers whatever the first one decided, so a manifest that fails
    // as an index still exercises the "packs" line.
    checkRef(text);
    return 0;
}
