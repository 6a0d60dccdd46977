// Publishing one release: the game folder is cut into chunks exactly as the launcher
// cuts its files, a few files at once; new chunks are compressed on worker threads into
// the tree's objects, then the manifest, and only then the signed "latest", so no
// client ever sees a pointer whose objects are missing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "publish/make/delta_maker.h"
#include "publish/make/pack_maker.h"
#include "publish/make/release_checks.h"
#include "publish/tree/keys.h"
#include "publish/tree/tree_guard.h"
#include "update/format/manifest.h"

namespace orv::publish {

// Level 9: a release is compressed once and downloaded by every player, and inflating
// costs the same at every level, so the smallest objects are worth the publisher's CPU.
inline constexpr int defaultLevel = 9;

struct ReleaseOptions {
    std::string gameDir;
    std::string tree;
    std::uint32_t version = 0;
    // The run and launcher tables carry over from the published release: run entries
    // given here replace or add theirs, dropRun and dropLauncher remove them.
    std::vector<std::pair<std::string, std::string>> run;  // name, path
    std::string launcher;
    std::vector<std::string> dropRun;
    bool dropLauncher = false;
    CdcParams cdc;
    int level = defaultLevel;
    unsigned jobs = 1;  // compressing threads; the files are read on one thread per 8 of them, 4 at most
    // The key file's path, only to refuse publishing it as part of the game.
    std::string keyPath;
    // Unix seconds: the release's date and the start of its expiry (0: not recorded).
    std::int64_t now = 0;
    // When set, latest carries an expiry this many days after now (1 to maxExpiryDays).
    std::uint32_t expiresInDays = 0;
    // Binary deltas against each of the last this many releases of the tree (0: none).
    unsigned deltas = defaultDeltaReleases;
    // Bytes the delta encoders may hold at once; 0 for the machine's bound.
    std::uint64_t deltaMemory = 0;
    // Release packs of the distinct chunks (their jobs are the release's).
    PackOptions packs;
    bool newKey = false;     // signing with another key than the current latest's is meant
    bool allowDrop = false;  // a release that drops files past the drop guard (release_checks.h) is meant
    bool allowJump = false;  // a version more than one above the tree's newest is meant
    // Everything is read, cut, compressed and checked, and nothing is written: not the
    // tree, not its lock file.
    bool dryRun = false;
    LockWait lockWait;
    // Staged: objects, deltas and manifest, then a signed "next" instead of "latest" (staged.h).
    bool stage = false;
    // Staging over another staged release (players may have preloaded it) is meant.
    bool restage = false;
    // The update channel the pointer goes to (empty: the default one; channels.h).
    std::string channel;
};

struct ReleaseSummary {
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::uint64_t manifestSize = 0;
    std::uint64_t files = 0;
    std::uint64_t chunks = 0;          // chunk references in the manifest
    std::uint64_t distinctChunks = 0;  // distinct objects the release uses
    std::uint64_t newObjects = 0;
    std::uint64_t newPlainBytes = 0;
    std::uint64_t newCompressedBytes = 0;
    std::uint64_t reusedChunks = 0;  // references served by an object that already existed
    std::uint64_t reusedPlainBytes = 0;
    std::uint64_t reusedCompressedBytes = 0;
    std::uint64_t deltaBases = 0;  // earlier releases the manifest names an index against
    std::uint64_t deltas = 0;      // delta objects over all indexes
    std::uint64_t deltaBytes = 0;
    std::uint64_t deltaReplacedBytes = 0;  // the objects those deltas stand for (compressed)
    unsigned deltaEncoders = 0;
    std::uint64_t deltaPieces = 0;   // runs of chunks tried against all bases
    std::uint64_t deltaEncoded = 0;  // of those, encoded (the others repeat one's content)
    double deltaSeconds = 0;
    std::vector<std::string> deltaWarnings;
    PackRun packs;                     // empty without packs
    std::uint64_t objectBytes = 0;     // the release's distinct objects as served (compressed)
    bool republished = false;          // the same version with the same manifest was already published
    std::int64_t expires = 0;          // the pointer's expiry (unix seconds), 0 for none
    std::int64_t previousExpires = 0;  // the replaced pointer's, 0 for none
    bool otherKey = false;             // the replaced pointer was signed with another key
    bool dryRun = false;               // nothing was written
    bool replacedStaged = false;       // staged over another staged release (restage)
    std::uint32_t replacedStagedVersion = 0;
    DropCheck drop;  // against the release latest served
};

struct ReleaseProgress {
    std::uint64_t files = 0;
    std::uint64_t filesDone = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    std::uint64_t newObjects = 0;
};

struct ReleaseHooks {
    // Called after every chunk and every file, from one of the reading threads, never
    // from two at once.
    std::function<void(const ReleaseProgress&)> progress;
    // Called after each tree file appears under its final name.
    std::function<void(const std::string& relative)> written;
};

// The checks that need no work on the folder: version range, chunking parameters,
// level and jobs. publishRelease repeats them.
bool checkReleaseOptions(const ReleaseOptions& options, std::string& error);

// False with a message (one problem per line) when the release is refused or fails;
// the tree's "latest" is then exactly what it was before.
bool publishRelease(const ReleaseOptions& options, const SigningKey& key, ReleaseSummary& summary, std::string& error,
                    const ReleaseHooks& hooks = ReleaseHooks());

}  // namespace orv::publish
