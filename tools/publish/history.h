// What a tree has published: the pointer it serves now and one small record per
// published release ("releases/<version>.txt"), which prune needs to know which
// manifests are still in use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/latest.h"

namespace orv::publish {

struct ReleaseRecord {
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::uint64_t manifestSize = 0;
    bool operator==(const ReleaseRecord&) const = default;
};

std::string releaseRecordPath(std::uint32_t version);
std::string formatReleaseRecord(const ReleaseRecord& record);
bool parseReleaseRecord(std::string_view text, ReleaseRecord& record, std::string& error);

// Every record under "<tree>/releases", oldest first. A damaged record is an error
// naming its file: acting on a partial history could delete what a release needs.
bool loadReleaseHistory(const std::string& tree, std::vector<ReleaseRecord>& records, std::string& error);

// The text of the release pointer for these values, signed with the given signature
// (64 raw bytes) over the region before "sig ".
std::string latestSignedRegion(std::uint32_t version, std::string_view manifestDigest, std::uint64_t manifestSize);
std::string latestDocument(std::string_view signedRegion, std::string_view signature);

// Reads "<tree>/latest" without checking its signature: the tree is our own, and it may
// have been signed with the team's other key. present is false when there is none.
bool readCurrentPointer(const std::string& tree, bool& present, Latest& latest, std::string& error);

}  // namespace orv::publish
