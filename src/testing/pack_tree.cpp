/*
 * Builds a signed release in memory from a map of paths to contents, and writes such a release to
 * a folder. The build goes from the leaves up, because each level names the one below by digest:
 * chunks, packs, pack index, manifest and finally the signed pointer. The digests and sizes of
 * chunks, index and manifest are taken from the plain bytes, although these objects are stored
 * compressed.
 */
#include "testing/pack_tree.h"

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "testing/zlib_util.h"
#include "update/cdc/chunker.h"
#include "update/format/objects.h"

namespace orv::testing {

std::uint64_t PackedTree::packBytes() const {
    std::uint64_t total = 0;
    for (const auto& path : packPaths) total += files.at(path).size();
    return total;
}

bool makePackedTree(const TestKeyPair& keys, std::uint32_t version, const std::map<std::string, std::string>& content,
                    const PackedTreeSettings& settings, PackedTree& tree, std::string& error) {
    // Drops whatever an earlier call left in the tree. After a false return it is only partly
    // filled and has no "latest".
    tree = PackedTree();
    tree.manifest.version = version;
    tree.manifest.cdc = settings.cdc;
    std::map<std::string, std::string> chunkBytes;  // digest -> plain
    for (const auto& entry : content) {
        // Not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
        const std::string& path = entry.first;
        const std::string& bytes = entry.second;
        ManifestFile file{path, sha256Hex(bytes), bytes.size(), {}};
        chunkBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), settings.cdc,
                    [&](std::uint64_t offset, const unsigned char*, std::uint32_t length) {
                        const std::string piece = bytes.substr(static_cast<std::size_t>(offset), length);
                        ChunkRef chunk{sha256Hex(piece), piece.size()};
                        // Equal pieces share a digest and so land on the same key: the object is
                        // kept once, while file.chunks lists each occurrence.
                        tree.files[chunkObjectPath(chunk)] = zlibCompress(piece);
                        chunkBytes[chunk.digest] = piece;
                        file.chunks.push_back(chunk);
                        return true;
                    });
        tree.manifest.files.push_back(file);
    }
    tree.manifestText = formatManifest(tree.manifest);
    if (settings.withPacks) {
        PackWriter writer(settings.packs, [&](const PackFile& pack, std::string_view bytes, std::string&) {
            tree.files[packPath(pack)] = std::string(bytes);
            tree.packPaths.push_back(packPath(pack));
            return true;
        });
        const std::vector<ChunkRef> distinct = distinctChunks(tree.manifest);
        for (const ChunkRef& chunk : distinct) {
            if (!writer.add(chunk, chunkBytes.at(chunk.digest), error)) return false;
        }
        if (!writer.finish(tree.index, error)) return false;
        // Runs before the index is formatted and hashed, so the altered index still matches its
        // digest and size and only its content is untrue.
        if (settings.lie) settings.lie(tree.index);
        const std::string indexText = formatPackIndex(tree.index);
        tree.index.digest = sha256Hex(indexText);
        const PackIndexRef ref{tree.index.digest, indexText.size()};
        tree.files[packIndexPath(ref)] = zlibCompress(indexText);
        // Appended before the manifest is hashed, so that the digest and size in the signed
        // pointer cover this line too.
        tree.manifestText += formatPackIndexRef(ref);
    }
    tree.manifest.digest = sha256Hex(tree.manifestText);
    tree.files["manifests/" + tree.manifest.digest] = zlibCompress(tree.manifestText);
    tree.files["latest"] = makeLatestDocument(keys, version, tree.manifest.digest, tree.manifestText.size());
    return true;
}

bool writePackedTree(const std::string& root, const PackedTree& tree, std::string& error) {
    auto write = [&](const std::string& path, const std::string& bytes) {
        const std::filesystem::path target = std::filesystem::path(root) / path;
        std::error_code failure;
        // The error code is not looked at: if the folder is missing, opening the file fails and
        // the check on the stream reports it.
        std::filesystem::create_directories(target.parent_path(), failure);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (out) return true;
        error = "cannot write " + target.string();
        return false;
    };
    for (const auto& [path, bytes] : tree.files) {
        if (path != "latest" && !write(path, bytes)) return false;
    }
    // at() throws when the tree has no pointer, so pass only a tree that makePackedTree completed.
    return write("latest", tree.files.at("latest"));
}

}  // namespace orv::testing
