// What the update run keeps in the private folder besides the state and the stored
// manifest, so that an interrupted run or a failed deletion never leaves the game folder
// diverged from the release for good:
//  - "applying": written before a run changes any game file, gone after its commit. It
//    names the manifests being applied and every file those runs may have put in place,
//    with the content they put there. The next run removes such a file when its release
//    does not name the path and the file still holds that content (a file of the
//    player's never does, so it is never touched).
//  - "undeleted": obsolete files whose deletion failed; every later run tries again
//    until they are gone or a release names them again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr const char* applyingRecordName = "applying";
inline constexpr const char* undeletedRecordName = "undeleted";

struct PlacedFile {
    std::string path;
    std::uint64_t size = 0;
    std::string digest;  // empty for a record of the older form, which named paths only
    bool operator==(const PlacedFile&) const = default;
};

struct ApplyingRecord {
    std::vector<std::string> manifestDigests;
    std::vector<PlacedFile> files;
    bool operator==(const ApplyingRecord&) const = default;
};

// Each manifest and each placed file once, however often the record names it.
std::string formatApplyingRecord(const ApplyingRecord& record);
// Lenient like the state file: unknown and malformed lines are skipped. A text without
// the magic line is the older form, one path per line.
ApplyingRecord parseApplyingRecord(std::string_view text);

std::string formatUndeleted(const std::vector<std::string>& paths);
std::vector<std::string> parseUndeleted(std::string_view text);

}  // namespace orv
