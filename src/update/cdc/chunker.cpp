#include "update/cdc/chunker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>

#include "base/digest.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/sha256_blocks.h"

namespace orv {

namespace {

constexpr std::size_t hashBlockSize = 1048576;

std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0;
    for (unsigned char c : {'O', 'R', 'V', ' ', 'K', 'E', 'L', 'V'}) state = (state << 8) | c;
    for (auto& entry : table) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        entry = z ^ (z >> 31);
    }
    return table;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Length of the chunk at the start of data, of which limit bytes are available (at most
// maxSize). The hash restarts at minSize, so the first minSize bytes never move the cut.
std::size_t cutLength(const unsigned char* data, std::size_t limit, std::size_t minSize, std::uint64_t mask,
                      const std::uint64_t* gear) {
    if (minSize >= limit) return limit;
    std::uint64_t h = 0;
    const std::size_t cut = gearSearch(data, minSize, limit, mask, gear, h);
    return cut != 0 ? cut : limit;
}

// Room for the largest chunk and a read-ahead. The buffer is refilled when less than one
// largest chunk is left, after moving that rest to the front; a read-ahead of a few MiB
// keeps the move small next to the bytes read (with only one largest chunk of it, the
// move copies nearly every byte once more).
std::size_t chunkBufferCapacity(std::size_t maxSize) { return maxSize + std::max<std::size_t>(maxSize, 4u << 20); }

std::uint64_t cutMask(const CdcParams& params) { return ~std::uint64_t{0} << (64 - params.maskBits); }

}  // namespace

bool hashFile(const std::string& path, std::string& digest, std::uint64_t& byteCount,
              const std::function<void(std::uint64_t)>& progress) {
    FilePtr file(openFile(path, "rb"));
    if (!file) return false;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[hashBlockSize]);
    if (!buffer) return false;
    Sha256Hasher hasher;
    byteCount = 0;
    for (;;) {
        std::size_t got = std::fread(buffer.get(), 1, hashBlockSize, file.get());
        if (got == 0) break;
        hasher.update(buffer.get(), got);
        byteCount += got;
        if (progress) progress(got);
    }
    bool failed = std::ferror(file.get()) != 0;
    file.reset();
    digest = hasher.finishHex();
    return !failed;
}

const std::array<std::uint64_t, 256>& gearTable() {
    // A function-local static is filled exactly once, even when first used by two threads.
    static const std::array<std::uint64_t, 256> table = makeGearTable();
    return table;
}

bool validCdcParams(const CdcParams& params) {
    return params.maskBits >= 8 && params.maskBits <= 30 && params.minSize >= 1 && params.minSize < params.maxSize &&
           params.maxSize <= maxChunkSize;
}

namespace {

// Reads the file through one buffer and offers take(offset, bytes, limit) the next
// limit bytes (at most maxSize); take returns the length of the chunk it cut there, or
// 0 to stop.
template <typename Take>
bool readChunks(const std::string& path, const CdcParams& params, Take&& take) {
    if (!validCdcParams(params)) return false;
    FilePtr file(openFile(path, "rb"));
    if (!file) return false;
    const std::size_t maxSize = params.maxSize;
    const std::size_t capacity = chunkBufferCapacity(maxSize);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[capacity]);
    if (!buffer) return false;

    // The unconsumed bytes are buffer[start, start + filled). They are moved to the front
    // only before a refill rather than after every chunk: the same reads and cuts, without
    // copying the whole leftover once per chunk.
    std::size_t start = 0;
    std::size_t filled = 0;
    bool atEnd = false;
    std::uint64_t offset = 0;
    bool goOn = true;
    for (;;) {
        if (!atEnd && filled < maxSize) {
            if (start != 0) {
                std::memmove(buffer.get(), buffer.get() + start, filled);
                start = 0;
            }
            while (!atEnd && filled < maxSize) {
                std::size_t got = std::fread(buffer.get() + filled, 1, capacity - filled, file.get());
                if (got == 0) atEnd = true;
                filled += got;
            }
        }
        if (filled == 0) break;
        const std::size_t limit = filled < maxSize ? filled : maxSize;
        const std::size_t length = take(offset, buffer.get() + start, limit);
        if (length == 0) {
            goOn = false;
            break;
        }
        offset += length;
        start += length;
        filled -= length;
    }
    const bool readError = std::ferror(file.get()) != 0;
    return !readError && goOn;
}

}  // namespace

bool chunkFile(const std::string& path, const CdcParams& params, const ChunkCallback& callback) {
    const std::uint64_t* gear = gearTable().data();
    const std::uint64_t mask = cutMask(params);
    return readChunks(path, params, [&](std::uint64_t offset, const unsigned char* bytes, std::size_t limit) {
        const std::size_t length = cutLength(bytes, limit, params.minSize, mask, gear);
        return callback(offset, bytes, static_cast<std::uint32_t>(length)) ? length : 0;
    });
}

bool chunkFileDigests(const std::string& path, const CdcParams& params, const DigestedChunkCallback& callback) {
    const std::uint64_t* gear = gearTable().data();
    const std::uint64_t mask = cutMask(params);
    return readChunks(path, params, [&](std::uint64_t offset, const unsigned char* bytes, std::size_t limit) {
        std::size_t length = 0;
        unsigned char raw[32];
        std::string digest;
        // One pass for the cut and the digest where the CPU can; else one after the other.
        if (gearCutSha256(bytes, limit, params.minSize, mask, gear, length, raw)) {
            digest = hexEncode(raw, sizeof raw);
        } else {
            length = cutLength(bytes, limit, params.minSize, mask, gear);
            digest = sha256Hex(bytes, length);
        }
        return callback(offset, static_cast<std::uint32_t>(length), std::move(digest)) ? length : 0;
    });
}

bool chunkBuffer(const unsigned char* data, std::size_t size, const CdcParams& params, const ChunkCallback& callback) {
    if (!validCdcParams(params)) return false;
    const std::uint64_t* gear = gearTable().data();
    const std::uint64_t mask = cutMask(params);
    std::size_t position = 0;
    while (position < size) {
        const std::size_t left = size - position;
        const std::size_t limit = left < params.maxSize ? left : params.maxSize;
        const std::size_t length = cutLength(data + position, limit, params.minSize, mask, gear);
        if (!callback(position, data + position, static_cast<std::uint32_t>(length))) return false;
        position += length;
    }
    return true;
}

std::size_t chunkFileMemory(const CdcParams& params) { return chunkBufferCapacity(params.maxSize); }

}  // namespace orv
