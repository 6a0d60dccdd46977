/*
 * Wraps libdeflate to turn a buffer into one zlib stream; a compressor that could not be set up in
 * the constructor is reported only by compress.
 */
#include "publish/make/deflate.h"

#include <libdeflate.h>

#include <array>

namespace orv::publish {

int compressorLevel(int zlibLevel) {
    // Measured on the benchmark's mixed folder (40 % text-like, the rest incompressible),
    // in chunks of the default size: zlib's output size at each level against libdeflate's.
    constexpr std::array<int, 10> levels{0, 1, 1, 2, 3, 6, 7, 7, 7, 7};
    // -1 because 0 is a real level; the check also keeps the index inside the table.
    if (zlibLevel < 0 || zlibLevel > 9) return -1;
    return levels[static_cast<std::size_t>(zlibLevel)];
}

Deflater::Deflater(int zlibLevel) {
    const int level = compressorLevel(zlibLevel);
    // Null stands for both a refused level and a failed allocation.
    compressor_ = level < 0 ? nullptr : libdeflate_alloc_compressor(level);
}

Deflater::~Deflater() {
    if (compressor_) libdeflate_free_compressor(compressor_);
}

bool Deflater::compress(std::string_view plain, std::string& out, std::string& error) {
    if (!compressor_) {
        error = "cannot start zlib compression";
        return false;
    }
    // Room for the worst case, so incompressible input fits too.
    out.resize(libdeflate_zlib_compress_bound(compressor_, plain.size()));
    const std::size_t written = libdeflate_zlib_compress(compressor_, plain.data(), plain.size(), out.data(), out.size());
    // Even empty input gives a header and checksum, so 0 only means failure.
    if (written == 0) {
        out.clear();
        error = "zlib compression failed";
        return false;
    }
    out.resize(written);
    return true;
}

bool deflateZlib(std::string_view plain, int level, std::string& out, std::string& error) {
    Deflater deflater(level);
    return deflater.compress(plain, out, error);
}

}  // namespace orv::publish
