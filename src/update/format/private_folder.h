// The launcher's private folder in the game folder, where its records and the staging
// area live.
#pragma once

#include <string>
#include <string_view>

namespace orv {

inline constexpr const char* privateFolder = "launcher-data";

// "launcher-data/" + relative path.
std::string dataPath(std::string_view relative);

}  // namespace orv
