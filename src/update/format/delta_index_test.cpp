/*
 * Tests the delta index parser and writer, the manifest lines that refer to an index, and the
 * check of a delta object's bytes. Sample records go through the writer and back, while refused
 * documents are put together line by line, because the checked writer would not let them out.
 * Tables pair each text with its exact message, so a case also shows which rule caught it. Limits
 * are tried on both sides: the largest accepted value, then one byte more.
 */
#include "update/format/delta_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "update/format/manifest.h"

namespace orv {
namespace {

// Turns a short label into a well-formed digest, so the samples need no real chunks or objects
// behind them.
std::string digestOf(const std::string& text) { return sha256Hex(text); }

// Two deltas that keep the parser's rules, so a test can break one rule at a time. The second is
// as small as a delta can be: an object of 1 byte must rebuild more than 1 byte, hence a target of
// 2.
DeltaIndex sampleIndex() {
    DeltaIndex index;
    DeltaDescription& first = index.deltas.emplace_back();
    first.digest = digestOf("delta 1");
    first.size = 1200;
    first.targets = {{digestOf("t1"), 70000}, {digestOf("t2"), 300000}, {digestOf("t3"), 65536}};
    first.bases = {{digestOf("b1"), 400000}, {digestOf("b2"), 100}};
    DeltaDescription& second = index.deltas.emplace_back();
    second.digest = digestOf("delta 2");
    second.size = 1;
    second.targets = {{digestOf("t4"), 2}};
    second.bases = {{digestOf("b1"), 400000}};  // bases may be shared between deltas
    return index;
}

// Writes a line without checking it and apart from formatDeltaIndex, so tests can produce sizes,
// digests and orders that the parser must refuse.
std::string line(char kind, const std::string& digest, std::uint64_t size) {
    return std::string(1, kind) + " " + digest + " " + std::to_string(size) + "\n";
}

TEST(DeltaIndex, WrittenIndexReadsBack) {
    const DeltaIndex index = sampleIndex();
    std::string text, error;
    ASSERT_TRUE(formatDeltaIndexChecked(index, text, error)) << error;
    EXPECT_EQ(text, formatDeltaIndex(index));
    // Ten characters of format line and its LF.
    EXPECT_EQ(text.substr(0, 11), "ORVDELTA 1\n");
    DeltaIndex read;
    ASSERT_TRUE(parseDeltaIndex(text, read, error)) << error;
    EXPECT_EQ(read.deltas, index.deltas);
    EXPECT_EQ(read.digest, digestOf(text));
    // 70000 + 300000 + 65536 for the targets; the bases below give 400000 + 100.
    EXPECT_EQ(read.deltas[0].targetSize(), 435536u);
    EXPECT_EQ(read.deltas[0].baseSize(), 400100u);

    // `read` still holds the two deltas from above, so finding it empty afterwards also shows that
    // parsing resets the record.
    ASSERT_TRUE(parseDeltaIndex("ORVDELTA 1", read, error)) << error;  // no deltas, no final LF
    EXPECT_TRUE(read.deltas.empty());
}

TEST(DeltaIndex, UnknownLinesAreIgnoredAnywhere) {
    const DeltaIndex index = sampleIndex();
    // The + 1 in the inserts below steps past the LF that was matched, so the new text starts on a
    // line of its own. The lines are skipped for different reasons: an empty line and a lone "T"
    // are too short, "future line" has no space as its second character, and "X 1 2" has the right
    // form but an unknown letter.
    std::string text = formatDeltaIndex(index);
    // Between the target lines, between targets and bases, and at the end without LF.
    text.insert(text.find("\nT ") + 1, "# note\n\nd lower case\nX 1 2\nT\n");
    text.insert(text.find("\nB ") + 1, "future line\n");
    text += "E extension";
    DeltaIndex read;
    std::string error;
    ASSERT_TRUE(parseDeltaIndex(text, read, error)) << error;
    // Only the deltas are compared, since the added lines change the digest of the text.
    EXPECT_EQ(read.deltas, index.deltas);
}

TEST(DeltaIndex, RefusesWhatCouldCostMoreThanABoundedDownload) {
    const std::string d = digestOf("d"), t = digestOf("t"), b = digestOf("b");
    const std::string head = "ORVDELTA 1\n";
    const std::string ok = line('D', d, 10) + line('T', t, 100) + line('B', b, 100);
    std::string upper = d;
    // No lower-case digest starts with 'A', so this is wrong whatever digest "d" has.
    upper[0] = 'A';
    const std::uint64_t mib = 1 << 20;
    std::string tooLargeTarget = line('D', d, 10), fullTarget = line('D', d, 10);
    // Eight lines of 1 MiB make exactly the 8 MiB target limit, and sixteen the 16 MiB base limit.
    // They repeat one chunk digest, which is allowed: only D digests must be unique.
    for (std::uint64_t i = 0; i < maxDeltaTargetSize / mib; ++i) fullTarget += line('T', t, mib);
    // Has no B line and needs none: the size limit is checked at the T line itself, before the
    // parser looks for missing bases.
    tooLargeTarget = fullTarget + line('T', t, 1);
    // At first just the valid D and T lines that `fullBase` is built on; the extra byte is added
    // after the loop.
    std::string tooLargeBase = line('D', d, 10) + line('T', t, 100), fullBase = tooLargeBase;
    for (std::uint64_t i = 0; i < maxDeltaBaseSize / mib; ++i) fullBase += line('B', b, mib);
    tooLargeBase = fullBase + line('B', b, 1);

    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: accepted
    };
    // A document with several faults reports the one met first. In "one object described twice"
    // the first copy is complete and closes without complaint, so the repeated digest is what
    // stops the second. "no base" appears twice because a description is closed in two places: at
    // the next D line and at the end of the text.
    const std::vector<Case> cases = {
        {"the smallest delta", head + ok, ""},
        {"target at the bound", head + fullTarget + line('B', b, 1), ""},
        {"base at the bound", head + fullBase, ""},
        {"empty text", "", "indice de deltas de formato desconhecido"},
        {"another format number", "ORVDELTA 2\n" + ok, "indice de deltas de formato desconhecido"},
        {"CR LF", "ORVDELTA 1\r\n" + ok, "indice de deltas de formato desconhecido"},
        {"a manifest", "ORVUPDATE 1\n" + ok, "indice de deltas de formato desconhecido"},
        {"T before any D", head + line('T', t, 1) + ok, "linha T invalida"},
        {"B before its targets", head + line('D', d, 10) + line('B', b, 1), "linha B invalida"},
        {"T after the bases", head + ok + line('T', t, 1), "linha T invalida"},
        {"D digest in upper case", head + line('D', upper, 10), "linha D invalida"},
        {"D size 0", head + line('D', d, 0), "linha D invalida"},
        {"D without a size", head + "D " + d + "\n", "linha D invalida"},
        {"D size not a number", head + "D " + d + " 1e3\n", "linha D invalida"},
        {"T size 0", head + line('D', d, 10) + line('T', t, 0), "linha T invalida"},
        {"T above the largest chunk", head + line('D', d, 10) + line('T', t, maxChunkSize + 1), "linha T invalida"},
        {"B with two spaces", head + line('D', d, 10) + line('T', t, 100) + "B " + b + "  1\n", "linha B invalida"},
        {"no base, at the end", head + line('D', d, 10) + line('T', t, 100), "delta incompleto: " + d},
        {"no base, at the next D", head + line('D', d, 10) + line('T', t, 100) + ok, "delta incompleto: " + d},
        {"no target", head + line('D', d, 10) + "\n", "delta incompleto: " + d},
        {"object as large as its target", head + line('D', d, 100) + line('T', t, 100) + line('B', b, 1),
         "delta maior que o seu alvo: " + d},
        {"target one byte above the bound", head + tooLargeTarget, "alvo de delta acima do limite: " + d},
        {"base one byte above the bound", head + tooLargeBase, "base de delta acima do limite: " + d},
        {"one object described twice", head + ok + ok, "delta repetido no indice: " + d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeltaIndex index;
        std::string error = "untouched";
        const bool accepted = parseDeltaIndex(c.text, index, error);
        EXPECT_EQ(accepted, c.error.empty()) << error;
        // An accepted text is not held to any particular `error` content; a refused one must match
        // the whole message, digest included.
        EXPECT_EQ(accepted ? "" : error, c.error);
        // Holds for refused texts too, because the digest is set before any check.
        EXPECT_EQ(index.digest, digestOf(c.text));
    }
}

TEST(DeltaIndex, RefusesADocumentAbove64MiB) {
    std::string text = "ORVDELTA 1\n";
    // Fills up to the limit with '#', which makes one long line without LF whose second character
    // is not a space, so it is ignored and only the size matters.
    text.resize(maxDeltaIndexSize, '#');
    DeltaIndex index;
    std::string error;
    EXPECT_TRUE(parseDeltaIndex(text, index, error)) << error;
    // A final LF would be harmless in a shorter document, so the refusal can come only from the 64
    // MiB limit.
    text.push_back('\n');
    EXPECT_FALSE(parseDeltaIndex(text, index, error));
    EXPECT_EQ(error, "indice de deltas grande demais");
}

// One record fails when its last delta is closed without a base, one at a T line and one at a D
// line. In the third, 63 digits and a space keep the digest's length right, so only its content
// can give it away.
TEST(DeltaIndex, CheckedWriterRefusesRecordsTheParserWouldRefuse) {
    DeltaIndex noBase = sampleIndex();
    noBase.deltas[1].bases.clear();
    DeltaIndex badDigest = sampleIndex();
    badDigest.deltas[0].targets[1].digest = "short";
    DeltaIndex spaceInDigest = sampleIndex();
    spaceInDigest.deltas[0].digest = digestOf("x").substr(0, 63) + " ";
    for (const DeltaIndex& index : {noBase, badDigest, spaceInDigest}) {
        // "kept" shows that a refused record leaves the caller's text alone.
        std::string text = "kept", error;
        EXPECT_FALSE(formatDeltaIndexChecked(index, text, error));
        EXPECT_EQ(text, "kept");
        EXPECT_FALSE(error.empty());
    }
}

// The smallest useful manifest: one file whose chunks of 4 and 6 bytes add up to its size of 10.
Manifest sampleManifest() {
    Manifest manifest;
    manifest.version = 8;
    ManifestFile file;
    file.path = "bin/client.exe";
    file.digest = digestOf("client");
    file.size = 10;
    file.chunks = {{digestOf("c1"), 4}, {digestOf("c2"), 6}};
    manifest.files.push_back(file);
    return manifest;
}

TEST(DeltaIndexRefs, ManifestLinesThatOlderLaunchersIgnore) {
    const DeltaIndexRef first{digestOf("index 1"), 5000, digestOf("manifest 7")};
    const DeltaIndexRef second{digestOf("index 2"), 1, digestOf("manifest 6")};
    const std::string plain = formatManifest(sampleManifest());
    std::string text = plain;
    // One reference goes before the first F line and the other at the end, so they are found
    // wherever they stand and come back in document order.
    text.insert(text.find("\nF ") + 1, formatDeltaIndexRef(first));
    text += formatDeltaIndexRef(second);
    text += "deltas\ndeltasx y\n";  // not the keyword with its space: ignored

    std::vector<DeltaIndexRef> refs;
    std::string error;
    ASSERT_TRUE(parseDeltaIndexRefs(text, refs, error)) << error;
    EXPECT_EQ(refs, (std::vector<DeltaIndexRef>{first, second}));
    // `refs` still holds two entries here; a manifest without such lines must clear them and still
    // count as success.
    EXPECT_TRUE(parseDeltaIndexRefs(plain, refs, error));
    EXPECT_TRUE(refs.empty());

    // The manifest parser of every launcher reads the same release from both texts.
    Manifest withLines, without;
    ASSERT_TRUE(parseManifest(text, withLines, error)) << error;
    ASSERT_TRUE(parseManifest(plain, without, error)) << error;
    // The two texts differ, so the digests are made equal first and the comparison covers the
    // remaining fields.
    withLines.digest = without.digest;
    EXPECT_EQ(withLines, without);

    EXPECT_EQ(deltaIndexPath(first), "deltas/" + first.digest);
    DeltaDescription delta;
    delta.digest = digestOf("object");
    EXPECT_EQ(deltaObjectPath(delta), "deltas/" + delta.digest.substr(0, 2) + "/" + delta.digest);
}

TEST(DeltaIndexRefs, MalformedLinesAreRefused) {
    const std::string i = digestOf("i"), m = digestOf("m");
    // parseDeltaIndexRefs does not check this line; it is skipped like any other without the
    // keyword.
    const std::string head = "ORVUPDATE 1\n";
    struct Case {
        const char* name;
        std::string line;
        std::string error;
    };
    // In the last case both lines are well formed and name different indexes, so the shared base
    // alone is the reason for the refusal.
    const std::vector<Case> cases = {
        {"no base", "deltas " + i + " 10\n", "linha deltas invalida"},
        {"size 0", "deltas " + i + " 0 " + m + "\n", "linha deltas invalida"},
        {"size above 64 MiB", "deltas " + i + " " + std::to_string(maxDeltaIndexSize + 1) + " " + m + "\n",
         "linha deltas invalida"},
        {"base not a digest", "deltas " + i + " 10 " + m + " extra\n", "linha deltas invalida"},
        {"index not a digest", "deltas " + m.substr(1) + " 10 " + m + "\n", "linha deltas invalida"},
        {"two indexes against one base", "deltas " + i + " 10 " + m + "\ndeltas " + m + " 20 " + m + "\n",
         "base de deltas repetida: " + m},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DeltaIndexRef> refs;
        std::string error;
        EXPECT_FALSE(parseDeltaIndexRefs(head + c.line, refs, error));
        EXPECT_EQ(error, c.error);
    }
    std::vector<DeltaIndexRef> refs;
    std::string error;
    // The counterpart of the size case above: exactly 64 MiB is accepted, here on a last line
    // without LF.
    EXPECT_TRUE(
        parseDeltaIndexRefs(head + "deltas " + i + " " + std::to_string(maxDeltaIndexSize) + " " + m, refs, error))
        << error;
}

// What every reader of a delta object (the update, the preload, verify) takes: exactly the
// bytes the description names.
TEST(DeltaObject, OnlyTheDescribedBytes) {
    const std::string body = "a delta frame's bytes";
    DeltaDescription delta;
    delta.digest = digestOf(body);
    delta.size = body.size();
    EXPECT_TRUE(isDeltaObject(delta, body));
    std::string flipped = body;
    flipped.back() ^= 1;
    EXPECT_FALSE(isDeltaObject(delta, flipped));                          // same size, other bytes
    EXPECT_FALSE(isDeltaObject(delta, body.substr(0, body.size() - 1)));  // cut short
    EXPECT_FALSE(isDeltaObject(delta, body + "x"));                       // longer
    // `delta.digest` still matches the body, so this refusal can come only from the size
    // comparison.
    delta.size = body.size() + 1;
    EXPECT_FALSE(isDeltaObject(delta, body));  // the digest matches, the stated size does not
}

}  // namespace
}  // namespace orv
