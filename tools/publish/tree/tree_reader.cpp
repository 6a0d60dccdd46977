/*
 * Loads a tree's pointer, release records and manifests into memory for commands that work on
 * published releases. loadTreeReleases merges the pointer into the records, and the lookups on
 * TreeReleases rely on the order it leaves. lockTree does the same under the tree lock, for
 * commands that go on to change the tree. Manifests are read one at a time by digest and size, and
 * missingObjects then compares one with the objects on disk.
 */
#include "publish/tree/tree_reader.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "publish/tree/tree_writer.h"
#include "publish/platform/utf8_path.h"
#include "base/file_io.h"

namespace orv::publish {

namespace fs = std::filesystem;

const ReleaseRecord* TreeReleases::find(std::uint32_t version) const {
    for (const ReleaseRecord& record : records) {
        if (record.version == version) return &record;
    }
    return nullptr;
}

// Takes the last record without searching, so records must stay in ascending order of version.
std::uint32_t TreeReleases::highest() const { return records.empty() ? 0 : records.back().version; }

std::string TreeReleases::versionsText() const {
    std::string text;
    for (const ReleaseRecord& record : records) {
        if (!text.empty()) text += ' ';
        text += std::to_string(record.version);
    }
    return text.empty() ? std::string("none") : text;
}

std::string treeRoot(const std::string& tree) {
    std::string root = tree;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

bool checkTreeFolder(const std::string& tree, std::string& error) {
    std::error_code code;
    if (fs::is_directory(pathFromUtf8(tree), code)) return true;
    error = '"' + treeRoot(tree);
    error += "\" is not a release tree folder";
    return false;
}

bool loadTreeReleases(const std::string& treeArg, TreeReleases& releases, std::string& error) {
    releases = TreeReleases();
    const std::string tree = treeRoot(treeArg);
    if (!checkTreeFolder(tree, error)) return false;
    if (!readCurrentPointer(tree, releases.pointerPresent, releases.pointer, error, &releases.pointerText) ||
        !loadReleaseHistory(tree, releases.records, error)) {
        return false;
    }
    // The served release may have no record. With records 1 2 4 and a pointer to 3, a record is
    // made from the pointer and sorted in, giving 1 2 3 4, so find and highest also see what
    // players are being served.
    if (releases.pointerPresent && !releases.find(releases.pointer.version)) {
        releases.records.push_back(servedRelease(releases.pointer));
        std::sort(releases.records.begin(), releases.records.end(),
                  [](const ReleaseRecord& a, const ReleaseRecord& b) { return a.version < b.version; });
    }
    return true;
}

bool lockTree(LockedTree& tree, std::string& error, const LockWait& wait) {
    const std::string& root = tree.writer.root();
    // The order matters: the folder is checked before a lock file is asked for inside it, and the
    // releases are read only once the lock is held, so another publisher that takes the lock
    // cannot change them between this read and the command's own writes.
    return checkTreeFolder(root, error) && acquireTreeLock(tree.lock, tree.writer.full(lockName), wait, error) &&
           loadTreeReleases(root, tree.releases, error);
}

bool loadTreeManifest(const std::string& tree, const std::string& digest, std::uint64_t size, Manifest& manifest,
                      std::string& error, ManifestCheck check) {
    const std::string path = treeRoot(tree) + "/" + manifestRelativePath(digest);
    // Only the digest and size are filled in; they set the read limit and are what the body is
    // unpacked against.
    Latest named;
    named.manifestDigest = digest;
    named.manifestSize = size;
    std::string body;
    std::string text;
    std::string why;
    // Each step runs only if the one before it passed, and the first to fail sets why. Just one of
    // the last two runs, depending on check, and the final else is the only way to success.
    if (!readFileLimited(path, body, manifestBodyLimit(named))) {
        why = "missing or unreadable";
    } else if (unpackManifest(named, body, text) != ManifestRefusal::None) {
        why = "damaged";
    } else if (check == ManifestCheck::Parsed && !parseManifest(text, manifest, why)) {
        why = "not a manifest: " + why;
    } else if (check == ManifestCheck::Accepted && !acceptManifest(text, manifest, why)) {
        why = "refused by the launcher: " + why;
    } else {
        return true;
    }
    error = "the manifest \"" + path + "\" is " + why;
    return false;
}

bool loadReleaseManifest(const std::string& tree, const ReleaseRecord& release, Manifest& manifest, std::string& error,
                         ManifestCheck check) {
    if (!loadTreeManifest(tree, release.manifestDigest, release.manifestSize, manifest, error, check)) return false;
    // A matching digest proves the bytes are the ones the record names, not that they belong to
    // this release, so the version inside is compared as well.
    if (manifest.version != release.version) {
        error = "the manifest of release " + std::to_string(release.version) + " (" + release.manifestDigest +
                ") names version " + std::to_string(manifest.version);
        return false;
    }
    return true;
}

std::vector<std::string> missingObjects(const std::string& tree, const Manifest& manifest) {
    const std::string root = treeRoot(tree);
    std::vector<std::string> missing;
    std::unordered_set<std::string> seen;
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) {
            std::uint64_t compressed = 0;
            // Files can share chunks. The insert comes first, so a digest seen before skips the
            // disk lookup and cannot be listed twice.
            if (seen.insert(chunk.digest).second && !storedObjectSize(root, chunk.digest, chunk.size, compressed)) {
                missing.push_back(objectRelativePath(chunk.digest, chunk.size));
            }
        }
    }
    return missing;
}

std::string unknownReleaseMessage(std::uint32_t version, const std::string& tree, const TreeReleases& releases) {
    return "release " + std::to_string(version) + " is not in \"" + treeRoot(tree) + "\" (its releases: " +
           releases.versionsText() + ")";
}

}  // namespace orv::publish
