// The files of a game folder as a release lists them: regular files in byte order of
// their "/" paths, each path one the launcher accepts beside the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::publish {

struct GameFile {
    std::string path;    // manifest path, relative to the game folder
    std::string source;  // where to read it
    std::uint64_t size = 0;
    // The modification time when listed, to notice a file rewritten while it is read.
    std::int64_t stamp = 0;
};

// The file's size and modification time now; false when it cannot be read.
bool statGameFile(const std::string& source, std::uint64_t& size, std::int64_t& stamp);

// Walks the folder. Symbolic links are followed while they stay inside it; any
// problem (a path the launcher refuses, alone or beside another, a link out of the
// folder, a special file) is listed, naming the file, and makes the result false.
bool scanGameFolder(const std::string& folder, std::vector<GameFile>& files, std::vector<std::string>& problems);

}  // namespace orv::publish
