/*
 * Pins the launcher state text from both sides: the writer byte for byte, the reader on damaged or
 * odd lines, and the two together through round trips. The channel tests then drive the in-memory
 * switch between channels and check that its result survives the same text form. The file tests
 * put that text on disk, where the manifest has to be written before the state that names it. Each
 * of them creates its temporary game folder first, because the paths used afterwards are relative.
 * Digests and the manifest text are shared constants that no test changes.
 */
#include "update/format/launcher_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "testing/temp_dir.h"
#include "update/format/manifest.h"

namespace orv {
namespace {

using testing::readFile;
using testing::TempGameDir;
using testing::writeFile;

// Real SHA-256 hex strings, because a stamp is kept only when its digest has exactly 64 bytes. The
// reader checks nothing else about the digest, so the hashed letters do not matter.
const std::string dA = sha256Hex("a");
const std::string dB = sha256Hex("b");

// Compares the whole text, so a change in spacing, line order or number form fails here even if
// the reader would still accept it.
TEST(FormatLauncherState, WritesTheExactForm) {
    LauncherState state;
    state.appliedDigest = dA;
    state.appliedVersion = 12;
    state.maxVersion = -3;
    // Stored before "a.txt" on purpose: the expected text lists "a.txt" first, since the writer
    // walks the map in key order and not in the order of insertion. The size is the largest
    // unsigned 64-bit value and the time is negative, so neither may pass through a narrower or
    // unsigned type.
    state.files["b/with space.txt"] = FileStamp{18446744073709551615ull, -1700000000, dB};
    state.files["a.txt"] = FileStamp{0, 0, dA};
    const std::string expected = "ORVSTATE 1\napplied " + dA + " 12\nmaxversion -3\nf 0 0 " + dA + " a.txt\n" +
                                 "f 18446744073709551615 -1700000000 " + dB + " b/with space.txt\n";
    EXPECT_EQ(formatLauncherState(state), expected);
}

// Full equality after writing and reading, with the paths and numbers most easily lost on the way.
TEST(FormatLauncherState, RoundTripsPathsWithSpacesAndExtremeNumbers) {
    LauncherState state;
    state.appliedDigest = dB;
    state.appliedVersion = std::numeric_limits<std::int32_t>::min();
    state.maxVersion = std::numeric_limits<std::int32_t>::max();
    state.files["inner space/file name.dat"] = FileStamp{10, 1700000000, dA};
    // The writer puts one space between digest and path, so this line holds two. The reader strips
    // exactly one and the path keeps its own. Stripping all leading blanks would turn this key
    // into "leading space.txt".
    state.files[" leading space.txt"] = FileStamp{1, 2, dB};
    state.files["  two leading"] = FileStamp{3, 4, dA};
    state.files["trailing space "] = FileStamp{5, 6, dA};
    // The path is the rest of the line and not a token, so a tab inside it does not end it.
    state.files["tab\tinside"] = FileStamp{7, 8, dB};
    // The smallest signed value has no positive counterpart. It reads back only because negative
    // numbers are built downwards, by result * 10 - digit, instead of being negated at the end.
    state.files["max"] =
        FileStamp{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), dA};
    state.files["min"] = FileStamp{0, std::numeric_limits<std::int64_t>::max(), dB};
    EXPECT_EQ(parseLauncherState(formatLauncherState(state)), state);
    EXPECT_EQ(parseLauncherState(formatLauncherState(LauncherState{})).files.size(), 0u);
}

// One good stamp among three bad ones shows that a bad entry is skipped alone and does not stop
// the writing of the rest.
TEST(FormatLauncherState, LeavesOutStampsTheReaderCouldNotReadBack) {
    LauncherState state;
    state.appliedDigest = dA;
    state.files["good"] = FileStamp{1, 1, dA};
    state.files["short digest"] = FileStamp{1, 1, dA.substr(1)};
    // Exactly 64 bytes, so the length check alone would let it through. The reader would cut the
    // token at the space and see 63 bytes.
    state.files["spaced digest"] = FileStamp{1, 1, dA.substr(0, 63) + " "};
    // Written as it stands, this path would break into two lines, and the second would be read as
    // a maximum of -5. That is why maxVersion is checked below as well as the number of stamps.
    state.files["line\nmaxversion -5"] = FileStamp{1, 1, dA};
    const LauncherState read = parseLauncherState(formatLauncherState(state));
    EXPECT_EQ(read.maxVersion, 0);
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files.begin()->first, "good");
}

