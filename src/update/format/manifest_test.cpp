/*
 * Checks how manifest text is parsed, written, loaded from disk and accepted, down to the exact
 * error messages. Small builders assemble documents line by line, and parse() runs them through
 * the parser into a fresh record. The tests climb from the rule for one path, through the parser
 * and the writer, to clashes between paths and the full acceptance of a compressed body. Most are
 * tables whose rows carry a name for the failure trace and the expected outcome. Since messages
 * are compared whole, rewording one in the parser means changing its rows here.
 */
#include "update/format/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"

namespace orv {
namespace {

// Gives well-formed digests that differ from each other. No object with this content exists in the
// tests, because parsing looks only at the form of a digest.
std::string digestOf(int n) { return sha256Hex("content " + std::to_string(n)); }
const std::string d1 = digestOf(1);
const std::string d2 = digestOf(2);
const std::string d3 = digestOf(3);

// Puts the format line and its LF in front, so a test that needs a bad first line has to write its
// text out in full.
std::string doc(const std::string& lines) { return "ORVUPDATE 1\n" + lines; }
// The path goes last because it may contain spaces: the parser takes digest and size up to their
// single spaces and the rest of the line as the path.
std::string fileLine(const std::string& path, std::uint64_t size, const std::string& digest = d1) {
    return "F " + digest + " " + std::to_string(size) + " " + path + "\n";
}
// Belongs after a fileLine in the document: chunks are credited to the latest file before them,
// and their sizes must add up to its size.
std::string chunkLine(std::uint64_t size, const std::string& digest = d2) {
    return "C " + digest + " " + std::to_string(size) + "\n";
}

struct Parsed {
    bool ok = false;
    // A marker no parser message equals, so a test can tell that a successful parse left the error
    // string alone.
    std::string error = "untouched";
    Manifest manifest;
};

Parsed parse(std::string_view text) {
    Parsed out;
    out.ok = parseManifest(text, out.manifest, out.error);
    return out;
}

// Length, separators, dot components, the private top-level folder and the permitted characters
// are each tried on both sides of the line.
TEST(IsAcceptablePath, TheFiveConditions) {
    // 100 + 1 + 139 = 240 bytes, the longest path accepted. The refused list adds one more byte to
    // it.
    const std::string long240 = std::string(100, 'a') + "/" + std::string(139, 'b');
    ASSERT_EQ(long240.size(), 240u);
    // The private folder is matched as a whole first component: launcher-datax/y and
    // x/launcher-data/y pass, and so does a plain file called launcher-data. Leading spaces and
    // leading dots are allowed, unlike trailing ones.
    const std::vector<std::string> accepted = {
        "a",
        "game.exe",
        "Data/Textures/Big File.dds",
        ".hidden",
        "a/.config",
        "a b/c d",
        " leading space",
        "launcher-datax/y",
        "Launcher-Data2/state.txt",
        "launcher-data",
        "x/launcher-data/y",
        "~!@#$%^&()_+-=[]{};',`",
        long240,
    };
    for (const std::string& path : accepted) EXPECT_TRUE(isAcceptablePath(path)) << path;

    // Components ending in a dot or a space are refused at any depth, since Windows drops such
    // endings and two different paths could then name one file. The private folder is refused in
    // any letter case. The explicit length 3 keeps the NUL inside the string, which would
    // otherwise end at "a".
    std::vector<std::string> refused = {
        "",
        long240 + "c",
        "/a",
        "a/",
        "/",
        "a//b",
        "./a",
        "a/./b",
        "..",
        "a/../b",
        "a/..",
        "a./b",
        "a/b.",
        "a /b",
        "a/b ",
        " ",
        "launcher-data/state.txt",
        "LAUNCHER-DATA/state.txt",
        "Launcher-Data/tmp/x",
        "launcher-data/",
        "C:/Windows/x",
        "a\\b",
        "a\tb",
        std::string("a\0b", 3),
        "a\rb",
        "a\x7f",
        "a\x1f",
    };
    // Wrapping the literal in std::string keeps its terminating NUL out of the loop; iterating
    // over the bare array would include it.
    for (char c : std::string("\"*:<>?\\|")) refused.push_back(std::string("a") + c + "b");
    // The counter is an int because an unsigned char could never pass 0xff and end the loop. The
    // braces make a two-character string; parentheses would mean 97 copies of the second
    // character.
    for (int byte = 0x80; byte <= 0xff; ++byte) refused.push_back(std::string{'a', static_cast<char>(byte)});
    for (const std::string& path : refused) EXPECT_FALSE(isAcceptablePath(path)) << path;
}

TEST(ParseManifest, AcceptedDocuments) {
    {
        SCOPED_TRACE("file of 10 bytes in chunks of 4 and 6, empty file, options");
        // The chunk sizes 4 + 6 match the file's 10, and the empty file has no C line at all. The
        // cdc numbers written here equal the defaults of CdcParams; the next block reads different
        // ones.
        const std::string text =
            doc("version 12\ncdc 65536 18 1048576\nlauncher ORV Kelvane.exe\n" + fileLine("bin/game.exe", 10, d1) +
                chunkLine(4, d2) + chunkLine(6, d3) + fileLine("empty.txt", 0, d3) + "run dx bin/game.exe\n");
        const Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << p.error;
        // Success must not write to the error string.
        EXPECT_EQ(p.error, "untouched");
        const Manifest& m = p.manifest;
        EXPECT_EQ(m.version, 12u);
        EXPECT_EQ(m.cdc, CdcParams{});
        EXPECT_EQ(m.launcher, "ORV Kelvane.exe");
        EXPECT_EQ(m.run, (std::map<std::string, std::string>{{"dx", "bin/game.exe"}}));
        // The digest covers the whole text as given, format line included.
        EXPECT_EQ(m.digest, sha256Hex(text));
        ASSERT_EQ(m.files.size(), 2u);
        EXPECT_EQ(m.files[0], (ManifestFile{"bin/game.exe", d1, 10, {{d2, 4}, {d3, 6}}}));
        EXPECT_EQ(m.files[1], (ManifestFile{"empty.txt", d3, 0, {}}));
    }
    {
        SCOPED_TRACE("ignored lines, other lines between chunks, no LF at the end");
        // A keyword counts only in its exact case and with a space after it, so "Version 5", "f
        // ..." and a bare "version" or "F" are skipped. Lines between two chunks do not close the
        // file: the C lines around version and cdc still give 4 + 6 = 10 for the same file. The
        // last line is read although no LF ends it.
        const std::string text = doc("\n# comment\nVersion 5\nversion\nF\nC\nf " + d1 + " 1 x\ncdc\nrun\nlauncher\n" +
                                     fileLine("a b/c d.txt", 10) + chunkLine(4) + "\nversion 3\n\n" +
                                     "cdc 4096 12 65536\n" + "C " + d3 + " 6");
        const Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.manifest.version, 3u);
        EXPECT_EQ(p.manifest.cdc, (CdcParams{4096, 12, 65536}));
        ASSERT_EQ(p.manifest.files.size(), 1u);
        EXPECT_EQ(p.manifest.files[0].path, "a b/c d.txt");
        EXPECT_EQ(p.manifest.files[0].chunks, (std::vector<ChunkRef>{{d2, 4}, {d3, 6}}));
        EXPECT_TRUE(p.manifest.launcher.empty());
        EXPECT_TRUE(p.manifest.run.empty());
    }
    {
        SCOPED_TRACE("run lines: spaces in the path, later replaces, empty name");
        // The name ends at the first space after "run ", and the rest is the path. With two spaces
        // the name is therefore empty and the path is x.exe. Run paths need not appear among the
        // files: only x.exe is listed here, yet the parse succeeds.
        const Parsed p = parse(doc("run gl bin/Open GL/game.exe\nrun gl bin/gl2.exe\nrun  x.exe\nrun dx bin/d x.exe\n" +
                                   fileLine("x.exe", 0)));
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.manifest.run,
                  (std::map<std::string, std::string>{{"", "x.exe"}, {"dx", "bin/d x.exe"}, {"gl", "bin/gl2.exe"}}));
    }
    {
        SCOPED_TRACE("limits: largest chunk, highest version, path names outside the private folder");
        // Each number sits on its last permitted value; the failure table below goes one step
        // further with version 1000000001, cdc bits 31 and a chunk of 67108865 bytes.
        const Parsed p =
            parse(doc("version 1000000000\ncdc 1 30 67108864\n" + fileLine("launcher-datax/big", 67108864) +
                      chunkLine(67108864) + fileLine("launcher-data", 0)));
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.manifest.version, 1000000000u);
        EXPECT_EQ(p.manifest.cdc, (CdcParams{1, 30, 67108864}));
        EXPECT_EQ(p.manifest.files.size(), 2u);
    }
}

