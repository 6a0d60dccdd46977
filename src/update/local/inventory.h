// What the game folder already holds: whole-file digests, the content-defined chunker
// that cuts files exactly as the publisher did, and the index of chunks found on disk
// with the list of chunks still to download.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "update/format/launcher_state.h"
#include "update/format/manifest.h"

namespace orv {

// SHA-256 of a whole file read in 1 MiB blocks; the progress callback (may be empty)
// gets the length of every block. False when the file cannot be opened (the digest is
// then untouched) or a read fails.
bool hashFile(const std::string& path, std::string& digest, std::uint64_t& byteCount,
              const std::function<void(std::uint64_t)>& progress);

// The 256 gear values of the chunker (SplitMix64 seeded with "ORV KELV"), filled on
// first use.
const std::array<std::uint64_t, 256>& gearTable();

// Gets every chunk in order: its offset, its bytes (valid during the call only) and its
// length. Returning false stops the chunking.
using ChunkCallback = std::function<bool(std::uint64_t offset, const unsigned char* bytes, std::uint32_t length)>;

// maskBits 8 to 30, minSize at least 1 and below maxSize, maxSize at most 64 MiB.
bool validCdcParams(const CdcParams& params);

// Cuts a file into content-defined chunks. False for invalid parameters (nothing is
// opened), a file that cannot be opened or read, or a stop by the callback.
bool chunkFile(const std::string& path, const CdcParams& params, const ChunkCallback& callback);
// The same cuts with each chunk's SHA-256 (hex), computed in one pass with the cut
// search where the CPU allows.
using DigestedChunkCallback = std::function<bool(std::uint64_t offset, std::uint32_t length, std::string digest)>;
bool chunkFileDigests(const std::string& path, const CdcParams& params, const DigestedChunkCallback& callback);
// The same cuts over bytes already in memory.
bool chunkBuffer(const unsigned char* data, std::size_t size, const CdcParams& params, const ChunkCallback& callback);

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
// the release's size: the 32-bit launcher has 2 GiB of address space in all.
inline constexpr std::size_t examineMemoryBudget = 64u << 20;

// The buffer chunkFile allocates for these parameters.
std::size_t chunkFileMemory(const CdcParams& params);

// Indexes the chunks already present in the files to rebuild. A file whose stamp shows
// it unchanged since the stored manifest was applied is indexed from that manifest
// without reading it; the others are chunked with the new manifest's parameters, on up
// to `threads` threads (fewer when their buffers would pass examineMemoryBudget). The
// index is the same for any number of threads.
void buildChunkIndex(const std::vector<const ManifestFile*>& toUpdate, const Manifest& manifest, bool storedValid,
                     const Manifest& storedManifest, const LauncherState& oldState, bool fullCheck,
                     const std::atomic<bool>& cancel, LocalChunkIndex& index, unsigned threads);

}  // namespace orv
