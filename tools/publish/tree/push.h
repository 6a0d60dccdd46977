// Uploading a release tree to the servers that serve it (a CDN's origin, an object
// store, a mirror) in the one order that never shows a client a broken release: the
// objects, deltas, packs and sizes documents, then the manifests, then the pointers ("next", "latest"), and
// last the deletions prune decided, once their grace has passed. What stays home:
// releases/ (our history), the tree lock and the twins of a killed run.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orv::publish {

// Unsupported: a URL of a scheme push does not speak ("s3://bucket"), which rsync's own
// rule would take for a host.
enum class DestinationKind { Folder, Rsync, Rclone, Unsupported };

struct PushTarget {
    DestinationKind kind = DestinationKind::Folder;
    std::string target;  // the folder, the rsync destination or the rclone remote:path
};

// "rclone:REMOTE:path" is an rclone remote; "rsync://..." and "[user@]host:path" (a
// colon before any slash, rsync's own rule) go through rsync; any other "scheme://" is
// unsupported; anything else is a folder.
PushTarget parseDestination(const std::string& text);

// Objects, deltas, packs and manifests are named by their digest and never change.
inline constexpr const char* immutableCacheControl = "Cache-Control: public, max-age=31536000, immutable";
// Pointers change with every release: caches must ask each time.
inline constexpr const char* pointerCacheControl = "Cache-Control: no-cache";

// Grace before a file prune removed from the tree is deleted at a destination: clients
// that read the previous pointer, and caches, may still ask for it.
inline constexpr std::uint32_t defaultPushGraceHours = 24;

struct PushOptions {
    std::string tree;
    std::vector<std::string> destinations;
    std::int64_t now = 0;  // unix seconds
    std::uint32_t graceHours = defaultPushGraceHours;
    bool showProgress = false;
    // Replaces what a destination serves even when it is newer than the tree, signed with
    // a key the tree does not carry, or a release the tree does not have.
    bool force = false;
    std::string rsync = "rsync";
    std::string rclone = "rclone";
    // Runs a helper by its argument vector (tests record them).
    std::function<bool(const std::vector<std::string>& argv, std::string& error)> run;
};

struct PushSummary {
    std::uint64_t files = 0;  // objects, deltas, packs, sizes and manifests of the tree
    std::uint64_t bytes = 0;
    std::uint64_t folders = 0;   // destinations of each kind
    std::uint64_t programs = 0;  // rsync and rclone, which say themselves what they sent
    std::uint64_t sent = 0;      // to folder destinations: only what each lacked
    std::uint64_t sentBytes = 0;
    std::uint64_t leftovers = 0;        // twins of a killed push removed from folder destinations
    std::uint64_t deleted = 0;          // candidates past their grace, for each destination
    std::uint64_t waiting = 0;          // pruned files still within their grace
    std::vector<std::string> pointers;  // pushed, in order
};

// progress (may be empty) gets one line per step. Every destination's "latest" and "next"
// are read first; unless options.force, nothing goes anywhere when one of them is newer
// than the tree's pointer of that name, signed with a key the tree does not carry, or
// names a release the tree does not have (a stale or foreign copy of the tree). False
// with a message at the first destination that fails; its pointers are then untouched
// when the content failed.
bool pushTree(const PushOptions& options, PushSummary& summary, std::string& error,
              const std::function<void(const std::string&)>& progress = {});

}  // namespace orv::publish
