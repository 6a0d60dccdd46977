/*
 * Formats paths and counts for messages, keeping a path on one line of plain ASCII.
 */
#include "publish/platform/text.h"

namespace orv::publish {

std::string quotedPath(const std::string& path) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up stay positive for the range test and the table index: 0xc3
    // gives digits 12 and 3, written \xc3.
    for (unsigned char c : path) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace orv::publish
