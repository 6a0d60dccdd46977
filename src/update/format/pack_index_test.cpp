/*
 * Tests the pack index text, the manifest line that names it and the unpacking of its body. The
 * parser looks at digests and sizes but not at chunk bytes, so the fixtures hash short names and
 * invent sizes. sampleChunks and sampleIndex belong together: the index covers exactly those six
 * chunks, and tests break one property of the pair at a time. pLine and fLine spell lines out
 * without the writer, which gives an independent expected text and lets a test state records that
 * must be refused. The refusal tables compare the exact message, so a case that fails for another
 * reason is noticed.
 */
#include "update/format/pack_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "testing/zlib_util.h"
#include "update/format/delta_index.h"
#include "update/format/manifest.h"
#include "update/format/objects.h"
#include "update/format/pack_codec.h"

namespace orv {
namespace {

std::string digestOf(const std::string& text) { return sha256Hex(text); }

// The digest is that of the name, not of any content of the given size.
ChunkRef chunk(const std::string& name, std::uint64_t size) { return ChunkRef{digestOf(name), size}; }

// Six distinct chunks of about 1 MiB: their index needs no bytes, only the sizes.
std::vector<ChunkRef> sampleChunks() {
    // The sizes run from 1000000 to 1000005 and sum to 6000015, well below 16 MiB, so one frame
    // may hold all six.
    std::vector<ChunkRef> chunks;
    for (int i = 0; i < 6; ++i) chunks.push_back(chunk("c" + std::to_string(i), 1000000 + i));
    return chunks;
}

// Two packs: frames of 2 + 1 chunks, then 3.
PackIndex sampleIndex() {
    PackIndex index;
    // The lengths 1000 and 500 add up to the pack's 1500, and the second frame starts where the
    // first ends, at byte 1000 and chunk 2.
    index.packs.push_back(PackFile{digestOf("pack 1"), 1500, {{0, 1000, 0, 2}, {1000, 500, 2, 1}}});
    // Offsets start again at 0 in the new pack, but chunk positions run on at 3.
    index.packs.push_back(PackFile{digestOf("pack 2"), 700, {{0, 700, 3, 3}}});
    return index;
}

std::string pLine(const std::string& digest, std::uint64_t size) {
    return "P " + digest + " " + std::to_string(size) + "\n";
}
std::string fLine(std::uint64_t offset, std::uint64_t length, std::uint64_t first, std::uint64_t count) {
    return "F " + std::to_string(offset) + " " + std::to_string(length) + " " + std::to_string(first) + " " +
           std::to_string(count) + "\n";
}

TEST(PackIndex, DistinctChunksInOrderOfFirstUse) {
    Manifest manifest;
    const ChunkRef a = chunk("a", 4), b = chunk("b", 6), c = chunk("c", 3);
    // The file sizes count repeated chunks: 4 + 6 + 4 is 14 here, and 6 + 3 + 4 is 13 for the last
    // file.
    manifest.files.push_back(ManifestFile{"one", digestOf("1"), 14, {a, b, a}});
    manifest.files.push_back(ManifestFile{"empty", digestOf(""), 0, {}});
    manifest.files.push_back(ManifestFile{"two", digestOf("2"), 13, {b, c, a}});
    // From a, b, a and then b, c, a only c is new in the last file, so the order is a, b, c.
    EXPECT_EQ(distinctChunks(manifest), (std::vector<ChunkRef>{a, b, c}));
    EXPECT_TRUE(distinctChunks(Manifest{}).empty());
}

TEST(PackIndex, WrittenIndexReadsBack) {
    const std::vector<ChunkRef> chunks = sampleChunks();
    const PackIndex index = sampleIndex();
    std::string text, error;
    ASSERT_TRUE(formatPackIndexChecked(index, chunks, text, error)) << error;
    EXPECT_EQ(text, formatPackIndex(index));
    // Spelled out line by line, so that a change of format made in both writer and parser still
    // fails here.
    EXPECT_EQ(text, "ORVPACK 1\n" + pLine(index.packs[0].digest, 1500) + fLine(0, 1000, 0, 2) + fLine(1000, 500, 2, 1) +
                        pLine(index.packs[1].digest, 700) + fLine(0, 700, 3, 3));
    PackIndex read;
    ASSERT_TRUE(parsePackIndex(text, chunks, read, error)) << error;
    // Only the packs are compared, since sampleIndex leaves its digest empty while the parser
    // fills it in.
    EXPECT_EQ(read.packs, index.packs);
    EXPECT_EQ(read.digest, digestOf(text));

    // A release of empty files only has no chunk to pack.
    ASSERT_TRUE(parsePackIndex("ORVPACK 1", {}, read, error)) << error;
    // read still held two packs from the call before, so this also shows that the parser clears
    // its output. The text has no final LF.
    EXPECT_TRUE(read.packs.empty());
}

TEST(PackIndex, UnknownLinesAreIgnoredAnywhere) {
    const PackIndex index = sampleIndex();
    std::string text = formatPackIndex(index);
    // Lands between the first P line and its first frame. "#" and "X" are unknown kinds, "f"
    // differs from "F" by case, and the bare "F" and "P" are too short to count as known lines.
    text.insert(text.find("\nF ") + 1, "# note\n\nf 1 2 3 4\nX 1 2\nF\nP\n");
    // The first match is the LF that ends the magic line, so this goes ahead of the first pack.
    text.insert(text.find("\nP ") + 1, "future line\n");
    // The last line has no LF and must be skipped all the same.
    text += "E extension";
    PackIndex read;
    std::string error;
    ASSERT_TRUE(parsePackIndex(text, sampleChunks(), read, error)) << error;
    EXPECT_EQ(read.packs, index.packs);
}

TEST(PackIndex, RefusesIndexesThatDoNotFitTheirManifest) {
    const std::vector<ChunkRef> chunks = sampleChunks();
    const std::string p = digestOf("p"), q = digestOf("q");
    const std::string head = "ORVPACK 1\n";
    // All six chunks in one frame of one pack.
    const std::string whole = pLine(p, 100) + fLine(0, 100, 0, 6);
    // Keeps the digest's length and puts a capital in front, so the letter's case is what gets it
    // refused.
    std::string upper = p;
    upper[0] = 'A';

    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: accepted
    };
    // Where a line breaks several rules, the message follows the parser's order: offset 101 in a
    // pack of 100 bytes is also not contiguous, but the range is tested first. The pack listed
    // twice is complete both times, 50 of 50 bytes with positions 0 and 3, so nothing but the
    // digest repeats. The pack at the bound passes the size test and fails at its end, because its
    // frame covers 100 bytes. The last case has 7000000 bytes for 6000015 plain ones.
    const std::vector<Case> cases = {
        {"one frame holding everything", head + whole, ""},
        {"empty text", "", "indice de pacotes de formato desconhecido"},
        {"another format number", "ORVPACK 2\n" + whole, "indice de pacotes de formato desconhecido"},
        {"CR LF", "ORVPACK 1\r\n" + whole, "indice de pacotes de formato desconhecido"},
        {"a delta index", "ORVDELTA 1\n" + whole, "indice de pacotes de formato desconhecido"},
        {"F before any P", head + fLine(0, 100, 0, 6) + whole, "linha F invalida"},
        {"P digest in upper case", head + pLine(upper, 100), "linha P invalida"},
        {"P size 0", head + pLine(p, 0), "linha P invalida"},
        {"P without a size", head + "P " + p + "\n", "linha P invalida"},
        {"F with three fields", head + pLine(p, 100) + "F 0 100 0\n", "linha F invalida"},
        {"F length 0", head + pLine(p, 100) + fLine(0, 0, 0, 6), "linha F invalida"},
        {"F count 0", head + pLine(p, 100) + fLine(0, 100, 0, 0), "linha F invalida"},
        {"F number with a sign", head + pLine(p, 100) + "F 0 +100 0 6\n", "linha F invalida"},
        {"pack above the bound", head + pLine(p, maxPackSize + 1), "pacote acima do limite: " + p},
        {"pack at the bound", head + pLine(p, maxPackSize) + fLine(0, 100, 0, 6), "quadros nao cobrem o pacote: " + p},
        {"one pack listed twice", head + pLine(p, 50) + fLine(0, 50, 0, 3) + pLine(p, 50) + fLine(0, 50, 3, 3),
         "pacote repetido no indice: " + p},
        {"pack without frames", head + pLine(q, 10) + whole, "pacote sem quadros: " + q},
        {"frames short of the pack's end", head + pLine(p, 101) + fLine(0, 100, 0, 6),
         "quadros nao cobrem o pacote: " + p},
        {"frame offset past the pack", head + pLine(p, 100) + fLine(101, 1, 0, 6), "quadro fora do pacote: " + p},
        {"frame running past the pack", head + pLine(p, 100) + fLine(0, 101, 0, 6), "quadro fora do pacote: " + p},
        {"frame with a wrapping length", head + pLine(p, 100) + fLine(50, 9999999999999999999ull, 0, 6),
         "quadro fora do pacote: " + p},
        {"first frame not at 0", head + pLine(p, 100) + fLine(10, 90, 0, 6), "quadros do pacote nao contiguos: " + p},
        {"a frame missing between two", head + pLine(p, 100) + fLine(0, 40, 0, 3) + fLine(60, 40, 3, 3),
         "quadros do pacote nao contiguos: " + p},
        {"overlapping frames", head + pLine(p, 100) + fLine(0, 60, 0, 3) + fLine(40, 60, 3, 3),
         "quadros do pacote nao contiguos: " + p},
        {"overlapping positions", head + pLine(p, 100) + fLine(0, 50, 0, 3) + fLine(50, 50, 2, 4),
         "posicoes dos quadros fora de sequencia"},
        {"chunks skipped", head + pLine(p, 100) + fLine(0, 50, 0, 2) + fLine(50, 50, 3, 3),
         "posicoes dos quadros fora de sequencia"},
        {"first chunk not at 0", head + pLine(p, 100) + fLine(0, 100, 1, 5), "posicoes dos quadros fora de sequencia"},
        {"more chunks than the manifest", head + pLine(p, 100) + fLine(0, 100, 0, 7),
         "quadro alem dos chunks do manifesto"},
        {"a count that wraps", head + pLine(p, 100) + fLine(0, 50, 0, 1) + fLine(50, 50, 1, 9999999999999999999ull),
         "quadro alem dos chunks do manifesto"},
        {"the last chunks in no frame", head + pLine(p, 100) + fLine(0, 100, 0, 5),
         "indice de pacotes nao cobre todos os chunks"},
        {"no pack at all", head, "indice de pacotes nao cobre todos os chunks"},
        // Six chunks of about 1 MiB compress to at most zstd's bound of their size.
        {"frame longer than its content could ever be", head + pLine(p, 7000000) + fLine(0, 7000000, 0, 6),
         "quadro maior que o limite do seu conteudo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackIndex index;
        // A refusal that set no message would leave this text and fail the comparison below.
        std::string error = "untouched";
        const bool accepted = parsePackIndex(c.text, chunks, index, error);
        EXPECT_EQ(accepted, c.error.empty()) << error;
        // The message is compared only for refused texts; for an accepted one both sides are
        // empty.
        EXPECT_EQ(accepted ? "" : error, c.error);
        // Holds for refused texts as well, the empty one included.
        EXPECT_EQ(index.digest, digestOf(c.text));
    }
}

TEST(PackIndex, FramePlainBound) {
    // 16 MiB of several chunks is the most a frame holds; one larger chunk stands alone.
    const std::uint64_t mib = 1 << 20;
    // 8 + 8 MiB is exactly the bound; the next list goes over it by a single byte.
    const std::vector<ChunkRef> atBound = {chunk("a", 8 * mib), chunk("b", 8 * mib)};
    const std::vector<ChunkRef> overBound = {chunk("a", 8 * mib), chunk("b", 8 * mib + 1)};
    const std::vector<ChunkRef> bigAlone = {chunk("big", maxChunkSize)};
    const std::string p = digestOf("p");
    // A length of 1000 is far below what 16 MiB may compress to, so the plain size decides the
    // outcome.
    const std::string text = "ORVPACK 1\n" + pLine(p, 1000) + fLine(0, 1000, 0, 2);
    PackIndex index;
    std::string error;
    EXPECT_TRUE(parsePackIndex(text, atBound, index, error)) << error;
    EXPECT_FALSE(parsePackIndex(text, overBound, index, error));
    EXPECT_EQ(error, "quadro acima do limite");
    // The same bytes with a count of 1: alone in its frame, the chunk is measured against its own
    // size.
    EXPECT_TRUE(parsePackIndex("ORVPACK 1\n" + pLine(p, 1000) + fLine(0, 1000, 0, 1), bigAlone, index, error)) << error;
    EXPECT_EQ(packFramePlainLimit(bigAlone), maxChunkSize);
    EXPECT_EQ(packFramePlainLimit(atBound), maxPackFramePlainSize);
}

TEST(PackIndex, AnotherManifestsIndexIsRefused) {
    // Made for a release of large chunks, read against one of smaller chunks: its frames
    // are longer than those chunks could ever compress to, or its positions run out.
    std::vector<ChunkRef> large, small;
    for (int i = 0; i < 4; ++i) large.push_back(chunk("large" + std::to_string(i), 2000000));
    for (int i = 0; i < 4; ++i) small.push_back(chunk("small" + std::to_string(i), 1000));
    PackIndex index;
    // Each frame has 1500000 bytes for two chunks of 2000000, so it fits the large list. Two small
    // chunks have 2000 plain bytes, far too few for that length.
    index.packs.push_back(PackFile{digestOf("pack"), 3000000, {{0, 1500000, 0, 2}, {1500000, 1500000, 2, 2}}});
    std::string text, error;
    ASSERT_TRUE(formatPackIndexChecked(index, large, text, error)) << error;
    PackIndex read;
    EXPECT_FALSE(parsePackIndex(text, small, read, error));
    EXPECT_EQ(error, "quadro maior que o limite do seu conteudo");
    // With three chunks the second frame starts at 2 and asks for two, but one is left.
    EXPECT_FALSE(parsePackIndex(text, std::vector<ChunkRef>(large.begin(), large.begin() + 3), read, error));
    EXPECT_EQ(error, "quadro alem dos chunks do manifesto");
    // The frames end at position 4 while the list now has five chunks, which shows only after the
    // last line.
    large.push_back(chunk("one more", 10));
    EXPECT_FALSE(parsePackIndex(text, large, read, error));
    EXPECT_EQ(error, "indice de pacotes nao cobre todos os chunks");
}

TEST(PackIndex, RefusesADocumentAbove16MiB) {
    std::string text = "ORVPACK 1\n";
    // Pads the text to exactly the bound with one long line of "#". Its second character is not a
    // space, so the parser skips it, and an index without packs fits an empty chunk list.
    text.resize(maxPackIndexSize, '#');
    PackIndex index;
    std::string error;
    EXPECT_TRUE(parsePackIndex(text, {}, index, error)) << error;
    // One byte more is refused for size, before any line is read.
    text.push_back('\n');
    EXPECT_FALSE(parsePackIndex(text, {}, index, error));
    EXPECT_EQ(error, "indice de pacotes grande demais");
}

TEST(PackIndex, CheckedWriterRefusesRecordsTheParserWouldRefuse) {
    const std::vector<ChunkRef> chunks = sampleChunks();
    PackIndex gap = sampleIndex();
    // The second pack should start at chunk 3, so chunk 3 would be in no frame.
    gap.packs[1].frames[0].first = 4;
    PackIndex badDigest = sampleIndex();
    badDigest.packs[0].digest = "short";
    PackIndex sizeOff = sampleIndex();
    // The pack's frame ends at 700, one byte short, which shows only when the pack is closed.
    sizeOff.packs[1].size = 701;
    for (const PackIndex& index : {gap, badDigest, sizeOff}) {
        std::string text = "kept", error;
        EXPECT_FALSE(formatPackIndexChecked(index, chunks, text, error));
        // The caller's text must survive a refusal, as the writer works on a string of its own
        // until the checks pass.
        EXPECT_EQ(text, "kept");
        EXPECT_FALSE(error.empty());
    }
}

Manifest sampleManifest() {
    Manifest manifest;
    manifest.version = 8;
    manifest.files.push_back(ManifestFile{"bin/client.exe", digestOf("client"), 10, {chunk("c1", 4), chunk("c2", 6)}});
    return manifest;
}

TEST(PackIndexRef, ManifestLineThatOlderLaunchersIgnore) {
    const PackIndexRef ref{digestOf("index"), 5000};
    EXPECT_EQ(formatPackIndexRef(ref), "packs " + ref.digest + " 5000\n");
    const std::string plain = formatManifest(sampleManifest());
    const DeltaIndexRef deltas{digestOf("deltas"), 300, digestOf("manifest 7")};
    std::string text = plain;
    // Puts the line ahead of the first F line, so it is found, and ignored by the manifest parser,
    // in the middle of the document.
    text.insert(text.find("\nF ") + 1, formatPackIndexRef(ref));
    text += formatDeltaIndexRef(deltas);
    // Taken for references, these two would be malformed and fail the whole call.
    text += "packs\npacksx y\n";  // not the keyword with its space: ignored

    std::optional<PackIndexRef> read;
    std::string error;
    ASSERT_TRUE(parsePackIndexRef(text, read, error)) << error;
    EXPECT_EQ(read, ref);
    ASSERT_TRUE(parsePackIndexRef(plain, read, error)) << error;
    // read held the reference from the call before, so an empty result shows that it is reset.
    EXPECT_FALSE(read.has_value());

    // Every launcher's manifest parser reads the same release from both texts, and the
    // delta references beside the line are still found.
    Manifest withLine, without;
    ASSERT_TRUE(acceptManifest(text, withLine, error)) << error;
    ASSERT_TRUE(acceptManifest(plain, without, error)) << error;
    // The two texts differ by the added lines, so the digest is evened out and the comparison
    // covers the other fields.
    withLine.digest = without.digest;
    EXPECT_EQ(withLine, without);
    std::vector<DeltaIndexRef> deltaRefs;
    ASSERT_TRUE(parseDeltaIndexRefs(text, deltaRefs, error)) << error;
    EXPECT_EQ(deltaRefs, std::vector<DeltaIndexRef>{deltas});

    EXPECT_EQ(packIndexPath(ref), "packs/" + ref.digest);
    PackFile pack;
    pack.digest = digestOf("pack");
    EXPECT_EQ(packPath(pack), "packs/" + pack.digest.substr(0, 2) + "/" + pack.digest);
}

TEST(PackIndexRef, MalformedLinesAreRefused) {
    const std::string i = digestOf("i");
    // parsePackIndexRef does not check this line; it passes over it like any other without the
    // keyword.
    const std::string head = "ORVUPDATE 1\n";
    struct Case {
        const char* name;
        std::string lines;
        std::string error;
    };
    // Dropping the first character leaves a digest one character short. The two lines of the last
    // case are each valid and equal, so the repeat itself is what gets them refused.
    const std::vector<Case> cases = {
        {"no size", "packs " + i + "\n", "linha packs invalida"},
        {"size 0", "packs " + i + " 0\n", "linha packs invalida"},
        {"size above 16 MiB", "packs " + i + " " + std::to_string(maxPackIndexSize + 1) + "\n", "linha packs invalida"},
        {"a field too many", "packs " + i + " 10 " + i + "\n", "linha packs invalida"},
        {"not a digest", "packs " + i.substr(1) + " 10\n", "linha packs invalida"},
        {"two lines", "packs " + i + " 10\npacks " + i + " 10\n", "linha packs repetida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PackIndexRef> ref;
        std::string error;
        EXPECT_FALSE(parsePackIndexRef(head + c.lines, ref, error));
        EXPECT_EQ(error, c.error);
        // For the repeated line this means that the first reference, already read, is given up.
        EXPECT_FALSE(ref.has_value());
    }
    std::optional<PackIndexRef> ref;
    std::string error;
    // Exactly 16 MiB is still accepted, here on a last line without an LF.
    EXPECT_TRUE(parsePackIndexRef(head + "packs " + i + " " + std::to_string(maxPackIndexSize), ref, error)) << error;
}

TEST(PackIndexRef, OnlyTheNamedBodyUnpacks) {
    const std::string text = formatPackIndex(sampleIndex());
    const PackIndexRef ref{digestOf(text), text.size()};
    const std::string body = testing::zlibCompress(text);
    std::string out, error;
    ASSERT_TRUE(unpackPackIndex(ref, body, out, error)) << error;
    EXPECT_EQ(out, text);

    std::string other = text;
    // Replaces the final LF, so the size stays the same and only the digest can tell the texts
    // apart.
    other.back() = ' ';
    struct Case {
        const char* name;
        PackIndexRef ref;
        std::string body;
        std::string error;
    };
    // The bounds come first: the size above 16 MiB is refused although its body is a good stream,
    // and the oversized body before it is inflated. A reference one byte larger than the text and
    // a stray byte after the stream both fail as damage, since the stream must give the stated
    // size and end with the body.
    const std::vector<Case> cases = {
        {"other bytes of the same size", ref, testing::zlibCompress(other), "indice de pacotes com resumo diferente"},
        {"one byte short", PackIndexRef{ref.digest, ref.size + 1}, body, "indice de pacotes danificado"},
        {"a byte after the stream", ref, body + "x", "indice de pacotes danificado"},
        {"not zlib", ref, text, "indice de pacotes danificado"},
        {"a body above the bound", ref, std::string(compressedSizeLimit(ref.size) + 1, 'x'),
         "indice de pacotes maior que o limite"},
        {"a size above the bound", PackIndexRef{ref.digest, maxPackIndexSize + 1}, body,
         "indice de pacotes grande demais"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so that the empty result below also covers refusals that return
        // before inflating.
        out = "stale";
        EXPECT_FALSE(unpackPackIndex(c.ref, c.body, out, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
}  // namespace orv
