// The delta index parser, and the manifest's "deltas" lines read from the same bytes:
// whatever they accept must keep a delta's cost bounded (sizes, sums, the decoder's
// window) and must survive our writers unchanged.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_common.h"
#include "base/digest.h"
#include "update/format/delta_codec.h"
#include "update/format/delta_index.h"

namespace {

using orv::fuzzing::quoted;

// Feeds the same bytes to two parsers, one for a whole delta index and one for the reference
// lines, and stops the run when a result breaks a rule. A refusal must carry one of the known
// messages. Accepted data is checked entry by entry, written out again and parsed once more, and
// must come back equal. This function holds the messages the index parser may give, so a new or
// reworded one has to be added here.
bool isKnownMessage(const std::string& error) {
    static const std::set<std::string> exact = {
        "indice de deltas grande demais",
        "indice de deltas de formato desconhecido",
        "linha D invalida",
        "linha T invalida",
        "linha B invalida",
    };
    // These messages go on with variable text after the colon, so their beginning is compared
    // instead of the whole.
    static const char* const prefixes[] = {
        "delta incompleto: ",
        "delta maior que o seu alvo: ",
        "delta repetido no indice: ",
        "alvo de delta acima do limite: ",
        "base de delta acima do limite: ",
    };
    if (exact.count(error)) return true;
    for (const char* prefix : prefixes) {
        if (error.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// An empty list passes, which is why the caller tests for missing targets and bases separately.
bool chunksValid(const std::vector<orv::ChunkRef>& chunks) {
    for (const orv::ChunkRef& chunk : chunks) {
        if (!orv::isDigestHex(chunk.digest) || chunk.size == 0 || chunk.size > orv::maxChunkSize) return false;
    }
    return true;
}

void checkIndex(std::string_view text) {
    orv::DeltaIndex index;
    std::string error;
    const bool ok = orv::parseDeltaIndex(text, index, error);
    // Stands before the test of ok, so the digest must be set even when the text is refused.
    ORV_FUZZ_CHECK(index.digest == orv::sha256Hex(text), "digest not set to the text's");
    if (!ok) {
        ORV_FUZZ_CHECK(isKnownMessage(error), "unknown message " + quoted(error));
        return;
    }
    ORV_FUZZ_CHECK(error.empty(), "success changed the error text");
    std::set<std::string> digests;
    for (const orv::DeltaDescription& delta : index.deltas) {
        ORV_FUZZ_CHECK(orv::isDigestHex(delta.digest), "delta digest " + quoted(delta.digest));
        // insert reports false in second when the digest is already in the set, which is how a
        // repeated delta is caught.
        ORV_FUZZ_CHECK(digests.insert(delta.digest).second, "delta described twice");
        ORV_FUZZ_CHECK(!delta.targets.empty() && !delta.bases.empty(), "delta without target or base");
        ORV_FUZZ_CHECK(chunksValid(delta.targets) && chunksValid(delta.bases), "chunk line out of range");
        const std::uint64_t target = delta.targetSize(), base = delta.baseSize();
        ORV_FUZZ_CHECK(target <= orv::maxDeltaTargetSize && base <= orv::maxDeltaBaseSize, "delta above the bounds");
        // Together the two bounds mean a target has at least 2 bytes: a delta of size 1 passes for
        // a target of 2 but not for one of 1.
        ORV_FUZZ_CHECK(delta.size >= 1 && delta.size < target, "delta object not smaller than its target");
        ORV_FUZZ_CHECK(orv::deltaFits(base, target), "delta beyond the decoder's window");
    }
    std::string written;
    ORV_FUZZ_CHECK(orv::formatDeltaIndexChecked(index, written, error), "checked writer refused: " + error);
    ORV_FUZZ_CHECK(written == orv::formatDeltaIndex(index), "checked writer wrote other text");
    orv::DeltaIndex reread;
    // Compares the deltas and not the digest, since the digest belongs to the text that was parsed
    // and the written text need not match the input byte for byte.
    ORV_FUZZ_CHECK(orv::parseDeltaIndex(written, reread, error) && reread.deltas == index.deltas,
                   "written index reads back differently");
}

void checkRefs(std::string_view text) {
    std::vector<orv::DeltaIndexRef> refs;
    std::string error;
    if (!orv::parseDeltaIndexRefs(text, refs, error)) {
        // The reference parser has its own two messages, so isKnownMessage is not used here.
        ORV_FUZZ_CHECK(error == "linha deltas invalida" || error.rfind("base de deltas repetida: ", 0) == 0,
                       "unknown message " + quoted(error));
        return;
    }
    std::set<std::string> bases;
    std::string written;
    // With no references the loop adds nothing, and the empty text must then parse to an empty
    // list again.
    for (const orv::DeltaIndexRef& ref : refs) {
        ORV_FUZZ_CHECK(orv::isDigestHex(ref.digest) && orv::isDigestHex(ref.baseManifest), "reference digest");
        ORV_FUZZ_CHECK(ref.size >= 1 && ref.size <= orv::maxDeltaIndexSize, "reference size out of range");
        ORV_FUZZ_CHECK(bases.insert(ref.baseManifest).second, "two indexes against one base");
        written += orv::formatDeltaIndexRef(ref);
    }
    std::vector<orv::DeltaIndexRef> reread;
    // Vector equality also compares order, so the references must come back in the order they were
    // written.
    ORV_FUZZ_CHECK(orv::parseDeltaIndexRefs(written, reread, error) && reread == refs,
                   "written references read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orv::fuzzing::asText(data, size);
    checkIndex(text);
    // Runs even when the index was refused, as each check parses the text on its own and shares no
    // state with the other.
    checkRefs(text);
    return 0;
}
