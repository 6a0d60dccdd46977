// "orv-publish rollback": the content of an earlier release published again as a new,
// higher version. Launchers refuse any version below the highest they applied, so a bad
// release is only ever undone forward. The earlier release's manifest goes out with the
// new version number; every object it names is already in the tree and none is written
// (a release published before packs gets its packs now). The players on the release
// rolled back from (most of them by then) get deltas back: made now against it and the
// releases behind it, beside the earlier release's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "publish/tree/keys.h"
#include "publish/make/release.h"

namespace orv::publish {

struct RollbackOptions {
    std::string tree;
    std::uint32_t to = 0;                  // the release whose content goes out again
    std::optional<std::uint32_t> version;  // the new version; default one above the highest published
    std::uint32_t expiresInDays = 0;       // 0: the pointer does not expire
    std::int64_t now = 0;                  // unix seconds: the record's date, the expiry's start
    int level = defaultLevel;              // for the new manifest
    bool newKey = false;                   // signing with another key than the current latest's is meant
    LockWait lockWait;
    // The earlier release's packs go out again when they are in the tree (the same files
    // give the same index); a release without them gets new ones, made from its objects.
    PackOptions packs;
    // Deltas from the releases rolled back from: the one latest served and up to this many
    // behind it (0: none; only the earlier release's own delta lines go out again). Made
    // on packs.jobs encoders within deltaMemory (0: the machine's bound).
    unsigned deltas = defaultDeltaReleases;
    std::uint64_t deltaMemory = 0;
    // Every check made and the pointer signed in memory; nothing written (no deltas or
    // packs made: the summary says what would be).
    bool dryRun = false;
};

struct RollbackSummary {
    std::uint32_t version = 0;   // published now
    std::uint32_t replaced = 0;  // the version latest served before
    std::string manifestDigest;
    std::uint64_t manifestSize = 0;
    std::uint64_t files = 0;
    std::uint64_t objects = 0;  // distinct objects, all already in the tree
    std::uint64_t bytes = 0;    // plain size of the files
    std::int64_t expires = 0;
    bool otherKey = false;             // the pointer it replaced was not signed with this key
    std::int64_t previousExpires = 0;  // the replaced pointer's expiry, 0 for none
    std::uint64_t deltaIndexes = 0;    // delta lines carried over from the earlier release
    // Deltas made now, against the releases rolled back from that had none.
    std::uint64_t newDeltaBases = 0;
    std::uint64_t newDeltas = 0;
    std::uint64_t newDeltaBytes = 0;
    std::uint64_t newDeltaReplacedBytes = 0;  // the objects they stand for (compressed)
    std::vector<std::string> deltaWarnings;
    bool packsCarried = false;  // the earlier release's packs line went out again
    PackRun packs;              // packs written (or found) for it otherwise
    bool dryRun = false;
    // A dry run: packs would be made for it; and whether manifestDigest is the one that
    // would go out (not when deltas or packs still have to be made, their lines in it).
    bool packsPlanned = false;
    bool manifestExact = true;
};

// Writes the new manifest, then latest, then the release record. On failure latest is
// exactly what it was. written (may be empty) sees each tree file as it appears.
bool rollbackRelease(const RollbackOptions& options, const SigningKey& key, RollbackSummary& summary,
                     std::string& error, const std::function<void(const std::string&)>& written = {});

}  // namespace orv::publish
