// Removing what no recent release uses: objects and manifests outside the newest N
// releases of the history (and the one "latest" serves), with their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::publish {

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
};

// keep must be at least 1. Nothing is removed unless every kept manifest, and every
// delta index it names, can be read and checked: a manifest we cannot read might need
// any object, an index any delta. A kept release's deltas stay even when their base
// release goes: its players still hold the base chunks.
bool pruneTree(const std::string& tree, unsigned keep, PruneSummary& summary, std::string& error);

}  // namespace orv::publish
