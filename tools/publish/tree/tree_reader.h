// Reading what a release tree holds, for the commands that work on published releases
// (resign, rollback, list, diff, prune): its pointer, its release records and the
// stored manifests, each checked as a launcher checks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/tree/history.h"
#include "publish/platform/platform.h"
#include "publish/tree/tree_guard.h"
#include "publish/tree/tree_writer.h"
#include "update/format/manifest.h"

namespace orv::publish {

struct TreeReleases {
    bool pointerPresent = false;
    Latest pointer;
    std::string pointerText;
    // Oldest first. The release latest serves is among them even when its record is
    // missing (a release whose record could not be written).
    std::vector<ReleaseRecord> records;

    const ReleaseRecord* find(std::uint32_t version) const;
    // The highest version the tree has published (0 when none).
    std::uint32_t highest() const;
    // "1 2 5", or "none".
    std::string versionsText() const;
};

// False with a message when the folder does not exist.
bool checkTreeFolder(const std::string& tree, std::string& error);

// Fails for a folder that does not exist, a damaged pointer or record.
bool loadTreeReleases(const std::string& tree, TreeReleases& releases, std::string& error);

// How far a stored manifest is checked: parsed, enough to read what it holds (list,
// diff, prune), or accepted as a launcher accepts it (for what is published or signed
// again: a release every launcher refuses must not go out once more).
enum class ManifestCheck { Parsed, Accepted };

// "<tree>/manifests/<digest>": inflated to exactly size bytes, with that digest, then
// parsed or accepted, each step the launcher's own. The error names the file and what
// is wrong with it.
bool loadTreeManifest(const std::string& tree, const std::string& digest, std::uint64_t size, Manifest& manifest,
                      std::string& error, ManifestCheck check = ManifestCheck::Parsed);

// The release's manifest, which must carry the release's version.
bool loadReleaseManifest(const std::string& tree, const ReleaseRecord& release, Manifest& manifest, std::string& error,
                         ManifestCheck check = ManifestCheck::Parsed);

// The objects the manifest uses that the tree lacks (or holds only as an empty or
// oversized file), as tree-relative paths, each once.
std::vector<std::string> missingObjects(const std::string& tree, const Manifest& manifest);

// "release 7 is not in \"T\" (its releases: 1 2 3)"
std::string unknownReleaseMessage(std::uint32_t version, const std::string& tree, const TreeReleases& releases);

// A tree held by a command that changes what it serves (resign, rollback): locked
// against other publishers, with what it has published read under the lock.
struct LockedTree {
    explicit LockedTree(const std::string& tree) : writer(tree) {}  // the writer drops trailing slashes
    TreeWriter writer;
    FileLock lock;
    TreeReleases releases;
};

// Fails for a folder that does not exist, a lock another publisher holds, a damaged
// pointer or record.
bool lockTree(LockedTree& tree, std::string& error, const LockWait& wait = LockWait());

// A tree argument without trailing slashes.
std::string treeRoot(const std::string& tree);

}  // namespace orv::publish
