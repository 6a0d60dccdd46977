// The delta side of a release tree, read back: the "deltas" lines of a stored
// manifest, the index documents they name, and the delta objects, each checked as the
// launcher checks them. Shared by prune, verify, list, diff and rollback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/delta_index.h"
#include "update/format/manifest.h"

namespace orv::publish {

// "<tree>/manifests/<digest>" inflated to exactly size bytes with that digest: the
// document text, which the parsed record does not keep (its "deltas" lines).
bool loadTreeManifestText(const std::string& tree, const std::string& digest, std::uint64_t size, std::string& text,
                          std::string& error);

// The largest compressed index the launcher would fetch for a reference.
std::uint64_t deltaIndexBodyLimit(const DeltaIndexRef& ref);

// A fetched index body: within the limit, inflating to exactly ref.size bytes with
// ref.digest, parsing as an index. The error says which step failed.
bool unpackDeltaIndex(const DeltaIndexRef& ref, std::string_view body, DeltaIndex& index, std::string& error);

// The same, read from "<tree>/deltas/<digest>".
bool loadTreeDeltaIndex(const std::string& tree, const DeltaIndexRef& ref, DeltaIndex& index, std::string& error);

// Every index a stored manifest names, in document order. False for a malformed line
// or an index that is missing or damaged, naming it.
bool loadManifestDeltas(const std::string& tree, const std::string& manifestText, std::vector<DeltaIndexRef>& refs,
                        std::vector<DeltaIndex>& indexes, std::string& error);

// The sum of the delta objects' sizes an index describes.
std::uint64_t deltaIndexBytes(const DeltaIndex& index);

}  // namespace orv::publish
