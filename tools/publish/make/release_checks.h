// What a release may change against the one the tree published before it without being
// told: the files it drops, its run and launcher tables, and how far its version climbs.
// Each guards against a mistake that goes out signed to every player: a build folder
// still being copied, a forgotten --run, a version typed with a digit too many.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "update/format/manifest.h"

namespace orv::publish {

// More than this share of the published files, or of their bytes, is more likely a
// broken build folder than a plan.
inline constexpr unsigned maxDropPercent = 5;

// A folder of the published release that loses files: whole when none of its files stay.
struct DroppedFolder {
    std::string path;  // "data/maps", "" for the top of the game folder
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool whole = false;
};

struct DropCheck {
    std::uint64_t oldFiles = 0;
    std::uint64_t oldBytes = 0;
    std::uint64_t droppedFiles = 0;  // paths of the published release the new one lacks
    std::uint64_t droppedBytes = 0;  // their bytes
    std::uint64_t newBytes = 0;
    // Where the dropped files lie, largest first, at most maxDroppedFoldersShown: each
    // file under the highest folder that goes whole, else under its own folder.
    std::vector<DroppedFolder> folders;
    bool wholeFolder = false;  // some folder goes whole
    bool tooMuch() const {
        return droppedFiles * 100 > oldFiles * maxDropPercent || droppedBytes * 100 > oldBytes * maxDropPercent ||
               wholeFolder || newBytes * 2 < oldBytes;
    }
};

inline constexpr std::size_t maxDroppedFoldersShown = 5;

// The new release's files (path, size) against the published manifest. Paths compare
// without case, as a rename in case only keeps the file on every player's disk.
DropCheck measureDrop(const Manifest& published, const std::vector<std::pair<std::string, std::uint64_t>>& files);

// The refusal, naming the largest folders that would go and the way out.
std::string dropMessage(const DropCheck& drop, std::uint32_t version);

// Empty, or why the launcher would never start the program of this --run name.
std::string runNameProblem(const std::string& name);

// The run and launcher tables of a release: the published release's (previous, may be
// null), then dropRun and dropLauncher removed, then the given ones. Every path must be
// a file of the release (paths); otherwise false with what to give instead.
struct RunTables {
    std::map<std::string, std::string> run;
    std::string launcher;
};
bool carryRunTables(const Manifest* previous, const std::vector<std::pair<std::string, std::string>>& given,
                    const std::string& givenLauncher, const std::vector<std::string>& dropRun, bool dropLauncher,
                    const std::set<std::string>& paths, RunTables& tables, std::string& error);

// A version more than one step above the tree's newest needs allowJump; none may be
// the highest a launcher accepts, which would leave no room for the next release.
bool checkVersionStep(std::uint32_t version, bool published, std::uint32_t newest, bool allowJump, std::string& error);
std::string highestVersionProblem(std::uint32_t version);

}  // namespace orv::publish
