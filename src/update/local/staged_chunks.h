// Chunk and delta objects staged by a run in the private folder: their names, and a staged
// chunk's verified plain bytes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "update/format/manifest.h"

namespace orv {

// "launcher-data/tmp/" + first two digest characters + "/" + digest (staging_layout.h):
// the compressed body exactly as received.
std::string stagedChunkPath(const ChunkRef& chunk);
// "launcher-data/tmp/" + first two digest characters + "/" + digest + ".delta": a delta
// object exactly as received, beside the staged chunks; its name in its subfolder is
// stagedDeltaName.
std::string stagedDeltaName(const std::string& deltaDigest);
std::string stagedDeltaPath(const std::string& deltaDigest);

// True when the staged copy exists and yields exactly the chunk. No message: the
// caller downloads the chunk instead.
bool loadStagedChunk(const ChunkRef& chunk, std::string& plain);
// The same into the caller's buffer for the compressed body. With checkDigest false
// only the length and the stream's own check (Adler-32) are tested: for a build whose
// whole-file digest covers these bytes and which falls back to checked sources when that
// digest differs.
bool loadStagedChunk(const ChunkRef& chunk, std::string& plain, std::string& compressed, bool checkDigest);

// Per downloaded chunk: the chunk places still to build before its staged copy can go.
// Shared by the build threads.
class StagedChunkUses {
public:
    StagedChunkUses() = default;
    // Counts every place, in the files to build, of the chunks that were downloaded.
    StagedChunkUses(const std::vector<const ManifestFile*>& files, const std::vector<ChunkRef>& downloaded);
    void set(const std::string& digest, std::uint32_t count);
    std::uint32_t remaining(const std::string& digest) const;
    // The chunks of the list whose staged copies no built file has used up (so not
    // deleted yet).
    std::vector<ChunkRef> notUsedUp(const std::vector<ChunkRef>& chunks) const;
    // A file is built and verified: its places are done, and each staged chunk with no
    // place left is deleted, or kept for now while deletions are held.
    void fileBuilt(const ManifestFile& file);
    // While the download runs, staged chunks stay: a download that fails leaves them
    // for the next run, which then downloads none of them again.
    void holdDeletions();
    // Hands over the paths of what was kept, to be deleted; later ones go at once again.
    std::vector<std::string> releaseDeletions();

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::uint32_t> uses_;
    bool holding_ = false;
    std::vector<std::string> held_;
};

}  // namespace orv
