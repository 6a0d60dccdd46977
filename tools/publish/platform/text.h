// How the publisher writes names and counts for an operator.
#pragma once

#include <cstdint>
#include <string>

namespace orv::publish {

// The path with bytes a terminal would not show as themselves written as \xNN.
std::string quotedPath(const std::string& path);

// "1 file", "3 files".
std::string plural(std::uint64_t count, const char* one, const char* many);

}  // namespace orv::publish
