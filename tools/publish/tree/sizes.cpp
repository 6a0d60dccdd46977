/*
 * Collects the stored length of each distinct object a manifest names and writes the list as one
 * document under the manifest's digest. Nothing is written until the walk has found every object.
 */
#include "publish/tree/sizes.h"

#include <unordered_set>

#include "update/format/manifest.h"
#include "update/format/object_sizes.h"

namespace orv::publish {

bool writeObjectSizes(TreeWriter& tree, const std::string& manifestText, const std::string& manifestDigest,
                      std::string& error) {
    Manifest manifest;
    std::string why;
    if (!parseManifest(manifestText, manifest, why)) return true;  // refused before this anyway
    std::vector<std::pair<std::string, std::uint64_t>> objects;
    std::unordered_set<std::string> seen;
    for (const ManifestFile& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) {
            // Files can share a chunk. Its digest is listed once, where it is first met, so the
            // list follows manifest order.
            if (!seen.insert(chunk.digest).second) continue;
            std::uint64_t compressed = 0;
            if (!tree.objectPresent(chunk.digest, chunk.size, compressed)) return true;
            objects.emplace_back(chunk.digest, compressed);
        }
    }
    return tree.writeFile(objectSizesPath(manifestDigest), formatObjectSizes(manifestDigest, objects), Durability::Now,
                          error);
}

}  // namespace orv::publish
