// Release packs for a release: its distinct chunks, in the manifest's order, read back
// from the tree's objects and cut into packs of zstd frames, with the index that names
// them. Packs are named by their content, so a pack another release already wrote with
// the same bytes is reused as it lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "publish/tree/tree_writer.h"
#include "update/format/manifest.h"
#include "update/format/pack_codec.h"

namespace orv::publish {

struct PackOptions {
    bool enabled = true;
    int level = defaultPackLevel;  // zstd, 1 to 22
    std::uint64_t framePlainTarget = defaultPackFramePlainTarget;
    std::uint64_t packTarget = defaultPackTarget;
    unsigned jobs = 1;  // frames encoded at once, bounded by packMemoryBudget
    // Bytes the writer may hold (its open pack and the encoders); 0 for the machine's bound.
    std::uint64_t memoryBudget = 0;
};

inline constexpr std::uint64_t maxPackFrameMiB = maxPackFramePlainSize >> 20;

// "--pack-level must be 1 to 22" and the like, one problem per line; empty when fine.
std::string packOptionProblems(const PackOptions& options);

struct PackRun {
    std::optional<PackIndexRef> ref;  // for the manifest
    std::uint64_t packs = 0;
    std::uint64_t packBytes = 0;  // all the release's packs
    std::uint64_t newPacks = 0;   // of those, written now (the rest were in the tree)
    std::uint64_t newPackBytes = 0;
    std::uint64_t indexBytes = 0;  // the index as served
    std::uint64_t frames = 0;
    unsigned encoders = 0;
    double seconds = 0;
};

// What one frame encoder holds at most: its context for the frame's window, the plain
// frame and its encoded copy.
std::uint64_t packEncoderMemory(const PackOptions& options);

// Reads every distinct chunk of the manifest from the tree's objects (they must be in
// place), writes the packs the tree lacks and the index with Durability::AtCommit, and
// gives the manifest's reference. False for an object that cannot be read or a failed
// write; nothing then goes live (the caller's writer drops what it did not commit).
bool makeReleasePacks(TreeWriter& tree, const Manifest& manifest, const PackOptions& options, PackRun& run,
                      std::string& error);

}  // namespace orv::publish
