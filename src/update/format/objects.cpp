#include "update/format/objects.h"

#include <limits>

#include <libdeflate.h>

namespace orv {

std::uint64_t compressedSizeLimit(std::uint64_t plainSize) { return plainSize + plainSize / 512 + 4096; }

std::string chunkObjectPath(const ChunkRef& chunk) {
    return "objects/" + chunk.digest.substr(0, 2) + "/" + chunk.digest;
}

bool inflateExact(std::string_view compressed, std::uint64_t expectedSize, std::string& content) {
    // Every caller stays far below this (at most 64 MiB); the 32-bit build must not wrap.
    if (expectedSize > std::numeric_limits<std::size_t>::max() / 2) return false;
    content.assign(static_cast<std::size_t>(expectedSize), '\0');
    // libdeflate inflates a whole buffer whose size is known about three times as fast as
    // zlib's streaming inflate. It reads the same zlib format: header, Adler-32 included.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) return false;
    std::size_t read = 0;
    std::size_t written = 0;
    const libdeflate_result status = libdeflate_zlib_decompress_ex(decompressor, compressed.data(), compressed.size(),
                                                                   content.data(), content.size(), &read, &written);
    libdeflate_free_decompressor(decompressor);
    // Exactly the expected length, and nothing after the end of the stream.
    return status == LIBDEFLATE_SUCCESS && written == content.size() && read == compressed.size();
}

}  // namespace orv
