// The pack side of a release tree, read back: the "packs" line of a stored manifest, the
// index it names and the pack files, each checked as the launcher checks them. Shared by
// verify, prune, push, list, promote, resign and rollback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/format/manifest.h"
#include "update/format/pack_index.h"

namespace orv::publish {

// The index a manifest's "packs" line names, from "<tree>/packs/<digest>", parsed against
// the manifest's distinct chunks. ref is empty (and index too) for a manifest without
// packs. False for a malformed line or an index that is missing or damaged, naming it.
bool loadManifestPacks(const std::string& tree, const std::string& manifestText, const Manifest& manifest,
                       std::optional<PackIndexRef>& ref, PackIndex& index, std::string& error);

// The sum of the pack sizes an index names.
std::uint64_t packIndexBytes(const PackIndex& index);

// The pack files (index and packs) a manifest names that the tree lacks or holds at
// another size, as tree-relative paths; an index that cannot be read is reported as
// missing with the reason in `why`. Empty for a manifest without packs.
std::vector<std::string> missingPackFiles(const std::string& tree, const std::string& manifestText,
                                          const Manifest& manifest, std::string& why);

// missingPackFiles for the manifest "<tree>/manifests/<digest>" of that size, as one
// message ("needs packs the tree lacks (the first: ...)"); true when nothing is missing.
bool checkTreePacks(const std::string& tree, const std::string& digest, std::uint64_t size, const Manifest& manifest,
                    std::string& problem);

// The index and packs of a stored manifest, present and whole: what a rollback may name
// again without writing anything.
bool packsInPlace(const std::string& tree, const std::string& manifestText, const Manifest& manifest,
                  std::optional<PackIndexRef>& ref);

}  // namespace orv::publish
