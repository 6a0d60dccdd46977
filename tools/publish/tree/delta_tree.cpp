/*
 * Reads a stored manifest's text and the delta indexes it names back from a release tree. The
 * loaders build a path under the tree root and read the file with a size limit, then hand the body
 * to an unpack step that checks it against the size and digest of the reference. The index
 * unpacking takes a body from any source, so callers can pass one they fetched elsewhere. The
 * manifest text has to be loaded first, because the index references are parsed out of it.
 */
#include "publish/tree/delta_tree.h"

#include "base/digest.h"
#include "base/fs.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "base/file_io.h"
#include "update/format/objects.h"

namespace orv::publish {

bool loadTreeManifestText(const std::string& tree, const std::string& digest, std::uint64_t size, std::string& text,
                          std::string& error) {
    const std::string path = treeRoot(tree) + "/" + manifestRelativePath(digest);
    Latest named;
    named.manifestDigest = digest;
    named.manifestSize = size;
    std::string body;
    if (!readFileLimited(path, body, manifestBodyLimit(named))) {
        error = "the manifest \"" + path + "\" is missing or unreadable";
        return false;
    }
    if (unpackManifest(named, body, text) != ManifestRefusal::None) {
        error = "the manifest \"" + path + "\" is damaged";
        return false;
    }
    return true;
}

std::uint64_t deltaIndexBodyLimit(const DeltaIndexRef& ref) { return compressedSizeLimit(ref.size); }

bool unpackDeltaIndex(const DeltaIndexRef& ref, std::string_view body, DeltaIndex& index, std::string& error) {
    std::string text;
    // The compressed size is checked before inflating, so an oversized body costs no
    // decompression.
    if (body.size() > deltaIndexBodyLimit(ref)) {
        error = "too large: " + std::to_string(body.size()) + " bytes for an index of " + std::to_string(ref.size);
        return false;
    }
    if (!inflateExact(body, ref.size, text)) {
        error = "damaged: it does not inflate to exactly " + std::to_string(ref.size) + " bytes";
        return false;
    }
    // The digest is that of the inflated text, not of the stored body.
    if (sha256Hex(text) != ref.digest) {
        error = "damaged: its digest is not the one the manifest names";
        return false;
    }
    std::string why;
    if (!parseDeltaIndex(text, index, why)) {
        error = "not a delta index: " + why;
        return false;
    }
    return true;
}

bool loadTreeDeltaIndex(const std::string& tree, const DeltaIndexRef& ref, DeltaIndex& index, std::string& error) {
    const std::string path = treeRoot(tree) + "/" + deltaIndexPath(ref);
    std::string body;
    // Each reason is worded to follow "is" in the message built at the end.
    std::string why;
    if (!readFileLimited(path, body, deltaIndexBodyLimit(ref))) {
        why = "missing, unreadable or too large";
    } else if (unpackDeltaIndex(ref, body, index, why)) {
        return true;
    }
    error = "the delta index \"" + path + "\" is " + why;
    return false;
}

bool loadManifestDeltas(const std::string& tree, const std::string& manifestText, std::vector<DeltaIndexRef>& refs,
                        std::vector<DeltaIndex>& indexes, std::string& error) {
    indexes.clear();
    if (!parseDeltaIndexRefs(manifestText, refs, error)) return false;
    for (const DeltaIndexRef& ref : refs) {
        // The entry is added before it is loaded, so indexes[i] belongs to refs[i]. After a
        // failure the last entry is the one that failed.
        DeltaIndex& index = indexes.emplace_back();
        if (!loadTreeDeltaIndex(tree, ref, index, error)) return false;
    }
    return true;
}

std::uint64_t deltaIndexBytes(const DeltaIndex& index) {
    std::uint64_t total = 0;
    for (const DeltaDescription& delta : index.deltas) total += delta.size;
    return total;
}

}  // namespace orv::publish
