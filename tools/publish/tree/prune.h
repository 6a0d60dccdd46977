// Removing what no recent release uses: objects and manifests outside the newest N
// releases of the history (and the one "latest" serves), with their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/tree/keys.h"
#include "publish/tree/tree_guard.h"

namespace orv::publish {

// Clients that read the previous pointer (or a cache in front of the server that still
// serves it) keep fetching its objects for a while after a release; a day of grace
// covers a cache's lifetime many times, a week covers players who paused an update.
inline constexpr std::uint32_t defaultPruneMinAgeDays = 7;

struct PruneOptions {
    std::string tree;
    unsigned keep = 1;  // at least 1
    // Releases live or staged within this many days before now keep their objects.
    std::uint32_t minAgeDays = defaultPruneMinAgeDays;
    std::int64_t now = 0;             // unix seconds; needed when minAgeDays > 0
    const SigningKey* key = nullptr;  // when given, it must be the one that signed latest
    bool newKey = false;
    LockWait lockWait;
    // Decides and lists as a prune would, and removes and logs nothing.
    bool dryRun = false;
};

struct PruneSummary {
    std::vector<std::uint32_t> keptVersions;
    std::vector<std::uint32_t> removedVersions;
    std::uint64_t removedManifests = 0;
    std::uint64_t removedObjects = 0;
    std::uint64_t removedBytes = 0;
    std::uint64_t removedTemporaries = 0;  // twins a killed run left behind
    std::uint64_t keptObjects = 0;
    std::uint64_t removedDeltaIndexes = 0;
    std::uint64_t removedDeltas = 0;
    std::uint64_t keptDeltas = 0;
    std::uint64_t removedPackIndexes = 0;
    std::uint64_t removedPacks = 0;
    std::uint64_t keptPacks = 0;
    std::vector<std::uint32_t> keptForAge;  // kept only because they were live or staged recently
    // Tree-relative paths of the removed manifests, objects, delta indexes, deltas, pack
    // indexes and packs (in a dry run, of those it would remove),
    // also appended with the time to releases/pruned.txt, which tells "orv-publish push"
    // what to delete at the destinations once their grace has passed.
    std::vector<std::string> removedPaths;
};

inline constexpr const char* pruneLogPath = "releases/pruned.txt";

struct PrunedEntry {
    std::int64_t removed = 0;  // unix seconds
    std::string path;          // tree-relative
};

// The log of what prune removed; absent is empty. Malformed lines are skipped.
bool loadPruneLog(const std::string& tree, std::vector<PrunedEntry>& entries, std::string& error);

// keep must be at least 1. Nothing is removed unless every kept manifest, and every
// delta and pack index it names, can be read and checked: a manifest we cannot read
// might need any object, an index any delta or pack. A kept release's deltas stay even when their base
// release goes: its players still hold the base chunks.
bool pruneTree(const PruneOptions& options, PruneSummary& summary, std::string& error);

// The same, keeping no release for its age.
bool pruneTree(const std::string& tree, unsigned keep, PruneSummary& summary, std::string& error);

}  // namespace orv::publish