// A blank applied digest used to be written as "applied  0", which the reader took as
// the digest "0": the empty state of a first start did not survive its own round trip.
TEST(FormatLauncherState, AppliedDigestIsNeverReadBackAsAnotherToken) {
    // The maxversion line is written even at 0, while the applied line needs a writable digest.
    EXPECT_EQ(formatLauncherState(LauncherState{}), "ORVSTATE 1\nmaxversion 0\n");
    EXPECT_EQ(parseLauncherState(formatLauncherState(LauncherState{})), LauncherState{});

    // A bare "applied" gives an empty digest and version 0, the same as no line at all, so
    // dropping the line on the next write loses nothing.
    const LauncherState readFromBareLine = parseLauncherState("ORVSTATE 1\napplied\nmaxversion 5\n");
    EXPECT_EQ(parseLauncherState(formatLauncherState(readFromBareLine)), readFromBareLine);

    // Each digest would be cut at its blank or line break: "a b" with version 4 would come back as
    // digest "a", and "b" in the place of the version. The whole line is left out instead, and the
    // version goes with it.
    for (const std::string& digest : {std::string("a b"), std::string("a\tb"), std::string("a\nmaxversion 9")}) {
        LauncherState state;
        state.appliedDigest = digest;
        state.appliedVersion = 4;
        const LauncherState read = parseLauncherState(formatLauncherState(state));
        EXPECT_EQ(read.appliedDigest, "") << digest;
        EXPECT_EQ(read.maxVersion, 0) << digest;
    }
}

