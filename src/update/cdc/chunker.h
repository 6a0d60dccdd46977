// The content-defined chunker that cuts files exactly as the publisher did, and whole-file
// digests: what a game file is made of, wherever it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

// The buffer chunkFile allocates for these parameters.
std::size_t chunkFileMemory(const CdcParams& params);

}  // namespace orv
