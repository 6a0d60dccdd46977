// The release tree as the update server serves it: "latest", "manifests/<digest>",
// "objects/<2>/<digest>", plus our own "releases/<version>.txt" history, which the
// launcher never asks for. Every file appears under its final name complete or not at
// all: it is written to a temporary twin, flushed to disk and renamed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace orv::publish {

inline constexpr const char* latestName = "latest";
inline constexpr const char* lockName = ".orv-publish.lock";

std::string manifestRelativePath(std::string_view digest);
std::string objectRelativePath(std::string_view digest, std::uint64_t plainSize);

// Names of our temporary twins ("<name>.tmp-<pid>-<n>"); only a dead run leaves them.
bool isTempName(std::string_view name);

class TreeWriter {
public:
    explicit TreeWriter(std::string root);
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    const std::string& root() const { return root_; }
    std::string full(std::string_view relative) const;

    // Replaces the tree file "relative" by the content. With syncNow the new name is
    // durable on return; otherwise its folder is remembered for syncWrittenFolders.
    // Safe to call from several threads for different files.
    bool writeFile(const std::string& relative, std::string_view content, bool syncNow, std::string& error);

    // An object that a finished run wrote: a regular file of a plausible size.
    bool objectPresent(std::string_view digest, std::uint64_t plainSize, std::uint64_t& compressedSize) const;

    // Makes the names of every file written without syncNow durable.
    void syncWrittenFolders();

    // Called after each file appears under its final name (tests watch the order).
    std::function<void(const std::string& relative)> onWritten;

private:
    bool makeParents(const std::string& relative, std::string& error);

    std::string root_;
    std::mutex mutex_;
    std::set<std::string> madeFolders_;
    std::set<std::string> unsyncedFolders_;
    std::atomic<unsigned> counter_{0};
};

}  // namespace orv::publish