// Every case is parsed into a fresh state and compared as a whole, so a line that should be
// ignored must also leave every other field at its default.
TEST(ParseLauncherState, LenientReader) {
    constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::uint64_t uint64Max = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
    // Too long for 32 and for 64 bits, so the same digits test the clamping of each number field.
    const std::string digits30 = "123456789012345678901234567890";
    struct Case {
        const char* name;
        std::string text;
        LauncherState expected;
    };
    // Builds an expected state from stamps alone; versions, digest and channels stay at their
    // defaults.
    auto stamps = [](std::map<std::string, FileStamp> files) {
        LauncherState s;
        s.files = std::move(files);
        return s;
    };
    auto versions = [](std::string digest, std::int32_t applied, std::int32_t max) {
        LauncherState s;
        s.appliedDigest = std::move(digest);
        s.appliedVersion = applied;
        s.maxVersion = max;
        return s;
    };
    // A bad number does not keep the earlier value: readNumber sets 0 before it looks at the
    // token, so "maxversion 5" followed by "maxversion abc" ends at 0. In a stamp the same failure
    // drops the line. Clamping happens before the overflow: at 214748364 with a last digit 8, the
    // limit (2147483647 - 8) / 10 is 214748363, so the result becomes the maximum, while a last
    // digit 7 still fits exactly. For an unsigned size, -5 becomes 0.
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"magic with CR", "ORVSTATE 1\r\nmaxversion 5\n", {}},
        {"other magic", "ORVSTATE 2\nmaxversion 5\n", {}},
        {"magic only", "ORVSTATE 1", {}},
        {"magic and LF only", "ORVSTATE 1\n", {}},
        {"leading whitespace on magic", " ORVSTATE 1\nmaxversion 5\n", {}},
        {"applied and maxversion", "ORVSTATE 1\napplied " + dA + " 7\nmaxversion 9", versions(dA, 7, 9)},
        {"any token as digest", "ORVSTATE 1\napplied xyz 3\n", versions("xyz", 3, 0)},
        {"later lines win", "ORVSTATE 1\nmaxversion 4\napplied x 1\nmaxversion 2\napplied y 5\n", versions("y", 5, 2)},
        {"maxversion not a number", "ORVSTATE 1\nmaxversion 5\nmaxversion abc\n", versions("", 0, 0)},
        {"maxversion with digits then letters", "ORVSTATE 1\nmaxversion 12abc\n", versions("", 0, 0)},
        {"negative and signed", "ORVSTATE 1\nmaxversion -42\napplied d +8\n", versions("d", 8, -42)},
        {"tabs and leading whitespace", "ORVSTATE 1\n \t maxversion\t\t6  \n", versions("", 0, 6)},
        {"30 digits saturate", "ORVSTATE 1\nmaxversion " + digits30 + "\napplied d -" + digits30 + "\n",
         versions("d", int32Min, int32Max)},
        {"just past the int32 range", "ORVSTATE 1\nmaxversion 2147483648\napplied d -2147483649\n",
         versions("d", int32Min, int32Max)},
        {"edges of the int32 range", "ORVSTATE 1\nmaxversion 2147483647\napplied d -2147483648\n",
         versions("d", int32Min, int32Max)},
        {"unknown kinds and empty lines", "ORVSTATE 1\n\nfoo 1 2\nF 1 2 " + dA + " x\nmaxversion 3\n\n",
         versions("", 0, 3)},
        {"a stamp", "ORVSTATE 1\nf 10 1700000000 " + dA + " dir/a file.txt\n",
         stamps({{"dir/a file.txt", {10, 1700000000, dA}}})},
        {"path with leading spaces keeps all but one", "ORVSTATE 1\nf 1 2 " + dA + "   p\n",
         stamps({{"  p", {1, 2, dA}}})},
        {"tabs between tokens, a tab before the path stays", "ORVSTATE 1\nf\t1\t2\t" + dA + "\tp\n",
         stamps({{"\tp", {1, 2, dA}}})},
        {"63- and 65-byte digests dropped, others kept",
         "ORVSTATE 1\nf 1 1 " + dA.substr(1) + " a\nf 2 2 " + dA + "0 b\nf 3 3 " + dB + " c\n",
         stamps({{"c", {3, 3, dB}}})},
        {"digest characters not examined", "ORVSTATE 1\nf 1 1 " + std::string(64, 'Z') + " a\n",
         stamps({{"a", {1, 1, std::string(64, 'Z')}}})},
        {"line ends after the digest", "ORVSTATE 1\nf 1 1 " + dA + "\nf 1 1 " + dA + " \nf 2 2 " + dB + " b",
         stamps({{"b", {2, 2, dB}}})},
        {"size not a number ends the line", "ORVSTATE 1\nf x 1 " + dA + " a\nf 1 y " + dA + " b\n", {}},
        {"later stamp for a path wins", "ORVSTATE 1\nf 1 1 " + dA + " p\nf 2 2 " + dB + " p\n",
         stamps({{"p", {2, 2, dB}}})},
        {"CR stays in the path", "ORVSTATE 1\nf 1 1 " + dA + " p\r\n", stamps({{"p\r", {1, 1, dA}}})},
        {"numbers saturate to their fields",
         "ORVSTATE 1\nf " + digits30 + " -" + digits30 + " " + dA + " a\nf -5 " + digits30 + " " + dA + " b\n",
         stamps({{"a", {uint64Max, int64Min, dA}}, {"b", {0, int64Max, dA}}})},
        {"edges of the 64-bit ranges",
         "ORVSTATE 1\nf 18446744073709551615 -9223372036854775808 " + dA + " a\n" +
             "f 18446744073709551616 9223372036854775808 " + dA + " b\n",
         stamps({{"a", {uint64Max, int64Min, dA}}, {"b", {uint64Max, int64Max, dA}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLauncherState(c.text), c.expected);
    }
}

// The channel lines: what an older launcher reads of the file is what it means to it
// (maxversion is the followed channel's maximum), and the lines read back exactly.
TEST(LauncherStateChannels, LinesRoundTripAndReadLeniently) {
    LauncherState state;
    state.appliedDigest = dA;
    state.appliedVersion = 43;
    state.maxVersion = 43;
    state.channel = "beta";
    // The empty name stands for the default channel in memory. An empty token could not be read
    // back, so the text carries the word "default" instead.
    state.channelMax[""] = 50;
    state.channelMax["alpha-1"] = 7;
    const std::string text = formatLauncherState(state);
    EXPECT_EQ(text, "ORVSTATE 1\napplied " + dA + " 43\nmaxversion 43\nchannel beta\nchannelmax default 50\n" +
                        "channelmax alpha-1 7\n");
    EXPECT_EQ(parseLauncherState(text), state);

    // A default-channel state without other channels is written as it always was.
    LauncherState plain;
    plain.maxVersion = 5;
    plain.channelMax[""] = 9;  // the followed channel's own entry is maxversion
    EXPECT_EQ(formatLauncherState(plain), "ORVSTATE 1\nmaxversion 5\n");

    // The lines follow a fixed "maxversion 1", and the check on it shows that channel lines never
    // change that value.
    struct Case {
        const char* name;
        std::string lines;
        std::string channel;
        std::map<std::string, std::int32_t> maxima;
    };
    // The entry of the followed channel is removed after the last line has been read, not while
    // reading. So "channelmax beta 9" disappears although "channel beta" comes after it, and
    // "channelmax default 9" disappears when no channel line exists at all.
    const std::vector<Case> cases = {
        {"none", "", "", {}},
        {"the default's word", "channel default\n", "", {}},
        {"a name no URL may carry is dropped", "channel ../x\nchannelmax Beta 3\nchannelmax a/b 4\n", "", {}},
        {"no number drops the maximum", "channelmax beta\nchannelmax beta x\n", "", {}},
        {"later lines win", "channel a\nchannel b\nchannelmax c 1\nchannelmax c 2\n", "b", {{"c", 2}}},
        {"tabs", "channel\tbeta\nchannelmax\tdefault\t4\n", "beta", {{"", 4}}},
        // The followed channel's maximum is maxversion, in whatever order the lines come.
        {"the followed channel's own line", "channelmax beta 9\nchannel beta\nchannelmax default 2\n", "beta",
         {{"", 2}}},
        {"the default's own line", "channelmax default 9\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherState read = parseLauncherState("ORVSTATE 1\nmaxversion 1\n" + c.lines);
        EXPECT_EQ(read.channel, c.channel);
        EXPECT_EQ(read.channelMax, c.maxima);
        EXPECT_EQ(read.maxVersion, 1);
    }
}

// The per-channel rollback rule's memory: a switch keeps the channel left's maximum,
// a switch back finds it again, and a channel never followed has none.
TEST(LauncherStateChannels, FollowingAChannelKeepsTheOthersMaxima) {
    LauncherState state = parseLauncherState("ORVSTATE 1\nmaxversion 50\n");  // an older launcher's file
    // A value no step below expects, so the first successful lookup must really have set it.
    std::int32_t highest = -1;
    ASSERT_TRUE(channelMaximum(state, "", highest));
    EXPECT_EQ(highest, 50);
    EXPECT_FALSE(channelMaximum(state, "beta", highest));

    // Moves the 50 from maxVersion into the entry of the default channel before 43 replaces it. In
    // the other order the maximum of the channel left would be lost.
    followChannel(state, "beta", 43);
    EXPECT_EQ(state.channel, "beta");
    EXPECT_EQ(state.maxVersion, 43);
    ASSERT_TRUE(channelMaximum(state, "", highest));
    EXPECT_EQ(highest, 50);

    followChannel(state, "beta", 44);  // on the same channel only maxversion moves
    EXPECT_EQ(state.channelMax, (std::map<std::string, std::int32_t>{{"", 50}}));

    // followChannel does not look up the old maximum itself: the caller passes 50, as
    // channelMaximum reported it above. The default's entry is erased and beta's last maximum, 44
    // and not 43, takes its place among the others.
    followChannel(state, "", 50);
    EXPECT_EQ(state.channel, "");
    EXPECT_EQ(state.maxVersion, 50);
    EXPECT_EQ(state.channelMax, (std::map<std::string, std::int32_t>{{"beta", 44}}));
    EXPECT_EQ(parseLauncherState(formatLauncherState(state)), state);
}

// Uses EXPECT_TRUE because a fatal ASSERT can only stand in a function returning void. After a
// failed parse the caller still gets a manifest, but the test is already marked as failed.
Manifest manifestWithDigest(const std::string& text) {
    Manifest m;
    std::string error;
    EXPECT_TRUE(parseManifest(text, m, error)) << error;
    return m;
}

// Version 31 is the number the commit tests expect as the applied version. The text uses dA, which
// is ready by then because constants of one source file are initialized from top to bottom.
const std::string manifestText = "ORVUPDATE 1\nversion 31\nF " + dA + " 0 a.txt\n";

// Goes through no folder, a folder without the file, and an empty file, which fails on its first
// line. The last step loads a real value, so the empty results before it cannot come from looking
// in the wrong place.
TEST(LauncherStateFiles, LoadGivesTheEmptyStateWithoutAFile) {
    TempGameDir game;
    EXPECT_EQ(loadLauncherState(), LauncherState{});
    ASSERT_TRUE(makeDir("launcher-data"));
    EXPECT_EQ(loadLauncherState(), LauncherState{});
    writeFile("launcher-data/state.txt", "");
    EXPECT_EQ(loadLauncherState(), LauncherState{});
    writeFile("launcher-data/state.txt", "ORVSTATE 1\nmaxversion 8\n");
    EXPECT_EQ(loadLauncherState().maxVersion, 8);
}

TEST(LauncherStateFiles, CommitWritesManifestAndStateThatReadBack) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("launcher-data"));
    const Manifest manifest = manifestWithDigest(manifestText);
    LauncherState state;
    state.maxVersion = 40;
    state.files["a.txt"] = FileStamp{0, 1700000000, dA};

    ASSERT_TRUE(commitLauncherState(state, manifest, manifestText));
    EXPECT_EQ(state.appliedDigest, manifest.digest);
    EXPECT_EQ(state.appliedVersion, 31);
    // Committing records the digest and version of the manifest but leaves the maximum alone: 40
    // stays although version 31 was applied. Raising it is up to the caller.
    EXPECT_EQ(state.maxVersion, 40);
    EXPECT_EQ(readFile("launcher-data/manifest.txt"), manifestText);
    EXPECT_EQ(readFile("launcher-data/state.txt"), formatLauncherState(state));
    EXPECT_EQ(loadLauncherState(), state);
    Manifest stored;
    ASSERT_TRUE(loadStoredManifest(stored));
    EXPECT_EQ(stored.digest, state.appliedDigest);
    EXPECT_FALSE(fileExists("launcher-data/manifest.txt.part"));
    EXPECT_FALSE(fileExists("launcher-data/state.txt.part"));
}

