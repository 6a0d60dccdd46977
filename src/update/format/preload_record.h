// The staged pointer's name and the private record of a preload: which staged release the
// staging folder holds objects for, and which.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The staged pointer, at the top of the tree beside "latest" and in the same format.
inline constexpr const char* nextPointerName = "next";
// The record of the preload in the private folder.
inline constexpr const char* preloadRecordName = "preload.txt";

struct PreloadRecord {
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::vector<std::string> chunks;  // digest texts of the chunks the preload stages
    std::vector<std::string> deltas;  // digest texts of the delta objects it stages
    bool operator==(const PreloadRecord&) const = default;
};

std::string formatPreloadRecord(const PreloadRecord& record);
// False for a text that is not a record of ours (or a malformed line in it).
bool parsePreloadRecord(std::string_view text, PreloadRecord& record);

}  // namespace orv