// Rows with two faults also fix which one is reported, so reordering the parser's checks can break
// them.
TEST(ParseManifest, EveryFailureHasItsMessageAndTheDigestIsSet) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Every line ends in CR LF. The parser strips no CR, so the first line already fails to match
    // the format line.
    const std::string crlf = "ORVUPDATE 1\r\nversion 3\r\n" + std::string("F ") + d1 + " 0 a.txt\r\n";
    // An F line first settles the chunk sum of the file before it, so a short sum wins over a bad
    // digest on that same line. Duplicates are looked for last: a sum that is wrong or a malformed
    // line anywhere in the document is reported before them. A size of twenty zeros is refused for
    // its digit count, not its value. A keyword followed by a space but no value is an error,
    // whereas the bare keyword was ignored above.
    const std::vector<Case> cases = {
        {"empty text", "", "manifesto de formato desconhecido"},
        {"magic with CR", "ORVUPDATE 1\r\n" + fileLine("a", 0), "manifesto de formato desconhecido"},
        {"CR LF document", crlf, "manifesto de formato desconhecido"},
        {"other format number", "ORVUPDATE 2\n" + fileLine("a", 0), "manifesto de formato desconhecido"},
        {"lower-case magic", "orvupdate 1\n" + fileLine("a", 0), "manifesto de formato desconhecido"},
        {"leading blank line", "\nORVUPDATE 1\n" + fileLine("a", 0), "manifesto de formato desconhecido"},
        {"CR LF, first CR removed: version line", "ORVUPDATE 1\nversion 3\r\n" + fileLine("a", 0), "versao invalida"},
        {"CR LF, first CR removed: file line", "ORVUPDATE 1\nF " + d1 + " 0 a.txt\r\n",
         "caminho recusado no manifesto: a.txt\r"},
        {"CR LF, first CR removed: chunk line", doc(fileLine("a", 4) + "C " + d2 + " 4\r\n"), "linha C invalida"},
        {"chunks short, next file", doc(fileLine("a", 10) + chunkLine(4) + chunkLine(5) + fileLine("b", 0)),
         "chunks nao somam o tamanho de a"},
        {"chunks short, at the end", doc(fileLine("x", 0) + fileLine("a b", 10) + chunkLine(4) + chunkLine(5)),
         "chunks nao somam o tamanho de a b"},
        {"chunks long", doc(fileLine("a", 3) + chunkLine(4)), "chunks nao somam o tamanho de a"},
        {"file without its chunks", doc(fileLine("a", 3) + fileLine("b", 0)), "chunks nao somam o tamanho de a"},
        {"chunk sums before a bad next line", doc(fileLine("a", 3) + "F " + std::string(64, 'A') + " 1 b\n"),
         "chunks nao somam o tamanho de a"},
        {"F upper-case digest", doc("F " + std::string(64, 'A') + " 0 a\n"), "linha F invalida"},
        {"F short digest", doc("F " + d1.substr(1) + " 0 a\n"), "linha F invalida"},
        {"F size not a number", doc("F " + d1 + " -1 a\n"), "linha F invalida"},
        {"F size of 20 digits", doc("F " + d1 + " 00000000000000000000 a\n"), "linha F invalida"},
        {"F without path", doc("F " + d1 + " 0\n"), "linha F invalida"},
        {"F with empty path", doc("F " + d1 + " 0 \n"), "linha F invalida"},
        {"F two spaces before size", doc("F " + d1 + "  0 a\n"), "linha F invalida"},
        {"F path with a trailing space", doc("F " + d1 + " 0 a \n"), "caminho recusado no manifesto: a "},
        {"F path with dot-dot", doc(fileLine("../evil.dll", 0)), "caminho recusado no manifesto: ../evil.dll"},
        {"F private path", doc(fileLine("Launcher-Data/state.txt", 0)),
         "caminho recusado no manifesto: Launcher-Data/state.txt"},
        {"C before any file", doc(chunkLine(4) + fileLine("a", 4)), "linha C invalida"},
        {"C size 0", doc(fileLine("a", 0) + chunkLine(0)), "linha C invalida"},
        {"C size above the limit", doc(fileLine("a", 67108865) + chunkLine(67108865)), "linha C invalida"},
        {"C upper-case digest", doc(fileLine("a", 4) + "C " + std::string(64, 'F') + " 4\n"), "linha C invalida"},
        {"C without size", doc(fileLine("a", 4) + "C " + d2 + "\n"), "linha C invalida"},
        {"C with extra field", doc(fileLine("a", 4) + "C " + d2 + " 4 x\n"), "linha C invalida"},
        {"version above the limit", doc("version 1000000001\n" + fileLine("a", 0)), "versao invalida"},
        {"version empty", doc("version \n" + fileLine("a", 0)), "versao invalida"},
        {"version not a number", doc(fileLine("a", 0) + "version 1.0\n"), "versao invalida"},
        {"cdc min 0", doc("cdc 0 18 1048576\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"cdc bits 7", doc("cdc 65536 7 1048576\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"cdc bits 31", doc("cdc 65536 31 1048576\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"cdc max equal to min", doc("cdc 65536 18 65536\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"cdc max above the limit", doc("cdc 65536 18 67108865\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"cdc two numbers", doc("cdc 65536 18\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"cdc not numbers", doc("cdc a 18 1048576\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"cdc huge min", doc("cdc 9999999999999999999 18 1048576\n" + fileLine("a", 0)), "linha cdc invalida"},
        {"launcher refused", doc("launcher ../ORV Kelvane.exe\n" + fileLine("a", 0)), "launcher com caminho recusado"},
        {"launcher empty", doc("launcher \n" + fileLine("a", 0)), "launcher com caminho recusado"},
        {"run without path", doc("run gl\n" + fileLine("a", 0)), "linha run invalida"},
        {"run with empty path", doc("run gl \n" + fileLine("a", 0)), "linha run invalida"},
        {"run with refused path", doc("run gl C:/Windows/calc.exe\n" + fileLine("a", 0)), "linha run invalida"},
        {"no file at all", doc("version 1\n"), "manifesto sem arquivos"},
        {"magic only, no LF", "ORVUPDATE 1", "manifesto sem arquivos"},
        {"duplicate ignoring case", doc(fileLine("Data/Game.exe", 0) + fileLine("x", 0) + fileLine("data/GAME.exe", 0)),
         "caminho repetido no manifesto: data/GAME.exe"},
        {"exact duplicate", doc(fileLine("a", 0) + fileLine("a", 0)), "caminho repetido no manifesto: a"},
        {"chunk sums before duplicates", doc(fileLine("a", 0) + fileLine("A", 4) + chunkLine(3)),
         "chunks nao somam o tamanho de A"},
        {"malformed line before duplicates", doc(fileLine("a", 0) + fileLine("A", 0) + "version x\n"),
         "versao invalida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, c.error);
        // The digest is that of the refused text, even when the text is empty or its first line is
        // wrong, so a caller can still tell which document it was given.
        EXPECT_EQ(p.manifest.digest, sha256Hex(c.text));
    }
}

// The duplicate check hashes paths with case folded eight bytes at a time; a letter
// folded wrongly at any position, in a full word or in the tail, would hide a duplicate.
TEST(ParseManifest, DuplicatesDifferingInAnyLetterAtAnyPositionAreFound) {
    // Twenty characters make two full eight-byte words and a tail of four, so each letter is tried
    // in both words and in the tail.
    for (std::size_t position = 0; position < 20; ++position) {
        for (char upper = 'A'; upper <= 'Z'; ++upper) {
            std::string first(20, 'x');
            std::string second = first;
            // The lower-case form goes first and the upper-case one second; the message must quote
            // the second spelling, as the repeat is what gets reported.
            first[position] = static_cast<char>(upper - 'A' + 'a');
            second[position] = upper;
            const Parsed p = parse(doc(fileLine(first, 0) + fileLine(second, 0)));
            EXPECT_EQ(p.error, "caminho repetido no manifesto: " + second) << position << " " << upper;
        }
    }
    // Neighbours of the letters differ by the same bit but are not letters: no duplicate.
    const Parsed p = parse(doc(fileLine("a@[", 0) + fileLine("a`{", 0) + fileLine("b^]", 0) + fileLine("b~}", 0)));
    EXPECT_EQ(p.error, "untouched");
}

TEST(ParseManifest, DuplicateAmongManyFilesReportsTheFirstRepeatInDocumentOrder) {
    std::string lines;
    // Enough names to fill the duplicate lookup well beyond a handful of entries; with no repeat
    // among them, the list must pass.
    for (int i = 0; i < 5000; ++i) lines += fileLine("data/file" + std::to_string(i) + ".bin", 0);
    EXPECT_TRUE(parse(doc(lines)).ok);
    // DATA/FILE4999.bin stands before data/File17.BIN, so it is the one reported, although the
    // file that File17 repeats comes much earlier in the list.
    const std::string withRepeats =
        lines + fileLine("DATA/FILE4999.bin", 0) + fileLine("x", 0) + fileLine("data/File17.BIN", 0);
    EXPECT_EQ(parse(doc(withRepeats)).error, "caminho repetido no manifesto: DATA/FILE4999.bin");
}

TEST(ParseManifest, ResetsTheRecordFirst) {
    Manifest m;
    std::string error;
    ASSERT_TRUE(parseManifest(doc("version 4\nlauncher l.exe\nrun dx a\n" + fileLine("a", 0)), m, error));
    // The same record is used again with a document that has none of the optional lines, so
    // anything left from the first parse would show.
    ASSERT_TRUE(parseManifest(doc(fileLine("b", 0)), m, error));
    EXPECT_EQ(m.version, 0u);
    EXPECT_TRUE(m.launcher.empty());
    EXPECT_TRUE(m.run.empty());
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].path, "b");
}

// A record that touches the awkward parts of the format: spaces in paths, an empty run name and a
// file too large for one chunk. Later tests change files[0] and files[1] by index and rely on
// their sizes and names.
Manifest sampleManifest() {
    Manifest m;
    m.version = 77;
    m.cdc = CdcParams{8192, 14, 131072};
    m.launcher = "ORV Kelvane.exe";
    m.run = {{"dx", "bin/Game DX.exe"}, {"gl", "bin/game-gl.exe"}, {"", "x"}};
    // Sums must hold for the record to be readable: 4 + 6 = 10, and 67108864 + 1 = 67108865, which
    // needs two chunks because one may not exceed 67108864 bytes.
    m.files = {
        {"ORV Kelvane.exe", d1, 10, {{d2, 4}, {d3, 6}}},
        {" lead/space inside.txt", d2, 0, {}},
        {"data/.hidden/Mixed Case.PAK", d3, 67108865, {{d1, 67108864}, {d2, 1}}},
    };
    return m;
}

TEST(FormatManifest, RoundTripsThroughTheParser) {
    const Manifest original = sampleManifest();
    const std::string text = formatManifest(original);
    Manifest parsed;
    std::string error;
    ASSERT_TRUE(parseManifest(text, parsed, error)) << error << "\n" << text;
    EXPECT_EQ(parsed.digest, sha256Hex(text));
    Manifest expected = original;
    // The digest comes from the text and is not part of what is written, so it is taken over from
    // the parsed record before the two are compared whole.
    expected.digest = parsed.digest;
    EXPECT_EQ(parsed, expected);
    // Formatting the parsed record gives the same bytes, so a published digest is stable.
    EXPECT_EQ(formatManifest(parsed), text);

    // No launcher: no launcher line, and it stays empty.
    Manifest plain;
    plain.files = {{"a", d1, 0, {}}};
    // parsed still holds the sample's launcher and cdc numbers from the first parse, so the checks
    // below also show that they are gone.
    ASSERT_TRUE(parseManifest(formatManifest(plain), parsed, error)) << error;
    EXPECT_TRUE(parsed.launcher.empty());
    EXPECT_EQ(parsed.cdc, CdcParams{});
}

TEST(FormatManifest, CheckedFormRefusesRecordsThatWouldNotReadBack) {
    std::string text = "untouched";
    std::string error;
    ASSERT_TRUE(formatManifestChecked(sampleManifest(), text, error)) << error;
    EXPECT_EQ(text, formatManifest(sampleManifest()));

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(Manifest&);
        std::string error;
    };
    // Two rows would give text that parses but means something else. A run name "d x" with path
    // "a" reads back as name "d" and path "x a"; a launcher with a line break reads back as "a"
    // followed by a separate version line. These get the message about writing without alteration,
    // while the others get the message of the rule they break.
    const std::vector<Case> cases = {
        {"refused path", [](Manifest& m) { m.files[0].path = "../x"; }, "caminho recusado no manifesto: ../x"},
        {"chunks do not add up", [](Manifest& m) { m.files[0].size = 11; },
         "chunks nao somam o tamanho de ORV Kelvane.exe"},
        {"no files", [](Manifest& m) { m.files.clear(); }, "manifesto sem arquivos"},
        {"duplicate", [](Manifest& m) { m.files[1].path = "orv kelvane.EXE"; },
         "caminho repetido no manifesto: orv kelvane.EXE"},
        {"a file and a folder of one name", [](Manifest& m) { m.files[1].path = "orv kelvane.EXE/x"; },
         "caminho recusado no manifesto: orv kelvane.EXE/x"},
        {"run name with a space", [](Manifest& m) { m.run["d x"] = "a"; },
         "manifesto nao pode ser escrito sem alteracao"},
        {"line break in the launcher", [](Manifest& m) { m.launcher = "a\nversion 3"; },
         "manifesto nao pode ser escrito sem alteracao"},
        {"refused launcher", [](Manifest& m) { m.launcher = "../l.exe"; }, "launcher com caminho recusado"},
        {"version out of range", [](Manifest& m) { m.version = 1000000001; }, "versao invalida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a new sample, so one change cannot carry over into the next row.
        Manifest m = sampleManifest();
        c.change(m);
        text = "untouched";
        EXPECT_FALSE(formatManifestChecked(m, text, error));
        EXPECT_EQ(error, c.error);
        // A refused record must leave the output text as it was, not half written.
        EXPECT_EQ(text, "untouched");
    }
}

TEST(LoadStoredManifest, ReadsTheStoredCopyAndLeavesTheRecordAloneOnFailure) {
    testing::TempGameDir game;
    Manifest record = sampleManifest();
    // A full copy, so that the comparisons after a failed load cover every field, the digest
    // included.
    const Manifest before = record;
    EXPECT_FALSE(loadStoredManifest(record));  // no private folder yet
    EXPECT_EQ(record, before);

    ASSERT_TRUE(makeDir("launcher-data"));
    // This file can be read but not parsed, as its one chunk covers 4 of 10 bytes. The parser sets
    // the digest even when it fails, so the unchanged record shows that the load does not pass on
    // a failed result.
    testing::writeFile("launcher-data/manifest.txt", doc(fileLine("a", 10) + chunkLine(4)));
    EXPECT_FALSE(loadStoredManifest(record));
    EXPECT_EQ(record, before);

    const std::string text = doc("version 9\n" + fileLine("b", 0));
    testing::writeFile("launcher-data/manifest.txt", text);
    ASSERT_TRUE(loadStoredManifest(record));
    EXPECT_EQ(record.version, 9u);
    EXPECT_EQ(record.digest, sha256Hex(text));
    ASSERT_EQ(record.files.size(), 1u);
    EXPECT_EQ(record.files[0].path, "b");
}

// The views point into the strings of paths, which must therefore outlive the result.
std::vector<std::string_view> views(const std::vector<std::string>& paths) {
    return std::vector<std::string_view>(paths.begin(), paths.end());
}

// Builds the record directly, without the parser, so the paths go in unchecked. Size 0 with no
// chunks keeps the sums right and leaves the paths as the only thing that matters.
Manifest manifestOf(const std::vector<std::string>& paths) {
    Manifest manifest;
    for (const std::string& path : paths) manifest.files.push_back(ManifestFile{path, sha256Hex(""), 0, {}});
    return manifest;
}

TEST(ReleasePathProblems, EachPathOnceWithThePathItMeets) {
    using K = PathProblemKind;
    struct Row {
        std::vector<std::string> paths;
        // Each problem holds the index of the offending path, the index of the path it meets, and
        // the kind; a refused path carries its own index twice.
        std::vector<PathProblem> problems;
    };
    // In the third row "a/B/c.bin/d" lies inside both other files, and index 0 is named because
    // "a/b" is the shorter folder. Only one staging suffix is taken off: "a.orvnew.orvnew" leads
    // to "a.orvnew", which is not listed, so it does not meet "a".
    const Row rows[] = {
        // A file and a folder of one name, whichever comes first; the shortest folder is named.
        {{"Data", "data/x.bin"}, {{1, 0, K::InsideFile}}},
        {{"data/x.bin", "Data"}, {{0, 1, K::InsideFile}}},
        {{"a/b", "A/B/c.bin", "a/B/c.bin/d"}, {{1, 0, K::InsideFile}, {2, 0, K::InsideFile}}},
        {{"x.bin", "X.BIN.orvnew", "x.bin.OrvOld"}, {{1, 0, K::StagingName}, {2, 0, K::StagingName}}},
        // The earliest twin is the one the others meet.
        {{"Map.bin", "map.bin", "MAP.BIN/x", "map.bin.orvnew"},
         {{1, 0, K::SameIgnoringCase}, {2, 0, K::InsideFile}, {3, 0, K::StagingName}}},
        // A refused path is named alone and is no file the others can meet.
        {{"ok.txt", "bad:name", "launcher-data/x", "bad:name.orvnew"},
         {{1, 1, K::Refused}, {2, 2, K::Refused}, {3, 3, K::Refused}}},
        {{"a", "a.orvnew.orvnew"}, {}},
        // Names that only look alike are ordinary game files.
        {{"notes.orvnew", ".orvnew", "b.orvold"}, {}},
        {{"data.bin", "data/x.bin", "dat/a", "data.orvnew/x"}, {}},
        {{}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.paths.empty() ? "(none)" : row.paths.front());
        EXPECT_EQ(releasePathProblems(views(row.paths)), row.problems);
    }
}

// The table of folded hashes against the rule written the slow way, on lists dense with
// twins, staging names and files that are also folders.
TEST(ReleasePathProblems, AgreeWithTheRuleWrittenPlainly) {
    // So few parts make collisions frequent. "x:y" brings in refused paths through its colon, and
    // the mixed cases bring in twins and staging names.
    const std::vector<std::string> parts = {"a",   "A",       "b", "a.orvnew", "A.ORVOLD", "a.orvnew.orvnew",
                                            "x:y", "B.orvNEW"};
    // The fixed seed gives the same lists on each run, so a reported round can be repeated. Taking
    // remainders avoids the standard distributions, whose results differ between libraries.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> paths(1 + random() % 12);
        for (std::string& path : paths) {
            for (unsigned depth = 1 + random() % 3; depth > 0; --depth) {
                path += (path.empty() ? "" : "/") + parts[random() % parts.size()];
            }
        }
        // The plain rule: refused paths, then twins of an earlier path, then the staging
        // name of a file, then the first folder on the way that is a file.
        std::vector<PathProblem> expected;
        // Maps the folded path to its earliest index. It is filled completely before any path is
        // judged, because a path may meet a file that comes later in the list.
        std::map<std::string, std::size_t> first;
        std::vector<bool> named(paths.size(), false);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!isAcceptablePath(paths[i])) continue;
            // emplace keeps an existing entry, so the earliest twin stays and fresh is false for
            // the later ones. Refused paths are skipped and can never be met.
            auto [it, fresh] = first.emplace(lowerAscii(paths[i]), i);
            named[i] = !fresh;
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string low = lowerAscii(paths[i]);
            if (!isAcceptablePath(paths[i])) {
                expected.push_back({i, i, PathProblemKind::Refused});
            } else if (named[i]) {
                expected.push_back({i, first[low], PathProblemKind::SameIgnoringCase});
            } else if (low.size() > 7 && (low.ends_with(".orvnew") || low.ends_with(".orvold")) &&
                       first.count(low.substr(0, low.size() - 7))) {
                // Both suffixes have 7 characters: "x.bin.orvnew" has 12, and its first 5 give
                // "x.bin". Requiring more than 7 leaves out a name that is nothing but the suffix.
                // A staging name whose base is not listed falls through to the folder check.
                expected.push_back({i, first[low.substr(0, low.size() - 7)], PathProblemKind::StagingName});
            } else {
                // Cuts at each slash from the left, so the shortest folder is found first, and the
                // break keeps it to one problem per path. For "a/b/c.bin/d" the cuts are at 1, 3
                // and 9, giving "a", "a/b" and "a/b/c.bin".
                for (std::size_t cut = low.find('/'); cut != std::string::npos; cut = low.find('/', cut + 1)) {
                    if (first.count(low.substr(0, cut))) {
                        expected.push_back({i, first[low.substr(0, cut)], PathProblemKind::InsideFile});
                        break;
                    }
                }
            }
        }
        ASSERT_EQ(releasePathProblems(views(paths)), expected) << "round " << round;

        // Where the parser would let the list through, the run's check names the first
        // path the rule names.
        const bool parses = std::none_of(expected.begin(), expected.end(), [](const PathProblem& p) {
            return p.kind == PathProblemKind::Refused || p.kind == PathProblemKind::SameIgnoringCase;
        });
        if (parses) {
            // expected was built in list order, so its front entry has the lowest index. An empty
            // result stands for no clash.
            ASSERT_EQ(sideNameClash(manifestOf(paths)), expected.empty() ? "" : paths[expected.front().path])
                << "round " << round;
        }
    }
}

