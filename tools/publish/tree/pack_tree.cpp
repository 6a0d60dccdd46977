#include "publish/tree/pack_tree.h"

#include "base/file_io.h"
#include "base/fs.h"
#include "publish/tree/delta_tree.h"
#include "publish/tree/tree_reader.h"
#include "update/format/objects.h"

namespace orv::publish {

bool loadManifestPacks(const std::string& treeArg, const std::string& manifestText, const Manifest& manifest,
                       std::optional<PackIndexRef>& ref, PackIndex& index, std::string& error) {
    index = PackIndex();
    if (!parsePackIndexRef(manifestText, ref, error)) {
        error = "its packs line is refused: " + error;
        return false;
    }
    if (!ref) return true;
    const std::string path = treeRoot(treeArg) + "/" + packIndexPath(*ref);
    std::string body, text, why;
    if (!readFileLimited(path, body, compressedSizeLimit(ref->size))) {
        why = "missing, unreadable or too large";
    } else if (unpackPackIndex(*ref, body, text, why)) {
        const std::vector<ChunkRef> distinct = distinctChunks(manifest);
        if (parsePackIndex(text, distinct, index, why)) return true;
        why = "not the pack index of its manifest: " + why;
    }
    index = PackIndex();
    error = "the pack index \"" + path + "\" is " + why;
    return false;
}

std::uint64_t packIndexBytes(const PackIndex& index) {
    std::uint64_t total = 0;
    for (const PackFile& pack : index.packs) total += pack.size;
    return total;
}

std::vector<std::string> missingPackFiles(const std::string& treeArg, const std::string& manifestText,
                                          const Manifest& manifest, std::string& why) {
    std::vector<std::string> missing;
    std::optional<PackIndexRef> ref;
    PackIndex index;
    const std::string tree = treeRoot(treeArg);
    if (!loadManifestPacks(tree, manifestText, manifest, ref, index, why)) {
        missing.push_back(ref ? packIndexPath(*ref) : std::string("packs/"));
        return missing;
    }
    for (const PackFile& pack : index.packs) {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (!statFile(tree + "/" + packPath(pack), size, mtime) || size != pack.size) missing.push_back(packPath(pack));
    }
    return missing;
}

bool checkTreePacks(const std::string& tree, const std::string& digest, std::uint64_t size, const Manifest& manifest,
                    std::string& problem) {
    std::string text, why;
    if (!loadTreeManifestText(tree, digest, size, text, why)) {
        problem = why;
        return false;
    }
    const std::vector<std::string> missing = missingPackFiles(tree, text, manifest, why);
    if (missing.empty()) return true;
    problem =
        "needs packs the tree lacks (the first: \"" + missing.front() + "\"" + (why.empty() ? "" : ": " + why) + ")";
    return false;
}

bool packsInPlace(const std::string& tree, const std::string& manifestText, const Manifest& manifest,
                  std::optional<PackIndexRef>& ref) {
    std::string why;
    PackIndex index;
    if (!loadManifestPacks(tree, manifestText, manifest, ref, index, why) || !ref) {
        ref.reset();
        return false;
    }
    if (!missingPackFiles(tree, manifestText, manifest, why).empty()) {
        ref.reset();
        return false;
    }
    return true;
}

}  // namespace orv::publish
