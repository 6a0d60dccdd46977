// The release tree as the update server serves it: "latest", "manifests/<digest>",
// "objects/<2>/<digest>", plus our own "releases/<version>.txt" history, which the
// launcher never asks for. A file appears under its final name complete and on disk,
// or not at all: it is written to a temporary twin, made durable, then renamed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::publish {

inline constexpr const char* latestName = "latest";
inline constexpr const char* lockName = ".orv-publish.lock";

std::string manifestRelativePath(std::string_view digest);
std::string objectRelativePath(std::string_view digest, std::uint64_t plainSize);

// The size of an object a finished run wrote under root: a regular file of a plausible
// size (not empty, within the launcher's limit for its chunk). False otherwise.
bool storedObjectSize(const std::string& root, std::string_view digest, std::uint64_t plainSize,
                      std::uint64_t& compressedSize);

// Names of our temporary twins ("<name>.tmp-<pid>-<n>"); only a dead run leaves them.
bool isTempName(std::string_view name);

enum class Durability {
    Now,       // durable under its final name on return
    AtCommit,  // renamed into place by commit, after one sync for all such files
};

class TreeWriter {
public:
    explicit TreeWriter(std::string root);
    // Removes the twins of files never committed, so a failed run leaves nothing behind.
    ~TreeWriter();
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    const std::string& root() const { return root_; }
    std::string full(std::string_view relative) const;

    // Safe to call from several threads for different files.
    bool writeFile(const std::string& relative, std::string_view content, Durability durability, std::string& error);

    // Makes every AtCommit file durable, then moves them all to their final names and
    // makes the names durable. On failure the files not yet moved are removed.
    bool commit(std::string& error);

    // An object that a finished run wrote: a regular file of a plausible size.
    bool objectPresent(std::string_view digest, std::uint64_t plainSize, std::uint64_t& compressedSize) const;

    // Called after each file appears under its final name (tests watch the order).
    std::function<void(const std::string& relative)> onWritten;

private:
    bool makeParents(const std::string& relative, std::string& error);
    void discardPending();

    std::string root_;
    std::mutex mutex_;
    std::set<std::string> madeFolders_;
    std::vector<std::pair<std::string, std::string>> pending_;  // twin, relative
    std::atomic<unsigned> counter_{0};
};

}  // namespace orv::publish
