// What a tree has published: the pointer it serves now and one small record per
// published release ("releases/<version>.txt"), which prune needs to know which
// manifests are still in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/tree/pointer.h"

namespace orv::publish {

struct ReleaseRecord {
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::uint64_t manifestSize = 0;
    std::int64_t published = 0;               // unix seconds; 0 in records of older publishers
    std::optional<std::uint32_t> rollbackOf;  // the release whose content a rollback published again
    bool operator==(const ReleaseRecord&) const = default;
};

// The release a pointer names, as far as the pointer tells.
ReleaseRecord servedRelease(const Latest& pointer);

std::string releaseRecordPath(std::uint32_t version);
std::string formatReleaseRecord(const ReleaseRecord& record);
bool parseReleaseRecord(std::string_view text, ReleaseRecord& record, std::string& error);

// Every record under "<tree>/releases", oldest first. A damaged record is an error
// naming its file: acting on a partial history could delete what a release needs.
bool loadReleaseHistory(const std::string& tree, std::vector<ReleaseRecord>& records, std::string& error);

// Reads "<tree>/latest" with the launcher's reader of its fields, without checking the
// signature: the tree is our own, and it may have been signed with the team's other key.
// present is false when there is none; text (when given) receives the document.
bool readCurrentPointer(const std::string& tree, bool& present, Latest& pointer, std::string& error,
                        std::string* text = nullptr);
// The same for another pointer at the tree's top ("next", a staged release).
bool readTreePointer(const std::string& tree, const std::string& name, bool& present, Latest& pointer,
                     std::string& error, std::string* text = nullptr);

}  // namespace orv::publish
