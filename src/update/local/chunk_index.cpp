#include "update/local/chunk_index.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fs.h"
#include "base/parallel.h"
#include "update/cdc/chunker.h"

namespace orv {

void indexKnownFile(const ManifestFile& entry, LocalChunkIndex& index) {
    std::uint64_t offset = 0;
    for (const ChunkRef& chunk : entry.chunks) {
        index.try_emplace(chunk.digest, LocalChunk{entry.path, offset, chunk.size});
        offset += chunk.size;
    }
}

namespace {

// The stored manifest's entries by path, when its stamps may stand for a file's content
// at all; the first entry of a path stays.
using StoredByPath = std::unordered_map<std::string_view, const ManifestFile*>;

StoredByPath storedEntries(const Manifest& manifest, const Manifest* storedManifest) {
    StoredByPath byPath;
    if (!storedManifest || !(storedManifest->cdc == manifest.cdc)) return byPath;
    byPath.reserve(storedManifest->files.size());
    for (const ManifestFile& stored : storedManifest->files) byPath.try_emplace(stored.path, &stored);
    return byPath;
}

// The stored manifest's entry that the file on disk still holds, judged by its stamp
// alone; null when the file has to be read.
const ManifestFile* knownContent(const ManifestFile& file, std::uint64_t size, std::int64_t mtime,
                                 const StoredByPath& stored, const LauncherState& oldState) {
    if (stored.empty()) return nullptr;
    auto stamp = oldState.files.find(file.path);
    if (stamp == oldState.files.end() || stamp->second.size != size || stamp->second.mtime != mtime) return nullptr;
    auto entry = stored.find(file.path);
    if (entry == stored.end() || entry->second->digest != stamp->second.digest) return nullptr;
    return entry->second;
}

// What one file of the list contributes: a stored entry that it still holds, or the
// chunks found by reading it, in file order.
struct FileChunks {
    const ManifestFile* known = nullptr;
    struct Found {
        std::string digest;
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::vector<Found> found;
};

}  // namespace

LocalChunkIndex buildChunkIndex(const ChunkIndexInputs& inputs, const std::atomic<bool>& cancel) {
    const std::vector<const ManifestFile*>& toUpdate = inputs.toUpdate;
    const Manifest& manifest = inputs.manifest;
    // The files are read on several threads, each into its own list; the lists are then
    // merged in the order of toUpdate, so the first place recorded for a digest is the
    // one a single pass would have recorded.
    const StoredByPath stored = storedEntries(manifest, inputs.stored);
    std::vector<FileChunks> perFile(toUpdate.size());
    const unsigned pool = threadsWithinBudget(inputs.threads, chunkFileMemory(manifest.cdc), examineMemoryBudget);
    forEachParallel(toUpdate.size(), pool, [&](std::size_t i) {
        const ManifestFile* file = toUpdate[i];
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (!statFile(file->path, size, mtime)) return;
        perFile[i].known = knownContent(*file, size, mtime, stored, inputs.oldState);
        // After a cancel the run ends anyway; reading further files would only delay it.
        if (perFile[i].known || cancel.load()) return;
        auto& found = perFile[i].found;
        // Failure is not an error here: a file that cannot be read only leaves more to download.
        chunkFileDigests(file->path, manifest.cdc, [&](std::uint64_t offset, std::uint32_t length, std::string digest) {
            found.push_back({std::move(digest), offset, length});
            return !cancel.load();
        });
    });
    LocalChunkIndex index;
    for (std::size_t i = 0; i < toUpdate.size(); ++i) {
        if (perFile[i].known) {
            indexKnownFile(*perFile[i].known, index);
            continue;
        }
        for (auto& chunk : perFile[i].found) {
            index.try_emplace(std::move(chunk.digest), LocalChunk{toUpdate[i]->path, chunk.offset, chunk.length});
        }
        perFile[i].found = {};
    }
    return index;
}

}  // namespace orv
