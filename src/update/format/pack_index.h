// Release packs: a release's distinct chunks, in manifest order, in a few large pack files
// of independent zstd frames, so that a fresh install fetches runs of frames instead of one
// object per chunk, and the chunks compress with each other's context.
//
// Where they live. A release's manifest names its pack index by a line that older
// launchers ignore (their parser skips every line it has no kind for):
//
//     packs <index digest> <index size>
//
// The index is a document of its own, served zlib-compressed like a manifest under
// "packs/" + its digest and inflating to exactly <index size> bytes. The manifest is
// covered by the signed pointer, so the index is signed through the digest that names it.
// The chunk objects stay where they are: packs are an addition, never a replacement.
//
// The index document (LF-terminated lines; unknown lines are ignored, a malformed known
// line ends parsing):
//
//     ORVPACK 1
//     P <pack digest> <pack size>          a pack: "packs/" + 2 digest characters + "/" +
//                                          digest, its frames back to back
//     F <offset> <length> <first> <count>  a frame of the last P: its byte range in the
//     ...                                  pack, and the chunks it holds as positions in
//                                          the manifest's distinct-chunk order
//     P ...
//
// The frames of a pack start at 0, follow each other without gap and end at the pack's
// size; positions run on from frame to frame and from pack to pack, starting at 0, and the
// index covers every distinct chunk exactly once. So every chunk has one frame, and a
// frame's plain size is known from the manifest before anything is fetched.
//
// Bounds, so that an index nobody checked costs at most a bounded download: the document
// is at most 16 MiB, a pack at most 1 GiB, a frame holds at most 16 MiB of plain bytes (or
// one chunk, which may be larger: fetching it as its object costs the same), and its
// length is at most zstd's worst case for those bytes. Every chunk that comes out of a
// frame is still checked against its digest by the decoder (pack_codec.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/manifest.h"

namespace orv {

inline constexpr std::uint64_t maxPackIndexSize = 16ull << 20;
inline constexpr std::uint64_t maxPackSize = 1ull << 30;
inline constexpr std::uint64_t maxPackFramePlainSize = 16ull << 20;

struct PackFrame {
    std::uint64_t offset = 0;  // in its pack
    std::uint64_t length = 0;  // the frame's bytes
    std::uint64_t first = 0;   // position of its first chunk in the distinct-chunk order
    std::uint64_t count = 0;   // consecutive chunks from there
    bool operator==(const PackFrame&) const = default;
};

struct PackFile {
    std::string digest;  // of the pack's bytes
    std::uint64_t size = 0;
    std::vector<PackFrame> frames;
    bool operator==(const PackFile&) const = default;
};

struct PackIndex {
    std::vector<PackFile> packs;
    std::string digest;  // of the document text
    bool operator==(const PackIndex&) const = default;
};

// A manifest's "packs" line.
struct PackIndexRef {
    std::string digest;
    std::uint64_t size = 0;
    bool operator==(const PackIndexRef&) const = default;
};

// The manifest's distinct chunks in the order of first use (files in document order,
// each file's chunks in order): what pack positions count. A chunk is its digest; a later
// use of the same digest adds nothing.
std::vector<ChunkRef> distinctChunks(const Manifest& manifest);

// The most plain bytes a frame of these chunks may hold: 16 MiB, or the chunk itself when
// it is alone.
std::uint64_t packFramePlainLimit(std::span<const ChunkRef> chunks);

// Strict, against the distinct chunks of the manifest the index belongs to: false with one
// message on the first malformed line, broken bound, gap or overlap; the record then holds
// what was read so far (its digest always set) and is discarded.
bool parsePackIndex(std::string_view text, std::span<const ChunkRef> distinct, PackIndex& index, std::string& error);
// The document of an index; it parses back to the same record, digest aside.
std::string formatPackIndex(const PackIndex& index);
// formatPackIndex for records made by the publisher: false with the parser's message when
// the text would be refused against these chunks or would read back differently.
bool formatPackIndexChecked(const PackIndex& index, std::span<const ChunkRef> distinct, std::string& text,
                            std::string& error);

// The manifest's "packs" line, if it has one. False with a message for a malformed line or
// a second one: a launcher then takes no pack at all (the manifest is still good; its
// chunks come as objects).
bool parsePackIndexRef(std::string_view manifestText, std::optional<PackIndexRef>& ref, std::string& error);
// The manifest line of a reference, with its LF.
std::string formatPackIndexRef(const PackIndexRef& ref);

// "packs/" + digest: the index document, zlib-compressed.
std::string packIndexPath(const PackIndexRef& ref);
// "packs/" + first two digest characters + "/" + digest: the pack.
std::string packPath(const PackFile& pack);

// The fetched body of the index: within the compressed bound of its size, inflating to
// exactly that size, with the reference's digest. `text` receives the document.
bool unpackPackIndex(const PackIndexRef& ref, std::string_view body, std::string& text, std::string& error);

}  // namespace orv
