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
const ManifestFile* knownContent(const std::string& path, std::uint64_t size, std::int64_t mtime,
                                 const StoredByPath& stored, const LauncherState& oldState) {
    if (stored.empty()) return nullptr;
    auto stamp = oldState.files.find(path);
    if (stamp == oldState.files.end() || stamp->second.size != size || stamp->second.mtime != mtime) return nullptr;
    auto entry = stored.find(path);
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

// Indexes the files at these paths into `index`, in their order.
void indexFiles(const std::vector<const std::string*>& paths, const ChunkIndexInputs& inputs,
                const StoredByPath& stored, const std::atomic<bool>& cancel, LocalChunkIndex& index) {
    const CdcParams& cdc = inputs.manifest.cdc;
    // The files are read on several threads, each into its own list; the lists are then
    // merged in the order of the paths, so the first place recorded for a digest is the
    // one a single pass would have recorded.
    std::vector<FileChunks> perFile(paths.size());
    const unsigned pool = threadsWithinBudget(inputs.threads, chunkFileMemory(cdc), examineMemoryBudget);
    forEachParallel(paths.size(), pool, [&](std::size_t i) {
        const std::string& path = *paths[i];
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (!statFile(path, size, mtime)) return;
        perFile[i].known = knownContent(path, size, mtime, stored, inputs.oldState);
        // After a cancel the run ends anyway; reading further files would only delay it.
        if (perFile[i].known || cancel.load()) return;
        auto& found = perFile[i].found;
        // Failure is not an error here: a file that cannot be read only leaves more to download.
        chunkFileDigests(path, cdc, [&](std::uint64_t offset, std::uint32_t length, std::string digest) {
            found.push_back({std::move(digest), offset, length});
            return !cancel.load();
        });
    });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (perFile[i].known) {
            indexKnownFile(*perFile[i].known, index);
            continue;
        }
        for (auto& chunk : perFile[i].found) {
            index.try_emplace(std::move(chunk.digest), LocalChunk{*paths[i], chunk.offset, chunk.length});
        }
        perFile[i].found = {};
    }
}

bool leavesChunksUnfound(const std::vector<const ManifestFile*>& files, const LocalChunkIndex& index) {
    for (const ManifestFile* file : files) {
        for (const ChunkRef& chunk : file->chunks) {
            if (!index.count(chunk.digest)) return true;
        }
    }
    return false;
}

}  // namespace

LocalChunkIndex buildChunkIndex(const ChunkIndexInputs& inputs, const std::atomic<bool>& cancel) {
    const StoredByPath stored = storedEntries(inputs.manifest, inputs.stored);
    std::vector<const std::string*> paths;
    paths.reserve(inputs.toUpdate.size());
    for (const ManifestFile* file : inputs.toUpdate) paths.push_back(&file->path);
    LocalChunkIndex index;
    indexFiles(paths, inputs, stored, cancel, index);
    if (!inputs.gone || inputs.gone->empty() || cancel.load() || !leavesChunksUnfound(inputs.toUpdate, index))
        return index;
    paths.clear();
    for (const std::string& path : *inputs.gone) paths.push_back(&path);
    indexFiles(paths, inputs, stored, cancel, index);
    return index;
}

}  // namespace orv
