#include "launcher/settings.h"

#include <cstdint>
#include <cstdio>

#include "base/fs.h"
#include "base/file_io.h"

namespace orv {

std::map<std::string, std::string> settings;

namespace {

constexpr const char* settingsFile = "launcher.ini";

}  // namespace

std::map<std::string, std::string> parseSettings(const std::string& text) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break ends at the text's end; start then passes the size and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::string formatSettings(const std::map<std::string, std::string>& values) {
    std::string text = "# Launcher do ORV Kelvane\r\n";
    for (const auto& [key, value] : values) {
        text += key;
        text += '=';
        text += value;
        text += "\r\n";
    }
    return text;
}

void loadSettings() {
    std::string text;
    if (!readFileLimited(settingsFile, text, UINT64_MAX)) {
        settings.clear();
        return;
    }
    settings = parseSettings(text);
}

std::string settingValue(const std::string& key, const std::string& fallback) {
    auto found = settings.find(key);
    // An empty value stays in the map, and so in the file, though readers get the fallback.
    if (found == settings.end() || found->second.empty()) return fallback;
    return found->second;
}

void setSetting(const std::string& key, const std::string& value) {
    settings[key] = value;
    saveSettings();
}

void saveSettings() {
    // Written beside the old file and moved over it, so a full disk or a crash mid-write
    // never leaves the player with a truncated settings file. A read-only file refuses
    // the move on Windows, as it would refuse being opened for writing.
    const std::string twin = std::string(settingsFile) + ".part";
    const std::string text = formatSettings(settings);
    std::FILE* file = openFile(twin, "wb");
    if (!file) return;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The calls stand left of &&, so the file is flushed and closed even after a short write.
    ok = flushToDisk(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || !moveFileReplacing(twin, settingsFile, true)) deleteFile(twin);
}

bool openGlChosen() { return settingValue("renderer", "dx") == "gl"; }

bool autoStartOn() { return settingValue("autostart", "0") == "1"; }

void toggleAutoStart() { setSetting("autostart", autoStartOn() ? "0" : "1"); }

std::string chosenChannel() { return settingValue("channel", ""); }

void chooseTestChannel(bool testing) {
    if (testing) {
        setSetting("channel", testChannel);
        return;
    }
    // The default channel is no value at all: the file is as it was before channels.
    settings.erase("channel");
    saveSettings();
}

}  // namespace orv
