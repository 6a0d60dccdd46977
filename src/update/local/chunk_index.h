// The index of chunks already in the game folder's files, by digest, with where each lies:
// what a run can copy instead of downloading.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "update/format/launcher_state.h"
#include "update/format/manifest.h"

namespace orv {

// Where a chunk's plain bytes lie on disk. A hint: every use re-reads and re-checks them.
struct LocalChunk {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const LocalChunk&) const = default;
};

// Chunk digest text -> first place it was found.
using LocalChunkIndex = std::unordered_map<std::string, LocalChunk>;

// Records the entry's chunks as lying in the file at its path, without reading it.
void indexKnownFile(const ManifestFile& entry, LocalChunkIndex& index);

// Memory that the examination of local files may hold at once for its buffers, whatever
// the release's size: the 32-bit launcher has 2 GiB of address space in all. The same as
// the download's budget (runMemoryBudget), which only starts once the examination is
// done, so that one bound holds for the whole run.
inline constexpr std::size_t examineMemoryBudget = 48u << 20;

// What the chunk index of the files to rebuild is made from.
struct ChunkIndexInputs {
    const std::vector<const ManifestFile*>& toUpdate;
    const Manifest& manifest;  // the release on offer: its chunking parameters
    // The manifest the folder was left with, whose entries a file's remembered stamp may
    // stand for; null when there is none or the stamps must not be trusted (a full check):
    // every file is then read.
    const Manifest* stored = nullptr;
    const LauncherState& oldState;  // the remembered stamps
    unsigned threads = 1;
    // Files of ours the release no longer names that are still there (moved, renamed or
    // deleted by it; may be null): they stay until the run has built every file, so their
    // chunks serve as plain chunks and as delta bases.
    const std::vector<std::string>* gone = nullptr;
};

// Indexes the chunks already present in the files to rebuild. A file whose stamp shows
// it unchanged since the stored manifest was applied is indexed from that manifest
// without reading it; the others are chunked with the new manifest's parameters, on up
// to `threads` threads (fewer when their buffers would pass examineMemoryBudget). The
// index is the same for any number of threads. The gone files come after them, and only
// when the files to rebuild leave some chunk unfound. After a cancel the files not read
// yet are left out.
LocalChunkIndex buildChunkIndex(const ChunkIndexInputs& inputs, const std::atomic<bool>& cancel);

}  // namespace orv
