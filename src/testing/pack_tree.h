// A release tree with packs, made in memory for runs against a real server: chunk objects,
// the manifest with its "packs" line, the pack index, the packs and a signed pointer. The
// publisher's own packing is not needed for it: the packs come from PackWriter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/keys.h"
#include "update/format/manifest.h"
#include "update/format/pack_codec.h"
#include "update/format/pack_index.h"

namespace orv::testing {

struct PackedTreeSettings {
    CdcParams cdc;
    PackWriterSettings packs;
    bool withPacks = true;
    // Changes the index before it is written (it must still parse against the manifest).
    std::function<void(PackIndex&)> lie;
};

struct PackedTree {
    Manifest manifest;
    std::string manifestText;
    PackIndex index;
    std::map<std::string, std::string> files;  // path in the tree -> bytes as served
    std::vector<std::string> packPaths;        // in index order
    std::uint64_t packBytes() const;
};

bool makePackedTree(const TestKeyPair& keys, std::uint32_t version, const std::map<std::string, std::string>& content,
                    const PackedTreeSettings& settings, PackedTree& tree, std::string& error);

// Writes every file of the tree below root (the pointer last, so a reader never sees a
// pointer to a manifest not there yet).
bool writePackedTree(const std::string& root, const PackedTree& tree, std::string& error);

}  // namespace orv::testing
