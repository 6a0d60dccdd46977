// The player's choices in "launcher.ini" beside the launcher: read once at start-up,
// written back whole whenever the player changes one.
#pragma once

#include <map>
#include <string>

namespace orv {

// Ordered by unsigned byte comparison of the keys, the order the file is written in.
extern std::map<std::string, std::string> settings;

// Fills settings from "launcher.ini" in the current directory; a missing file leaves it
// empty.
void loadSettings();
// The stored value when present and not empty, else the fallback.
std::string settingValue(const std::string& key, const std::string& fallback);
// Inserts or replaces the entry, then saves.
void setSetting(const std::string& key, const std::string& value);
// Rewrites "launcher.ini" from settings. A failed save keeps the old file whole and is
// not reported; the in-memory choice stays in effect.
void saveSettings();

// The whole file text saveSettings writes.
std::string formatSettings(const std::map<std::string, std::string>& values);
// Parses a file text by the reading rules (later duplicates win).
std::map<std::string, std::string> parseSettings(const std::string& text);

// The player's two choices, as the window and the game launch read them.
bool openGlChosen();  // "renderer" is exactly "gl"
bool autoStartOn();   // "autostart" is exactly "1"
// Flips "autostart" between "1" and "0" and saves.
void toggleAutoStart();

// The update channel the player chose ("channel"; empty: the default one). The test
// channel the window offers is "beta".
inline constexpr const char* testChannel = "beta";
std::string chosenChannel();
// Chooses the test channel or the default one (the key goes) and saves.
void chooseTestChannel(bool testing);

}  // namespace orv
