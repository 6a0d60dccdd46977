/*
 * Checks how the settings text is read, looked up and written back. Most tests write a real
 * launcher.ini, load it and compare either the global map or the exact bytes of the file after a
 * save. The tests of comment lines call the parser directly and touch neither file nor global.
 * File names are relative, so these tests read and write in the current directory.
 */
#include "launcher/settings.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::readFile;
using testing::writeFile;

// The settings map outlives each test, so it is reset on both sides: no test starts from another's
// entries, nor leaves its own behind. The game member is built before SetUp and destroyed after
// TearDown, so it exists during both resets.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::resetLauncherGlobals(); }
    void TearDown() override { testing::resetLauncherGlobals(); }
    testing::TempGameDir game;
};

struct ReadCase {
    const char* name;
    std::string file;
    std::map<std::string, std::string> expected;
};

TEST_F(SettingsTest, ReadsLinesByTheFileRules) {
    // Trailing spaces and CRs are dropped in any mix: "autostart=1   \r\r\n" loses two CRs, then
    // three spaces, leaving "autostart=1". Leading spaces stay, which is why " ;x=1" is not taken
    // for a comment.
    const ReadCase cases[] = {
        {"plain", "renderer=gl\n", {{"renderer", "gl"}}},
        {"spaces around the equals belong to key and value", "renderer = gl\n", {{"renderer ", " gl"}}},
        {"trailing spaces and CRs are dropped", "autostart=1   \r\r\n", {{"autostart", "1"}}},
        {"no final line break", "autostart=1", {{"autostart", "1"}}},
        {"empty value is kept", "url=\n", {{"url", ""}}},
        {"value keeps further equals signs", "url=http://h/?a=b=c\n", {{"url", "http://h/?a=b=c"}}},
        {"later duplicate wins", "renderer=dx\nrenderer=gl\n", {{"renderer", "gl"}}},
        {"comments, blank and malformed lines are skipped",
         "; note\n# other\n\n   \nno equals here\nautostart=0\n",
         {{"autostart", "0"}}},
        {"a comment sign after a space is an ordinary key", " ;x=1\n", {{" ;x", "1"}}},
        {"a byte-order mark stays in the first key", "\xEF\xBB\xBFrenderer=gl\r\n", {{"\xEF\xBB\xBFrenderer", "gl"}}},
        {"an equals sign first gives the empty key", "=v\n", {{"", "v"}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("launcher.ini", c.file);
        // Each load replaces the whole map, so entries of the previous case can't leak into this
        // comparison.
        loadSettings();
        EXPECT_EQ(settings, c.expected);
    }
}

// A comment line that holds an "=" would otherwise be read as a key: a player who comments
// out "url=" must not get the commented server.
TEST(SettingsComments, LinesStartingWithASemicolonOrHashAreNeverRead) {
    struct Row {
        const char* file;
        std::map<std::string, std::string> expected;
    };
    // There are no comments at the end of a line: in "renderer=gl ;dx" everything after the first
    // "=" is the value. ";=v" shows that the comment check comes before the split, otherwise it
    // would give the key ";".
    const Row rows[] = {
        {";url=http://old/\n", {}},
        {"; url=http://old/\n", {}},
        {"#url=http://old/\n", {}},
        {"# url=http://old/\n", {}},
        {";=v\n#=v\n", {}},
        {";;a=1\n;#a=1\n#;a=1\n", {}},
        {";a=1   \r\n#a=1\r\r\n", {}},
        {";a=1", {}},
        // A comment never replaces an earlier value, nor hides a later one.
        {"url=http://a/\n;url=http://old/\n", {{"url", "http://a/"}}},
        {"#url=http://old/\r\nurl=http://a/\r\n", {{"url", "http://a/"}}},
        // Only the first character counts.
        {" ;a=1\n", {{" ;a", "1"}}},
        {"\t#a=1\n", {{"\t#a", "1"}}},
        {"a;b=1\n", {{"a;b", "1"}}},
        {"renderer=gl ;dx\n", {{"renderer", "gl ;dx"}}},
        {"url=#\n", {{"url", "#"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(parseSettings(row.file), row.expected);
    }
}

TEST_F(SettingsTest, LineEndingsDoNotChangeWhatIsRead) {
    // The same two entries with LF, with CRLF, and with a run of three CRs before the LF, which
    // must all be stripped from the value.
    const char* files[] = {"renderer=gl\nurl=http://a/\n", "renderer=gl\r\nurl=http://a/\r\n",
                           "renderer=gl\r\r\r\nurl=http://a/\r\n"};
    for (const char* file : files) {
        writeFile("launcher.ini", file);
        loadSettings();
        EXPECT_EQ(settings, (std::map<std::string, std::string>{{"renderer", "gl"}, {"url", "http://a/"}}));
    }
}

TEST_F(SettingsTest, ValuesAreComparedExactly) {
    struct Case {
        const char* file;
        bool openGl;
        bool autoStart;
    };
    // "renderer = gl" stores the key "renderer " with a space, so looking up "renderer" finds
    // nothing and gives "dx". "renderer=gl " still matches, because the trailing space is gone
    // before the comparison. Empty values fall back to "dx" and "0".
    const Case cases[] = {
        {"", false, false},
        {"renderer=gl\nautostart=1\n", true, true},
        {"renderer=GL\nautostart=01\n", false, false},
        {"renderer = gl\nautostart=yes\n", false, false},
        {"renderer=gl \nautostart=1 \r\n", true, true},
        {"renderer=\nautostart=\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile("launcher.ini", c.file);
        loadSettings();
        EXPECT_EQ(openGlChosen(), c.openGl);
        EXPECT_EQ(autoStartOn(), c.autoStart);
    }
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndIsNotCreated) {
    // A planted entry proves that a failed read clears the map instead of keeping what was there.
    settings.emplace("stale", "x");
    loadSettings();
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(settingValue("renderer", "dx"), "dx");
    EXPECT_EQ(settingValue("url", "http://default/"), "http://default/");
    EXPECT_FALSE(std::filesystem::exists("launcher.ini"));
}

TEST_F(SettingsTest, EmptyUrlFallsBackAndIsWrittenBackUnchanged) {
    writeFile("launcher.ini", "url=\n");
    loadSettings();
    EXPECT_EQ(settingValue("url", "http://default/"), "http://default/");
    // Changing another key forces a rewrite, which must store the empty url as it was loaded, not
    // the fallback handed to the caller. The renderer line comes first because the map is sorted
    // by key.
    setSetting("renderer", "gl");
    EXPECT_EQ(readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nrenderer=gl\r\nurl=\r\n");
}

TEST_F(SettingsTest, ToggleWritesTheExactFile) {
    writeFile("launcher.ini", "url=http://updates.test/\n");
    loadSettings();
    // With no autostart entry the fallback "0" counts as off, so the first toggle adds "1", sorted
    // ahead of url.
    toggleAutoStart();
    EXPECT_EQ(readFile("launcher.ini"),
              "# Launcher do ORV Kelvane\r\nautostart=1\r\nurl=http://updates.test/\r\n");
    // The hand-written keys the launcher never writes survive a save as they were.
    writeFile("launcher.ini", "limit=500\nurl=http://a/ http://b/\n");
    loadSettings();
    toggleAutoStart();
    EXPECT_EQ(readFile("launcher.ini"),
              "# Launcher do ORV Kelvane\r\nautostart=1\r\nlimit=500\r\nurl=http://a/ http://b/\r\n");
    writeFile("launcher.ini", "url=http://updates.test/\n");
    loadSettings();
    // Absent becomes "1", then "0": switching off writes an explicit "0" and doesn't remove the
    // key.
    toggleAutoStart();
    toggleAutoStart();
    EXPECT_EQ(readFile("launcher.ini"),
              "# Launcher do ORV Kelvane\r\nautostart=0\r\nurl=http://updates.test/\r\n");
    // Any value but "1" counts as off, so the toggle turns it on.
    setSetting("autostart", "yes");
    toggleAutoStart();
    EXPECT_EQ(settingValue("autostart", "0"), "1");
    // A successful save moves the twin over the settings file, so none is left beside it.
    EXPECT_FALSE(std::filesystem::exists("launcher.ini.part"));
}

TEST_F(SettingsTest, SaveRewritesFromTheMapInByteOrder) {
    // Eight lines give five keys: the comment and the broken line are dropped, and the second
    // renderer replaces the first.
    writeFile("launcher.ini",
              "# mine\nzeta=1\nrenderer=dx\n\xC3\xA9t\xC3\xA9=2\nbroken line\nrenderer=gl\nalpha=3\nalphabet=4\n");
    loadSettings();
    saveSettings();
    // Unsigned byte order: the accented key (0xC3) after every ASCII key, a prefix first.
    EXPECT_EQ(readFile("launcher.ini"),
              "# Launcher do ORV Kelvane\r\nalpha=3\r\nalphabet=4\r\nrenderer=gl\r\nzeta=1\r\n"
              "\xC3\xA9t\xC3\xA9=2\r\n");
    loadSettings();
    // Reading back our own output gives the same five keys, since the header line starts with "#"
    // and is skipped.
    EXPECT_EQ(settings.size(), 5u);
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndTheNewChoice) {
    const std::string before = "# Launcher do ORV Kelvane\r\nrenderer=dx\r\n";
    writeFile("launcher.ini", before);
    loadSettings();
    // A folder where the twin would go makes the write fail.
    std::filesystem::create_directory("launcher.ini.part");
    // The save gives up before anything is moved over launcher.ini, so the old bytes must still be
    // there.
    setSetting("renderer", "gl");
    EXPECT_EQ(readFile("launcher.ini"), before);
    // The map is changed before the save is tried, so the new choice holds for this run.
    EXPECT_TRUE(openGlChosen());
}

}  // namespace
}  // namespace orv
