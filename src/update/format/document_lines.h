// Reading the line documents of the tree (pointer, manifest, delta and pack indexes): one
// way to walk their lines and to tell a line's keyword.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv {

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Calls `line` with every LF-terminated line from `position` (the last may lack its LF);
// stops when it returns false, and then returns false.
template <typename LineFunction>
bool forEachLine(std::string_view text, std::size_t position, LineFunction line) {
    while (position < text.size()) {
        const std::size_t end = text.find('\n', position);
        const std::size_t length = (end == std::string_view::npos ? text.size() : end) - position;
        if (!line(text.substr(position, length))) return false;
        position += length + 1;
    }
    return true;
}

}  // namespace orv
