// Paths in the publisher are UTF-8 strings: the command line arrives that way
// (base/command_line.h) and base/fs.h opens them that way. std::filesystem reads a
// plain narrow string in the ANSI code page on Windows and writes one back the same
// way, which cannot spell most names ("ação", "地図") and may even name another file;
// so every crossing between the two goes through this pair.
#pragma once

#include <filesystem>
#include <string>

namespace orv::publish {

inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// With "/" between the parts on both systems.
inline std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace orv::publish
