// "orv-publish list" and "orv-publish diff": what a tree's releases hold and what moving
// from one to another costs a player, read from the tree alone.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "publish/tree/tree_reader.h"

namespace orv::publish {

struct ReleaseListing {
    ReleaseRecord record;
    bool served = false;  // latest names it
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;           // plain size of its files
    std::uint64_t objects = 0;         // distinct objects it uses
    std::uint64_t newObjects = 0;      // of those, used by no lower listed release
    std::uint64_t newObjectBytes = 0;  // their size in the tree (compressed)
    std::uint64_t deltaIndexes = 0;    // earlier releases it has deltas against
    std::uint64_t deltaBytes = 0;      // its distinct delta objects
    bool hasPacks = false;             // its manifest names a pack index
    std::uint64_t packs = 0;
    std::uint64_t packBytes = 0;  // the packs' sizes (shared with any release that reuses them)
};

// Every release of the tree, oldest first. Fails when a release's manifest is missing
// or damaged, naming it.
bool listReleases(const std::string& tree, TreeReleases& releases, std::vector<ReleaseListing>& listing,
                  std::string& error);

struct FileChange {
    std::string path;
    std::uint64_t fromSize = 0;
    std::uint64_t toSize = 0;
};

struct ReleaseDiff {
    std::vector<FileChange> changed;  // in both, other content
    std::vector<FileChange> added;    // only in the second
    std::vector<FileChange> removed;  // only in the first
    std::uint64_t unchanged = 0;
    // Both releases cut files with the same chunking parameters; otherwise a launcher
    // finds nothing of its old files in the new chunks and the figures below assume so.
    bool sameChunking = true;
    // What a launcher holding the first release does to reach the second: it rebuilds
    // the changed and added files, reusing the chunks its old version of each file and
    // the files the second release removes (moved or renamed ones among them) already
    // hold, and downloads the rest.
    std::uint64_t rebuildBytes = 0;
    std::uint64_t downloadObjects = 0;
    std::uint64_t downloadPlainBytes = 0;
    std::uint64_t downloadBytes = 0;   // as served: the objects' compressed size
    std::uint64_t missingObjects = 0;  // needed objects the tree lacks (counted at plain size)
    // With B's deltas against A, as the launcher takes them in the index's order: a delta
    // stands in for those of its chunks still to be downloaded whole (not covered by an
    // earlier delta), when every base chunk is on disk (in the old versions of the rebuilt
    // files or in the removed files) and it is smaller than those chunks' plain bytes.
    bool deltaIndex = false;  // B has an index against A
    std::uint64_t deltasTaken = 0;
    std::uint64_t deltaBytes = 0;
    std::uint64_t deltaCoveredObjects = 0;
    std::uint64_t withDeltasBytes = 0;  // deltas plus the objects they do not cover
};

bool diffReleases(const std::string& tree, std::uint32_t from, std::uint32_t to, ReleaseDiff& diff, std::string& error);

}  // namespace orv::publish