TEST(AcceptManifest, ParsesThenRefusesClashesWithTheRunsText) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // empty: accepted
    };
    // Data.bin and data/x.bin go together because the folder is "data", not "data.bin". In the
    // staging row the file met comes second, so the check has to know the whole list.
    const std::vector<Case> cases = {
        {"accepted", doc(fileLine("Data.bin", 0) + fileLine("data/x.bin", 0)), ""},
        {"parse refusal", doc(fileLine("a", 0) + fileLine("A", 0)), "caminho repetido no manifesto: A"},
        {"a file and a folder of one name", doc(fileLine("Data", 0) + fileLine("data/x.bin", 0)),
         "caminho recusado no manifesto: data/x.bin"},
        {"staging name", doc(fileLine("x.bin.orvnew", 0) + fileLine("x.bin", 0)),
         "caminho recusado no manifesto: x.bin.orvnew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manifest manifest;
        std::string reason;
        std::string outcome;
        // The same text goes through both entry points: they must agree on the verdict, and differ
        // only in that acceptManifestText puts a prefix before the reason.
        EXPECT_EQ(acceptManifest(c.text, manifest, reason), c.reason.empty());
        EXPECT_EQ(acceptManifestText(c.text, manifest, outcome), c.reason.empty());
        if (c.reason.empty()) continue;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(outcome, "Lista de arquivos invalida: " + c.reason);
    }
}

