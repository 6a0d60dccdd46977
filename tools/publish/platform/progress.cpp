/*
 * Keeps one terminal line up to date by returning to its start and writing over it, and formats
 * byte counts for people. shown_ ties show and clear together: it holds the length of the text now
 * on screen, and 0 means the line is blank.
 */
#include "publish/platform/progress.h"

#include <cstdio>

namespace orv::publish {

void TerminalProgress::show(const std::string& line, bool force) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && shown_ != 0 && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    // Spaces rather than an erase sequence: older Windows consoles print escapes raw.
    std::string text = "\r" + line;
    // "done" after a 16-byte line gets 12 spaces, which cover the old tail.
    if (line.size() < shown_) text.append(shown_ - line.size(), ' ');
    err_ << text << std::flush;
    shown_ = line.size();
}

void TerminalProgress::clear() {
    if (!enabled_ || shown_ == 0) return;
    err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    shown_ = 0;
}

std::string humanBytes(std::uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at the last unit, so 2048 TiB prints as "2048.0 TiB"; 1536 bytes print as "1.5 KiB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace orv::publish
