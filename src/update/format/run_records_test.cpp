/*
 * Pins the exact text of both run records and what their parsers make of it. The cases cover
 * repeated entries, paths with spaces, malformed lines, a missing final LF, the older form and a
 * foreign first line.
 */
#include "update/format/run_records.h"

#include <gtest/gtest.h>

#include "base/digest.h"

namespace orv {
namespace {

const std::string dA = sha256Hex("a");
const std::string dB = sha256Hex("b");

TEST(ApplyingRecord, RoundTripsOnceEachWithPathsWithSpaces) {
    ApplyingRecord record;
    record.manifestDigests = {dA, dB, dA};
    // The third entry repeats the first in full and is dropped. The fourth shares only the path,
    // so three of the four remain.
    record.files = {{"data/a b.dat", 10, dA}, {"init.lua", 0, dB}, {"data/a b.dat", 10, dA}, {"data/a b.dat", 7, dB}};
    const std::string text = formatApplyingRecord(record);
    EXPECT_EQ(text, "ORVAPPLYING 1\nmanifest " + dA + "\nmanifest " + dB + "\nf 10 " + dA + " data/a b.dat\nf 0 " + dB +
                        " init.lua\nf 7 " + dB + " data/a b.dat\n");
    ApplyingRecord expected;
    expected.manifestDigests = {dA, dB};
    expected.files = {{"data/a b.dat", 10, dA}, {"init.lua", 0, dB}, {"data/a b.dat", 7, dB}};
    EXPECT_EQ(parseApplyingRecord(text), expected);
}

TEST(ApplyingRecord, SkipsMalformedLinesAndReadsTheOlderForm) {
    // The bad lines are, in order: a digest one character short, a size that is no number, another
    // short digest, a missing path, an unknown word and an empty line. Only the last line is kept,
    // though it has no LF.
    const std::string text = "ORVAPPLYING 1\nmanifest " + dA.substr(1) + "\nf x " + dA + " a\nf 1 " + dA.substr(1) +
                             " b\nf 1 " + dA + "\nunknown\n\nf 3 " + dB + " kept";
    ApplyingRecord expected;
    expected.files = {{"kept", 3, dB}};
    EXPECT_EQ(parseApplyingRecord(text), expected);

    // The form before files carried their content: paths whose staging files may be left.
    ApplyingRecord older;
    older.files = {{"data/x.bin", 0, ""}, {"init.lua", 0, ""}};
    EXPECT_EQ(parseApplyingRecord("data/x.bin\n\ninit.lua"), older);
    EXPECT_EQ(parseApplyingRecord(""), ApplyingRecord());
}

TEST(Undeleted, RoundTripsAndIgnoresAForeignText) {
    EXPECT_EQ(formatUndeleted({"a b/c.dat", "init.lua"}), "ORVUNDELETED 1\na b/c.dat\ninit.lua\n");
    // The empty line and the second "a b/c.dat" drop out; the order of first appearance stays.
    EXPECT_EQ(parseUndeleted("ORVUNDELETED 1\na b/c.dat\n\ninit.lua\na b/c.dat"),
              (std::vector<std::string>{"a b/c.dat", "init.lua"}));
    // Another number in the magic line makes the text foreign, so the path below it is not
    // returned.
    EXPECT_TRUE(parseUndeleted("ORVUNDELETED 2\ninit.lua\n").empty());
    EXPECT_TRUE(parseUndeleted("").empty());
}

}  // namespace
}  // namespace orv
