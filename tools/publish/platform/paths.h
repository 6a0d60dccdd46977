// Where one folder lies against another, for the refusals that keep a tree, a key or a
// destination out of the folder it would be read from or written into.
#pragma once

#include <filesystem>
#include <string>

namespace orv::publish {

// Whether inner begins with every part of outer (both made absolute by the caller).
bool startsWithPath(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether "inner" is the folder "outer" or lies inside it (both may not exist yet).
bool isInsideFolder(const std::string& inner, const std::string& outer);

}  // namespace orv::publish