// Covers a run that only has new stamps or versions to record and whose manifest is on disk
// already.
TEST(LauncherStateFiles, ManifestInPlaceIsNotWrittenAgainButTheStateIs) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("launcher-data"));
    writeFile("launcher-data/manifest.txt", manifestText);
    writeFile("launcher-data/state.txt", "ORVSTATE 1\nmaxversion 3\n");
    // Set two days back so that a rewrite would show in the time. The content alone could not
    // tell, since the same text would be written again.
    std::filesystem::last_write_time("launcher-data/manifest.txt",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    // Read back: file systems keep times at their own resolution.
    const auto past = std::filesystem::last_write_time("launcher-data/manifest.txt");
    const Manifest manifest = manifestWithDigest(manifestText);
    LauncherState state;
    state.maxVersion = 31;

    ASSERT_TRUE(commitLauncherState(state, manifest, manifestText, true));
    EXPECT_EQ(std::filesystem::last_write_time("launcher-data/manifest.txt"), past);
    EXPECT_EQ(readFile("launcher-data/manifest.txt"), manifestText);
    // The old file said maxversion 3, so equality with the state holding 31 proves that the state
    // file was replaced.
    EXPECT_EQ(loadLauncherState(), state);
    EXPECT_EQ(state.appliedDigest, manifest.digest);
}

