// Temporary folders for tests, removed with everything in them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Narrow path with "/" separators, as the engine takes paths.
    std::string str() const;
    std::string file(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// Makes a folder the current directory for its lifetime (the engine works relative to it).
class CurrentDir {
public:
    explicit CurrentDir(const std::filesystem::path& folder);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    std::filesystem::path previous_;
};

// A temporary folder that is also the current directory: the usual game-folder fixture.
class TempGameDir {
public:
    TempGameDir() : current_(dir_.path()) {}
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    CurrentDir current_;
};

// Small file helpers for fixtures; they abort the test program on failure.
void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);
// Deterministic pseudo-random bytes.
std::string randomBytes(std::size_t size, unsigned seed);

}  // namespace orv::testing
