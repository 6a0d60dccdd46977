// Delta descriptions: which binary deltas a release offers, what each rebuilds and
// from which base bytes.
//
// Where they live. A release's manifest names one delta index per earlier release it
// has deltas against, by a line that older launchers ignore:
//
//     deltas <index digest> <index size> <digest of the base release's manifest>
//
// The index is a document of its own, served zlib-compressed like a manifest under
// "deltas/" + its digest and inflating to exactly <index size> bytes. A launcher fetches
// only the index against the release it has applied (its stored manifest's digest), and
// only when it has chunks to download: one already up to date fetches neither the
// manifest nor any index, and one whose release has no index fetches what it does today.
// The manifest is covered by the signed pointer, so an index is signed through the digest
// that names it, and each delta object through the digest its description gives.
//
// The index document (LF-terminated lines; unknown lines are ignored, a malformed known
// line ends parsing):
//
//     ORVDELTA 1
//     D <delta digest> <delta size>   a delta object: "deltas/" + 2 digest characters +
//                                     "/" + digest, one raw zstd frame (no zlib around it)
//     T <chunk digest> <chunk size>   what it rebuilds, in order: consecutive chunks of
//     ...                             one file of the new release
//     B <chunk digest> <chunk size>   the base chunks the player must have, in the order
//     ...                             the frame's prefix joins them
//     D ...
//
// Bounds, so that even a description nobody signed costs at most one wasted download of
// a size known in advance: a delta rebuilds at most 8 MiB of target from at most 16 MiB
// of base, its object is smaller than its target (never more than the full objects'
// plain bytes), and the document is at most 64 MiB. A decode then holds at most 32 MiB
// (base, target and object), and its window stays far inside the decoder's bound
// (delta_codec.h). Measured on real upgrades, 4 MiB targets against 8 MiB bases already
// come within 3 % of per-file patches (bench/README.md). What a delta yields is checked
// against the manifest's chunk digests; any failure (object missing or damaged, base no
// longer on disk, a decode error, a digest mismatch) falls back to the full objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/manifest.h"

namespace orv {

inline constexpr std::uint64_t maxDeltaTargetSize = 8ull << 20;
inline constexpr std::uint64_t maxDeltaBaseSize = 16ull << 20;
inline constexpr std::uint64_t maxDeltaIndexSize = 64ull << 20;

struct DeltaDescription {
    std::string digest;  // of the delta object's bytes
    std::uint64_t size = 0;
    std::vector<ChunkRef> targets;
    std::vector<ChunkRef> bases;
    bool operator==(const DeltaDescription&) const = default;

    std::uint64_t targetSize() const;
    std::uint64_t baseSize() const;
};

struct DeltaIndex {
    std::vector<DeltaDescription> deltas;
    std::string digest;  // of the document text
    bool operator==(const DeltaIndex&) const = default;
};

// A manifest's "deltas" line.
struct DeltaIndexRef {
    std::string digest;
    std::uint64_t size = 0;
    std::string baseManifest;
    bool operator==(const DeltaIndexRef&) const = default;
};

// Strict: false with one message on the first malformed line or broken bound;
// the record then holds what was read so far (its digest always set) and is
// discarded.
bool parseDeltaIndex(std::string_view text, DeltaIndex& index, std::string& error);
// The document of an index; it parses back to the same record, digest aside.
std::string formatDeltaIndex(const DeltaIndex& index);
// formatDeltaIndex for records made by the publisher: false with the parser's
// message when the text would be refused or would read back differently.
bool formatDeltaIndexChecked(const DeltaIndex& index, std::string& text, std::string& error);

// Every "deltas" line of a manifest text, in document order. False with a
// message for a malformed one, or two that name the same base: a launcher then
// takes no delta at all (the manifest is still good; its files come as full
// objects).
bool parseDeltaIndexRefs(std::string_view manifestText, std::vector<DeltaIndexRef>& refs, std::string& error);
// The manifest line of a reference, with its LF.
std::string formatDeltaIndexRef(const DeltaIndexRef& ref);

// "deltas/" + digest: the index document, zlib-compressed.
std::string deltaIndexPath(const DeltaIndexRef& ref);
// "deltas/" + first two digest characters + "/" + digest: the delta object.
std::string deltaObjectPath(const DeltaDescription& delta);
// Whether `body` is the delta object the description names: its stated size and its
// digest. Whoever fetches, stages or checks a delta object asks this before using it.
bool isDeltaObject(const DeltaDescription& delta, std::string_view body);

}  // namespace orv