TEST(AcceptManifestBody, EachStepOfTheLaunchersChain) {
    const std::string text = doc("version 4\n" + fileLine("a", 0));
    const std::string clash = doc("version 4\n" + fileLine("A", 0) + fileLine("a/b", 0));
    // The digest and size always match the named text, so a row goes wrong only through its body,
    // the text itself or the version given here.
    auto pointerTo = [](const std::string& named, std::uint32_t version) {
        Latest latest;
        latest.version = version;
        latest.manifestDigest = sha256Hex(named);
        latest.manifestSize = named.size();
        return latest;
    };
    const std::string body = testing::zlibCompress(text);
    struct Case {
        const char* name;
        Latest latest;
        std::string body;
        ManifestRefusal refusal;
    };
    std::string sameLength = text;
    // The text ends in "a" and LF, so this turns the path into "b". The result is still a valid
    // manifest of the same length, which leaves the digest as the only thing that can refuse it.
    sameLength[sameLength.size() - 2] = 'b';
    // The limit is the plain size plus 65536: the padding brings the body to exactly that length,
    // then to one byte more. Cutting one byte off the body damages the end of the zlib stream and
    // counts as a wrong length. The clash row has the right size and digest, so it is refused only
    // once its text is examined.
    const std::vector<Case> cases = {
        {"accepted", pointerTo(text, 4), body, ManifestRefusal::None},
        // At the limit the body is inflated (and its trailing bytes refused); past it, not read.
        {"at the limit", pointerTo(text, 4), body + std::string(65536 + text.size() - body.size(), '\0'),
         ManifestRefusal::WrongLength},
        {"past the limit", pointerTo(text, 4), body + std::string(65537 + text.size() - body.size(), '\0'),
         ManifestRefusal::TooLarge},
        {"truncated", pointerTo(text, 4), body.substr(0, body.size() - 1), ManifestRefusal::WrongLength},
        {"other bytes of the same length", pointerTo(text, 4), testing::zlibCompress(sameLength),
         ManifestRefusal::WrongDigest},
        {"refused text", pointerTo(clash, 4), testing::zlibCompress(clash), ManifestRefusal::Invalid},
        {"other version", pointerTo(text, 5), body, ManifestRefusal::OtherVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plain;
        Manifest manifest;
        std::string error;
        EXPECT_EQ(acceptManifestBody(c.latest, c.body, plain, manifest, error), c.refusal);
        if (c.refusal == ManifestRefusal::Invalid) {
            EXPECT_EQ(error, "caminho recusado no manifesto: a/b");
        }
        // The version is compared after parsing, so a refusal for another version still delivers
        // the plain text and the manifest, here version 4 against the 5 expected.
        if (c.refusal == ManifestRefusal::None || c.refusal == ManifestRefusal::OtherVersion) {
            EXPECT_EQ(plain, text);
            EXPECT_EQ(manifest.version, 4u);
        }
    }
}

}  // namespace
}  // namespace orv