// The first of the two writes fails, so the second must not be tried: the old state has to remain,
// byte for byte.
TEST(LauncherStateFiles, UnwritableManifestLeavesTheStateUntouched) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("launcher-data"));
    const std::string oldState = "ORVSTATE 1\napplied " + dB + " 3\nmaxversion 3\n";
    writeFile("launcher-data/state.txt", oldState);
    // A folder where the manifest goes: the replacing move must fail.
    std::filesystem::create_directory("launcher-data/manifest.txt");

    const Manifest manifest = manifestWithDigest(manifestText);
    LauncherState state;
    state.maxVersion = 31;
    // Only the files are spared. The state object already carries the new digest and version at
    // this point, because they are set before the first write.
    EXPECT_FALSE(commitLauncherState(state, manifest, manifestText));
    EXPECT_EQ(readFile("launcher-data/state.txt"), oldState);
    EXPECT_TRUE(std::filesystem::is_directory("launcher-data/manifest.txt"));
    EXPECT_FALSE(fileExists("launcher-data/manifest.txt.part"));
    EXPECT_FALSE(fileExists("launcher-data/state.txt.part"));
}

// Here the second write fails. The new manifest stays on disk with no state naming it, which the
// write order permits; a state without its manifest is what it rules out.
TEST(LauncherStateFiles, UnwritableStateKeepsTheNewManifestAndReportsFailure) {
    TempGameDir game;
    ASSERT_TRUE(makeDir("launcher-data"));
    std::filesystem::create_directory("launcher-data/state.txt");
    const Manifest manifest = manifestWithDigest(manifestText);
    LauncherState state;
    EXPECT_FALSE(commitLauncherState(state, manifest, manifestText));
    EXPECT_EQ(readFile("launcher-data/manifest.txt"), manifestText);
    EXPECT_FALSE(fileExists("launcher-data/state.txt.part"));
}

// The commit does not create its folder. It must exist beforehand, which is why the other commit
// tests call makeDir first.
TEST(LauncherStateFiles, CommitWithoutThePrivateFolderFails) {
    TempGameDir game;
    LauncherState state;
    EXPECT_FALSE(commitLauncherState(state, manifestWithDigest(manifestText), manifestText));
    EXPECT_FALSE(std::filesystem::exists("launcher-data"));
}

}  // namespace
}  // namespace orv
